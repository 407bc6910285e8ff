#include "core/reply_text.h"

#include "core/utf8.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace vocix {
namespace {

// White space and punctuation, ASCII and the blocks of Chinese text: general
// punctuation (… “ ” —), CJK symbols and punctuation (。、「」 and the ideographic
// space, but not 々〆〇), vertical and small forms, and full-width ASCII punctuation.
bool is_left_out(char32_t c) {
    if (c < 0x80)
        return c <= ' ' || c == 0x7F || (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
               (c >= '{' && c <= '~');
    return c == 0xA0 || c == 0xB7 || (c >= 0x2000 && c <= 0x206F) || (c >= 0x3000 && c <= 0x3004) ||
           (c >= 0x3008 && c <= 0x303F) || (c >= 0xFE10 && c <= 0xFE1F) || (c >= 0xFE30 && c <= 0xFE6F) ||
           (c >= 0xFF01 && c <= 0xFF0F) || (c >= 0xFF1A && c <= 0xFF20) || (c >= 0xFF3B && c <= 0xFF40) ||
           (c >= 0xFF5B && c <= 0xFF65);
}

// The ASCII digit that a full-width or Chinese digit stands for, or 0.
char digit_of(char32_t c) {
    if (c >= 0xFF10 && c <= 0xFF19) return static_cast<char>('0' + (c - 0xFF10));
    static constexpr std::array<std::pair<char32_t, char>, 11> chinese{{{0x96F6, '0'},    // 零
                                                                        {0x3007, '0'},    // 〇
                                                                        {0x4E00, '1'},    // 一
                                                                        {0x4E8C, '2'},    // 二
                                                                        {0x4E09, '3'},    // 三
                                                                        {0x56DB, '4'},    // 四
                                                                        {0x4E94, '5'},    // 五
                                                                        {0x516D, '6'},    // 六
                                                                        {0x4E03, '7'},    // 七
                                                                        {0x516B, '8'},    // 八
                                                                        {0x4E5D, '9'}}};  // 九
    for (const auto& [code_point, digit] : chinese)
        if (code_point == c) return digit;
    return 0;
}

struct Fold {
    char32_t character;
    char32_t key;
};

// Traditional and Simplified characters, each folded to its class's key.
constexpr Fold folds[] = {
#include "core/simplified_table.inc"
};

}  // namespace

char32_t script_key(char32_t c) {
    const auto* found = std::lower_bound(std::begin(folds), std::end(folds), c,
                                         [](const Fold& fold, char32_t wanted) { return fold.character < wanted; });
    return found != std::end(folds) && found->character == c ? found->key : c;
}

std::string reply_key(std::string_view text) {
    std::string kept;
    for (std::size_t at = 0; at < text.size();) {
        // An overlong form (C0 91 for U+0011), a surrogate or a code point past
        // U+10FFFF is no character. A byte that is no character goes too: two
        // such bytes on either side of a mark left out would otherwise join
        // into a character, and a key read again would be another key.
        const Utf8Char c = utf8_char_at(text, at);
        at += c.length;
        if (!c.is_character || is_left_out(c.code_point)) continue;
        if (const char digit = digit_of(c.code_point))
            kept += digit;
        else
            kept += utf8_bytes(script_key(c.code_point));
    }
    return kept;
}

std::string_view without_surrounding_punctuation(std::string_view text) {
    std::size_t first = text.size(), end = 0;
    for (std::size_t at = 0; at < text.size();) {
        const Utf8Char c = utf8_char_at(text, at);
        if (!c.is_character || !is_left_out(c.code_point)) {  // a stray byte stays
            first = std::min(first, at);
            end = at + c.length;
        }
        at += c.length;
    }
    return first < end ? text.substr(first, end - first) : std::string_view();
}

}  // namespace vocix
