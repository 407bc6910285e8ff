// Any stream of microphone samples, fed in pieces of any size: the detector
// reads only what it is given (ASan), ends at most one phrase, ignores what is
// fed after it, and hands back no more than the phrase with its pre-roll and
// tail, found inside what was fed.
//
// The input describes the stream, so that a few bytes make seconds of sound:
// each 3 bytes are a stretch of it, its kind (silence, tone, noise, clicks) and
// the size of the pieces it is fed in, its loudness, and its length in 10 ms frames.
#include "core/phrase_detector.h"
#include "fuzz_check.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace {

using vocix::PhraseDetector;
using vocix::fuzz::require;

// At most 20 s of sound per input, to keep the runs fast.
constexpr std::size_t max_samples = 20 * PhraseDetector::sample_rate;

void add_stretch(std::vector<std::int16_t>& samples, std::uint8_t kind, std::uint8_t level, std::uint8_t frames) {
    const std::size_t count = (std::size_t{frames} + 1) * PhraseDetector::frame_samples;
    const double amplitude = level * 128.0;
    std::uint32_t noise = 0x9E3779B9U ^ (std::uint32_t{kind} << 8 | level);
    for (std::size_t i = 0; i < count && samples.size() < max_samples; ++i) {
        double value = 0;
        switch (kind % 4) {
            case 0: value = level == 0 ? 0 : amplitude / 64; break;
            case 1:
                value =
                    amplitude * std::sin(2 * M_PI * (80.0 + 8 * (kind >> 2)) * double(i) / PhraseDetector::sample_rate);
                break;
            case 2:
                noise = noise * 1664525U + 1013904223U;
                value = amplitude * (double(noise >> 16) / 32768.0 - 1);
                break;
            default: value = i % (64 + (kind >> 2)) == 0 ? amplitude : -amplitude / 8; break;
        }
        samples.push_back(static_cast<std::int16_t>(std::clamp(value, -32768.0, 32767.0)));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::int16_t> samples;
    std::vector<std::size_t> pieces;  // where each feed ends
    for (std::size_t at = 0; at + 3 <= size && samples.size() < max_samples; at += 3) {
        add_stretch(samples, data[at], data[at + 1], data[at + 2]);
        const std::size_t piece = std::size_t{1} << (data[at] % 13);  // 1 to 4096 samples
        for (std::size_t end = pieces.empty() ? 0 : pieces.back(); end < samples.size();)
            pieces.push_back(end = std::min(end + piece, samples.size()));
    }

    PhraseDetector detector;
    std::size_t fed = 0;
    std::size_t fed_when_complete = 0;
    for (const std::size_t end : pieces) {
        // Each piece its own exact-size copy, so that reading past it is caught.
        const std::vector<std::int16_t> piece(samples.begin() + static_cast<long>(fed),
                                              samples.begin() + static_cast<long>(end));
        const bool was_complete = detector.complete();
        const bool complete = detector.feed(std::span<const std::int16_t>(piece));
        require(complete == detector.complete(), "feed says what complete() says");
        require(!was_complete || complete, "a complete phrase stays complete");
        if (!was_complete) fed_when_complete = end;
        fed = end;
        if (!complete) require(detector.phrase().empty(), "no phrase before it is complete");
    }
    if (!detector.complete()) return 0;

    const std::vector<std::int16_t> phrase = detector.phrase();
    require(detector.onset_sample() <= detector.end_sample(), "the voice starts before it ends");
    require(detector.end_sample() <= fed_when_complete, "the voice ends inside what was fed");
    require(!phrase.empty(), "a complete phrase has samples");
    const std::size_t longest = detector.end_sample() - detector.onset_sample() + PhraseDetector::preroll_samples +
                                PhraseDetector::tail_samples + PhraseDetector::frame_samples;
    require(phrase.size() <= longest, "the phrase is its voice with the pre-roll and tail, no more");
    require(phrase.size() <= fed_when_complete, "the phrase comes from what was fed");
    return 0;
}
