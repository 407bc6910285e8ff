// The click and the blocking playback of MP3 files on the music stream.
#pragma once

#include "platform/sdl_handles.h"
#include "platform/stop_request.h"

#include <optional>
#include <string>
#include <string_view>

namespace vocix {

inline constexpr const char* click_file = "vocix.wav";
// The mixer's buffer: 11.6 ms at 44.1 kHz, so a sound starts soon after it is asked for.
inline constexpr int mixer_buffer_frames = 512;
inline constexpr const char* recorded_speech_file = "vocix.mp3";
inline constexpr Uint32 poll_interval_ms = 300;
// The playback's end is still asked about every poll_interval_ms; the ways out
// more often, so that leaving never waits for the rest of a long speech.
inline constexpr Uint32 stop_check_ms = 50;

// The output device the music stream opened: SDL_mixer does not say which, and
// at start-up, just after Mix_OpenAudio, it is the one device open. 0 when that
// cannot be told.
SDL_AudioDeviceID mixer_device();

// Pauses the mixer's device while neither the click nor the music plays, so that
// an idle program mixes nothing (SDL's device thread goes on, writing silence).
// Every start of a sound below resumes it, before a sample of it is mixed.
void pause_when_quiet(SDL_AudioDeviceID mixer);

// Reads a WAV file whole; throws std::runtime_error naming the file.
ChunkPtr load_click(const std::string& path);

// Plays the click on a channel of its own, from its first sample, and returns at once.
void start_click(Mix_Chunk& hit);

// Plays an MP3 file once, to its end, on the music stream; returns within
// poll_interval_ms of the end with the file unloaded and closed again.
// Throws std::runtime_error naming the file when it cannot be loaded or played.
// A stop signal, or `should_stop` saying so (asked every stop_check_ms), halts
// the playback at once and throws Stopped (or what `should_stop` throws).
void vocix_mp3(const std::string& path, const ShouldStop& should_stop = {});

// MP3 speech held in memory, playing on the music stream from its first
// sound (the encoder's leading silence skipped) while this lives; halted and
// freed when it goes. Whether it still plays may be asked as often as wanted:
// the next speech can start the moment this one ends.
class PlayingSpeech {
public:
    // Throws std::runtime_error naming `what` when the stream cannot play it.
    PlayingSpeech(std::string mp3, const std::string& what);
    ~PlayingSpeech();
    PlayingSpeech(const PlayingSpeech&) = delete;
    PlayingSpeech& operator=(const PlayingSpeech&) = delete;
    bool playing() const;
    const std::string& mp3() const { return mp3_; }

private:
    std::string mp3_;  // read by the stream while it plays
    MusicPtr music_;
};

// Checks at start-up that an MP3 file can be loaded by the music stream.
void check_music_file(const std::string& path);

// The music stream's decoder tries MP3 audio held in memory, and lets it go again:
// its reason for refusing the bytes, or nothing when it takes them.
std::optional<std::string> decoder_refusal(std::string_view bytes);

}  // namespace vocix
