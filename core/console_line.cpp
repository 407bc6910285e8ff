#include "core/console_line.h"

#include "core/utf8.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace vocix {
namespace {

// Characters that steer a terminal or the direction and joining of text
// without showing: C1, the format characters (Unicode's Cf, bidirectional
// embeddings, overrides and isolates among them) and the line and paragraph
// separators. Ranges, first and last, in order.
constexpr std::array<std::pair<char32_t, char32_t>, 22> invisible{{
    {0x0080, 0x009F},   {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},
    {0x2028, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},
    {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
    {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
}};

bool is_invisible(char32_t c) {
    return std::any_of(invisible.begin(), invisible.end(),
                       [c](const auto& range) { return range.first <= c && c <= range.second; });
}

}  // namespace

std::string console_line(std::string_view text) {
    std::string line;
    line.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            line += byte < 0x20 || byte == 0x7F ? ' ' : text[i];
            ++i;
            continue;
        }
        const Utf8Char c = utf8_char_at(text, i);
        if (c.is_character && is_invisible(c.code_point))
            line += ' ';
        else  // shown as it is; a byte of no character is kept as it came
            line.append(text.substr(i, c.length));
        i += c.length;
    }
    return line;
}

namespace {

// Just past the terminal sequence whose ESC is at `at`.
std::size_t past_escape(std::string_view output, std::size_t at) {
    if (at + 1 >= output.size()) return output.size();
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(output[i]); };
    const unsigned char kind = byte(at + 1);
    std::size_t end = at + 2;
    if (kind == '[') {  // CSI: parameters and intermediates, then a final byte @ to ~
        while (end < output.size() && (byte(end) < 0x40 || byte(end) > 0x7e)) ++end;
        return std::min(end + 1, output.size());
    }
    if (kind == ']' || kind == 'P' || kind == '_' || kind == '^') {  // a string, up to BEL or ESC backslash
        for (; end < output.size(); ++end) {
            if (byte(end) == 0x07) return end + 1;
            if (byte(end) == 0x1b && end + 1 < output.size() && output[end + 1] == '\\') return end + 2;
        }
        return output.size();
    }
    if (kind >= 0x20 && kind <= 0x2f) {  // intermediates (ESC ( B), then a final byte
        while (end < output.size() && byte(end) >= 0x20 && byte(end) <= 0x2f) ++end;
        return std::min(end + 1, output.size());
    }
    return end;
}

}  // namespace

std::string program_text(std::string_view output) {
    std::string text;
    text.reserve(output.size());
    for (std::size_t at = 0; at < output.size();) {
        const auto c = static_cast<unsigned char>(output[at]);
        if (c == 0x1b) {
            at = past_escape(output, at);
        } else if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f) {
            ++at;
        } else {
            text += output[at++];
        }
    }
    return text;
}

}  // namespace vocix
