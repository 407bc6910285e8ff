// Client of the online speech synthesis service: text in, MP3 audio out.
#pragma once

#include "platform/http.h"

#include <string>
#include <string_view>

namespace vocix {

// Speech of `text` in Chinese as MP3: one request per piece, the answers joined
// in order. Throws std::runtime_error with the reason (the service refusing or
// its HTTP status, not MP3, empty, or libcurl's error text), and without a
// request when the text holds nothing but spaces and punctuation. Redirects are
// not followed and nothing is tried again.
std::string synthesize(HttpClient& http, const std::string& service_url, std::string_view text);

}  // namespace vocix
