#include "platform/shared_library.h"

#include <dlfcn.h>

#include <stdexcept>

namespace vocix {
namespace {

std::string loader_error() {
    const char* reason = dlerror();
    return reason ? reason : "unknown reason";
}

}  // namespace

SharedLibrary::SharedLibrary(std::string soname, const std::string& package) : soname_(std::move(soname)) {
    // Once loaded, a library stays mapped to the end of the run (RTLD_NODELETE):
    // what it keeps in its own data (espeak-ng's whole state) stays reachable
    // there, for a later load and for leak checkers alike.
    handle_.reset(dlopen(soname_.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE));
    if (!handle_) throw std::runtime_error(soname_ + ": cannot load: " + loader_error() + "; install " + package);
}

void* SharedLibrary::address(const char* name) const {
    dlerror();
    void* found = dlsym(handle_.get(), name);
    if (!found)
        throw std::runtime_error(soname_ + ": has no " + name + " (" + loader_error() +
                                 "); install the version Vocix was built with");
    return found;
}

void SharedLibrary::Close::operator()(void* handle) const noexcept { dlclose(handle); }

}  // namespace vocix
