// Windows: the DLL is taken from the folder of vocix.exe, where the zip puts
// it, and never from the system's search path.
#include "platform/shared_library.h"
#include "platform/windows_text.h"

#include <windows.h>

#include <stdexcept>

namespace vocix {

SharedLibrary::SharedLibrary(std::string soname, const std::string& package) : soname_(std::move(soname)) {
    const std::filesystem::path path = windows::program_folder() / windows::widen(soname_);
    handle_.reset(LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    if (!handle_)
        throw std::runtime_error(windows::narrow(path.wstring()) + ": cannot load: " +
                                 windows::error_text(GetLastError()) + "; unpack " + package + " whole");
}

void* SharedLibrary::address(const char* name) const {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the loader's one way to a function
    void* found = reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_.get()), name));
    if (!found)
        throw std::runtime_error(soname_ + ": has no " + name + " (" + windows::error_text(GetLastError()) +
                                 "); unpack the zip of this vocix.exe whole");
    return found;
}

// Once loaded, a library stays to the end of the run, as on Linux: what it
// keeps in its own data (espeak-ng's whole state) stays reachable there.
void SharedLibrary::Close::operator()(void* /*handle*/) const noexcept {}

}  // namespace vocix
