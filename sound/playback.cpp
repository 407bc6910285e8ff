#include "sound/playback.h"

#include "core/lead_in.h"
#include "core/mp3.h"
#include "platform/stop_request.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <span>
#include <stdexcept>
#include <system_error>

namespace vocix {
namespace {

// SDL numbers its open devices from 1 (the legacy one) up; 16 can be open at once.
constexpr SDL_AudioDeviceID most_devices = 16;

// A paused device is the mixer's: the microphone runs from its opening to its
// closing. Resumed before anything is mixed, so no sample of the sound is lost;
// the sound is heard with the device's next buffer.
void resume_mixer() {
    for (SDL_AudioDeviceID id = 1; id <= most_devices; ++id)
        if (SDL_GetAudioDeviceStatus(id) == SDL_AUDIO_PAUSED) SDL_PauseAudioDevice(id, 0);
}

MusicPtr load_music(const std::string& path) {
    MusicPtr music(Mix_LoadMUS(path.c_str()));
    if (!music) throw std::runtime_error(path + ": " + Mix_GetError());
    return music;
}

// How much of an MP3's start is decoded to find its first sound.
constexpr std::size_t head_bytes = 2048;

// Seconds of lead-in at the start of MP3 speech (core/lead_in.h): the
// encoder's padding and a service's quiet before the speech. Only the first
// 2 KB are decoded (0.5 s of speech at the usual 32 kbit/s; under 1 ms of
// work, more at the first call of a run, which readies the resampler).
double leading_silence_seconds(std::string_view start) {
    std::string head = declaring_own_length(start.substr(0, head_bytes));
    int rate = 0, channels = 0;
    Uint16 format = 0;
    if (head.empty() || Mix_QuerySpec(&rate, &format, &channels) == 0 || format != AUDIO_S16SYS) return 0;
    const ChunkPtr chunk(Mix_LoadWAV_RW(SDL_RWFromConstMem(head.data(), static_cast<int>(head.size())), 1));
    if (!chunk) return 0;  // the music stream says why, when it loads the whole file
    const std::span samples(reinterpret_cast<const std::int16_t*>(chunk->abuf), chunk->alen / sizeof(std::int16_t));
    return static_cast<double>(lead_in_frames(samples, channels, rate)) / rate;
}

// Loads an MP3 file into the music stream and starts playing it once, from its
// first sound. The stream holds the file open until the returned music is freed.
MusicPtr start_music(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::string head(head_bytes, '\0');
    file.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(file.gcount()));
    const double silence = leading_silence_seconds(head);
    MusicPtr music = load_music(path);
    if (Mix_FadeInMusicPos(music.get(), 1, 0, silence) != 0)
        throw std::runtime_error(path + ": cannot play: " + Mix_GetError());
    resume_mixer();
    return music;
}

}  // namespace

ChunkPtr load_click(const std::string& path) {
    ChunkPtr chunk(Mix_LoadWAV(path.c_str()));
    if (!chunk) throw std::runtime_error(path + ": " + Mix_GetError());
    return chunk;
}

SDL_AudioDeviceID mixer_device() {
    SDL_AudioDeviceID found = 0;
    for (SDL_AudioDeviceID id = 1; id <= most_devices; ++id) {
        if (SDL_GetAudioDeviceStatus(id) == SDL_AUDIO_STOPPED) continue;
        if (found != 0) return 0;  // more than one: which is the mixer's is not known
        found = id;
    }
    return found;
}

void pause_when_quiet(SDL_AudioDeviceID mixer) {
    if (mixer == 0 || SDL_GetAudioDeviceStatus(mixer) != SDL_AUDIO_PLAYING) return;
    if (Mix_Playing(-1) == 0 && !Mix_PlayingMusic()) SDL_PauseAudioDevice(mixer, 1);
}

void start_click(Mix_Chunk& hit) {
    Mix_PlayChannel(-1, &hit, 0);
    resume_mixer();
}

void vocix_mp3(const std::string& path, const ShouldStop& should_stop) {
    MusicPtr music = start_music(path);
    for (Uint32 waited_ms = 0;; waited_ms += stop_check_ms) {
        if (waited_ms % poll_interval_ms == 0 && !Mix_PlayingMusic()) break;
        bool leave = stop_requested();
        try {
            leave = leave || (should_stop && should_stop());
        } catch (...) {  // Interrupted: the same way out
            Mix_HaltMusic();
            throw;
        }
        if (leave) {
            Mix_HaltMusic();
            throw Stopped();  // `music` is freed on the way out
        }
        SDL_Delay(stop_check_ms);
    }
    Mix_HaltMusic();
    // `music` is freed here, which closes the file.
}

PlayingSpeech::PlayingSpeech(std::string mp3, const std::string& what) : mp3_(std::move(mp3)) {
    if (mp3_.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw std::runtime_error(what + ": too large to play");
    const double silence = leading_silence_seconds(mp3_);
    music_.reset(Mix_LoadMUS_RW(SDL_RWFromConstMem(mp3_.data(), static_cast<int>(mp3_.size())), 1));
    if (!music_) throw std::runtime_error(what + ": " + Mix_GetError());
    if (Mix_FadeInMusicPos(music_.get(), 1, 0, silence) != 0)
        throw std::runtime_error(what + ": cannot play: " + Mix_GetError());
    resume_mixer();
}

PlayingSpeech::~PlayingSpeech() {
    Mix_HaltMusic();
    // `music_` is freed next, and only then the bytes it reads.
}

bool PlayingSpeech::playing() const { return Mix_PlayingMusic() != 0; }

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
