// Names of the temporary files that replace a file whole: "<path>.<pid>.<suffix>.part".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vocix {

// Letters and digits in the part of a temporary name nobody can guess.
inline constexpr std::size_t temporary_suffix_chars = 6;

// Six random letters and digits: the part of a temporary name nobody can guess.
std::string random_suffix();

// What follows "<path>." in a temporary name: "<pid>.part" (an older writer's
// form) or "<pid>.<suffix>.part", the suffix six ASCII letters and digits.
// Gives the pid (never 0); nothing for any other name.
std::optional<std::uint64_t> temporary_pid(std::string_view tail);

// The line for a temporary file that could not be made beside `path`: the
// folder, named in full, and the system's `reason`; the temporary name itself
// tells the user nothing. `not_allowed` (a read-only disk, no permission) adds
// what to do about it.
std::string cannot_write_in(const std::string& path, const std::string& folder, std::string reason, bool not_allowed);

}  // namespace vocix
