// The one way the tests start another program: a child process, started with
// posix_spawn, killed and reaped if it still runs when its owner goes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vocix::test {

namespace fs = std::filesystem;

struct ProcessOptions {
    fs::path workdir{};  // empty: this process's
    // Changes to this process's environment: a value sets the variable, nothing
    // removes it.
    std::map<std::string, std::optional<std::string>> environment{};
    fs::path input = "/dev/null";  // standard input, read from this file
    // Standard output and error, each written to this file, created new; empty:
    // this process's. `output_fd` (when not -1) takes precedence over `output`.
    fs::path output{}, error{};
    int output_fd = -1;
};

class Process {
public:
    // Starts `command` (the first word found in PATH unless it holds a slash).
    // Throws std::runtime_error naming the program when it cannot be started.
    explicit Process(const std::vector<std::string>& command, const ProcessOptions& options = {});
    ~Process();  // SIGKILL and reap, if it is still running
    Process(Process&& other) noexcept;
    Process& operator=(Process&&) = delete;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }
    // Exit status (128 + the signal's number if a signal ended it), or nothing
    // if it still runs after `limit`.
    std::optional<int> wait(std::chrono::milliseconds limit);
    bool running() { return !wait(std::chrono::milliseconds(0)); }
    // Sends `signal` and waits for the end; the exit status.
    int stop(int signal);

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// Runs `command` to its end: its exit status, or -1 if it did not end within
// `limit` (it is killed then).
int run(const std::vector<std::string>& command, const ProcessOptions& options = {},
        std::chrono::milliseconds limit = std::chrono::minutes(10));

}  // namespace vocix::test
