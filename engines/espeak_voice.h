// The built-in offline voice: espeak-ng speaks Mandarin in-process, LAME makes
// MP3 of it, so that what it says is stored and played like any other speech.
#pragma once

#include <string>
#include <string_view>

namespace vocix {

// Speaks `text` in Mandarin with the built-in voice; returns MP3 bytes. Throws std::runtime_error with a one-line reason.
std::string espeak_mp3(std::string_view text);

// The phonemes the built-in voice reads `text` with, in espeak-ng's own
// notation; a switch to another language shows as "(en)" and back as "(cmn)".
// Throws std::runtime_error as espeak_mp3 does.
std::string espeak_phonemes(std::string_view text);

}  // namespace vocix
