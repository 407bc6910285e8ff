#include "platform/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace vocix {

void write_file_atomically(const std::string& path, std::string_view bytes) {
    const std::string part = path + "." + std::to_string(getpid()) + ".part";
    const auto fail = [&](const char* doing) {
        const int error = errno;
        std::remove(part.c_str());
        throw std::runtime_error(path + ": cannot " + doing + ": " + std::strerror(error));
    };

    const int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) throw std::runtime_error(path + ": cannot create " + part + ": " + std::strerror(errno));
    for (std::size_t written = 0; written < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            close(fd);
            errno = error;
            fail("write");
        }
        written += static_cast<std::size_t>(n);
    }
    if (close(fd) != 0) fail("write");
    if (std::rename(part.c_str(), path.c_str()) != 0) fail("replace");
}

}  // namespace vocix
