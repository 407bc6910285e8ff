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

struct SettingsFile {
    std::vector<SettingsLine> settings;  // in the file's order; a later line wins
    std::vector<std::size_t> bad_lines;  // neither blank, nor a comment, nor NAME=VALUE
};

// Reads `text` line by line: blank lines and lines whose first character other
// than white space is "#" are passed over; other lines are NAME=VALUE, with
// white space around the name and the value taken off. A line without "=", or
// with no name or white space inside the name, is a bad line. CRLF line ends
// and a UTF-8 byte order mark at the start are allowed.
SettingsFile parse_settings_file(std::string_view text);

// A secret as shown: whether it is set, never any of it.
std::string masked(std::string_view secret);

}  // namespace vocix
