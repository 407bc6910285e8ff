// Owning handles for SDL, SDL_image, SDL_ttf and SDL_mixer objects.
#pragma once

#include <SDL.h>
#include <SDL_mixer.h>
#include <SDL_ttf.h>

#include "platform/free_with.h"

#include <memory>
#include <utility>

namespace vocix {

using WindowPtr = std::unique_ptr<SDL_Window, FreeWith<SDL_DestroyWindow>>;
using SurfacePtr = std::unique_ptr<SDL_Surface, FreeWith<SDL_FreeSurface>>;
using FontPtr = std::unique_ptr<TTF_Font, FreeWith<TTF_CloseFont>>;
using ChunkPtr = std::unique_ptr<Mix_Chunk, FreeWith<Mix_FreeChunk>>;
using MusicPtr = std::unique_ptr<Mix_Music, FreeWith<Mix_FreeMusic>>;

// An open SDL audio device (playback or capture), closed when the owner goes.
class AudioDevice {
public:
    AudioDevice() = default;
    explicit AudioDevice(SDL_AudioDeviceID id) : id_(id) {}
    AudioDevice(AudioDevice&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
    AudioDevice& operator=(AudioDevice&& other) noexcept {
        if (this != &other) {
            close();
            id_ = std::exchange(other.id_, 0);
        }
        return *this;
    }
    AudioDevice(const AudioDevice&) = delete;
    AudioDevice& operator=(const AudioDevice&) = delete;
    ~AudioDevice() { close(); }

    SDL_AudioDeviceID id() const { return id_; }
    void close() noexcept {
        if (id_ != 0) SDL_CloseAudioDevice(std::exchange(id_, 0));
    }

private:
    SDL_AudioDeviceID id_ = 0;
};

}  // namespace vocix
