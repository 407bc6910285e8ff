// Decodes a FLAC stream held in memory, to check what the program encoded.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace vocix::test {

struct DecodedFlac {
    bool ok = false;
    unsigned sample_rate = 0, channels = 0, bits_per_sample = 0;
    std::vector<std::int16_t> samples;  // first channel
};

DecodedFlac decode_flac(std::string_view stream);

}  // namespace vocix::test
