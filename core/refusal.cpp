#include "core/refusal.h"

#include "core/console_line.h"
#include "core/utf8.h"

#include <nlohmann/json.hpp>

namespace vocix {
namespace {

struct UrlParts {
    std::string_view host, path, authority;
};

// Host and path of an absolute URL, "scheme://user@host:port/path?query#part".
UrlParts parts_of(std::string_view url) {
    const std::size_t scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return {};
    url.remove_prefix(scheme_end + 3);
    const std::string_view authority = url.substr(0, url.find_first_of("/?#"));
    std::string_view path = url.substr(authority.size());
    path = path.substr(0, path.find_first_of("?#"));
    const std::size_t user_end = authority.rfind('@');
    std::string_view host = user_end == std::string_view::npos ? authority : authority.substr(user_end + 1);
    // An IPv6 address keeps its brackets and colons; elsewhere a colon starts the port.
    host = host.substr(0, host.starts_with('[') ? host.find(']') + 1 : host.find(':'));
    return {host, path, authority.substr(user_end == std::string_view::npos ? 0 : user_end + 1)};
}

}  // namespace

bool asks_for_a_rest(long status) { return status == 429 || status == 503; }

namespace {

constexpr std::size_t longest_message_chars = 120;

// `text` printable, on one line, without white space around it, at most
// `longest_message_chars` characters long (an ellipsis tells it was cut).
std::string shown_message(std::string_view text) {
    std::string line = console_line(text);
    const std::size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    line = line.substr(first, line.find_last_not_of(' ') - first + 1);
    // A stray byte counts as a character and is shown as U+FFFD: the line
    // stays short and UTF-8 whatever the server sent.
    std::string shown;
    std::size_t chars = 0;
    for (std::size_t at = 0; at < line.size(); ++chars) {
        if (chars == longest_message_chars) return shown + "…";
        const Utf8Char c = utf8_char_at(line, at);
        shown += c.is_character ? std::string_view(line).substr(at, c.length) : std::string_view("\uFFFD");
        at += c.length;
    }
    return shown;
}

std::string json_message(const nlohmann::json& answer) {
    if (!answer.is_object()) return {};
    if (const auto error = answer.find("error"); error != answer.end()) {
        if (error->is_string()) return error->get<std::string>();
        if (error->is_object())
            if (const auto message = error->find("message"); message != error->end() && message->is_string())
                return message->get<std::string>();
    }
    for (const char* field : {"message", "detail"})
        if (const auto message = answer.find(field); message != answer.end() && message->is_string())
            return message->get<std::string>();
    return {};
}

}  // namespace

std::string server_message(std::string_view body, std::string_view content_type) {
    const auto start = body.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) return {};
    const std::string_view text = body.substr(start);
    if (text.front() == '{') {
        const nlohmann::json answer = nlohmann::json::parse(text, nullptr, false);
        if (!answer.is_discarded()) return shown_message(json_message(answer));
    }
    const bool html = content_type.find("html") != std::string_view::npos || text.front() == '<';
    const bool textual = content_type.empty() || content_type.starts_with("text/") ||
                         content_type.find("json") != std::string_view::npos;
    if (html || !textual) return {};
    return shown_message(text.substr(0, text.find_first_of("\r\n")));
}

std::string host_and_path(std::string_view url) {
    const UrlParts parts = parts_of(url);
    if (parts.host.empty()) return std::string(url.substr(0, url.find_first_of("?#")));
    return std::string(parts.authority) + std::string(parts.path.empty() ? "/" : parts.path);
}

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
