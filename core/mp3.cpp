#include "core/mp3.h"

#include <cstddef>
#include <cstdint>

namespace vocix {
namespace {

std::uint8_t byte_at(std::string_view bytes, std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); }

// An MPEG audio frame header: 11 sync bits, then version, layer, bitrate and
// sample rate fields that must not hold their reserved or "bad" values.
bool is_frame_header(std::string_view bytes, std::size_t at) {
    if (bytes.size() < at + 4) return false;
    const std::uint8_t b1 = byte_at(bytes, at + 1), b2 = byte_at(bytes, at + 2);
    const bool sync = byte_at(bytes, at) == 0xFF && (b1 & 0xE0) == 0xE0;
    const int version = (b1 >> 3) & 0x3, layer = (b1 >> 1) & 0x3;
    const int bitrate = (b2 >> 4) & 0xF, sample_rate = (b2 >> 2) & 0x3;
    return sync && version != 1 && layer != 0 && bitrate != 0xF && sample_rate != 3;
}

}  // namespace

bool is_mp3(std::string_view bytes) {
    std::size_t at = 0;
    if (bytes.size() >= 10 && bytes.substr(0, 3) == "ID3") {
        // The tag's size is four bytes of seven bits each; a footer adds ten bytes.
        std::size_t size = 0;
        for (std::size_t i = 6; i < 10; ++i) {
            if (byte_at(bytes, i) & 0x80) return false;
            size = (size << 7) | byte_at(bytes, i);
        }
        const bool footer = byte_at(bytes, 5) & 0x10;
        at = 10 + size + (footer ? 10 : 0);
    }
    return is_frame_header(bytes, at);
}

}  // namespace vocix
