// Speaking a text through the synthesizers of VOCIX_TTS, and the keys 1, 2 and 3.
#pragma once

#include "engines/services.h"

#include <cstdint>
#include <optional>
#include <string>

namespace vocix {

inline constexpr const char* speech_file = "temp.mp3";
inline constexpr const char* created_file = "t1.mp3";
inline constexpr const char* test_sentence = "pc vocix說中文";
inline constexpr const char* test1_sentence = "簡單的程式設計工具就可以完成，            我用它來記錄實驗結果";

// Has the service speak `text`, stores the speech as temp.mp3 (replaced whole)
// and plays it to its end. Throws when synthesis, the file or playback fails.
void sayx(Services& services, const std::string& text);

// Has the synthesizers of VOCIX_TTS, in turn, speak `text` into `path`,
// replaced whole. Each one that fails but the last is one line on stderr; when
// all fail, throws SynthesisFailed with the line that says so.
void store_speech(Services& services, const std::string& text, const std::string& path);

// The line for speech that plays but whose file (temp.mp3) cannot be written:
// the writer's reason and what to do.
std::string unwritable_speech_line(const std::string& reason);

// Whether every synthesizer of the list rests now (after failures that cost a wait).
bool all_resting(const Synthesizers& synthesizers);

// The MP3 speech of `text` from the first synthesizer of VOCIX_TTS that gives
// one the decoder takes; as store_speech.
std::string speak(Services& services, const std::string& text);

// While one lives, the voice command speaks (its echo, a reply, a command's
// output, an answer): a new press of Space cuts it short, in that every wait
// that asks services.should_stop (synthesis, playback, a transfer) throws
// Interrupted, which the shell catches to start listening again. Nested ones
// keep the outermost one's start.
class SpeakingSpan {
public:
    explicit SpeakingSpan(Services& services);
    ~SpeakingSpan();
    SpeakingSpan(const SpeakingSpan&) = delete;
    SpeakingSpan& operator=(const SpeakingSpan&) = delete;

private:
    Services& services_;
    std::optional<std::uint32_t> outer_;
};

// One diagnostic line on stderr.
void report_line(const std::string& line);

// Key 1: speaks the test sentence.
void speak_test(Services& services);
// Key 2: writes the test sentence's speech to t1.mp3 without playing it.
void create_t1(Services& services);
// Key 3: prints "test...." and speaks the longer test sentence.
void speak_test1(Services& services);

}  // namespace vocix
