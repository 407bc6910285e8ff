/*
 * Starts a child with posix_spawn and follows it to its end. The constructor merges the
 * environment, lists the redirections and spawns; wait() polls, stop() blocks, and both store the
 * decoded exit status in status_. Once that field is set the child has been reaped, so no later
 * call signals it or waits for it again.
 */
#include "subprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace vocix::test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// This process's environment with `changes` made, as NAME=value strings.
std::vector<std::string> environment_with(const std::map<std::string, std::optional<std::string>>& changes) {
    // Keyed by name, so a change replaces the inherited value instead of adding a second entry for
    // the same variable.
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        const std::string item = *entry;
        // Splits at the first '=', so A=b=c gives the name A and the value b=c; an entry without
        // '=' is dropped.
        const auto eq = item.find('=');
        if (eq != std::string::npos) variables[item.substr(0, eq)] = item.substr(eq + 1);
    }
    for (const auto& [name, value] : changes) {
        if (value)
            variables[name] = *value;
        else
            variables.erase(name);
    }
    std::vector<std::string> result;
    for (const auto& [name, value] : variables) result.push_back(name + "=" + value);
    return result;
}

// The result points into `words`, which must stay alive and unchanged while it is used; the
// closing null marks the end of argv and envp.
std::vector<char*> pointers(std::vector<std::string>& words) {
    std::vector<char*> result;
    for (std::string& word : words) result.push_back(word.data());
    result.push_back(nullptr);
    return result;
}

// posix_spawn's file actions, released whatever happens.
class FileActions {
public:
    FileActions() { posix_spawn_file_actions_init(&actions_); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

}  // namespace

Process::Process(const std::vector<std::string>& command, const ProcessOptions& options) {
    if (command.empty()) throw std::runtime_error("no program to start");
    std::vector<std::string> words = command;
    std::vector<std::string> environment = environment_with(options.environment);
    std::vector<char*> argv = pointers(words), envp = pointers(environment);

    FileActions actions;
    // The paths must outlive the spawn: the actions keep pointers to them.
    const std::string input = options.input.string(), output = options.output.string(), error = options.error.string(),
                      workdir = options.workdir.string();
    // The child carries out the actions in the order they are added, so relative paths for the
    // redirections below are resolved in `workdir`.
    if (!workdir.empty()) posix_spawn_file_actions_addchdir_np(actions.get(), workdir.c_str());
    if (!input.empty()) posix_spawn_file_actions_addopen(actions.get(), 0, input.c_str(), O_RDONLY, 0);
    if (options.output_fd >= 0)
        posix_spawn_file_actions_adddup2(actions.get(), options.output_fd, 1);
    else if (!output.empty())
        posix_spawn_file_actions_addopen(actions.get(), 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!error.empty())
        posix_spawn_file_actions_addopen(actions.get(), 2, error.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

    const bool search = command.front().find('/') == std::string::npos;
    const int failed = search ? posix_spawnp(&pid_, argv[0], actions.get(), nullptr, argv.data(), envp.data())
                              : posix_spawn(&pid_, argv[0], actions.get(), nullptr, argv.data(), envp.data());
    // The spawn functions return the error number instead of setting errno.
    if (failed != 0) throw std::runtime_error(command.front() + ": cannot start: " + std::strerror(failed));
}

// With pid_ at -1 the moved-from object's destructor does nothing; otherwise two owners would kill
// and reap one child.
Process::Process(Process&& other) noexcept : pid_(other.pid_), status_(other.status_) { other.pid_ = -1; }

Process::~Process() {
    // A reaped pid may already belong to another process, so it must not be signalled.
    if (pid_ > 0 && !status_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

std::optional<int> Process::wait(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!status_) {
        int status = 0;
        // Polls before looking at the deadline, so a limit of 0 still checks once, which running()
        // depends on.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // Exit code 3 gives 3; death by SIGKILL (9) gives 137.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (Clock::now() >= deadline) break;
        std::this_thread::sleep_for(5ms);
    }
    return status_;
}

int Process::stop(int signal) {
    // A child already reaped gets no signal. Otherwise the wait has no limit, so a child that
    // ignores `signal` holds the caller.
    if (!status_) {
        kill(pid_, signal);
        int status = 0;
        waitpid(pid_, &status, 0);
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return *status_;
}

int run(const std::vector<std::string>& command, const ProcessOptions& options, std::chrono::milliseconds limit) {
    Process process(command, options);
    return process.wait(limit).value_or(-1);
}

}  // namespace vocix::test
