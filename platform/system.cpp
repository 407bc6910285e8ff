/*
 * Answers the start-up questions of system.h with POSIX and glibc calls: why a file cannot be
 * read, and how to give freed heap memory back.
 */
#include "platform/system.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace vocix {

void use_utf8_console() {}

const char* const how_to_start = "start Vocix with the vocix launcher or make run";

std::string unreadable_reason(const char* file) {
    const int fd = open(file, O_RDONLY | O_CLOEXEC);
    int error = fd < 0 ? errno : 0;
    if (fd >= 0) {
        struct stat status {};
        // Opening a directory read-only succeeds on Linux, so only its mode tells it from a
        // readable file.
        if (fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) error = EISDIR;
        close(fd);
    }
    return error == 0 ? std::string() : std::generic_category().message(error);
}

void release_free_memory() { malloc_trim(0); }

}  // namespace vocix
