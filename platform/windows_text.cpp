/*
 * Converts text between UTF-8 and UTF-16, and uses that to hand out system messages and the
 * program's folder. Both conversions call the API twice, first to measure and then to fill.
 */
#include "platform/windows_text.h"

#include <windows.h>

namespace vocix::windows {

std::wstring widen(std::string_view utf8) {
    // The API treats a length of 0 as an error, so empty text never reaches it.
    if (utf8.empty()) return {};
    const int size = static_cast<int>(utf8.size());
    // With no output buffer the call only returns the length needed. As the input size is given,
    // no terminator is counted: the two bytes of "é" give 1.
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), n);
    return wide;
}

std::string narrow(std::wstring_view wide) {
    if (wide.empty()) return {};
    const int size = static_cast<int>(wide.size());
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), n, nullptr, nullptr);
    return utf8;
}

std::string error_text(unsigned long code) {
    wchar_t* message = nullptr;
    // The system allocates the buffer and stores its address in message, hence the cast; LocalFree
    // below releases it. Inserts such as %1 stay as they are, since there are no arguments to fill
    // them.
    const DWORD n =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    // A code without a system message still gives a reason, such as "error 12345".
    std::wstring text = n > 0 ? std::wstring(message, n) : L"error " + std::to_wstring(code);
    if (message) LocalFree(message);
    // The system ends its messages with a full stop and a line break.
    while (!text.empty() &&
           (text.back() == L'\n' || text.back() == L'\r' || text.back() == L'.' || text.back() == L' '))
        text.pop_back();
    return narrow(text);
}

std::filesystem::path program_folder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        // A path that fits returns its length without the terminator, which is less than the
        // buffer's size; one cut short returns the full size. The buffer grows from 260 to 520,
        // 1040 and so on.
        if (n < path.size()) {
            path.resize(n);
            return std::filesystem::path(path).parent_path();
        }
        path.resize(path.size() * 2);  // cut short: try a longer buffer
    }
}

}  // namespace vocix::windows
