// The form in which the heard text and the reply table's phrases are compared.
#pragma once

#include <string>
#include <string_view>

namespace vocix {

// `text` without its white space and punctuation, wherever they stand (ASCII,
// full-width and CJK: 。！？，、「」 …), full-width digits as ASCII digits, the
// Chinese digits 零〇一二三四五六七八九 as ASCII digits too, and every character
// as script_key() folds it. So "生日快乐。", " 生日 快樂！" and "生日快樂" compare
// equal, and so do "１２３", "1, 2, 3", "一、二、三" and "123" (a recognizer such
// as Whisper writes digits apart). Bytes that are not UTF-8 are left out too
// (so a key's key is itself).
std::string reply_key(std::string_view text);

// One character for all the forms of a Chinese character in either script,
// from OpenCC's tables: a Traditional character and its Simplified forms, and
// the form it takes inside a phrase (鍊, 炼 and 链, as in 項鍊 and 项链), share
// one: the smallest of them, mostly the Simplified form (樂 and 乐: 乐), never
// longer in UTF-8 than the character folded. One character for one, so a
// beginning of a text folds to a beginning of its fold. Any other character is
// itself, and a key is its own key.
char32_t script_key(char32_t c);

// `text` without the white space and punctuation around it (as reply_key()
// takes them off), every character left as it is.
std::string_view without_surrounding_punctuation(std::string_view text);

}  // namespace vocix
