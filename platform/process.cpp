#include "platform/process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>
#include <utility>

extern char** environ;

namespace vocix {
namespace {

constexpr int check_interval_ms = 50;
// How long an ended program has to go on SIGTERM before SIGKILL follows.
constexpr int grace_ms = 200;

std::string reason_of(int error) { return std::generic_category().message(error); }

// A file descriptor, closed with its owner.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Descriptor() { reset(); }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

struct Pipe {
    Descriptor read, write;
};

Pipe make_pipe(const std::string& program) {
    std::array<int, 2> fds{};
    if (::pipe2(fds.data(), O_CLOEXEC) != 0) throw ProgramFailed(program + ": cannot start: " + reason_of(errno));
    return {Descriptor(fds[0]), Descriptor(fds[1])};
}

// The started program; ended (SIGTERM to its group, SIGKILL after a grace) and
// waited for when it is let go before it has exited.
class Child {
public:
    explicit Child(pid_t pid) : pid_(pid) {}
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (pid_ > 0) end();
    }

    // Its wait status once it has exited (reaped), or nothing yet.
    std::optional<int> exited() {
        int status = 0;
        if (pid_ <= 0 || ::waitpid(pid_, &status, WNOHANG) != pid_) return std::nullopt;
        pid_ = 0;
        return status;
    }

    void end() {
        ::kill(-pid_, SIGTERM);
        for (int waited_ms = 0; waited_ms < grace_ms; waited_ms += 10) {
            if (exited()) return;
            ::usleep(10 * 1000);
        }
        ::kill(-pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {}
        pid_ = 0;
    }

private:
    pid_t pid_;
};

// posix_spawn's attributes and file actions, destroyed with their owner.
struct SpawnSetup {
    posix_spawnattr_t attributes{};
    posix_spawn_file_actions_t actions{};
    SpawnSetup() {
        posix_spawnattr_init(&attributes);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Reads what is there; false at the end of the stream. What would go past
// `keep` bytes is dropped.
bool read_into(int fd, std::string& into, std::size_t keep) {
    std::array<char, 4096> buffer{};
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) return errno == EINTR || errno == EAGAIN;
    if (got == 0) return false;
    const std::size_t room = keep > into.size() ? keep - into.size() : 0;
    into.append(buffer.data(), std::min(room, static_cast<std::size_t>(got)));
    return true;
}

std::string shown_duration(std::chrono::milliseconds length) {
    if (length.count() % 1000 == 0) return std::to_string(length.count() / 1000) + " s";
    return std::to_string(length.count()) + " ms";
}

std::string first_line(const std::string& text) {
    const std::size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string::npos) return {};
    const std::size_t end = text.find_first_of("\r\n", start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Starts `command` with its standard output and error going to `out` and `err`.
pid_t spawn(const std::vector<std::string>& command, int out, int err) {
    const std::string& program = command.front();
    SpawnSetup setup;
    // Vocix holds the stop signals pending in every thread (stop_request.h) and
    // a child would inherit that: a SIGTERM sent to end it would wait for ever.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) sigaddset(&defaults, signal);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    posix_spawnattr_setpgroup(&setup.attributes, 0);
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, out, 1);
    posix_spawn_file_actions_adddup2(&setup.actions, err, 2);

    std::vector<char*> argv;
    argv.reserve(command.size() + 1);
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (const int error =
            ::posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
        error != 0)
        throw ProgramFailed(program + ": cannot start: " + reason_of(error) +
                            "; check the run row's program in the replies file");
    return pid;
}

struct Outcome {
    std::string output, errors;
    int status = 0;  // as waitpid gives it
};

// The program's two output pipes, read as they fill.
struct Streams {
    const Descriptor& out;
    const Descriptor& err;
    Outcome& outcome;
    bool out_open = true, err_open = true;

    bool open() const { return out_open || err_open; }

    // Waits up to `wait_ms` for output and reads what came; false when nothing did.
    bool read(int wait_ms) {
        std::array<pollfd, 2> fds{{{out_open ? out.get() : -1, POLLIN, 0}, {err_open ? err.get() : -1, POLLIN, 0}}};
        if (::poll(fds.data(), fds.size(), wait_ms) <= 0) return false;
        if (fds[0].revents != 0) out_open = read_into(out.get(), outcome.output, max_program_output_bytes);
        if (fds[1].revents != 0) err_open = read_into(err.get(), outcome.errors, 4096);
        return true;
    }
};

// Reads the program's output until it has exited and both pipes are drained,
// or it has exited and something it started holds them open; ends it on the
// way out of the limits.
Outcome collect(Child& child, const Descriptor& out, const Descriptor& err, const std::string& program,
                std::chrono::milliseconds time_limit, const ShouldStop& should_stop) {
    Outcome outcome;
    Streams streams{out, err, outcome};
    std::optional<int> status;
    const auto deadline = std::chrono::steady_clock::now() + time_limit;
    while (!status || streams.open()) {
        const bool came = streams.read(status ? 0 : check_interval_ms);
        if (status && !came) break;
        if (!status) status = child.exited();
        if (stop_requested() || (should_stop && should_stop())) throw Stopped();  // `child` is ended on the way out
        if (std::chrono::steady_clock::now() < deadline) continue;
        if (status) break;  // what it started still writes: not waited for
        child.end();
        throw ProgramFailed(program + ": still running after " + shown_duration(time_limit) +
                            "; ended it (a command of the replies file must finish sooner)");
    }
    outcome.status = *status;
    return outcome;
}

}  // namespace

std::string run_program(const std::vector<std::string>& command, std::chrono::milliseconds time_limit,
                        const ShouldStop& should_stop) {
    if (command.empty() || command.front().empty()) throw ProgramFailed("run: no program named");
    const std::string& program = command.front();
    Pipe out = make_pipe(program), err = make_pipe(program);
    Child child(spawn(command, out.write.get(), err.write.get()));
    out.write.reset();
    err.write.reset();
    const Outcome outcome = collect(child, out.read, err.read, program, time_limit, should_stop);
    const std::string said = first_line(outcome.errors);
    const std::string tail = said.empty() ? std::string() : ": " + said;
    if (WIFSIGNALED(outcome.status))
        throw ProgramFailed(program + ": ended by signal " + std::to_string(WTERMSIG(outcome.status)) + tail);
    if (WEXITSTATUS(outcome.status) != 0)
        throw ProgramFailed(program + ": exit status " + std::to_string(WEXITSTATUS(outcome.status)) + tail);
    return outcome.output;
}

namespace {

// Where `program` is found: as it is when its name holds a slash, else the
// first executable file of that name on PATH.
std::optional<std::string> program_path(const std::string& program) {
    if (program.find('/') != std::string::npos) return program;
    const char* set = std::getenv("PATH");
    const std::string path = set != nullptr && *set != '\0' ? set : "/usr/local/bin:/usr/bin:/bin";
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t end = std::min(path.find(':', start), path.size());
        const std::string folder = end == start ? "." : path.substr(start, end - start);
        std::string candidate = folder;
        candidate += '/';
        candidate += program;
        struct stat file {};
        if (::stat(candidate.c_str(), &file) == 0 && S_ISREG(file.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

// In the forked child, which may only make async-signal-safe calls: a new
// session, a grandchild that runs the program, and away, so that the program
// is nobody's child but init's. A failure's errno goes up `report`.
[[noreturn]] void fail_in_child(int report, int error) {
    [[maybe_unused]] const ssize_t written = ::write(report, &error, sizeof error);
    ::_exit(127);
}

[[noreturn]] void start_in_child(const char* path, char* const* argv, int report) {
    const auto fail = [report](int error) { fail_in_child(report, error); };
    if (::setsid() < 0) fail(errno);
    const pid_t grandchild = ::fork();
    if (grandchild < 0) fail(errno);
    if (grandchild > 0) ::_exit(0);
    sigset_t none;
    sigemptyset(&none);
    ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
    struct sigaction by_default {};
    by_default.sa_handler = SIG_DFL;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGCHLD})
        ::sigaction(signal, &by_default, nullptr);
    const int nothing = ::open("/dev/null", O_RDWR);
    if (nothing < 0) fail(errno);
    for (const int fd : {0, 1, 2}) ::dup2(nothing, fd);
    if (nothing > 2) ::close(nothing);
    // Nothing else of Vocix's (its sockets, its sound device) goes with it.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execve(path, argv, environ);
    fail_in_child(report, errno);
}

}  // namespace

void start_program(const std::vector<std::string>& command) {
    if (command.empty() || command.front().empty()) throw ProgramFailed("start: no program named");
    const std::string& program = command.front();
    const auto cannot_start = [&program](int error) {
        return ProgramFailed(program + ": cannot start: " + reason_of(error) +
                             "; check the start row's program in the replies file");
    };
    const std::optional<std::string> path = program_path(program);
    if (!path) throw cannot_start(ENOENT);
    std::vector<char*> argv;
    argv.reserve(command.size() + 1);
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);

    Pipe report = make_pipe(program);
    const pid_t child = ::fork();
    if (child < 0) throw cannot_start(errno);
    if (child == 0) start_in_child(path->c_str(), argv.data(), report.write.get());
    report.write.reset();
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {}
    int error = 0;
    ssize_t got = 0;
    do {
        got = ::read(report.read.get(), &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof error)) throw cannot_start(error);
}

}  // namespace vocix
