// The program's only settings: where the two speech services are, the key, and the microphone.
#pragma once

#include <string>

namespace vocix {

inline constexpr const char* default_tts_url = "https://translate.google.com/translate_tts";
inline constexpr const char* default_asr_url = "https://www.google.com/speech-api/v2/recognize";
// The public key that the free recognition endpoint accepts. Never printed.
inline constexpr const char* public_asr_key = "AIzaSyBOti4mM-6x9WDnZIjIeyEU21OpBXqWBgw";

struct Settings {
    std::string tts_url = default_tts_url;  // VOCIX_TTS_URL
    std::string asr_url = default_asr_url;  // VOCIX_ASR_URL
    std::string asr_key = public_asr_key;   // VOCIX_ASR_KEY
    std::string mic;                        // VOCIX_MIC: a capture device's name; empty for the default

    // Defaults, each replaced by its environment variable when that is set and not empty.
    static Settings from_environment();
};

}  // namespace vocix
