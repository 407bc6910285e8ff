// Client of the online speech synthesis service: text in, MP3 audio out.
#pragma once

#include "platform/http.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace vocix {

// The speech of one piece (at most 100 characters, some seconds) is tens of
// kilobytes: an answer past this is not speech, and is refused before it fills memory.
inline constexpr std::size_t max_speech_bytes = 8u << 20;

// Speech of `text` in Chinese as MP3: one request per piece, the answers joined
// in order. Throws SynthesisFailed with the reason (the service refusing or
// its HTTP status, not MP3, empty, too large, or libcurl's error text), and
// without a request when the text holds nothing but spaces and punctuation; or
// Stopped. Redirects are not followed and nothing is tried again.
std::string synthesize(HttpClient& http, const std::string& service_url, std::string_view text);

}  // namespace vocix
