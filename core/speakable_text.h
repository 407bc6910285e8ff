// Text as people write it, made into text the built-in voice reads well.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace vocix {

// Whether the voice reads a character (a code point beyond ASCII) as a word,
// rather than spelling its code point out.
using CanRead = std::function<bool(char32_t)>;

// `text` for the built-in voice: full-width letters, digits and punctuation
// (U+FF01 to U+FF5E) and the ideographic space as their ASCII forms, as NFKC
// makes them, so that "１２３" reads as a Mandarin number and "Ｈｅｌｌｏ" as
// the English word; every control character (NUL, C0, DEL, C1) a space; each
// other character beyond ASCII that `can_read` refuses left out (a space when
// it stood between two ASCII letters or digits, which must not run together),
// and so are bytes that are not UTF-8. The rest is kept as it is.
std::string speakable_text(std::string_view text, const CanRead& can_read);

}  // namespace vocix
