#include "platform/atomic_file.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <stdexcept>
#include <system_error>

namespace vocix {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t suffix_chars = 6;
constexpr int attempts = 100;  // names already taken before giving up

// Is the name "<pid>.part" or "<pid>.<suffix>.part" (what follows "<path>.")?
// Gives the pid.
std::optional<pid_t> temporary_pid(std::string_view tail) {
    constexpr std::string_view part = ".part";
    if (tail.size() <= part.size() || !tail.ends_with(part)) return std::nullopt;
    tail.remove_suffix(part.size());
    const std::size_t dot = tail.find('.');
    const std::string_view digits = tail.substr(0, dot);
    if (dot != std::string_view::npos) {
        const std::string_view suffix = tail.substr(dot + 1);
        if (suffix.size() != suffix_chars) return std::nullopt;
        for (const char c : suffix)
            if (!std::isalnum(static_cast<unsigned char>(c))) return std::nullopt;
    }
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size() || pid <= 0) return std::nullopt;
    return pid;
}

bool process_is_gone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace

std::string random_suffix() {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device source;
    std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 2);
    std::string suffix(suffix_chars, ' ');
    for (char& c : suffix) c = alphabet[pick(source)];
    return suffix;
}

void write_file_atomically(const std::string& path, std::string_view bytes,
                           const std::function<std::string()>& next_suffix) {
    const std::string stem = path + "." + std::to_string(getpid()) + ".";
    std::string part;
    int fd = -1;
    for (int attempt = 0; attempt < attempts && fd < 0; ++attempt) {
        part = stem + next_suffix() + ".part";
        // O_EXCL: only a name that nothing holds, not even a dangling link.
        fd = open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0)
        throw std::runtime_error(path + ": cannot create " + part + ": " + std::generic_category().message(errno));

    const auto fail = [&](const char* doing) {
        const int error = errno;
        if (fd >= 0) close(fd);
        static_cast<void>(std::remove(part.c_str()));  // the error above is the one to report
        throw std::runtime_error(path + ": cannot " + doing + ": " + std::generic_category().message(error));
    };
    for (std::size_t written = 0; written < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail("write");
        written += static_cast<std::size_t>(n);
    }
    // On the disk before the rename: a crash then leaves the old file or the new, never an empty one.
    if (fsync(fd) != 0) fail("write");
    const int closed = close(fd);
    fd = -1;
    if (closed != 0) fail("write");
    if (std::rename(part.c_str(), path.c_str()) != 0) fail("replace");
}

void remove_stale_temporaries(const std::string& path) {
    const fs::path target(path);
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const std::string prefix = target.filename().string() + ".";
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (!name.starts_with(prefix)) continue;
        const std::optional<pid_t> pid = temporary_pid(std::string_view(name).substr(prefix.size()));
        if (!pid || (*pid != getpid() && !process_is_gone(*pid))) continue;
        // The entry's own kind, links not followed; unlinking never follows one either.
        std::error_code ignored;
        if (entry->symlink_status(ignored).type() == fs::file_type::regular) fs::remove(entry->path(), ignored);
    }
}

}  // namespace vocix
