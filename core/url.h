// Forming request URLs.
#pragma once

#include <string>
#include <string_view>

namespace vocix {

// Percent-encodes every byte but the unreserved characters of a URL
// (letters, digits, "-", ".", "_", "~").
std::string url_escape(std::string_view text);

// `url` with `query` appended after "?", or after "&" when it has a query already.
std::string with_query(const std::string& url, std::string_view query);

}  // namespace vocix
