/*
 * Cuts a text into pieces for a speech service and forms the request URL for each. Lengths are
 * counted in characters, with the UTF-8 decoder setting each step, so that cuts fall between
 * characters. The pieces are views into the caller's text, which must outlive them. A request
 * needs the total number of pieces, so the split has to be finished before the first URL is
 * formed.
 */
#include "core/synthesis.h"

#include "core/url.h"
#include "core/utf8.h"

#include <algorithm>
#include <array>

namespace vocix {
namespace {

// Bytes taken by the character at `at`: the length of a well-formed UTF-8
// sequence, else 1.
std::size_t char_bytes(std::string_view text, std::size_t at) { return utf8_char_at(text, at).length; }

// Nothing in `text` but spaces and punctuation.
bool is_blank(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = char_bytes(text, at);
        if (!is_break(text.substr(at, length))) return false;
        at += length;
    }
    return true;
}

}  // namespace

bool is_break(std::string_view character) {
    static constexpr std::array<std::string_view, 19> breaks{" ",  "\t", "\n", ",",  ".",  "!",  "?", ";",  ":", "，",
                                                             "。", "！", "？", "；", "：", "、", "…", "　", "～"};
    return std::find(breaks.begin(), breaks.end(), character) != breaks.end();
}

std::size_t count_chars(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size(); at += char_bytes(text, at)) ++count;
    return count;
}

std::string_view leading_chars(std::string_view text, std::size_t limit) {
    std::size_t at = 0;
    for (std::size_t count = 0; at < text.size() && count < limit; ++count) at += char_bytes(text, at);
    return text.substr(0, at);
}

std::vector<std::string_view> split_text(std::string_view text, std::size_t limit) {
    std::vector<std::string_view> pieces;
    // A limit of 0 would leave the inner loop without a step and the outer one without an end.
    limit = std::max<std::size_t>(limit, 1);
    std::size_t start = 0;
    bool last_took_blank = false;  // the last piece kept has a blank piece on its end
    while (start < text.size()) {
        std::size_t end = start, chars = 0, last_break = 0;
        bool speaks = false;  // the piece so far holds more than breaks
        while (end < text.size() && chars < limit) {
            const std::size_t length = char_bytes(text, end);
            const std::string_view character = text.substr(end, length);
            end += length;
            ++chars;
            if (!is_break(character))
                speaks = true;
            else if (speaks && chars * 2 >= limit)
                last_break = end;
        }
        // 0 can stand for "no break", since a real one lies past at least one character. With
        // limit 10, "abcdefg hijk" is cut after the space, its 8th character; a rest that fits is
        // taken whole.
        const std::size_t cut = end == text.size() || last_break == 0 ? end : last_break;
        const std::string_view piece = text.substr(start, cut - start);
        if (!is_blank(piece)) {
            pieces.push_back(piece);
            last_took_blank = false;
        } else if (!pieces.empty() && !last_took_blank) {
            // Right after the piece before: nothing between them was left out.
            pieces.back() = std::string_view(pieces.back().data(), pieces.back().size() + piece.size());
            // Stays set until a piece that speaks is kept: with limit 10, "hello" and 30 spaces
            // give one piece of 20 characters, and the last 15 spaces are dropped.
            last_took_blank = true;
        }
        start = cut;
    }
    return pieces;
}

std::string synthesis_url(const std::string& service_url, std::string_view piece, std::size_t index,
                          std::size_t total) {
    // textlen counts characters, not bytes or escapes: "你好" gives 2, though its escaped form is 18
    // characters long.
    return with_query(service_url, std::string("ie=UTF-8&client=tw-ob&tl=") + tts_language + "&q=" + url_escape(piece) +
                                       "&total=" + std::to_string(total) + "&idx=" + std::to_string(index) +
                                       "&textlen=" + std::to_string(count_chars(piece)));
}

}  // namespace vocix
