// Running a program of the user's own: no shell, its output collected, a time
// limit, and the user's way out.
#pragma once

#include "platform/stop_request.h"

#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace vocix {

// A program that could not start, ran out of time or failed; the message is
// the one line to report, beginning with the program's name.
class ProgramFailed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Of the program's standard output no more than this is kept (the rest is read
// and dropped, so that it never waits on a full pipe).
inline constexpr std::size_t max_program_output_bytes = std::size_t{64} * 1024;

// Runs `command` (the program, found on PATH when its name has no slash, then
// its arguments, each passed as it is: no shell) with nothing on its standard
// input, and returns its standard output once it has exited with status 0.
// It starts with no signal blocked and every stop signal at its default,
// whatever Vocix holds, in a process group of its own (its own children go
// with it when it is ended). Throws ProgramFailed when it cannot start, exits
// with another status or from a signal (the line holds the status and the
// first line of its standard error), or has not finished within `time_limit`:
// then it is ended. A stop signal (Stopped) or `should_stop`, asked every
// 50 ms (true: Stopped; or whatever it throws), ends it too, first.
std::string run_program(const std::vector<std::string>& command, std::chrono::milliseconds time_limit,
                        const ShouldStop& should_stop = {});

// Starts `command` (found as run_program finds it, no shell) and leaves it
// running: in a session of its own, with nothing on its standard input and
// output, no signal blocked, not Vocix's child (it outlives Vocix, and Vocix
// never waits for it). Throws ProgramFailed when it cannot start.
void start_program(const std::vector<std::string>& command);

}  // namespace vocix
