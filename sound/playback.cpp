#include "sound/playback.h"

#include "core/mp3.h"
#include "platform/stop_request.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <system_error>

namespace vocix {
namespace {

MusicPtr load_music(const std::string& path) {
    MusicPtr music(Mix_LoadMUS(path.c_str()));
    if (!music) throw std::runtime_error(path + ": " + Mix_GetError());
    return music;
}

// Loads an MP3 file into the music stream and starts playing it once. The
// stream holds the file open until the returned music is freed.
MusicPtr start_music(const std::string& path) {
    MusicPtr music = load_music(path);
    if (Mix_PlayMusic(music.get(), 1) != 0) throw std::runtime_error(path + ": cannot play: " + Mix_GetError());
    return music;
}

}  // namespace

ChunkPtr load_click(const std::string& path) {
    ChunkPtr chunk(Mix_LoadWAV(path.c_str()));
    if (!chunk) throw std::runtime_error(path + ": " + Mix_GetError());
    return chunk;
}

void start_click(Mix_Chunk& hit) { Mix_PlayChannel(-1, &hit, 0); }

void vocix_mp3(const std::string& path) {
    MusicPtr music = start_music(path);
    while (Mix_PlayingMusic()) {
        if (stop_requested()) {
            Mix_HaltMusic();
            throw Stopped();  // `music` is freed on the way out
        }
        SDL_Delay(poll_interval_ms);
    }
    Mix_HaltMusic();
    // `music` is freed here, which closes the file.
}

void check_music_file(const std::string& path) {
    // Our own check first: the decoder chatters on stderr about files that are not MP3.
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error(path + ": " + std::generic_category().message(errno));
    const std::string bytes(std::istreambuf_iterator<char>(file), {});
    if (!is_mp3(bytes)) throw std::runtime_error(path + ": not MP3 audio");
    // Then the decoder, on the bytes already read.
    if (const auto refusal = decoder_refusal(bytes)) throw std::runtime_error(path + ": " + *refusal);
}

std::optional<std::string> decoder_refusal(std::string_view bytes) {
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return "too large to decode";
    const MusicPtr music(Mix_LoadMUS_RW(SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size())), 1));
    if (!music) return std::string(Mix_GetError());
    return std::nullopt;
}

}  // namespace vocix
