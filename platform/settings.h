// The program's settings: which speech and chat backends to ask, in what
// order, where they are, their keys, the microphone and the echo. Each is an environment variable
// VOCIX_*, or a line of the settings file; the environment wins.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vocix {

inline constexpr const char* default_tts_url = "https://translate.google.com/translate_tts";
inline constexpr const char* default_asr_url = "https://www.google.com/speech-api/v2/recognize";
// The public key that the free recognition endpoint accepts. Never printed.
inline constexpr const char* public_asr_key = "AIzaSyBOti4mM-6x9WDnZIjIeyEU21OpBXqWBgw";

// What the chat engines are asked for when VOCIX_CHAT names one. The model is
// OpenAI's small one; a local server names its own (Ollama: qwen2.5, say).
inline constexpr const char* default_chat_model = "gpt-4o-mini";
inline constexpr const char* default_chat_prompt =
    "你是一個用語音交談的助理。請用台灣的繁體中文、像說話一樣回答，只說幾個簡短的句子；"
    "不要條列，不要用任何標記符號、表情符號或網址。";

// The built-in recognizer's model (whisper.cpp's name for it, see
// docs/speech-backends.md for the choice), and the hub that models come from.
inline constexpr const char* default_whisper_model = "base";
inline constexpr const char* default_model_hub = "https://huggingface.co";

// How long a chat server may take to send its answer's first byte: long
// enough for a local server to load its model at the first request.
inline constexpr long default_chat_wait_seconds = 120;
inline constexpr long longest_chat_wait_seconds = 3600;

struct Settings {
    std::string asr = "google";                         // VOCIX_ASR: the recognizers, in order
    std::string tts = "google espeak";                  // VOCIX_TTS: the synthesizers, in order
    std::string tts_url = default_tts_url;              // VOCIX_TTS_URL
    std::string asr_url = default_asr_url;              // VOCIX_ASR_URL
    std::string asr_key = public_asr_key;               // VOCIX_ASR_KEY
    std::string openai_key;                             // VOCIX_OPENAI_KEY
    std::string openai_asr_model = "whisper-1";         // VOCIX_OPENAI_ASR_MODEL
    std::string openai_tts_model = "tts-1";             // VOCIX_OPENAI_TTS_MODEL
    std::string openai_voice = "alloy";                 // VOCIX_OPENAI_VOICE
    std::string cloud_key;                              // VOCIX_CLOUD_KEY
    std::string mic;                                    // VOCIX_MIC: a capture device's name; empty for the default
    std::string chat;                                   // VOCIX_CHAT: the chat engines, in order; none by default
    std::string chat_model = default_chat_model;        // VOCIX_CHAT_MODEL
    std::string chat_prompt = default_chat_prompt;      // VOCIX_CHAT_PROMPT: the system message
    std::string echo = "on";                            // VOCIX_ECHO: on, or off (the heard text is not spoken back)
    std::string window = "plain";                       // VOCIX_WINDOW: plain, or talk (it shows what Vocix does)
    std::string whisper_model = default_whisper_model;  // VOCIX_WHISPER_MODEL: the built-in recognizer's model
    std::string model_hub = default_model_hub;          // VOCIX_MODEL_HUB: where models are downloaded from
    std::string chat_wait = std::to_string(default_chat_wait_seconds);  // VOCIX_CHAT_WAIT: seconds for a first byte

    // Where each value that is not the default came from: "environment", or
    // the settings file and its line ("/home/me/.config/vocix/vocix.conf:3").
    struct Origin {
        std::string name, place;
    };
    std::vector<Origin> origins;

    // Where `name`'s value came from; empty for the default.
    std::string origin_of(std::string_view name) const;
    // `name` for a line that reports a problem with its value, with the file
    // and line it came from: "vocix.conf:3: VOCIX_TTS"; the name alone otherwise.
    std::string named(std::string_view name) const;

    // Defaults, each replaced by its line in the settings file, then by its
    // environment variable; an empty value, in either, counts as unset. Each
    // problem of the file (bad line, unknown or repeated name, a path that is
    // not a readable file) is one line through `report`, in line order, and
    // start-up goes on with what can be read.
    static Settings load(const std::function<void(const std::string&)>& report);
    // Defaults and the environment alone.
    static Settings from_environment();
};

// $XDG_CONFIG_HOME/vocix/vocix.conf, else ~/.config/vocix/vocix.conf; on Windows
// %APPDATA%\vocix\vocix.conf. Empty when none of them is set.
std::filesystem::path settings_file_path();

// The file `name` in the same folder as the settings file; empty as that is.
std::filesystem::path config_file_path(std::string_view name);

// The file or folder `name` among Vocix's cached files: under $XDG_CACHE_HOME
// (~/.cache), %LOCALAPPDATA% on Windows; empty when none of them is set.
std::filesystem::path cache_file_path(std::string_view name);

// Each setting of `settings` as NAME=VALUE with where its value comes from,
// every key, password in a URL and secret query parameter masked, control
// bytes escaped: the lines of `vocix --settings`.
std::vector<std::string> settings_lines(const Settings& settings);

}  // namespace vocix
