// Client of the online speech synthesis service: text in, MP3 audio out.
#pragma once

#include "http.h"

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vocix {

// The service takes at most this many characters a request.
inline constexpr std::size_t tts_chunk_chars = 100;
inline constexpr const char* tts_language = "zh";

class SynthesisError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Number of characters in `text`: UTF-8 sequences count one each, and so does
// every byte that is not part of a valid sequence.
std::size_t count_chars(std::string_view text);

// Cuts `text` into pieces of at most `limit` characters that join back to it
// exactly. A cut falls right after punctuation or a space in the second half of
// the piece when there is one, and never inside a UTF-8 sequence.
std::vector<std::string_view> split_text(std::string_view text, std::size_t limit = tts_chunk_chars);

// The request for piece `index` of `total`.
std::string synthesis_url(HttpClient& http, const std::string& service_url, std::string_view piece,
                          std::size_t index, std::size_t total);

// Speech of `text` in Chinese as MP3: one request per piece, the answers joined
// in order. Throws SynthesisError with the reason (HTTP status, not MP3, empty,
// or libcurl's error text).
std::string synthesize(HttpClient& http, const std::string& service_url, std::string_view text);

}  // namespace vocix
