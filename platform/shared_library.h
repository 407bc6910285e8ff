// A shared library loaded when it is first wanted, not with the program: what
// only some commands use costs start-up neither time nor memory.
#pragma once

#include <memory>
#include <string>

namespace vocix {

class SharedLibrary {
public:
    // Loads the library `soname`; throws std::runtime_error naming it, the
    // loader's reason, and the Debian package `package` that brings it.
    SharedLibrary(std::string soname, const std::string& package);

    // The library's function `name`, of the type of the header's declaration
    // (`function<decltype(lame_init)>("lame_init")`); throws std::runtime_error
    // naming the library and the function when it has none of that name.
    template <class Function>
    Function* function(const char* name) const {
        return reinterpret_cast<Function*>(address(name));  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
    }

private:
    void* address(const char* name) const;

    struct Close {
        void operator()(void* handle) const noexcept;
    };
    std::string soname_;
    std::unique_ptr<void, Close> handle_;
};

}  // namespace vocix
