// The form in which the heard text and the reply table's phrases are compared.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace vocix {

// Text in Simplified characters, from text in either script.
using ToSimplified = std::function<std::string(std::string_view)>;

// `text` without its white space and punctuation, wherever they stand (ASCII,
// full-width and CJK: 。！？，、「」 …), full-width digits as ASCII digits, the
// Chinese digits 零〇一二三四五六七八九 as ASCII digits too, and then in
// Simplified characters through `to_simplified` (none: left as it is). So
// "生日快乐。", " 生日 快樂！" and "生日快樂" compare equal, and so do "１２３",
// "1, 2, 3", "一、二、三" and "123" (a recognizer such as Whisper writes digits
// apart). Bytes that are not UTF-8 are left out too (so a key's key is itself).
std::string reply_key(std::string_view text, const ToSimplified& to_simplified = {});

// `text` without the white space and punctuation around it (as reply_key()
// takes them off), every character left as it is.
std::string_view without_surrounding_punctuation(std::string_view text);

}  // namespace vocix
