// Owners for C libraries: a unique_ptr deleter that calls the library's own
// free function, and a library-wide init/quit pair.
#pragma once

#include <utility>

namespace vocix {

template <auto Free>
struct FreeWith {
    template <class T>
    void operator()(T* p) const noexcept {
        Free(p);
    }
};

// A library-wide init/quit pair: the quit runs once, when the owner goes.
class Session {
public:
    Session() = default;
    explicit Session(void (*quit)()) : quit_(quit) {}
    Session(Session&& other) noexcept : quit_(std::exchange(other.quit_, nullptr)) {}
    Session& operator=(Session&& other) noexcept {
        if (this != &other) {
            reset();
            quit_ = std::exchange(other.quit_, nullptr);
        }
        return *this;
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session() { reset(); }

    explicit operator bool() const { return quit_ != nullptr; }
    void reset() noexcept {
        if (auto quit = std::exchange(quit_, nullptr)) quit();
    }

private:
    void (*quit_)() = nullptr;
};

}  // namespace vocix
