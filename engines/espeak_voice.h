// The built-in offline voice: espeak-ng speaks Mandarin in-process, LAME makes
// MP3 of it, so that what it says is stored and played like any other speech.
#pragma once

#include <string>
#include <string_view>

namespace vocix {

// Speaks `text` in Mandarin with the built-in voice; returns MP3 bytes. Throws
// std::runtime_error with a one-line reason. The text is read as
// espeak_text() gives it.
std::string espeak_mp3(std::string_view text);

// `text` as the voice is given it (speakable_text): full-width forms as ASCII,
// controls as spaces, characters espeak-ng would spell as their code point
// left out. Throws std::runtime_error as espeak_mp3 does.
std::string espeak_text(std::string_view text);

// The phonemes the built-in voice reads `text` with, in espeak-ng's own
// notation; a switch to another language shows as "(en)" and back as "(cmn)".
// Throws std::runtime_error as espeak_mp3 does.
std::string espeak_phonemes(std::string_view text);

}  // namespace vocix
