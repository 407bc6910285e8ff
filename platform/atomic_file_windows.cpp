#include "platform/atomic_file.h"

#include "platform/free_with.h"
#include "platform/windows_text.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>

namespace vocix {
namespace {

namespace fs = std::filesystem;

using FileHandle = std::unique_ptr<void, FreeWith<CloseHandle>>;

constexpr int attempts = 100;  // names already taken before giving up

// A process that cannot be opened because no process has that id any more.
bool process_is_gone(DWORD pid) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (process == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER;
    const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

// The folder in which the neighbour could not be made, and the reason.
std::string cannot_create_message(const std::string& path, DWORD error) {
    std::error_code no_folder;
    const fs::path folder = fs::absolute(fs::path(windows::widen(path)), no_folder).parent_path();
    return cannot_write_in(path, no_folder ? std::string() : windows::narrow(folder.wstring()),
                           windows::error_text(error), error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT);
}

}  // namespace

// The neighbour file is written whole and flushed, then moved over the target
// in one step (MoveFileExW replaces an existing file). Paths go to the wide
// API, so that folders named in any language work.
void write_file_atomically(const std::string& path, std::string_view bytes,
                           const std::function<std::string()>& next_suffix) {
    const std::wstring target = windows::widen(path);
    const std::wstring stem = target + L"." + std::to_wstring(GetCurrentProcessId()) + L".";
    std::wstring part;
    FileHandle file;
    DWORD error = 0;
    for (int attempt = 0; attempt < attempts && !file; ++attempt) {
        part = stem + windows::widen(next_suffix()) + L".part";
        // CREATE_NEW: only a name that nothing holds.
        HANDLE opened = CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (opened != INVALID_HANDLE_VALUE) {
            file.reset(opened);
            break;
        }
        error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
    }
    if (!file && (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS))  // every name tried is held
        throw std::runtime_error(path + ": cannot create " + windows::narrow(part) + ": " + windows::error_text(error));
    if (!file) throw std::runtime_error(cannot_create_message(path, error));

    const auto fail = [&](const char* doing) {
        const DWORD cause = GetLastError();
        file.reset();
        DeleteFileW(part.c_str());
        throw std::runtime_error(path + ": cannot " + doing + ": " + windows::error_text(cause));
    };
    for (std::size_t written = 0; written < bytes.size();) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1u << 30));
        DWORD n = 0;
        if (!WriteFile(file.get(), bytes.data() + written, chunk, &n, nullptr)) fail("write");
        written += n;
    }
    // On the disk before the move: a crash then leaves the old file or the new, never an empty one.
    if (!FlushFileBuffers(file.get())) fail("write");
    if (!CloseHandle(file.release())) fail("write");
    if (!MoveFileExW(part.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) fail("replace");
}

void remove_stale_temporaries(const std::string& path) {
    const fs::path target(windows::widen(path));
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(L".");
    const std::wstring prefix = target.filename().wstring() + L".";
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        const std::wstring name = entry->path().filename().wstring();
        if (!name.starts_with(prefix)) continue;
        const std::optional<std::uint64_t> pid = temporary_pid(windows::narrow(name.substr(prefix.size())));
        if (!pid || *pid > std::numeric_limits<DWORD>::max()) continue;
        if (DWORD(*pid) != GetCurrentProcessId() && !process_is_gone(DWORD(*pid))) continue;
        // Plain files only: a link or anything else is left alone.
        const DWORD attributes = GetFileAttributesW(entry->path().c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES ||
            (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
            continue;
        DeleteFileW(entry->path().c_str());
    }
}

}  // namespace vocix
