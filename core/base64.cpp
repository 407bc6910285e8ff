/*
 * Converts between raw bytes and Base64 text by way of a 24-bit group, which holds three bytes or
 * four digits of six bits. Encoding reads the alphabet directly, while decoding uses a reverse
 * table built from it at compile time, so the two cannot disagree.
 */
#include "core/base64.h"

#include <array>
#include <cstdint>

namespace vocix {
namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of each byte as a Base64 digit, or -1.
constexpr std::array<int, 256> digit_values = [] {
    std::array<int, 256> values{};
    values.fill(-1);
    for (std::size_t i = 0; i < alphabet.size(); ++i) values[static_cast<unsigned char>(alphabet[i])] = int(i);
    return values;
}();

}  // namespace

std::string base64_encode(std::string_view bytes) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t at = 0; at < bytes.size(); at += 3) {
        const std::size_t left = bytes.size() - at;
        // Without the cast, a byte above 0x7F could be sign-extended where char is signed and set
        // bits outside its own eight.
        std::uint32_t group = static_cast<unsigned char>(bytes[at]) << 16;
        if (left > 1) group |= static_cast<unsigned char>(bytes[at + 1]) << 8;
        if (left > 2) group |= static_cast<unsigned char>(bytes[at + 2]);
        text += alphabet[group >> 18 & 63];
        text += alphabet[group >> 12 & 63];
        // Missing bytes count as zero bits, and "=" replaces digits made of nothing else: the
        // single byte 0x4D gives digits 19 and 16, so "TQ==".
        text += left > 1 ? alphabet[group >> 6 & 63] : '=';
        text += left > 2 ? alphabet[group & 63] : '=';
    }
    return text;
}

std::optional<std::string> base64_decode(std::string_view text) {
    std::string digits;
    digits.reserve(text.size());
    for (const char c : text)
        if (c != '\n' && c != '\r') digits += c;
    if (digits.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    while (padding < 2 && padding < digits.size() && digits[digits.size() - 1 - padding] == '=') ++padding;
    std::string bytes;
    bytes.reserve(digits.size() / 4 * 3);
    for (std::size_t at = 0; at < digits.size(); at += 4) {
        std::uint32_t group = 0;
        const bool last = at + 4 == digits.size();
        for (std::size_t i = 0; i < 4; ++i) {
            // Padding counts as zero only at the very end; an "=" anywhere else has table value -1
            // and fails the whole text.
            const bool padded = last && i >= 4 - padding;
            const int value = padded ? 0 : digit_values[static_cast<unsigned char>(digits[at + i])];
            if (value < 0) return std::nullopt;
            group = group << 6 | static_cast<std::uint32_t>(value);
        }
        bytes += static_cast<char>(group >> 16 & 0xFF);
        // Two "=" leave one byte of the last group, one "=" leaves two.
        if (!last || padding < 2) bytes += static_cast<char>(group >> 8 & 0xFF);
        if (!last || padding < 1) bytes += static_cast<char>(group & 0xFF);
    }
    return bytes;
}

}  // namespace vocix
