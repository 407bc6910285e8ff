// WAV, the audio format that every OpenAI-compatible transcription server reads.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace vocix {

// A RIFF WAVE file of 16-bit PCM mono samples at `sample_rate`, little-endian.
std::string wav_bytes(std::span<const std::int16_t> samples, unsigned sample_rate);

}  // namespace vocix
