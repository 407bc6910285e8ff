#include "platform/process.h"

#include "platform/windows_text.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <utility>

namespace vocix {
namespace {

constexpr DWORD check_interval_ms = 50;

// A handle, closed with its owner.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle) {}
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    ~Handle() { reset(); }
    HANDLE get() const { return handle_; }
    void reset() {
        if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
        handle_ = nullptr;
    }

private:
    HANDLE handle_ = nullptr;
};

// One argument as the C runtime's command-line parser reads it back: quoted
// when it is empty or holds a space, tab or quote; a quote escaped with a
// backslash, and the backslashes before a quote (or the closing one) doubled.
std::wstring quoted(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
    std::wstring out = L"\"";
    for (std::size_t at = 0;; ++at) {
        std::size_t backslashes = 0;
        while (at < argument.size() && argument[at] == L'\\') {
            ++at;
            ++backslashes;
        }
        if (at == argument.size()) {
            out.append(backslashes * 2, L'\\');
            break;
        }
        if (argument[at] == L'"') {
            out.append(backslashes * 2 + 1, L'\\');
        } else {
            out.append(backslashes, L'\\');
        }
        out.push_back(argument[at]);
    }
    out.push_back(L'"');
    return out;
}

// Reads what the pipe holds without waiting; false once it is closed. What
// would go past `keep` bytes is dropped.
bool read_waiting(HANDLE pipe, std::string& into, std::size_t keep) {
    for (;;) {
        DWORD waiting = 0;
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr)) return false;  // closed
        if (waiting == 0) return true;
        std::array<char, 4096> buffer{};
        DWORD got = 0;
        if (!ReadFile(pipe, buffer.data(), static_cast<DWORD>(std::min<std::size_t>(waiting, buffer.size())), &got,
                      nullptr))
            return false;
        const std::size_t room = keep > into.size() ? keep - into.size() : 0;
        into.append(buffer.data(), std::min<std::size_t>(room, got));
    }
}

std::string first_line(const std::string& text) {
    const std::size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string::npos) return {};
    const std::size_t end = text.find_first_of("\r\n", start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string shown_duration(std::chrono::milliseconds length) {
    if (length.count() % 1000 == 0) return std::to_string(length.count() / 1000) + " s";
    return std::to_string(length.count()) + " ms";
}

// The program and everything it starts, in a job that ends them all when the
// job's handle closes: on the way out of run_program, however it leaves.
struct Job {
    Handle job;
    Handle process;
    ~Job() {
        if (process.get() != nullptr) TerminateJobObject(job.get(), 1);
    }
};

}  // namespace

std::string run_program(const std::vector<std::string>& command, std::chrono::milliseconds time_limit,
                        const ShouldStop& should_stop) {
    if (command.empty() || command.front().empty()) throw ProgramFailed("run: no program named");
    const std::string& program = command.front();
    const auto failed_to_start = [&program](DWORD code) {
        return ProgramFailed(program + ": cannot start: " + windows::error_text(code) +
                             "; check the run row's program in the replies file");
    };

    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
    if (!CreatePipe(&out_read, &out_write, &inherited, 0)) throw failed_to_start(GetLastError());
    Handle out_r(out_read), out_w(out_write);
    if (!CreatePipe(&err_read, &err_write, &inherited, 0)) throw failed_to_start(GetLastError());
    Handle err_r(err_read), err_w(err_write);
    SetHandleInformation(out_r.get(), HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_r.get(), HANDLE_FLAG_INHERIT, 0);
    Handle nothing(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));

    Job job{Handle(CreateJobObjectW(nullptr, nullptr)), Handle()};
    if (job.job.get() == nullptr) throw failed_to_start(GetLastError());
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job.job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);

    // No shell: the program is found as CreateProcess finds it (its folder,
    // the system folders, PATH) and each argument quoted by the C runtime's rules.
    std::wstring line;
    for (const std::string& word : command) line += (line.empty() ? L"" : L" ") + quoted(windows::widen(word));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nothing.get();
    startup.hStdOutput = out_w.get();
    startup.hStdError = err_w.get();
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW | CREATE_SUSPENDED, nullptr,
                        nullptr, &startup, &started))
        throw failed_to_start(GetLastError());
    job.process = Handle(started.hProcess);
    const Handle thread(started.hThread);
    AssignProcessToJobObject(job.job.get(), job.process.get());
    ResumeThread(thread.get());
    out_w.reset();
    err_w.reset();

    std::string output, errors;
    const auto deadline = std::chrono::steady_clock::now() + time_limit;
    for (;;) {
        const DWORD waited = WaitForSingleObject(job.process.get(), check_interval_ms);
        read_waiting(out_r.get(), output, max_program_output_bytes);
        read_waiting(err_r.get(), errors, 4096);
        if (waited == WAIT_OBJECT_0) break;
        if (stop_requested()) throw Stopped();  // the job ends it on the way out
        if (should_stop && should_stop()) throw Stopped();
        if (std::chrono::steady_clock::now() >= deadline)
            throw ProgramFailed(program + ": still running after " + shown_duration(time_limit) +
                                "; ended it (a command of the replies file must finish sooner)");
    }
    DWORD status = 0;
    GetExitCodeProcess(job.process.get(), &status);
    job.process.reset();  // exited; what it started ends with the job
    const std::string said = first_line(errors);
    if (status != 0)
        throw ProgramFailed(program + ": exit status " + std::to_string(status) + (said.empty() ? "" : ": " + said));
    return output;
}

void start_program(const std::vector<std::string>& command) {
    if (command.empty() || command.front().empty()) throw ProgramFailed("start: no program named");
    const std::string& program = command.front();
    std::wstring line;
    for (const std::string& word : command) line += (line.empty() ? L"" : L" ") + quoted(windows::widen(word));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    // Its own process group, no console of Vocix's, no handle inherited, and
    // out of any job Vocix runs in (where the job allows it), so that it
    // outlives Vocix.
    const DWORD detached = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;
    bool ok = CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, detached | CREATE_BREAKAWAY_FROM_JOB,
                             nullptr, nullptr, &startup, &started) != 0;
    if (!ok && GetLastError() == ERROR_ACCESS_DENIED)
        ok = CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, detached, nullptr, nullptr, &startup,
                            &started) != 0;
    if (!ok)
        throw ProgramFailed(program + ": cannot start: " + windows::error_text(GetLastError()) +
                            "; check the start row's program in the replies file");
    const Handle process(started.hProcess), thread(started.hThread);
}

}  // namespace vocix
