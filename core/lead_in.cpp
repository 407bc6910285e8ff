/*
 * Counts the leading frames to skip in two passes over the samples: the first passes digital
 * silence, the second a short stretch of quiet after it.
 */
#include "core/lead_in.h"

#include <algorithm>
#include <cstdlib>

namespace vocix {

std::size_t lead_in_frames(std::span<const std::int16_t> samples, int channels, int rate) {
    if (channels <= 0 || rate <= 0) return 0;
    const auto width = static_cast<std::size_t>(channels);
    const std::size_t frames = samples.size() / width;
    // The first frame with a sample above `level`, from frame `from` on, before `to`.
    const auto first_above = [&](int level, std::size_t from, std::size_t to) {
        for (std::size_t frame = from; frame < to; ++frame)
            for (std::size_t c = 0; c < width; ++c)
                if (std::abs(samples[frame * width + c]) > level) return frame;
        return to;
    };
    const std::size_t sound = first_above(silent_level, 0, frames);
    // Without this, silence alone would be skipped whole.
    if (sound == frames) return 0;
    const auto longest_quiet = static_cast<std::size_t>(longest_quiet_seconds * rate);
    // The extra 1 lets the frame exactly at the limit count: at 24000 frames a second the search
    // covers sound to sound + 3600.
    const std::size_t end = std::min(frames, sound + longest_quiet + 1);
    const std::size_t loud = first_above(quiet_level, sound, end);
    return loud == end ? sound : loud;
}

}  // namespace vocix
