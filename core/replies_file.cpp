#include "core/replies_file.h"

namespace vocix {
namespace {

constexpr std::string_view blank = " \t\r";

std::string_view trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(blank);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blank) - first + 1);
}

// The words of a run row: split on spaces and tabs, double quotes group and
// are taken off ("" is an empty word). Nothing when a quote is left open.
std::optional<std::vector<std::string>> words_of(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false, quoted = false;
    for (const char c : text) {
        if (c == '"') {
            quoted = !quoted;
            in_word = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (in_word) words.push_back(std::move(word));
            word.clear();
            in_word = false;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (quoted) return std::nullopt;
    if (in_word) words.push_back(std::move(word));
    return words;
}

// Where the first ";" outside double quotes stands, or npos.
std::size_t unquoted_semicolon(std::string_view text) {
    bool quoted = false;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '"') quoted = !quoted;
        if (text[at] == ';' && !quoted) return at;
    }
    return std::string_view::npos;
}

// Whether `reply` is `verb` and then words (or nothing).
bool is_verb(std::string_view reply, std::string_view verb) {
    return reply.starts_with(verb) &&
           (reply.size() == verb.size() || reply[verb.size()] == ' ' || reply[verb.size()] == '\t');
}

// Why `reply` cannot be a run or start row's, or nothing; fills `row.run`
// (and, for a start row, `row.said`).
std::optional<std::string> read_run(std::string_view reply, ReplyRow& row) {
    row.start = is_verb(reply, "start");
    std::string_view command = reply.substr(row.start ? 5 : 3);
    if (row.start) {
        const std::size_t semicolon = unquoted_semicolon(command);
        if (semicolon != std::string_view::npos) {
            row.said = trimmed(command.substr(semicolon + 1));
            command = command.substr(0, semicolon);
        }
    }
    const auto words = words_of(command);
    if (!words) return "a double quote is left open";
    if (words->empty() || words->front().empty())
        return row.start ? "\"start\" names no program" : "\"run\" names no program";
    if (words->front().find("{}") != std::string::npos)
        return "{} may stand among the arguments only, never as the program";
    row.run = *words;
    return std::nullopt;
}

}  // namespace

RepliesFile parse_replies_file(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    RepliesFile file;
    std::size_t number = 0;
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = trimmed(text.substr(start, end - start));
        start = end + 1;
        ++number;
        if (line.empty() || line.front() == '#') continue;
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            file.bad_lines.push_back({number, "not HEARD = REPLY, a comment (#) or blank"});
            continue;
        }
        ReplyRow row;
        row.line = number;
        row.heard = trimmed(line.substr(0, equals));
        row.reply = trimmed(line.substr(equals + 1));
        if (row.heard.ends_with('*')) {
            row.heard.pop_back();
            row.prefix = true;
        }
        std::optional<std::string> bad;
        if (!row.prefix && reply_key(row.heard).empty())
            bad = "HEARD has nothing to compare (only space and punctuation)";
        else if (row.reply.empty())
            bad = "REPLY is empty";
        else if (is_verb(row.reply, "run") || is_verb(row.reply, "start"))
            bad = read_run(row.reply, row);
        if (bad) {
            file.bad_lines.push_back({number, *bad});
            continue;
        }
        file.rows.push_back(std::move(row));
    }
    return file;
}

std::optional<ReplyMatch> match_reply(std::span<const ReplyRow> rows, std::string_view heard) {
    const std::string key = reply_key(heard);
    if (key.empty()) return std::nullopt;
    for (const ReplyRow& row : rows) {
        const std::string wanted = reply_key(row.heard);
        if (!row.prefix) {
            if (key == wanted) return ReplyMatch{&row, {}};
            continue;
        }
        if (!key.starts_with(wanted)) continue;
        // The rest starts after the shortest beginning of the heard text that
        // compares equal to HEARD; the characters from there on are kept as heard.
        for (std::size_t at = 0; at <= heard.size(); ++at) {
            const auto byte = static_cast<unsigned char>(at < heard.size() ? heard[at] : 0);
            if ((byte & 0xC0) == 0x80) continue;  // inside a character
            if (reply_key(heard.substr(0, at)) == wanted)
                return ReplyMatch{&row, std::string(without_surrounding_punctuation(heard.substr(at)))};
        }
    }
    return std::nullopt;
}

std::string with_rest(std::string_view text, std::string_view rest) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t found = text.find("{}", at);
        out += text.substr(at, found - at);
        if (found == std::string_view::npos) break;
        out += rest;
        at = found + 2;
    }
    return out;
}

std::string shown_row(const ReplyRow& row) { return row.heard + (row.prefix ? "*" : "") + " = " + row.reply; }

}  // namespace vocix
