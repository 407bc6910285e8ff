/*
 * Rewrites text character by character for a voice: each one is decoded, given its ASCII form if
 * it has one, and otherwise kept or left out as the caller's test decides.
 */
#include "core/speakable_text.h"

#include "core/utf8.h"

#include <cctype>

namespace vocix {
namespace {

// The code point of the UTF-8 character at `at` and its length; -1 for a byte
// that starts none.
struct Decoded {
    long code_point;
    std::size_t length;
};

Decoded decode_at(std::string_view text, std::size_t at) {
    const Utf8Char c = utf8_char_at(text, at);
    return {c.is_character ? static_cast<long>(c.code_point) : -1, c.length};
}

bool is_ascii_word_character(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

}  // namespace

std::string speakable_text(std::string_view text, const CanRead& can_read) {
    std::string spoken;
    bool left_out = false;  // a character was left out since the last one kept
    for (std::size_t at = 0; at < text.size();) {
        const Decoded c = decode_at(text, at);
        const std::string_view bytes = text.substr(at, c.length);
        at += c.length;
        // -1 means no ASCII form. For a full-width digit one, U+FF11 minus 0xFEE0 is 0x31, the
        // ASCII "1".
        long ascii = -1;
        if (c.code_point >= 0 && c.code_point < 0x80)
            ascii = c.code_point;
        else if (c.code_point >= 0xFF01 && c.code_point <= 0xFF5E)
            ascii = c.code_point - 0xFEE0;
        else if (c.code_point == 0x3000)
            ascii = ' ';
        if (ascii < 0x20 && ascii >= 0) ascii = ' ';
        if (ascii == 0x7F || (c.code_point >= 0x80 && c.code_point <= 0x9F)) ascii = ' ';
        if (ascii >= 0) {
            const char kept = static_cast<char>(ascii);
            // A refused emoji between "a" and "b" gives "a b", but next to a space or a Chinese
            // character nothing is added. The empty check must come before back().
            if (left_out && !spoken.empty() && is_ascii_word_character(spoken.back()) && is_ascii_word_character(kept))
                spoken += ' ';
            spoken += kept;
            left_out = false;
        } else if (c.code_point >= 0 && can_read && can_read(static_cast<char32_t>(c.code_point))) {
            spoken += bytes;
            left_out = false;
        } else {
            // With an empty can_read, everything that has no ASCII form ends up here. A run of
            // such characters still leads to one space at most.
            left_out = true;
        }
    }
    return spoken;
}

}  // namespace vocix
