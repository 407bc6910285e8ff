// Decodes an MP3 held in memory with libmpg123, to check what a synthesizer
// made: how long it lasts and how much of it is speech.
#pragma once

#include <string>
#include <vector>

namespace vocix::test {

struct DecodedMp3 {
    long rate_hz = 0;
    int channels = 0;
    std::vector<short> samples;  // interleaved

    double seconds() const { return rate_hz ? double(samples.size()) / channels / rate_hz : 0; }
};

// The whole of `mp3` decoded to 16-bit samples; throws std::runtime_error on a refusal.
DecodedMp3 decode_mp3(const std::string& mp3);

// Share of 20 ms windows whose level is that of speech rather than a pause.
double voiced_share(const DecodedMp3& decoded);

}  // namespace vocix::test
