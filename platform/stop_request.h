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

protected:
    explicit Stopped(const char* what) : std::runtime_error(what) {}
};

// The second way out: the user cut the voice command short with a key, to
// start listening again (Space while it speaks) or to end a conversation
// (Return). Thrown by a ShouldStop answer, and so out of any wait that asks
// one, at once, at the point where the wait would throw Stopped. A wait lets
// it through as it lets Stopped through: it gives up what it holds (a
// playback halted, a transfer dropped, a program ended) and does not catch
// it; only the one who armed it (the shell, around a voice command) does.
// Being a Stopped, it is never reported, wherever it ends.
class Interrupted : public Stopped {
public:
    enum class Next { listen_again, end_conversation };
    explicit Interrupted(Next then) : Stopped("interrupted"), next(then) {}
    Next next;
};

// The caller's answer to "should the user's wait end now?", asked at least every
// 100 ms by each wait that may last (a transfer, a playback, the microphone, a
// program), on the thread that handles events. True gives the wait up, and
// with it the command; it may also throw Interrupted. Empty: only a signal
// ends a wait.
using ShouldStop = std::function<bool()>;

// Holds SIGINT, SIGTERM and SIGHUP (the terminal closed) pending, unless they were ignored from the start, in
// the calling thread and in every thread started from it afterwards. Called
// first thing, before any library starts a thread.
void hold_stop_signals();

// Whether SIGINT, SIGTERM or SIGHUP is pending. Only a query: the signal stays pending.
bool stop_requested();

}  // namespace vocix
