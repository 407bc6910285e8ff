// SDL's audio and SDL_mixer opened on the disk driver, for the tests and
// benchmarks that play in their own process: the same mixer as the program's,
// whatever sound hardware the machine has.
#pragma once

#include "sound/playback.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

namespace vocix::test {

class DiskMixer {
public:
    // What is played goes into `output`, as 16-bit stereo. Throws
    // std::runtime_error naming what could not be opened.
    explicit DiskMixer(const std::string& output = "/dev/null") {
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", output.c_str(), 1);
        if (SDL_Init(SDL_INIT_AUDIO) != 0)
            throw std::runtime_error(std::string("SDL's audio on the disk driver: ") + SDL_GetError());
        // As the program opens it: the default format, the program's buffer.
        if (Mix_OpenAudio(MIX_DEFAULT_FREQUENCY, MIX_DEFAULT_FORMAT, MIX_DEFAULT_CHANNELS, mixer_buffer_frames) != 0) {
            const std::string reason = Mix_GetError();
            SDL_Quit();
            throw std::runtime_error("the mixer on the disk driver: " + reason);
        }
    }
    ~DiskMixer() {
        Mix_CloseAudio();
        SDL_Quit();
    }
    DiskMixer(const DiskMixer&) = delete;
    DiskMixer& operator=(const DiskMixer&) = delete;
};

// For a benchmark's main: the mixer, or none after one line on stderr saying why.
inline std::unique_ptr<DiskMixer> open_disk_mixer() {
    try {
        return std::make_unique<DiskMixer>();
    } catch (const std::exception& failure) {
        std::cerr << failure.what() << std::endl;
        return nullptr;
    }
}

}  // namespace vocix::test
