// A picture file, any bytes: jpeg_problem reads only inside them (ASan), gives
// the same verdict every time, lets through only what starts with the
// start-of-image marker and holds an end-of-image one, and what follows an
// accepted picture's end changes nothing.
#include "core/picture_header.h"
#include "fuzz_check.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace {

using vocix::fuzz::require;

// A heap copy of exactly `size` bytes, so that reading one byte past it is caught.
std::optional<std::string> problem_of_copy(const std::uint8_t* data, std::size_t size) {
    const auto copy = std::make_unique<char[]>(size);
    std::copy(data, data + size, copy.get());
    return vocix::jpeg_problem(std::string_view(copy.get(), size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view file(reinterpret_cast<const char*>(data), size);
    const std::optional<std::string> problem = vocix::jpeg_problem(file);
    require(problem_of_copy(data, size) == problem, "the same file gets the same verdict");
    if (problem) {
        require(!problem->empty(), "a refusal says why");
        return 0;
    }
    require(file.substr(0, 2) == "\xFF\xD8", "an accepted picture starts with the start-of-image marker");
    require(file.find("\xFF\xD9", 2) != std::string_view::npos, "an accepted picture holds an end-of-image marker");
    const std::string followed = std::string(file) + "\xFF\xD8\xFF";
    require(!vocix::jpeg_problem(followed), "bytes after an accepted picture's end change nothing");
    return 0;
}
