/*
 * Splits the redirect URL into host and path, then tries the known refusals in order before
 * falling back to the bare status.
 */
#include "core/refusal.h"

namespace vocix {
namespace {

// Both are views into the URL passed in, so they must not outlive its characters.
struct UrlParts {
    std::string_view host, path;
};

// Host and path of an absolute URL, "scheme://user@host:port/path?query#part".
UrlParts parts_of(std::string_view url) {
    const std::size_t scheme_end = url.find("://");
    // An empty URL ends here too; with both parts empty, the status alone decides the reason.
    if (scheme_end == std::string_view::npos) return {};
    url.remove_prefix(scheme_end + 3);
    // Cut off first, so that an '@' or ':' in the path or query is not taken for the authority's
    // own.
    const std::string_view authority = url.substr(0, url.find_first_of("/?#"));
    std::string_view path = url.substr(authority.size());
    path = path.substr(0, path.find_first_of("?#"));
    const std::size_t user_end = authority.rfind('@');
    // From "u@[::1]:80" this leaves "[::1]:80", and the next step "[::1]".
    std::string_view host = user_end == std::string_view::npos ? authority : authority.substr(user_end + 1);
    // An IPv6 address keeps its brackets and colons; elsewhere a colon starts the port.
    host = host.substr(0, host.starts_with('[') ? host.find(']') + 1 : host.find(':'));
    return {host, path};
}

}  // namespace

std::string refusal_reason(long status, std::string_view redirect_url) {
    const UrlParts redirect = parts_of(redirect_url);
    if (status == 429 || status == 503 || redirect.path.starts_with("/sorry/"))
        return "the service is limiting requests from this network (unusual traffic); try again later";
    if (redirect.host == "consent.google.com")
        return "the service asks for cookie consent first (redirect to consent.google.com)";
    std::string reason = "HTTP " + std::to_string(status);
    // Only the host is copied, which keeps user name, path and query out of the message.
    if (!redirect.host.empty()) reason += " (redirect to " + std::string(redirect.host) + ")";
    return reason;
}

}  // namespace vocix
