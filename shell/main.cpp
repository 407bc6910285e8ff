// Vocix: a 600x400 window driven by the keyboard, for talking with the computer in Chinese.
#include "platform/settings.h"
#include "platform/system.h"
#include "shell/app.h"

#include <exception>
#include <iostream>
#include <string_view>

namespace {

constexpr std::string_view usage =
    "Usage: vocix [--help | --version | --settings]\n"
    "Talk with the computer in Chinese: a window driven by the keyboard.\n"
    "\n"
    "  T      play vocix.mp3\n"
    "  F1     draw the menu again\n"
    "  Space  say one phrase; it is recognised, printed and spoken back\n"
    "  1      speak a test sentence\n"
    "  2      write that sentence's speech to t1.mp3\n"
    "  3      print test.... and speak a longer test sentence\n"
    "  Esc    quit\n"
    "\n"
    "Reads bg1.jpg, vocix.wav and vocix.mp3 from the working folder and writes\n"
    "temp.mp3 and t1.mp3 there. Settings (VOCIX_*) come from the environment or\n"
    "~/.config/vocix/vocix.conf; --settings shows them, keys masked. See vocix(1).\n";

}  // namespace

// On Windows SDL renames this function and calls it from a main of its own,
// which hands over the arguments in UTF-8.
int main(int argc, char** argv) {
    vocix::use_utf8_console();
    // No option opens a window, so each works without a display.
    if (argc == 2 && argv[1] == std::string_view("--help")) {
        std::cout << usage << std::flush;
        return 0;
    }
    if (argc == 2 && argv[1] == std::string_view("--version")) {
        std::cout << "vocix " VOCIX_VERSION << std::endl;
        return 0;
    }
    if (argc == 2 && argv[1] == std::string_view("--settings")) {
        const auto report = [](const std::string& line) { std::cerr << line << std::endl; };
        for (const std::string& line : vocix::settings_lines(report)) std::cout << line << '\n';
        std::cout << std::flush;
        return 0;
    }
    if (argc > 1) {
        std::cerr << "vocix: unknown argument '" << argv[1] << "' (vocix takes only --help, --version or --settings)"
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
