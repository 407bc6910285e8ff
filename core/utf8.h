#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vocix {

// One character of UTF-8 text, read strictly: a lead byte C2–F4 and its
// continuation bytes, no overlong form, no surrogate, nothing past U+10FFFF.
// A byte that starts no such character stands alone, one byte long, with
// `is_character` false; every reader of text counts and replaces it alike.
struct Utf8Char {
    char32_t code_point = 0;    // the character's, when `is_character`
    std::size_t length = 1;     // the bytes it takes (1 for a stray byte)
    bool is_character = false;  // a well-formed character
    bool cut_short = false;     // a stray byte only because `text` ends inside a sequence
};

// The character that starts at `at` (< text.size()).
Utf8Char utf8_char_at(std::string_view text, std::size_t at);

// The UTF-8 bytes of `code_point` (which must be a character).
std::string utf8_bytes(char32_t code_point);

// `text` with each stray byte replaced by U+FFFD.
std::string utf8_repaired(std::string_view text);

}  // namespace vocix
