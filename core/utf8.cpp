/*
 * Decodes one UTF-8 character at a time, encodes a code point, and repairs text by replacing what
 * does not decode. The decoder accepts only well-formed sequences; the repair is built on it and
 * moves on by the length it reports. The functions keep no state between calls.
 */
#include "core/utf8.h"

namespace vocix {

// The position must lie inside text, as the first byte is read unchecked.
Utf8Char utf8_char_at(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return {lead, 1, true, false};
    const std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                               : lead >= 0xE0 && lead <= 0xEF ? 3
                               : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                              : 0;
    if (length == 0) return {};
    // The shift leaves the lead byte's payload bits: masks 0x1F, 0x0F and 0x07 for lengths 2, 3
    // and 4.
    char32_t code_point = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        // The last flag sets this apart from a plain error: E4 BD at the end of the text may
        // become a character once more bytes come, while E4 41 cannot.
        if (at + i >= text.size()) return {0, 1, false, true};
        if ((byte(at + i) & 0xC0) != 0x80) return {};
        code_point = code_point << 6 | (byte(at + i) & 0x3F);
    }
    constexpr char32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
    // Turns away overlong forms (E0 80 AF would give 0x2F), surrogates, and values past the last
    // code point (F4 90 80 80 would give 0x110000).
    if (code_point < shortest[length] || (code_point >= 0xD800 && code_point <= 0xDFFF) || code_point > 0x10FFFF)
        return {};
    return {code_point, length, true, false};
}

std::string utf8_bytes(char32_t code_point) {
    std::string bytes;
    if (code_point < 0x80) {
        bytes += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        bytes += static_cast<char>(0xC0 | (code_point >> 6));
        bytes += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        // U+20AC, for one, becomes E2 82 AC.
        bytes += static_cast<char>(0xE0 | (code_point >> 12));
        bytes += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        bytes += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        bytes += static_cast<char>(0xF0 | (code_point >> 18));
        bytes += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        bytes += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        bytes += static_cast<char>(0x80 | (code_point & 0x3F));
    }
    return bytes;
}

std::string utf8_repaired(std::string_view text) {
    std::string repaired;
    repaired.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const Utf8Char c = utf8_char_at(text, at);
        // Each byte that does not decode gets its own U+FFFD, so a text ending in E4 BD ends in
        // two.
        if (c.is_character)
            repaired.append(text.substr(at, c.length));
        else
            repaired += "\uFFFD";
        at += c.length;
    }
    return repaired;
}

}  // namespace vocix
