#include "platform/stop_request.h"

#include <windows.h>

#include <atomic>

namespace vocix {
namespace {

// Windows has no signals to hold pending: Ctrl+C, Ctrl+Break and closing the
// console call a handler on a thread of the system's own. That handler can only
// leave a mark, so here, and only here, a flag is kept; it is never cleared.
std::atomic<bool> stop_pending{false};

// How long the handler holds on when the console is closed. Windows ends the
// process once the handler returns, or after 5 s whatever it does.
constexpr DWORD close_grace_ms = 4500;

BOOL WINAPI on_console_control(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT: stop_pending = true; return TRUE;
        case CTRL_CLOSE_EVENT:
            // The console window is closing (the terminal going away, as SIGHUP on
            // Linux): the same clean stop, in the time the system allows. The
            // program's own exit ends this thread long before the sleep does.
            stop_pending = true;
            Sleep(close_grace_ms);
            return TRUE;
        default: return FALSE;
    }
}

}  // namespace

void hold_stop_signals() { SetConsoleCtrlHandler(on_console_control, TRUE); }

bool stop_requested() { return stop_pending.load(); }

}  // namespace vocix
