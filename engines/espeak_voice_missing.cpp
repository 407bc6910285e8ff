// The built-in voice where espeak-ng is not part of the build (the Windows zip,
// until its libraries include espeak-ng): every use fails with one line, and a
// synthesizer list falls through to its next entry as for any failure.
#include "engines/espeak_voice.h"

#include <stdexcept>

namespace vocix {

namespace {
[[noreturn]] void missing() {
    throw std::runtime_error("espeak-ng: the built-in voice is not part of this build; use an online voice");
}
}  // namespace

std::string espeak_mp3(std::string_view) { missing(); }

std::string espeak_phonemes(std::string_view) { missing(); }

}  // namespace vocix
