// Where a sound really starts: the quiet an encoder or a service puts before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vocix {

// Up to this a sample is digital silence (-66 dBFS): an encoder's padding.
inline constexpr int silent_level = 16;
// Up to this it is quiet (-40 dBFS): a service's lead-in, not yet the speech.
inline constexpr int quiet_level = 327;
// The longest quiet lead-in that is skipped; quiet that lasts longer is the soft
// start of the first syllable, and is kept.
inline constexpr double longest_quiet_seconds = 0.150;

// Frames (the samples of every channel at one instant) at the start of the
// interleaved `samples`, at `rate` frames a second, to skip before the sound:
// digital silence however long, then quiet when something louder follows it
// within longest_quiet_seconds. 0 when nothing in `samples` is more than
// digital silence (too little was decoded to tell).
std::size_t lead_in_frames(std::span<const std::int16_t> samples, int channels, int rate);

}  // namespace vocix
