// A unique_ptr deleter that calls a C library's own free function.
#pragma once

namespace vocix {

template <auto Free>
struct FreeWith {
    template <class T>
    void operator()(T* p) const noexcept { Free(p); }
};

}  // namespace vocix
