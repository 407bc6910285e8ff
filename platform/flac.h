// FLAC encoding in memory, the audio format the recognition service takes.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace vocix {

// A complete FLAC stream of 16-bit mono samples at `sample_rate`. Throws
// std::runtime_error with libFLAC's reason when encoding fails.
std::string encode_flac(std::span<const std::int16_t> samples, unsigned sample_rate);

// A FLAC stream of 16-bit mono samples made as they come, for a body sent
// while it is being made: its header declares no length (and no checksum),
// and frames of 1152 samples (72 ms at 16 kHz) leave as soon as they are full.
// Throws std::runtime_error with libFLAC's reason when encoding fails.
class FlacStream {
public:
    explicit FlacStream(unsigned sample_rate);
    ~FlacStream();
    FlacStream(const FlacStream&) = delete;
    FlacStream& operator=(const FlacStream&) = delete;

    // Encodes more samples; returns the bytes made since the last call (the
    // header first), which may be none while a frame fills.
    std::string add(std::span<const std::int16_t> samples);
    // The last frame and whatever else ends the stream.
    std::string finish();

private:
    struct Encoder;
    std::unique_ptr<Encoder> encoder_;
};

}  // namespace vocix
