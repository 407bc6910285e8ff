#include "core/wav.h"

namespace vocix {
namespace {

void put_le(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i) & 0xFF);
}

}  // namespace

std::string wav_bytes(std::span<const std::int16_t> samples, unsigned sample_rate) {
    const auto data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
    std::string wav;
    wav.reserve(44 + data_bytes);
    wav += "RIFF";
    put_le(wav, 36 + data_bytes, 4);
    wav += "WAVEfmt ";
    put_le(wav, 16, 4);               // size of the format chunk
    put_le(wav, 1, 2);                // PCM
    put_le(wav, 1, 2);                // mono
    put_le(wav, sample_rate, 4);      // frames a second
    put_le(wav, sample_rate * 2, 4);  // bytes a second
    put_le(wav, 2, 2);                // bytes a frame
    put_le(wav, 16, 2);               // bits a sample
    wav += "data";
    put_le(wav, data_bytes, 4);
    for (const std::int16_t sample : samples) put_le(wav, static_cast<std::uint16_t>(sample), 2);
    return wav;
}

}  // namespace vocix
