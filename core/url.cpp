/*
 * Escapes text for a URL byte by byte and joins a query to an address. with_query() adds the query
 * as it stands, so values in it must go through url_escape() first.
 */
#include "core/url.h"

namespace vocix {

std::string url_escape(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string escaped;
    escaped.reserve(text.size() * 3);
    for (const char c : text) {
        // A plain char may be negative, and its shifted value would then index outside hex.
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                                byte == '~';
        if (unreserved) {
            escaped += c;
        } else {
            escaped += '%';
            escaped += hex[byte >> 4];
            escaped += hex[byte & 0xF];
        }
    }
    return escaped;
}

std::string with_query(const std::string& url, std::string_view query) {
    const char separator = url.find('?') == std::string::npos ? '?' : '&';
    return url + separator + std::string(query);
}

}  // namespace vocix
