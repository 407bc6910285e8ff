#include "core/synthesis.h"

#include "core/url.h"

#include <algorithm>
#include <array>

namespace vocix {
namespace {

// Bytes taken by the character at `at`: the length of a well-formed UTF-8
// sequence, else 1.
std::size_t char_bytes(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length <= 1 || at + length > text.size()) return 1;
    for (std::size_t i = 1; i < length; ++i)
        if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return 1;
    return length;
}

}  // namespace

bool is_break(std::string_view character) {
    static constexpr std::array<std::string_view, 19> breaks{
        " ", "\t", "\n", ",", ".", "!", "?", ";", ":",
        "，", "。", "！", "？", "；", "：", "、", "…", "　", "～"};
    return std::find(breaks.begin(), breaks.end(), character) != breaks.end();
}

std::size_t count_chars(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size(); at += char_bytes(text, at)) ++count;
    return count;
}

std::vector<std::string_view> split_text(std::string_view text, std::size_t limit) {
    std::vector<std::string_view> pieces;
    limit = std::max<std::size_t>(limit, 1);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = start, chars = 0, last_break = 0;
        while (end < text.size() && chars < limit) {
            const std::size_t length = char_bytes(text, end);
            const std::string_view character = text.substr(end, length);
            end += length;
            ++chars;
            if (chars * 2 >= limit && is_break(character)) last_break = end;
        }
        const std::size_t cut = end == text.size() || last_break == 0 ? end : last_break;
        pieces.push_back(text.substr(start, cut - start));
        start = cut;
    }
    return pieces;
}

std::string synthesis_url(const std::string& service_url, std::string_view piece, std::size_t index,
                          std::size_t total) {
    return with_query(service_url, std::string("ie=UTF-8&client=tw-ob&tl=") + tts_language + "&q=" + url_escape(piece) +
                                       "&total=" + std::to_string(total) + "&idx=" + std::to_string(index) +
                                       "&textlen=" + std::to_string(count_chars(piece)));
}

}  // namespace vocix
