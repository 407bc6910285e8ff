// The synthesis service's request form: the text cut into pieces, one URL each.
#pragma once

#include "core/backend_list.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vocix {

// The service takes at most this many characters a request.
inline constexpr std::size_t tts_chunk_chars = 100;
inline constexpr const char* tts_language = "zh";

// No speech from a synthesizer: the next one in the list is asked.
class SynthesisFailed : public BackendFailed {
public:
    using BackendFailed::BackendFailed;
};

// Number of characters in `text`: UTF-8 sequences count one each, and so does
// every byte that is not part of a valid sequence.
std::size_t count_chars(std::string_view text);

// The first `limit` characters of `text` (counted as count_chars() does): a
// cut that never falls inside a UTF-8 sequence.
std::string_view leading_chars(std::string_view text, std::size_t limit);

// True for the characters after which the service may be given a new piece:
// spaces and the ASCII and full-width punctuation marks.
bool is_break(std::string_view character);

// Cuts `text` into pieces of at most `limit` characters that join back to it
// exactly. A cut falls right after punctuation or a space in the second half of
// the piece when there is one and something before it is not a break, and never
// inside a UTF-8 sequence.
//
// No piece is blank (only breaks), since the service refuses a blank one and it holds nothing
// to speak: a blank piece, which is the text's tail or a run of `limit` breaks,
// goes onto the end of the piece before, which may then hold up to twice `limit`
// characters (the service takes that many). A blank piece with none before it,
// or after one that took a blank piece already, is left out. So a blank text has
// no pieces, and text is left out only from a blank text or from a run of at
// least `limit` breaks.
std::vector<std::string_view> split_text(std::string_view text, std::size_t limit = tts_chunk_chars);

// The request for piece `index` of `total`.
std::string synthesis_url(const std::string& service_url, std::string_view piece, std::size_t index, std::size_t total);

}  // namespace vocix
