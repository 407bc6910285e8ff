// What an answer other than 200 from either speech service means, in words.
#pragma once

#include <string>
#include <string_view>

namespace vocix {

// The reason to report for an answer with HTTP `status` that redirects to
// `redirect_url` (empty when it does not redirect). Both services turn a network
// away with 429, 503 or a redirect to their ".../sorry/..." page, and ask for
// cookie consent first with a redirect to consent.google.com; any other answer is
// named by its status, and a redirect by its host too. The redirect's query,
// which can quote the whole request and with it a key, never shows.
std::string refusal_reason(long status, std::string_view redirect_url);

}  // namespace vocix
