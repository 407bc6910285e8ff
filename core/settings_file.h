// The settings file: KEY=VALUE lines, as the environment would give them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vocix {

struct SettingsLine {
    std::size_t line;  // counted from 1
    std::string name, value;
};

// Something wrong with one line, in words without the file's name.
struct SettingsProblem {
    std::size_t line;
    std::string text;
};

struct SettingsFile {
    std::vector<SettingsLine> settings;     // in the file's order; a later line wins
    std::vector<SettingsProblem> problems;  // in line order
};

// Reads `text` line by line: blank lines and lines whose first character other
// than white space is "#" are passed over; other lines are NAME=VALUE, with
// white space around the name and the value taken off, as .env files and
// systemd's EnvironmentFile write them: a value in matching single or double
// quotes loses them, and outside quotes " #" (or a tab before "#") starts a
// comment. "export NAME=VALUE" is read as NAME=VALUE and said to be shell's.
// A line without "=", or with no name or white space inside the name, is a
// problem and skipped; a name given again is a problem naming both lines, and
// the later line wins. CRLF line ends and a UTF-8 byte order mark at the start
// are allowed.
SettingsFile parse_settings_file(std::string_view text);

// The name among `known` that `name` is most likely a slip of (one or two
// letters off, or in another case); empty when none is that close.
std::string near_miss(std::string_view name, const std::vector<std::string_view>& known);

// A secret as shown: whether it is set, never any of it.
std::string masked(std::string_view secret);

// `url` with its password and the values of its query parameters named key,
// token, secret or password (in any case, with any prefix such as api_key)
// masked; anything else as it is.
std::string masked_url(std::string_view url);

// `text` with each control byte shown as an escape (\t, \n, \r, \x1b ...), so
// that it prints as one line that cannot steer the terminal.
std::string escaped_controls(std::string_view text);

}  // namespace vocix
