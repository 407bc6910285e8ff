#include "platform/stop_request.h"

#include <windows.h>

#include <atomic>

namespace vocix {
namespace {

// Windows has no signals to hold pending: Ctrl+C and Ctrl+Break in the console
// call a handler on a thread of the system's own. That handler can only leave a
// mark, so here, and only here, a flag is kept; it is never cleared.
std::atomic<bool> stop_pending{false};

BOOL WINAPI on_console_control(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;  // closing the console: the default
    stop_pending = true;
    return TRUE;
}

}  // namespace

void hold_stop_signals() { SetConsoleCtrlHandler(on_console_control, TRUE); }

bool stop_requested() { return stop_pending.load(); }

}  // namespace vocix
