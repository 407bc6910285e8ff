// Windows: OpenCC is not among the libraries built for it, so Traditional
// characters become Simplified one by one, from a table made out of OpenCC's
// own at build time. OpenCC also converts some phrases as wholes; one character
// at a time is enough to match the replies.
#include "engines/chinese_script.h"

#include "engines/t2s_table.h"

namespace vocix {
namespace {

// The code point of the UTF-8 sequence at `text[at]` and its length; a byte
// that starts no valid sequence is 0 (left as it is by the caller).
std::pair<char32_t, std::size_t> decode(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    char32_t point = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, point = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, point = lead & 0x07;
    } else {
        return {0, 1};
    }
    if (at + length > text.size()) return {0, 1};
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return {0, 1};
        point = (point << 6) | (byte(i) & 0x3F);
    }
    return {point, length};
}

void encode(char32_t point, std::string& out) {
    if (point < 0x80) {
        out += static_cast<char>(point);
        return;
    }
    if (point < 0x800) {
        out += static_cast<char>(0xC0 | (point >> 6));
    } else if (point < 0x10000) {
        out += static_cast<char>(0xE0 | (point >> 12));
        out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (point >> 18));
        out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    }
    out += static_cast<char>(0x80 | (point & 0x3F));
}

}  // namespace

struct ChineseScript::Converter {};

ChineseScript::ChineseScript() = default;
ChineseScript::~ChineseScript() = default;
ChineseScript::ChineseScript(ChineseScript&&) noexcept = default;
ChineseScript& ChineseScript::operator=(ChineseScript&&) noexcept = default;

std::string ChineseScript::to_simplified(std::string_view text) {
    const std::span<const T2sPair> pairs = t2s_pairs();
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto [point, length] = decode(text, at);
        const auto found = std::lower_bound(pairs.begin(), pairs.end(), point,
                                            [](const T2sPair& pair, char32_t p) { return pair.traditional < p; });
        if (point != 0 && found != pairs.end() && found->traditional == point)
            encode(found->simplified, out);
        else
            out.append(text.substr(at, length));
        at += length;
    }
    return out;
}

}  // namespace vocix
