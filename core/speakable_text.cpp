#include "core/speakable_text.h"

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
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned lead = byte(at);
    const std::size_t length = lead < 0x80           ? 1
                               : (lead >> 5) == 0x6  ? 2
                               : (lead >> 4) == 0xE  ? 3
                               : (lead >> 3) == 0x1E ? 4
                                                     : 0;
    if (length == 0 || at + length > text.size()) return {-1, 1};
    long code_point = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return {-1, 1};
        code_point = code_point << 6 | (byte(at + i) & 0x3F);
    }
    // Overlong forms and surrogates are no characters either.
    constexpr long smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code_point < smallest[length] || (code_point >= 0xD800 && code_point <= 0xDFFF) || code_point > 0x10FFFF)
        return {-1, 1};
    return {code_point, length};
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
            if (left_out && !spoken.empty() && is_ascii_word_character(spoken.back()) && is_ascii_word_character(kept))
                spoken += ' ';
            spoken += kept;
            left_out = false;
        } else if (c.code_point >= 0 && can_read && can_read(static_cast<char32_t>(c.code_point))) {
            spoken += bytes;
            left_out = false;
        } else {
            left_out = true;
        }
    }
    return spoken;
}

}  // namespace vocix
