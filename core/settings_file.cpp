/*
 * Reads settings text into a list of settings and a list of problems, finds the known name closest
 * to a mistyped one, and prepares strings for display with secrets masked and control characters
 * escaped. Parsing trims each line, splits it at the first "=" and takes quotes or a comment off
 * the value; a bad line is recorded and reading goes on. URL masking finds each URL in a text and
 * hands it to a helper that rewrites its password and secret query values. The functions share no
 * changing state.
 */
#include "core/settings_file.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace vocix {
namespace {

// "\r" is here so that a CRLF line loses its carriage return; "\n" is not needed, as lines are
// already split at it.
constexpr std::string_view blank = " \t\r";

std::string_view trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(blank);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blank) - first + 1);
}

// A value as written after "=": a quoted one loses its quotes, and what
// follows them (a comment, say) goes; an unquoted one ends at " #".
std::string_view value_of(std::string_view raw) {
    const std::string_view written = trimmed(raw);
    if (written.size() >= 2 && (written.front() == '"' || written.front() == '\'')) {
        const std::size_t closing = written.find(written.front(), 1);
        if (closing != std::string_view::npos) {
            const std::string_view after = trimmed(written.substr(closing + 1));
            // With anything but a comment after the closing quote, the quotes belong to the value:
            // "a" b falls through and keeps them.
            if (after.empty() || after.front() == '#') return written.substr(1, closing - 1);
        }
    }
    // Scans the untrimmed text, so that a space right after "=" still counts: "NAME= # note" gives
    // an empty value, while "a#b" keeps its "#".
    for (std::size_t at = 1; at < raw.size(); ++at)
        if (raw[at] == '#' && (raw[at - 1] == ' ' || raw[at - 1] == '\t')) return trimmed(raw.substr(0, at));
    return written;
}

std::string lower(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

// Letters inserted, removed, replaced or two side by side swapped, to turn `a`
// into `b` (the optimal string alignment distance).
std::size_t edits_between(std::string_view a, std::string_view b) {
    // d[i][j] is the cost of turning the first i letters of a into the first j of b; the first row
    // and column are pure insertions and removals.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t replace = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + replace});
            // Swapped neighbours cost one edit, not two replacements: "prot" to "port" gives 1.
            // The index checks keep i - 2 and j - 2 from wrapping below zero.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

bool names_a_secret(std::string_view parameter) {
    const std::string name = lower(parameter);
    for (const std::string_view secret : {"key", "token", "secret", "password"})
        if (name.ends_with(secret)) return true;
    return false;
}

// One URL, from its scheme to the end, masked.
std::string masked_one_url(std::string_view url) {
    std::string shown;
    // The caller must pass text that holds "://"; otherwise npos + 3 would wrap round to 2.
    const std::size_t authority_start = url.find("://") + 3;
    const std::size_t authority_end = std::min(url.find_first_of("/?#", authority_start), url.size());
    const std::string_view authority = url.substr(authority_start, authority_end - authority_start);
    shown += url.substr(0, authority_start);
    // The last "@" splits user from host, so a password that holds an "@" itself is still masked
    // as a whole.
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        const std::string_view user = authority.substr(0, at);
        const std::size_t colon = user.find(':');
        // Masking a fixed "x" gives an empty password the same stars as a real one. The
        // conditional yields a view of a temporary string that dies with this statement, so it
        // must be appended here.
        shown += colon == std::string_view::npos ? user : std::string(user.substr(0, colon + 1)) + masked("x");
        shown += authority.substr(at);
    } else {
        shown += authority;
    }
    std::string_view rest = url.substr(authority_end);
    const std::size_t query = rest.find('?');
    shown += rest.substr(0, query);
    if (query == std::string_view::npos) return shown;
    rest.remove_prefix(query);
    const std::size_t fragment = std::min(rest.find('#'), rest.size());
    const std::string_view parameters = rest.substr(0, fragment);
    for (std::size_t at = 0; at < parameters.size();) {
        // Searching from at + 1 steps over the parameter's own "?" or "&": "?a=1&key=abc" is cut
        // into "?a=1" and "&key=abc", and the second is shown as "&key=********".
        const std::size_t end = std::min(parameters.find('&', at + 1), parameters.size());
        const std::string_view parameter = parameters.substr(at, end - at);  // with its "?" or "&"
        const std::size_t equals = parameter.find('=');
        if (equals != std::string_view::npos && names_a_secret(parameter.substr(1, equals - 1)))
            shown += std::string(parameter.substr(0, equals + 1)) + masked(parameter.substr(equals + 1));
        else
            shown += parameter;
        at = end;
    }
    shown += rest.substr(fragment);
    return shown;
}

}  // namespace

SettingsFile parse_settings_file(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    SettingsFile file;
    std::size_t number = 0;
    // Text that ends in "\n" gives one more, empty line, skipped as blank; start then passes the
    // size and the loop ends.
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = trimmed(text.substr(start, end - start));
        start = end + 1;
        ++number;
        if (line.empty() || line.front() == '#') continue;
        bool exported = false;
        // White space must follow the word, so "export=1" and "exported=1" remain ordinary names.
        if (line.starts_with("export") && line.size() > 6 && (line[6] == ' ' || line[6] == '\t')) {
            line = trimmed(line.substr(6));
            exported = true;
        }
        const std::size_t equals = line.find('=');
        const std::string_view name = equals == std::string_view::npos ? "" : trimmed(line.substr(0, equals));
        // An absent "=" is caught here too, since name is then empty; past this point equals is a
        // real position.
        if (name.empty() || name.find_first_of(blank) != std::string_view::npos) {
            file.problems.push_back({number, "not NAME=VALUE, a comment (#) or blank; line skipped"});
            continue;
        }
        if (exported)
            file.problems.push_back({number, "`export` is the shell's word, not the file's; drop `export` (read as " +
                                                 std::string(name) + "=...)"});
        // Searches backwards, so a third setting of a name reports the second one's line, not the
        // first's.
        const auto earlier = std::find_if(file.settings.rbegin(), file.settings.rend(),
                                          [&](const SettingsLine& s) { return s.name == name; });
        if (earlier != file.settings.rend())
            file.problems.push_back({number, std::string(name) + " is set on line " + std::to_string(earlier->line) +
                                                 " and again on line " + std::to_string(number) + "; line " +
                                                 std::to_string(number) + " is used"});
        // A repeated name is added, not replaced, so whoever reads the list must let the last
        // entry win.
        file.settings.push_back({number, std::string(name), std::string(value_of(line.substr(equals + 1)))});
    }
    return file;
}

std::string near_miss(std::string_view name, const std::vector<std::string_view>& known) {
    const std::string asked = lower(name);
    std::string best;
    std::size_t best_edits = 3;  // more than two letters off is another name
    for (const std::string_view candidate : known) {
        const std::size_t edits = edits_between(asked, lower(candidate));
        // Only strictly fewer edits replace the best, so on a tie the earlier name in known stays.
        if (edits < best_edits) {
            best_edits = edits;
            best = candidate;
        }
    }
    return best;
}

std::string masked(std::string_view secret) { return secret.empty() ? "" : "********"; }

std::string masked_url(std::string_view text) {
    // Each URL in the text (a list holds several: "openai=URL google"), from its
    // scheme to the next space or comma.
    std::string shown;
    std::size_t done = 0;
    // The next search starts past both this marker and the last URL copied: a "://" with no scheme
    // cannot stall the loop, and one inside a URL's query is not handled twice.
    for (std::size_t marker = text.find("://"); marker != std::string_view::npos;
         marker = text.find("://", std::max(marker + 3, done))) {
        std::size_t start = marker;
        while (start > done && std::isalnum(static_cast<unsigned char>(text[start - 1])) != 0) --start;
        if (start == marker) continue;  // no scheme before it
        const std::size_t end = std::min(text.find_first_of(" \t,", marker), text.size());
        shown += text.substr(done, start - done);
        shown += masked_one_url(text.substr(start, end - start));
        done = end;
    }
    shown += text.substr(done);
    return shown;
}

std::string escaped_controls(std::string_view text) {
    static constexpr std::array<char, 16> hex{'0', '1', '2', '3', '4', '5', '6', '7',
                                              '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
    std::string shown;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const auto byte = static_cast<unsigned char>(text[at]);
        const auto next = at + 1 < text.size() ? static_cast<unsigned char>(text[at + 1]) : 0u;
        // Backslashes are doubled so that a backslash and "n" in the text can be told from an
        // escaped line end.
        if (byte == '\\') {
            shown += "\\\\";
        } else if (byte == '\t') {
            shown += "\\t";
        } else if (byte == '\n') {
            shown += "\\n";
        } else if (byte == '\r') {
            shown += "\\r";
        } else if (byte < 0x20 || byte == 0x7F) {
            shown += std::string("\\x") + hex[byte >> 4] + hex[byte & 0xF];
        } else if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {  // C1, U+0080 to U+009F
            shown += std::string("\\u00") + hex[next >> 4] + hex[next & 0xF];
            ++at;
        } else {
            shown += static_cast<char>(byte);
        }
    }
    return shown;
}

}  // namespace vocix
