// Text from outside made safe to print as one console line.
#pragma once

#include <string>
#include <string_view>

namespace vocix {

// `text` with each control character turned into a space, so that it prints as
// one line, cannot steer the terminal and cannot turn the text around: C0, DEL,
// C1 (U+0080 to U+009F), the invisible format characters (bidirectional
// embeddings, overrides and isolates, U+202A to U+202E and U+2066 to U+2069,
// zero-width and the rest of Unicode's Cf) and the line and paragraph
// separators. Everything else, invalid UTF-8 included, is kept byte for byte.
std::string console_line(std::string_view text);

// A program's output as text to print and speak: its terminal sequences
// (colours and cursor moves: ESC [ ... final byte; titles: ESC ] ... BEL or
// ESC \; the other ESC pairs) taken out whole, then every other control byte
// but the line end and the tab (NUL, BEL, a lone ESC, CR, DEL) too. Nothing
// else changes.
std::string program_text(std::string_view output);

}  // namespace vocix
