// The synthesis service's answer, any bytes: is_mp3 reads only inside the body
// (ASan), gives the same verdict every time, only a valid frame sync passes, and
// cutting an MP3 body short keeps it MP3.
#include "core/mp3.h"
#include "fuzz_check.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace {

using vocix::fuzz::require;

// A heap copy of exactly `size` bytes, so that reading one byte past it is caught.
bool is_mp3_of_copy(const std::uint8_t* data, std::size_t size) {
    const auto copy = std::make_unique<char[]>(size);
    std::copy(data, data + size, copy.get());
    return vocix::is_mp3(std::string_view(copy.get(), size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const bool verdict = vocix::is_mp3(body);
    require(is_mp3_of_copy(data, size) == verdict, "the same body gets the same verdict");
    // Joined pieces made one stream: never longer, and MP3 stays MP3 while
    // an audio frame is left (a body of tag frames alone has no sound).
    const std::string joined = vocix::joined_stream(body);
    require(joined.size() <= body.size(), "one stream is never longer than its pieces");
    const bool starts_with_frame = joined.size() >= 4 && static_cast<unsigned char>(joined[0]) == 0xFF &&
                                   (static_cast<unsigned char>(joined[1]) & 0xE0) == 0xE0;
    require(!verdict || !starts_with_frame || vocix::is_mp3(joined), "MP3 joined stays MP3");
    if (verdict) {
        require(size >= 4, "an MP3 body holds at least a frame header");
        // Without an ID3v2 tag the frame header comes first: 11 set sync bits.
        if (body.substr(0, 3) != "ID3")
            require(data[0] == 0xFF && (data[1] & 0xE0) == 0xE0, "an untagged MP3 body starts with frame sync");
    }
    // Only the last frame may be incomplete: an untagged MP3 body cut short stays
    // MP3 while its first frame header is whole.
    if (verdict && body.substr(0, 3) != "ID3" && size > 4)
        require(is_mp3_of_copy(data, size - 1), "an MP3 body cut short stays MP3");
    return 0;
}
