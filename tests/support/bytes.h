// Hand-made bytes of the formats the program checks: pure, so that the pure
// code's tests (core_test, also cross-built for Windows) can use them.
#pragma once

#include <random>
#include <stdexcept>
#include <string>

namespace vocix::test {

// A body that passes as MP3: one frame header, then `payload`.
inline std::string mp3_frame(const std::string& payload) {
    // MPEG-1 layer III, 128 kbit/s, 44100 Hz.
    return std::string("\xFF\xFB\x90\x00", 4) + payload;
}

// A valid frame header, then 200 KB of noise where the frames should go on.
inline std::string noise_behind_an_mp3_frame_header() {
    std::mt19937 random(12);
    std::string bytes = mp3_frame("");
    while (bytes.size() < 200 * 1024) bytes += static_cast<char>(random());
    return bytes;
}

// `jpeg` with its frame header patched to declare width x height: the pixels
// stay those of the smaller picture, the way a picture bomb is made.
inline std::string jpeg_declaring(std::string jpeg, int width, int height) {
    // The baseline frame header: FF C0, length (2), precision (1), height (2), width (2).
    const std::size_t sof = jpeg.find("\xFF\xC0");
    if (sof == std::string::npos || sof + 9 > jpeg.size()) throw std::runtime_error("no baseline frame header");
    jpeg[sof + 5] = static_cast<char>(height >> 8), jpeg[sof + 6] = static_cast<char>(height);
    jpeg[sof + 7] = static_cast<char>(width >> 8), jpeg[sof + 8] = static_cast<char>(width);
    return jpeg;
}

}  // namespace vocix::test
