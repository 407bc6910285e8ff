/*
 * Splits a settings text into lines in one pass and puts each into settings or bad_lines unless it
 * is blank or a comment. Repeated names are all kept, in file order.
 */
#include "core/settings_file.h"

namespace vocix {
namespace {

constexpr std::string_view blank = " \t\r";

std::string_view trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(blank);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blank) - first + 1);
}

}  // namespace

SettingsFile parse_settings_file(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    SettingsFile file;
    std::size_t number = 0;
    // "<=" also visits the empty line after a final newline, which is passed over; the last line
    // sets start to size + 1, which ends the loop.
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = trimmed(text.substr(start, end - start));
        start = end + 1;
        ++number;
        if (line.empty() || line.front() == '#') continue;
        const std::size_t equals = line.find('=');
        const std::string_view name = equals == std::string_view::npos ? "" : trimmed(line.substr(0, equals));
        if (name.empty() || name.find_first_of(blank) != std::string_view::npos) {
            file.bad_lines.push_back(number);
            continue;
        }
        // Only the first "=" splits: "A = b=c" gives "A" and "b=c". A line without one has an
        // empty name and never gets here.
        file.settings.push_back({number, std::string(name), std::string(trimmed(line.substr(equals + 1)))});
    }
    return file;
}

std::string masked(std::string_view secret) { return secret.empty() ? "" : "********"; }

}  // namespace vocix
