#include "core/phrase_detector.h"

#include <algorithm>
#include <cmath>

namespace vocix {
namespace {

// Root mean square of the samples after their mean is taken away.
double frame_energy(std::span<const std::int16_t> samples) {
    if (samples.empty()) return 0;
    double sum = 0, squares = 0;
    for (const std::int16_t s : samples) {
        sum += s;
        squares += static_cast<double>(s) * s;
    }
    const double n = static_cast<double>(samples.size());
    const double mean = sum / n;
    return std::sqrt(std::max(0.0, squares / n - mean * mean));
}

}  // namespace

bool PhraseDetector::feed(std::span<const std::int16_t> samples) {
    for (std::size_t at = 0; at < samples.size() && !complete();) {
        const std::size_t take = std::min(frame_samples - frame_.size(), samples.size() - at);
        frame_.insert(frame_.end(), samples.begin() + static_cast<long>(at), samples.begin() + static_cast<long>(at + take));
        at += take;
        if (frame_.size() == frame_samples) {
            kept_.insert(kept_.end(), frame_.begin(), frame_.end());
            analyse_frame();
            frame_.clear();
            ++frames_seen_;
        }
    }
    return complete();
}

void PhraseDetector::analyse_frame() {
    const double energy = frame_energy(frame_);
    const bool voiced = energy > threshold_;
    switch (state_) {
    case State::calibrating:
        calibration_.push_back(energy);
        if (calibration_.size() == calibration_frames) {
            // The median: a word spoken into the first instant does not set the level.
            std::nth_element(calibration_.begin(), calibration_.begin() + calibration_frames / 2, calibration_.end());
            noise_ = calibration_[calibration_frames / 2];
            threshold_ = std::max(min_threshold, noise_ * threshold_ratio);
            state_ = State::waiting;
        }
        keep_only_preroll();
        break;
    case State::waiting:
        if (voiced) {
            state_ = State::candidate;
            onset_frame_ = frames_seen_;
            last_voice_frame_end_ = frames_seen_ + 1;
            voiced_ = 1;
            quiet_ = 0;
        } else {
            noise_ += (energy - noise_) * noise_follow;
            threshold_ = std::max(min_threshold, noise_ * threshold_ratio);
            keep_only_preroll();
        }
        break;
    case State::candidate:
        if (voiced) {
            ++voiced_;
            quiet_ = 0;
            last_voice_frame_end_ = frames_seen_ + 1;
            if (voiced_ >= onset_frames) state_ = State::speaking;
        } else if (++quiet_ >= onset_gap_frames) {
            // Too short for speech: a click, a knock. Back to listening.
            state_ = State::waiting;
            keep_only_preroll();
        }
        break;
    case State::speaking:
        if (voiced) {
            quiet_ = 0;
            last_voice_frame_end_ = frames_seen_ + 1;
        } else if (++quiet_ >= end_frames) {
            state_ = State::complete;
        }
        break;
    case State::complete:
        break;
    }
}

void PhraseDetector::keep_only_preroll() {
    // Trim in batches, so that waiting costs no more than a copy per pre-roll.
    if (kept_.size() < 2 * preroll_samples) return;
    const std::size_t drop = kept_.size() - preroll_samples;
    kept_.erase(kept_.begin(), kept_.begin() + static_cast<long>(drop));
    kept_start_ += drop;
}

std::vector<std::int16_t> PhraseDetector::phrase() const {
    if (!complete()) return {};
    const std::size_t first = onset_sample() > preroll_samples ? onset_sample() - preroll_samples : 0;
    const std::size_t last = end_sample() + tail_samples;
    const std::size_t from = std::max(first, kept_start_) - kept_start_;
    const std::size_t to = std::min(last - kept_start_, kept_.size());
    return {kept_.begin() + static_cast<long>(from), kept_.begin() + static_cast<long>(to)};
}

}  // namespace vocix
