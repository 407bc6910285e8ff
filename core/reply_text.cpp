#include "core/reply_text.h"

#include "core/utf8.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace vocix {
namespace {

// One character of UTF-8 text: its code point and its bytes; an invalid byte
// stands alone with code point -1.
struct Character {
    long code_point;
    std::string_view bytes;
};

// An overlong form (C0 91 for U+0011), a surrogate or a code point past
// U+10FFFF is no character: its bytes stay bytes, so that a key read again is
// the same key.
Character character_at(std::string_view text, std::size_t at) {
    const Utf8Char c = utf8_char_at(text, at);
    return {c.is_character ? static_cast<long>(c.code_point) : -1, text.substr(at, c.length)};
}

// White space and punctuation, ASCII and the blocks of Chinese text: general
// punctuation (… “ ” —), CJK symbols and punctuation (。、「」 and the ideographic
// space, but not 々〆〇), vertical and small forms, and full-width ASCII punctuation.
bool is_left_out(long c) {
    if (c < 0) return false;
    if (c < 0x80)
        return c <= ' ' || c == 0x7F || (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
               (c >= '{' && c <= '~');
    return c == 0xA0 || c == 0xB7 || (c >= 0x2000 && c <= 0x206F) || (c >= 0x3000 && c <= 0x3004) ||
           (c >= 0x3008 && c <= 0x303F) || (c >= 0xFE10 && c <= 0xFE1F) || (c >= 0xFE30 && c <= 0xFE6F) ||
           (c >= 0xFF01 && c <= 0xFF0F) || (c >= 0xFF1A && c <= 0xFF20) || (c >= 0xFF3B && c <= 0xFF40) ||
           (c >= 0xFF5B && c <= 0xFF65);
}

// The ASCII digit that a full-width or Chinese digit stands for, or 0.
char digit_of(long c) {
    if (c >= 0xFF10 && c <= 0xFF19) return static_cast<char>('0' + (c - 0xFF10));
    static constexpr std::array<std::pair<long, char>, 11> chinese{{{0x96F6, '0'},    // 零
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
        const Character c = character_at(text, at);
        at += c.bytes.size();
        if (is_left_out(c.code_point)) continue;
        // A byte that is no character goes too: two such bytes on either side
        // of a mark left out would otherwise join into a character.
        if (c.code_point < 0) continue;
        const auto character = static_cast<char32_t>(c.code_point);
        if (const char digit = digit_of(c.code_point))
            kept += digit;
        else if (const char32_t key = script_key(character); key != character)
            kept += utf8_bytes(key);
        else
            kept += c.bytes;
    }
    return kept;
}

std::string_view without_surrounding_punctuation(std::string_view text) {
    std::size_t first = text.size(), end = 0;
    for (std::size_t at = 0; at < text.size();) {
        const Character c = character_at(text, at);
        if (!is_left_out(c.code_point)) {
            first = std::min(first, at);
            end = at + c.bytes.size();
        }
        at += c.bytes.size();
    }
    return first < end ? text.substr(first, end - first) : std::string_view();
}

}  // namespace vocix
