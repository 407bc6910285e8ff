// The built-in offline voice: espeak-ng's Mandarin, encoded as MP3.
#pragma once

#include <string>
#include <string_view>

namespace vocix {

// Speaks `text` in Mandarin with the built-in voice; returns MP3 bytes. Throws
// std::runtime_error with a one-line reason.
std::string espeak_mp3(std::string_view text);

}  // namespace vocix
