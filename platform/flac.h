// FLAC encoding in memory, the audio format the recognition service takes.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace vocix {

// A complete FLAC stream of 16-bit mono samples at `sample_rate`. Throws
// std::runtime_error with libFLAC's reason when encoding fails.
std::string encode_flac(std::span<const std::int16_t> samples, unsigned sample_rate);

}  // namespace vocix
