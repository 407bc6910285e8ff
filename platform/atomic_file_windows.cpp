#include "platform/atomic_file.h"

#include "platform/free_with.h"
#include "platform/windows_text.h"

#include <windows.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace vocix {
namespace {

using FileHandle = std::unique_ptr<void, FreeWith<CloseHandle>>;

}  // namespace

// The neighbour file is written whole, then moved over the target in one step
// (MoveFileExW replaces an existing file). Paths go to the wide API, so that
// folders named in any language work.
void write_file_atomically(const std::string& path, std::string_view bytes) {
    const std::wstring target = windows::widen(path);
    const std::wstring part = target + L"." + std::to_wstring(GetCurrentProcessId()) + L".part";
    const auto fail = [&](const char* doing) {
        const DWORD error = GetLastError();
        DeleteFileW(part.c_str());
        throw std::runtime_error(path + ": cannot " + doing + ": " + windows::error_text(error));
    };

    {
        HANDLE opened = CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                    nullptr);
        if (opened == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            throw std::runtime_error(path + ": cannot create " + windows::narrow(part) + ": " +
                                     windows::error_text(error));
        }
        FileHandle file(opened);
        for (std::size_t written = 0; written < bytes.size();) {
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1u << 30));
            DWORD n = 0;
            if (!WriteFile(file.get(), bytes.data() + written, chunk, &n, nullptr)) {
                const DWORD error = GetLastError();
                file.reset();
                SetLastError(error);
                fail("write");
            }
            written += n;
        }
        if (!CloseHandle(file.release())) fail("write");
    }
    if (!MoveFileExW(part.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        fail("replace");
}

}  // namespace vocix
