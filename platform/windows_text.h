// Text across the Windows API: it takes UTF-16, the program speaks UTF-8; and
// the folder of vocix.exe, where the files that travel with it lie.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vocix::windows {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view wide);

// The system's message for a GetLastError() code, in UTF-8 on one line.
std::string error_text(unsigned long code);

// The folder vocix.exe lies in; empty when the system cannot say.
std::filesystem::path program_folder();

}  // namespace vocix::windows
