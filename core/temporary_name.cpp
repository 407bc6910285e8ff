/*
 * Makes the random part of a temporary file's name, reads the pid back out of such a name, and
 * words the error when the file cannot be made. The first two share temporary_suffix_chars: a
 * suffix of another length is not recognised.
 */
#include "core/temporary_name.h"

#include <charconv>
#include <random>

namespace vocix {
namespace {

bool ascii_alphanumeric(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

std::string random_suffix() {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device source;
    // Both bounds are inclusive and sizeof counts the closing NUL: 63 - 2 = 61, the index of "9".
    std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 2);
    std::string suffix(temporary_suffix_chars, ' ');
    for (char& c : suffix) c = alphabet[pick(source)];
    return suffix;
}

std::optional<std::uint64_t> temporary_pid(std::string_view tail) {
    constexpr std::string_view part = ".part";
    if (tail.size() <= part.size() || !tail.ends_with(part)) return std::nullopt;
    tail.remove_suffix(part.size());
    const std::size_t dot = tail.find('.');
    // Without a dot this is the whole tail, the form that has no suffix.
    const std::string_view digits = tail.substr(0, dot);
    if (dot != std::string_view::npos) {
        const std::string_view suffix = tail.substr(dot + 1);
        if (suffix.size() != temporary_suffix_chars) return std::nullopt;
        for (const char c : suffix)
            if (!ascii_alphanumeric(c)) return std::nullopt;
    }
    std::uint64_t pid = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    // from_chars takes no sign or leading space here and stops at the first non-digit, so "12x"
    // fails the end check; a number past 64 bits sets error.
    if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size() || pid == 0) return std::nullopt;
    return pid;
}

std::string cannot_write_in(const std::string& path, const std::string& folder, std::string reason, bool not_allowed) {
    // The system's reasons start with a capital ("Read-only file system"); here
    // they come after a colon.
    if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
    std::string line =
        path + ": cannot write in " + (folder.empty() ? std::string("its folder") : folder) + ": " + reason;
    if (not_allowed) line += "; start vocix in a folder it may write to";
    return line;
}

}  // namespace vocix
