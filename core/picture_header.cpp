#include "core/picture_header.h"

#include <cstddef>
#include <cstdint>

namespace vocix {
namespace {

// Marker codes, each after a byte 0xFF.
constexpr std::uint8_t start_of_image = 0xD8, end_of_image = 0xD9, start_of_scan = 0xDA;
constexpr std::uint8_t temporary = 0x01, first_restart = 0xD0, last_restart = 0xD7;

// SOF0 to SOF15, less DHT (C4), JPG (C8) and DAC (CC), which share the range.
bool is_frame_header(std::uint8_t marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

bool has_no_length(std::uint8_t marker) {
    return marker == temporary || (marker >= first_restart && marker <= last_restart);
}

std::uint8_t byte_at(std::string_view bytes, std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); }

// A big-endian 16-bit number, as lengths and sizes are stored.
std::size_t be16(std::string_view bytes, std::size_t i) {
    return std::size_t{byte_at(bytes, i)} << 8 | byte_at(bytes, i + 1);
}

const char* const cut_short = "the picture is cut short (no end-of-image marker)";
const char* const broken = "broken JPEG marker structure";

// The code of the next marker from `at` on: 0xFF, any fill bytes 0xFF, then the
// code. Stray bytes before it are passed over, as the decoder does. `at` ends
// past the code; nothing when the bytes end first.
std::optional<std::uint8_t> next_marker(std::string_view bytes, std::size_t& at) {
    at = bytes.find('\xFF', at);
    if (at == std::string_view::npos) return std::nullopt;
    while (at < bytes.size() && byte_at(bytes, at) == 0xFF) ++at;
    if (at == bytes.size()) return std::nullopt;
    return byte_at(bytes, at++);
}

// Why the size that a frame header declares must not be decoded, or nothing;
// `at` is where its contents start: precision (1 byte), height (2), width (2),
// component count (1).
std::optional<std::string> size_problem(std::string_view bytes, std::size_t at) {
    const std::size_t height = be16(bytes, at + 3), width = be16(bytes, at + 5);
    const std::string size = std::to_string(width) + "x" + std::to_string(height) + " pixels";
    if (width == 0 || height == 0) return "the picture is " + size + ": empty";
    const auto limit = static_cast<std::size_t>(max_picture_side);
    if (width > limit || height > limit)
        return "the picture is " + size + ", over " + std::to_string(max_picture_side) + " on a side";
    return std::nullopt;
}

// Where a scan's coded data, from `at` on, ends: at the next marker, as inside
// it 0xFF is followed by 0x00 (a stuffed byte) or a restart marker. npos when
// the bytes end first.
std::size_t end_of_scan(std::string_view bytes, std::size_t at) {
    for (;;) {
        at = bytes.find('\xFF', at);
        if (at == std::string_view::npos || at + 1 == bytes.size()) return std::string_view::npos;
        const std::uint8_t next = byte_at(bytes, at + 1);
        if (next != 0x00 && (next < first_restart || next > last_restart)) return at;
        at += 2;
    }
}

// Where the walk through the markers is, and what it has met.
struct Walk {
    std::size_t at = 2;  // past the start-of-image marker
    bool framed = false, scanned = false;
};

// The segment that follows `marker`: two bytes of length (themselves included),
// then its contents; after a start of scan, the scan's coded data too. Why the
// picture must not be decoded, or nothing when the walk goes on after it.
std::optional<std::string> segment_problem(std::string_view bytes, std::uint8_t marker, Walk& walk) {
    if (bytes.size() - walk.at < 2) return cut_short;
    const std::size_t length = be16(bytes, walk.at);
    if (length < 2) return broken;
    if (bytes.size() - walk.at < length) return cut_short;
    if (is_frame_header(marker)) {
        if (length < 8 || walk.framed) return broken;
        walk.framed = true;
        if (auto problem = size_problem(bytes, walk.at)) return problem;
    }
    walk.at += length;
    if (marker != start_of_scan) return std::nullopt;

    if (!walk.framed) return broken;
    walk.scanned = true;
    walk.at = end_of_scan(bytes, walk.at);
    if (walk.at == std::string_view::npos) return cut_short;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> jpeg_problem(std::string_view bytes) {
    if (bytes.size() < 2 || byte_at(bytes, 0) != 0xFF || byte_at(bytes, 1) != start_of_image)
        return "not a JPEG picture";
    Walk walk;
    for (;;) {
        const std::optional<std::uint8_t> marker = next_marker(bytes, walk.at);
        if (!marker) return cut_short;
        if (*marker == end_of_image) {
            if (!walk.scanned) return broken;
            return std::nullopt;  // whatever follows is not the picture's
        }
        if (*marker == start_of_image) return broken;
        if (has_no_length(*marker)) continue;
        if (auto problem = segment_problem(bytes, *marker, walk)) return problem;
    }
}

}  // namespace vocix
