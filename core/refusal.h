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

// Whether a refusal with HTTP `status` asks to be left alone for a while: 429
// (too many requests) and 503 (unavailable).
bool asks_for_a_rest(long status);

// The server's own reason in the body of a refusal, made printable and cut to
// 120 characters: "error.message" of a JSON body (the shape of OpenAI's and
// Google's errors), else a string "error", "message" or "detail" of it; else
// the first line that is not blank of a body that is text and not HTML. Empty
// when the body holds none.
std::string server_message(std::string_view body, std::string_view content_type);

// "host:port/path" of a URL, without user, query or fragment, for naming where
// nothing was found; the URL itself when it cannot be read.
std::string host_and_path(std::string_view url);

}  // namespace vocix
