/*
 * Answers the questions of system.h through Win32 and the C runtime; the functions share no state,
 * and some have a fixed answer here.
 */
#include "platform/system.h"

#include "platform/windows_text.h"

#include <windows.h>

#include <io.h>
#include <cstdio>

#include <malloc.h>

#include <algorithm>
#include <thread>

namespace vocix {

void use_utf8_console() { SetConsoleOutputCP(CP_UTF8); }

const char* const how_to_start = "start vocix.exe in the folder it was unzipped with";

std::string unreadable_reason(const char* file) {
    const std::wstring path = windows::widen(file);
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // CreateFileW as called below refuses a folder with a plain access error, so a folder is told
    // apart first. A path without attributes goes on to the open, whose error gives the reason.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return "Is a directory";
    // Full sharing lets this probe succeed while another process has the file open for writing.
    HANDLE opened = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened == INVALID_HANDLE_VALUE) return windows::error_text(GetLastError());
    CloseHandle(opened);
    return {};
}

void release_free_memory() { _heapmin(); }

void quiet_sound_library() {}

// Windows always has its one display.
DisplayRoute display_route() { return {}; }

std::string display_variables() { return "the Windows desktop"; }

std::string others_may_change(const std::filesystem::path&) { return {}; }

// hardware_concurrency() may return 0 when the count is unknown; that becomes 1.
unsigned usable_cores() { return std::max(1u, std::thread::hardware_concurrency()); }

bool stderr_is_terminal() { return _isatty(_fileno(stderr)) != 0; }

}  // namespace vocix
