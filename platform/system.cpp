#include "platform/system.h"

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

namespace vocix {

void use_utf8_console() {}

// gnutls comes into the process with libcurl (through librtmp), which speaks
// TLS with OpenSSL: Vocix never uses it. It starts itself as it loads (0.7 MB
// resident, its configuration read) unless the program defines this hook of
// gnutls's own and says no; the build exports it to the dynamic linker.
extern "C" [[gnu::visibility("default"), gnu::used]] int _gnutls_global_init_skip() { return 1; }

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

namespace {

// ALSA's error handler: says nothing. SDL's message says what failed.
extern "C" void ignore_alsa_error(const char*, int, const char*, int, const char*, ...) {}

// The variable's value; nullptr when it is unset or empty.
const char* set_value(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

}  // namespace

// SDL loads the same libasound.so.2 at run time, so the handler set here is its too.
void quiet_sound_library() { snd_lib_error_set_handler(ignore_alsa_error); }

DisplayRoute display_route() {
    if (set_value("SDL_VIDEODRIVER") != nullptr) return {};  // the user's choice stands
    const char* x11 = set_value("DISPLAY");
    const char* wayland = set_value("WAYLAND_DISPLAY");
    // libwayland finds a relative socket name in XDG_RUNTIME_DIR and, without an
    // absolute one there, says so on stderr before failing.
    const char* runtime_dir = set_value("XDG_RUNTIME_DIR");
    const bool wayland_reachable = wayland != nullptr && (wayland[0] == '/' || (runtime_dir && runtime_dir[0] == '/'));
    if (x11 == nullptr && wayland == nullptr)
        return {.drivers = {}, .none = "no display is named (no desktop session here, as over ssh)"};
    if (x11 == nullptr && !wayland_reachable)
        return {.drivers = {}, .none = "WAYLAND_DISPLAY cannot be found without XDG_RUNTIME_DIR"};
    if (x11 == nullptr) return {.drivers = "wayland", .none = {}};
    if (!wayland_reachable) return {.drivers = "x11", .none = {}};
    return {};
}

std::string display_variables() {
    std::string text;
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        if (!text.empty()) text += ", ";
        const char* value = set_value(name);
        text += std::string(name) + (value ? std::string("=") + value : std::string(" unset"));
    }
    return text;
}

std::string others_may_change(const std::filesystem::path& file) {
    const std::filesystem::path folder = file.parent_path().empty() ? "." : file.parent_path();
    for (const auto& [path, what] : {std::pair{file, "it"}, std::pair{folder, "its folder"}}) {
        struct stat seen {};
        if (::stat(path.c_str(), &seen) != 0)
            return std::string("cannot check who may write ") + what + ": " + std::generic_category().message(errno);
        if (seen.st_uid != ::geteuid())
            return std::string(what) + " belongs to another user (uid " + std::to_string(seen.st_uid) + ")";
        // A folder with the sticky bit (/tmp) lets no one else replace a file in it.
        const bool sticky_folder = path == folder && (seen.st_mode & S_ISVTX) != 0;
        if ((seen.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !sticky_folder) {
            std::string mode;
            for (int shift = 9; shift >= 0; shift -= 3) mode += static_cast<char>('0' + ((seen.st_mode >> shift) & 07));
            return std::string(what) + " may be written by " +
                   ((seen.st_mode & S_IWOTH) != 0 ? "anyone" : "its group") + " (mode " + mode + ")";
        }
    }
    return {};
}

unsigned usable_cores() {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (sched_getaffinity(0, sizeof cores, &cores) == 0 && CPU_COUNT(&cores) > 0)
        return static_cast<unsigned>(CPU_COUNT(&cores));
    return std::max(1u, std::thread::hardware_concurrency());
}

bool stderr_is_terminal() { return isatty(STDERR_FILENO) == 1; }

}  // namespace vocix
