// Base64 (RFC 4648, the standard alphabet with padding), as JSON APIs carry binary data.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vocix {

std::string base64_encode(std::string_view bytes);

// The bytes that `text` encodes, or nothing when it is not padded Base64.
// Line breaks are passed over, as some services wrap long values.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace vocix
