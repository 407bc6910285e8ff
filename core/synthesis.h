// The synthesis service's request form: the text cut into pieces, one URL each.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vocix {

// The service takes at most this many characters a request.
inline constexpr std::size_t tts_chunk_chars = 100;
inline constexpr const char* tts_language = "zh";

// Number of characters in `text`: UTF-8 sequences count one each, and so does
// every byte that is not part of a valid sequence.
std::size_t count_chars(std::string_view text);

// True for the characters after which the service may be given a new piece:
// spaces and the ASCII and full-width punctuation marks.
bool is_break(std::string_view character);

// Cuts `text` into pieces of at most `limit` characters that join back to it
// exactly. A cut falls right after punctuation or a space in the second half of
// the piece when there is one, and never inside a UTF-8 sequence.
std::vector<std::string_view> split_text(std::string_view text, std::size_t limit = tts_chunk_chars);

// The request for piece `index` of `total`.
std::string synthesis_url(const std::string& service_url, std::string_view piece, std::size_t index,
                          std::size_t total);

}  // namespace vocix
