// Finds one spoken phrase in a stream of 16 kHz mono samples, by energy against
// a threshold that follows the background noise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vocix {

class PhraseDetector {
public:
    static constexpr int sample_rate = 16'000;
    static constexpr std::size_t frame_samples = sample_rate / 100;      // 10 ms
    static constexpr std::size_t calibration_frames = 25;                // ambient level from the first 0.25 s
    static constexpr std::size_t onset_frames = 12;                      // 120 ms of voice starts a phrase
    static constexpr std::size_t onset_gap_frames = 8;                   // a quiet 80 ms drops a candidate
    static constexpr std::size_t end_frames = 80;                        // 0.8 s of non-speech ends it
    static constexpr std::size_t preroll_samples = sample_rate * 3 / 10; // kept before the onset
    static constexpr std::size_t tail_samples = sample_rate / 5;         // kept after the last voice
    static constexpr double threshold_ratio = 3.0;                       // about 10 dB over the noise
    static constexpr double min_threshold = 100.0;                       // RMS; digital silence has none
    static constexpr double noise_follow = 0.02;                         // per frame: about half a second

    // Feeds captured samples; true once a whole phrase has been heard. Samples
    // fed after that are ignored.
    bool feed(std::span<const std::int16_t> samples);
    bool complete() const { return state_ == State::complete; }

    // The phrase with its pre-roll and tail; empty before complete().
    std::vector<std::int16_t> phrase() const;

    // Where the voice was found, in samples from the first one fed.
    std::size_t onset_sample() const { return onset_frame_ * frame_samples; }
    std::size_t end_sample() const { return last_voice_frame_end_ * frame_samples; }

private:
    enum class State { calibrating, waiting, candidate, speaking, complete };

    void analyse_frame();
    void keep_only_preroll();

    State state_ = State::calibrating;
    std::vector<std::int16_t> frame_;
    std::vector<std::int16_t> kept_;     // samples from kept_start_ on
    std::size_t kept_start_ = 0;
    std::size_t frames_seen_ = 0;
    std::vector<double> calibration_;
    double noise_ = 0;
    double threshold_ = min_threshold;
    std::size_t voiced_ = 0, quiet_ = 0;
    std::size_t onset_frame_ = 0, last_voice_frame_end_ = 0;
};

}  // namespace vocix
