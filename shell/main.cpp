// Vocix: a 600x400 window driven by the keyboard, for talking with the computer in Chinese.
#include "core/console_line.h"
#include "core/version.h"
#include "engines/chat_engines.h"
#include "engines/speech_backends.h"
#include "engines/whisper_model.h"
#include "platform/http.h"
#include "platform/microphone.h"
#include "platform/replies.h"
#include "platform/settings.h"
#include "platform/stop_request.h"
#include "platform/system.h"
#include "shell/app.h"
#include "sound/playback.h"
#include "sound/voice.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr std::string_view usage_head =
    "Usage: vocix [--help | --version | --settings | --replies | --list-microphones | --get-model [MODEL]\n"
    "             | --ask [--quiet] TEXT]\n"
    "Talk with the computer in Chinese: a window driven by the keyboard.\n"
    "\n";
// After the keys, which come from the key table.
constexpr std::string_view usage_tail =
    "\n"
    "Reads bg1.jpg, vocix.wav and vocix.mp3 from the working folder and writes\n"
    "temp.mp3 and t1.mp3 there. Settings (VOCIX_*) come from the environment or\n"
    "~/.config/vocix/vocix.conf; --settings shows them, keys masked. Your own\n"
    "replies and commands go in ~/.config/vocix/replies.conf; --replies shows\n"
    "those in force.\n"
    "With VOCIX_CHAT naming a chat server (openai=URL), what no reply answers is\n"
    "answered by it, printed and spoken sentence by sentence.\n"
    "--ask TEXT answers TEXT as if heard (replies, commands, chat), printed and\n"
    "spoken, with no window or microphone; --quiet prints only.\n"
    "--list-microphones prints the names that VOCIX_MIC may choose from.\n"
    "--get-model downloads the built-in recognizer's model (VOCIX_WHISPER_MODEL, or\n"
    "MODEL: tiny, base, small, ..., a Hugging Face repository or a folder). See vocix(1).\n";

// The capture devices SDL sees, one name a line: SDL's audio alone, so no
// display is needed. None at all is a failure, said on stderr.
int list_microphones() {
    vocix::quiet_sound_library();
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_Init(SDL_INIT_AUDIO) != 0) {
        std::cerr << "microphones: SDL's audio cannot start: " << SDL_GetError()
                  << "; check the sound system, or the driver SDL_AUDIODRIVER names" << std::endl;
        return 1;
    }
    const std::vector<std::string> names = vocix::microphone_names();
    const char* driver = SDL_GetCurrentAudioDriver();
    const std::string driver_name = driver ? driver : "?";
    SDL_Quit();
    for (const std::string& name : names) std::cout << vocix::console_line(name) << '\n';
    std::cout << std::flush;
    if (names.empty()) {
        std::cerr << "microphones: SDL's " << driver_name
                  << " audio driver sees no capture device; plug in a microphone, or check the sound system's "
                     "input settings"
                  << std::endl;
        return 1;
    }
    return 0;
}

// The replies in force, in the order they are looked up: the replies file's
// rows that were kept (its bad lines said on stderr), then the built-in ones.
int list_replies() {
    const auto report = [](const std::string& line) { std::cerr << line << std::endl; };
    const std::filesystem::path path = vocix::replies_file_path();
    const std::vector<vocix::ReplyRow> rows = vocix::load_replies(path, report);
    std::cout << "# replies file: " << (path.empty() ? std::string("none") : path.string()) << '\n';
    for (const vocix::ReplyRow& row : rows)
        std::cout << vocix::console_line(vocix::shown_row(row)) << "  # line " << row.line << '\n';
    for (const vocix::Reply& reply : vocix::replies)
        std::cout << reply.heard << " = " << reply.spoken << "  # built in\n";
    std::cout << std::flush;
    return 0;
}

// Gets the built-in recognizer's model, with a progress line on stderr (one
// replaced in place on a terminal, one a line per tenth otherwise); prints the
// model file's path once it is there.
int get_model(const std::string& name) {
    const auto report = [](const std::string& line) { std::cerr << line << std::endl; };
    vocix::Settings settings = vocix::Settings::load(report);
    if (!name.empty()) settings.whisper_model = name;
    vocix::hold_stop_signals();
    const bool terminal = vocix::stderr_is_terminal();
    int shown_tenths = -2;
    bool pending_line = false;
    const auto progress = [&](const std::string& line, int tenths, bool final) {
        if (terminal) {
            std::cerr << "\r\x1b[K" << line << (final ? "\n" : "") << std::flush;
            pending_line = !final;
        } else if (final || tenths != shown_tenths) {
            std::cerr << line << std::endl;
        }
        shown_tenths = final ? -2 : tenths;
    };
    try {
        const vocix::WhisperModel model = vocix::whisper_model(settings.whisper_model);
        vocix::HttpClient http({.connect_ms = 10'000, .stall_ms = 30'000, .answer_ms = 30'000});
        vocix::get_model(model, http, settings, progress);
        std::cout << vocix::console_line(model.file.string()) << std::endl;
    } catch (const vocix::Stopped&) {
        if (pending_line) std::cerr << '\n';
        std::cerr << "vocix --get-model: stopped; what was fetched is kept, the same command goes on from there"
                  << std::endl;
        return 1;
    } catch (const std::exception& failure) {
        if (pending_line) std::cerr << '\n';
        std::cerr << "vocix --get-model: " << failure.what() << std::endl;
        return 1;
    }
    return 0;
}

// The settings, where each comes from, the model's place, and each list
// entry checked as start-up checks it.
int show_settings() {
    const auto report = [](const std::string& line) { std::cerr << line << std::endl; };
    const vocix::Settings settings = vocix::Settings::load(report);
    for (const std::string& line : vocix::settings_lines(settings)) std::cout << line << '\n';
    try {
        const vocix::WhisperModel model = vocix::whisper_model(settings.whisper_model);
        std::cout << "# whisper model: " << vocix::console_line(model.file.string())
                  << (model.on_disk() ? " (on disk)" : " (not on disk; " + model.get_command() + " gets it)") << '\n';
    } catch (const vocix::ModelUnavailable& failure) {
        report(failure.what());
    }
    std::cout << std::flush;
    // The lists' entries, checked as start-up checks them: each unknown one a line.
    vocix::make_recognizers(settings, report);
    vocix::make_synthesizers(settings, report);
    vocix::make_chat_engines(settings, report);
    return 0;
}

// The text of --ask [--quiet] TEXT...: the words after the option, joined by
// spaces; and whether --quiet stood among them.
std::pair<std::string, bool> words_to_ask(int argc, char** argv) {
    const std::vector<std::string_view> rest(argv + 2, argv + argc);
    const bool quiet = std::find(rest.begin(), rest.end(), "--quiet") != rest.end();
    std::string text;
    for (const std::string_view word : rest)
        if (word != "--quiet") text += (text.empty() ? "" : " ") + std::string(word);
    return {text, quiet};
}

// Answers a typed text as a heard one would be: printed, and spoken unless `quiet`.
int ask(const std::string& text, bool quiet) {
    const auto report = [](const std::string& line) { std::cerr << line << std::endl; };
    vocix::hold_stop_signals();
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    vocix::Services services;
    services.settings = vocix::Settings::load(report);
    vocix::make_backends(services, report);
    services.replies = vocix::load_replies(vocix::replies_file_path(), report);
    services.typed = true;
    services.silent = quiet;
    const auto no_sound = [&report](const char* reason) {
        report(std::string("vocix --ask: no sound output (") + reason +
               "); check the sound system, or add --quiet to print only");
        return 1;
    };
    vocix::Session sdl, mixer, audio;
    if (!quiet) {
        vocix::quiet_sound_library();
        if (SDL_Init(SDL_INIT_AUDIO) != 0) return no_sound(SDL_GetError());
        sdl = vocix::Session(SDL_Quit);
        if ((Mix_Init(MIX_INIT_MP3) & MIX_INIT_MP3) == 0) return no_sound(Mix_GetError());
        mixer = vocix::Session(Mix_Quit);
        if (Mix_OpenAudio(MIX_DEFAULT_FREQUENCY, MIX_DEFAULT_FORMAT, MIX_DEFAULT_CHANNELS,
                          vocix::mixer_buffer_frames) != 0)
            return no_sound(Mix_GetError());
        audio = vocix::Session(Mix_CloseAudio);
    }
    try {
        const vocix::Typed outcome = vocix::answer_typed(services, text);
        if (outcome == vocix::Typed::answered) return 0;
        if (outcome == vocix::Typed::unanswered)
            report("vocix --ask: no reply answers \"" + vocix::console_line(text) +
                   "\" and VOCIX_CHAT names no chat engine; add a row to the replies file, or set VOCIX_CHAT");
    } catch (const vocix::Stopped&) {
    } catch (const std::exception& failure) {
        report(failure.what());
    }
    return 1;
}

}  // namespace

// On Windows SDL renames this function and calls it from a main of its own,
// which hands over the arguments in UTF-8.
int main(int argc, char** argv) {
    vocix::use_utf8_console();
    // No option opens a window, so each works without a display.
    if (argc == 2 && argv[1] == std::string_view("--help")) {
        std::cout << usage_head << vocix::key_help_lines() << usage_tail << std::flush;
        return 0;
    }
    if (argc == 2 && argv[1] == std::string_view("--version")) {
        std::cout << "vocix " VOCIX_VERSION << std::endl;
        return 0;
    }
    if (argc == 2 && argv[1] == std::string_view("--settings")) return show_settings();
    if (argc == 2 && argv[1] == std::string_view("--replies")) return list_replies();
    if (argc == 2 && argv[1] == std::string_view("--list-microphones")) return list_microphones();
    if ((argc == 2 || argc == 3) && argv[1] == std::string_view("--get-model"))
        return get_model(argc == 3 ? argv[2] : "");
    if (argc >= 3 && argv[1] == std::string_view("--ask"))
        if (const auto [text, quiet] = words_to_ask(argc, argv); !text.empty()) return ask(text, quiet);
    if (argc > 1) {
        std::cerr << "vocix: unknown argument '" << argv[1]
                  << "' (vocix takes only --help, --version, --settings, --replies, --list-microphones, --get-model or "
                     "--ask TEXT)"
                  << std::endl;
        return 2;
    }
    try {
        vocix::State state;
        vocix::start_up(state);
        vocix::run(state);
    } catch (const std::exception& failure) {
        std::cerr << failure.what() << std::endl;
        return 1;
    }
    return 0;
}
