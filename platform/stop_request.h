// Stopping the program from outside (SIGINT, SIGTERM) in the middle of a command.
//
// The two signals are held pending rather than handled: nothing runs
// asynchronously and no flag is kept anywhere. Each place that may wait for a
// while (the frame loop, a transfer, a playback, the microphone) asks whether
// one is pending and gives up its work.
#pragma once

#include <stdexcept>

namespace vocix {

// A command given up because the program was asked to stop; nothing is reported.
class Stopped : public std::runtime_error {
public:
    Stopped() : std::runtime_error("stopped by a signal") {}
};

// Holds SIGINT and SIGTERM pending, unless they were ignored from the start, in
// the calling thread and in every thread started from it afterwards. Called
// first thing, before any library starts a thread.
void hold_stop_signals();

// Whether SIGINT or SIGTERM is pending. Only a query: the signal stays pending.
bool stop_requested();

}  // namespace vocix
