#include "platform/atomic_file.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace vocix {
namespace {

namespace fs = std::filesystem;

constexpr int attempts = 100;  // names already taken before giving up

std::string cannot_create_message(const std::string& path, int error) {
    std::error_code no_folder;
    const fs::path folder = fs::absolute(fs::path(path), no_folder).parent_path();
    return cannot_write_in(path, no_folder ? std::string() : folder.string(), std::generic_category().message(error),
                           error == EROFS || error == EACCES || error == EPERM);
}

bool process_is_gone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace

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
    if (fd < 0 && errno == EEXIST)  // every name tried is held by something else
        throw std::runtime_error(path + ": cannot create " + part + ": " + std::generic_category().message(errno));
    if (fd < 0) throw std::runtime_error(cannot_create_message(path, errno));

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
        const std::optional<std::uint64_t> pid = temporary_pid(std::string_view(name).substr(prefix.size()));
        if (!pid || *pid > std::uint64_t(std::numeric_limits<pid_t>::max())) continue;
        if (pid_t(*pid) != getpid() && !process_is_gone(pid_t(*pid))) continue;
        // The entry's own kind, links not followed; unlinking never follows one either.
        std::error_code ignored;
        if (entry->symlink_status(ignored).type() == fs::file_type::regular) fs::remove(entry->path(), ignored);
    }
}

}  // namespace vocix
