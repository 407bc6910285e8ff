// What a JPEG file says about itself, read from its markers without decoding a
// pixel: the size its frame header declares, and whether it reaches its end.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vocix {

// Larger on either side is refused before decoding. 8192 x 8192 already takes
// the decoder seconds and hundreds of megabytes; the window shows 600 x 400.
inline constexpr int max_picture_side = 8192;

// Why the JPEG picture in `bytes` must not be decoded, or nothing when it may
// be: not a JPEG, a broken marker structure, a frame header declaring an empty
// size or one over max_picture_side, or cut short before the end-of-image
// marker that follows the last scan (the decoder would show the missing part
// grey without a word).
std::optional<std::string> jpeg_problem(std::string_view bytes);

}  // namespace vocix
