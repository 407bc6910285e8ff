// Stopping the program in the middle of a command: from outside (SIGINT,
// SIGTERM, SIGHUP), or by the user's own way out, which the caller decides.
//
// The signals are held pending rather than handled: nothing runs
// asynchronously and no flag is kept. (Windows is the exception: its console
// events call a handler on a thread of the system's, which can only set a
// flag of the file's own, see stop_request_windows.cpp.) Each place that may
// wait for a while (the frame loop, a transfer, a playback, the microphone)
// asks whether one is pending and gives up its work.
#pragma once

#include <functional>
#include <stdexcept>

namespace vocix {

// A command given up because the program was asked to stop; nothing is reported.
class Stopped : public std::runtime_error {
public:
    Stopped() : std::runtime_error("stopped") {}
};

// The caller's answer to "should the user's wait end now?", asked at least every
// 100 ms by each wait that may last (a transfer, a playback, the microphone), on
// the thread that handles events. True gives the wait up, and with it the
// command. Empty: only a signal ends a wait.
using ShouldStop = std::function<bool()>;

// Holds SIGINT, SIGTERM and SIGHUP (the terminal closed) pending, unless they were ignored from the start, in
// the calling thread and in every thread started from it afterwards. Called
// first thing, before any library starts a thread.
void hold_stop_signals();

// Whether SIGINT, SIGTERM or SIGHUP is pending. Only a query: the signal stays pending.
bool stop_requested();

}  // namespace vocix
