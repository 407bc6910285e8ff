// TEMPORARY stand-in until the built-in voice lands: replaced by the real
// espeak_voice.cpp (espeak-ng and LAME), and removed then.
#include "platform/espeak_voice.h"

#include <stdexcept>

namespace vocix {

std::string espeak_mp3(std::string_view) { throw std::runtime_error("built-in voice not built"); }

}  // namespace vocix
