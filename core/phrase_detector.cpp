#include "core/phrase_detector.h"

#include <algorithm>
#include <cmath>

namespace vocix {
namespace {

constexpr double onset_margin_db = 7;             // a frame this far over the floor may start a phrase
constexpr double voice_margin_db = 4.5;           // ...and this far keeps it going
constexpr double quietest_voice_dbfs = -82;       // whatever the floor: a digitally silent input has none
constexpr std::size_t run_frames = 3;             // voice lasts 30 ms or more: shorter is a click or a knock
constexpr std::size_t onset_window_frames = 60;   // within 0.6 s...
constexpr std::size_t onset_voiced_frames = 12;   // ...120 ms of voice, gaps between syllables allowed,
constexpr std::size_t onset_settle_frames = 55;   // and time to show that it is not a steady new noise
constexpr std::size_t floor_window_frames = 200;  // the floor: the quietest moment of the last 2 s...
constexpr std::size_t steady_frames = 50;         // ...or of the last 0.5 s, when that is steady:
constexpr double steady_range_db = 8;             // speech swings more with every syllable
constexpr double voiced_periodicity = 0.5;        // a steady sound this periodic is a voice, not a new noise
constexpr double pitch_periodicity = 0.6;         // a frame this periodic has a pitch
constexpr std::size_t pitched_frames = 2;         // a run of voice has this many frames with a pitch
constexpr std::size_t background_frames = 200;    // the background before an onset: 2 s...
constexpr double background_margin_db = 6;
constexpr double young_background_db = 4;  // ...or more, when the background was heard for less than 1 s
constexpr double phrase_range_db = 45;     // a sound this far under the phrase's loudest is its echo or the room
constexpr std::size_t room_frames = 5;     // the room is heard for 50 ms before any voice
constexpr double decay_range_db = 38;      // the pause is timed from the last voice this near the loudest:
                                           // a word's decay under that is part of the pause

// Second-order Butterworth high-pass at 200 Hz: DC, mains hum and rumble carry
// no speech but much of the noise.
struct HighPass {
    double b0, b1, b2, a1, a2;
};

HighPass high_pass() {
    const double w0 = 2 * M_PI * 200.0 / PhraseDetector::sample_rate;
    const double alpha = std::sin(w0) / std::sqrt(2.0), c = std::cos(w0), a0 = 1 + alpha;
    return {(1 + c) / 2 / a0, -(1 + c) / a0, (1 + c) / 2 / a0, -2 * c / a0, (1 - alpha) / a0};
}

const HighPass filter = high_pass();

double to_dbfs(double mean_square) { return 10 * std::log10(mean_square / (32768.0 * 32768.0) + 1e-12); }

// How nearly the latest `length` values of `x` repeat the same length `shortest`
// to `longest` values earlier: the highest normalised correlation, 0 for
// silence. Products are summed in T (float is quick enough and close enough).
template <std::size_t length, std::size_t shortest, std::size_t longest, typename T>
double highest_correlation(const std::array<T, longest + length>& x) {
    std::array<double, longest + length + 1> squares{};  // running sums
    for (std::size_t i = 0; i < x.size(); ++i) squares[i + 1] = squares[i] + double(x[i]) * x[i];
    const double latest = squares[longest + length] - squares[longest];
    if (latest <= 0) return 0;
    double best = 0;
    for (std::size_t lag = shortest; lag <= longest; ++lag) {
        const std::size_t start = longest - lag;
        T cross = 0;
        for (std::size_t i = 0; i < length; ++i) cross += x[start + i] * x[longest + i];
        const double earlier = squares[start + length] - squares[start];
        if (earlier > 0) best = std::max(best, cross / std::sqrt(earlier * latest));
    }
    return best;
}

}  // namespace

bool PhraseDetector::feed(std::span<const std::int16_t> samples) {
    for (std::size_t at = 0; at < samples.size() && !complete();) {
        const std::size_t take = std::min(frame_samples - frame_.size(), samples.size() - at);
        frame_.insert(frame_.end(), samples.begin() + static_cast<long>(at),
                      samples.begin() + static_cast<long>(at + take));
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
    measure_frame();
    follow_floor();
    const std::size_t now = frames_seen_;
    floor_at_[now % history_frames] = static_cast<float>(floor_db_);
    pitched_[now % history_frames] =
        level_[now % history_frames] > std::max(quietest_voice_dbfs, floor_db_ + voice_margin_db) && frame_periodic();
    switch (state_) {
        case State::waiting: search_onset(); break;
        case State::speaking: search_end(); break;
        case State::complete: break;
    }
}

// The frame through the high-pass filter: its level, its level over three
// frames, and the filtered sound at 8 kHz for the pitch.
void PhraseDetector::measure_frame() {
    const std::size_t now = frames_seen_;
    if (!filter_primed_) {
        // As if the first value had always been there: a DC offset makes no jump.
        x1_ = x2_ = frame_.front();
        filter_primed_ = true;
    }
    double squares = 0, pair = 0;
    bool flat = true;
    for (std::size_t i = 0; i < frame_.size(); ++i) {
        const double x = frame_[i];
        const double y = filter.b0 * x + filter.b1 * x1_ + filter.b2 * x2_ - filter.a1 * y1_ - filter.a2 * y2_;
        x2_ = x1_;
        x1_ = x;
        y2_ = y1_;
        y1_ = y;
        squares += y * y;
        flat = flat && frame_[i] == frame_.front();
        pair += y;
        if (i % 2 == 1) {
            pitch_ring_[pitch_written_++ % pitch_samples] = static_cast<float>(pair);
            pair = 0;
        }
    }
    const double power = flat ? 0 : squares / frame_samples;  // digital silence: no noise either
    recent_power_ = {recent_power_[1], recent_power_[2], power};
    const std::size_t in_average = std::min<std::size_t>(now + 1, recent_power_.size());
    double average = 0;
    for (std::size_t i = recent_power_.size() - in_average; i < recent_power_.size(); ++i) average += recent_power_[i];
    level_[now % history_frames] = static_cast<float>(to_dbfs(power));
    smoothed_[now % history_frames] = static_cast<float>(to_dbfs(average / double(in_average)));
}

// Waiting: voice in runs of run_frames or more within the onset window,
// syllables with gaps between them adding up, over the floor as it is now and
// as it was then, and over what the background did before the window.
void PhraseDetector::search_onset() {
    const std::size_t now = frames_seen_;
    double threshold = std::max(quietest_voice_dbfs, floor_db_ + onset_margin_db);
    std::size_t first = 0;
    std::size_t count = onset_voice(threshold, first);
    const bool enough = count >= onset_voiced_frames;
    if (count > 0) {
        // Less than a second of background tells less of how loud it gets: more margin.
        const double heard = std::min(1.0, double(first) / 100);
        background_db_ = background_db(first) + (1 - heard) * young_background_db;
        threshold = std::max(threshold, background_db_ + background_margin_db);
        count = onset_voice(threshold, first);
    }
    // Voice in sight stands out of the background as a phrase's must.
    in_sight_ = count > 0 ? std::optional(first) : std::nullopt;
    if (enough && count >= onset_voiced_frames && now + 1 - first >= onset_settle_frames) {
        state_ = State::speaking;
        onset_frame_ = first;
        for (std::size_t f = first; f <= now; ++f)
            loudest_db_ = std::max(loudest_db_, double(smoothed_[f % history_frames]));
        voice_end_frame_ = now + 1;
    } else {
        keep_only_preroll();
    }
}

// The frames of voice in the onset window, and the first of them.
std::size_t PhraseDetector::onset_voice(double threshold_db, std::size_t& first) const {
    const std::size_t now = frames_seen_;
    std::size_t count = 0, run = 0, pitched = 0;
    first = now + 1;
    for (std::size_t f = now + 1 > onset_window_frames ? now + 1 - onset_window_frames : 0; f <= now + 1; ++f) {
        if (f <= now && f >= room_frames && voiced(f, threshold_db) &&
            voiced(f, floor_at_[f % history_frames] + onset_margin_db)) {
            ++run;
            pitched += pitched_[f % history_frames];
            continue;
        }
        if (run >= run_frames && pitched >= pitched_frames) {
            count += run;
            first = std::min(first, f - run);
        }
        run = pitched = 0;
    }
    return count;
}

// Speaking: the last voice, found again on every frame against the present
// floor: when the floor has just risen with a new noise, what seemed voice
// since the last word turns out to be that noise. Music or talk behind the
// speaker stays under the background's level found at the onset, and the
// room's echo of the voice far under the phrase's loudest moment.
void PhraseDetector::search_end() {
    const std::size_t now = frames_seen_;
    loudest_db_ = std::max(loudest_db_, double(smoothed_[now % history_frames]));
    const double threshold = std::max({quietest_voice_dbfs, floor_db_ + voice_margin_db,
                                       background_db_ + background_margin_db - onset_margin_db + voice_margin_db,
                                       loudest_db_ - phrase_range_db});
    const std::size_t searched = end_frames + steady_frames + run_frames;
    const std::size_t oldest = std::max(onset_frame_, now + 1 > searched ? now + 1 - searched : 0);
    voice_end_frame_ = oldest;
    std::size_t run = 0, pitched = 0;
    for (std::size_t f = now + 1; f-- > oldest;) {
        if (!voiced(f, threshold)) {
            run = pitched = 0;
            continue;
        }
        ++run;
        pitched += pitched_[f % history_frames];
        const bool run_over = f == oldest || !voiced(f - 1, threshold);
        if (run_over && run >= run_frames && pitched >= pitched_frames) {
            voice_end_frame_ = f + run;
            break;
        }
    }
    pause_from_frame_ = voice_end_frame_;
    while (pause_from_frame_ > oldest + 1 &&
           level_[(pause_from_frame_ - 1) % history_frames] < loudest_db_ - decay_range_db)
        --pause_from_frame_;
    const std::size_t first_kept =
        onset_frame_ * frame_samples > preroll_samples ? onset_frame_ - preroll_samples / frame_samples : 0;
    if ((now + 1 - first_kept) * frame_samples >= longest_phrase_samples) {
        voice_end_frame_ = now + 1;
        cut_ = true;
        state_ = State::complete;
    } else if (now + 1 - pause_from_frame_ >= end_frames) {
        state_ = State::complete;
    }
}

// The noise floor: the quietest (three-frame) level of the last two seconds, so
// that it follows the background during a phrase as well, between the words.
// A background that has been steady for half a second above that floor, and is
// not a voice, is a new noise (a fan switched on, noise slowly rising): the
// floor starts again from it at once.
void PhraseDetector::follow_floor() {
    const std::size_t now = frames_seen_;
    const float level = smoothed_[now % history_frames];
    if (now + 1 >= steady_frames) {
        float low = level, high = level;
        for (std::size_t k = 1; k < steady_frames; ++k) {
            low = std::min(low, smoothed_[(now - k) % history_frames]);
            high = std::max(high, smoothed_[(now - k) % history_frames]);
        }
        if (high - low < steady_range_db && low > floor_db_ + 1 && !periodic()) floor_from_ = now + 1 - steady_frames;
    }
    // The quietest frame since floor_from_ and within the window: a queue of
    // frames, each quieter than those after it, whose front is the answer.
    while (quiet_end_ > quiet_begin_ &&
           smoothed_[quietest_[(quiet_end_ - 1) % history_frames] % history_frames] >= level)
        --quiet_end_;
    quietest_[quiet_end_++ % history_frames] = now;
    const std::size_t window_start =
        std::max(floor_from_, now + 1 > floor_window_frames ? now + 1 - floor_window_frames : 0);
    while (quietest_[quiet_begin_ % history_frames] < window_start) ++quiet_begin_;
    floor_db_ = smoothed_[quietest_[quiet_begin_ % history_frames] % history_frames];
}

// Whether the last 15 ms repeat what came one pitch period (50 to 400 Hz)
// before, as a voice does and a fan or rushing air does not: the highest
// normalised correlation of the sound's slope, at 8 kHz. Asked at most every
// 100 ms, and only of a steady sound louder than the floor.
bool PhraseDetector::periodic() {
    if (periodic_asked_ && frames_seen_ < periodic_frame_ + 10) return periodic_;
    periodic_asked_ = true;
    periodic_frame_ = frames_seen_;
    constexpr std::size_t length = 120, shortest = 20, longest = 160;  // at 8 kHz
    std::array<double, longest + length> slope{};
    if (kept_.size() < 2 * slope.size() + 2) return periodic_ = false;
    const std::size_t from = kept_.size() - 2 * slope.size() - 2;
    for (std::size_t i = 0; i < slope.size(); ++i) {
        slope[i] =
            double(kept_[from + 2 * i + 2]) + kept_[from + 2 * i + 3] - kept_[from + 2 * i] - kept_[from + 2 * i + 1];
    }
    return periodic_ = highest_correlation<length, shortest, longest>(slope) >= voiced_periodicity;
}

// Whether the latest 15 ms of the high-passed sound repeat what came one pitch
// period (70 to 400 Hz) before: the highest normalised correlation, at 8 kHz.
bool PhraseDetector::frame_periodic() const {
    constexpr std::size_t length = 120, shortest = 20, longest = 114;
    if (pitch_written_ < length + longest) return false;
    std::array<float, length + longest> sound{};
    const std::size_t from = pitch_written_ - sound.size();
    for (std::size_t i = 0; i < sound.size(); ++i) sound[i] = pitch_ring_[(from + i) % pitch_samples];
    return highest_correlation<length, shortest, longest>(sound) >= pitch_periodicity;
}

// What the background reached before `before`: the 90th percentile of the
// frame levels of the 2 s before it, none when there was not 30 ms of it.
double PhraseDetector::background_db(std::size_t before) const {
    const std::size_t from = before > background_frames ? before - background_frames : 0;
    if (before < from + room_frames) return -200;
    std::array<float, background_frames> levels{};
    for (std::size_t f = from; f < before; ++f) levels[f - from] = smoothed_[f % history_frames];
    const std::size_t n = before - from, at = n * 9 / 10;
    std::nth_element(levels.begin(), levels.begin() + static_cast<long>(at), levels.begin() + static_cast<long>(n));
    return levels[at];
}

bool PhraseDetector::voiced(std::size_t frame, double threshold_db) const {
    return level_[frame % history_frames] > threshold_db;
}

void PhraseDetector::keep_only_preroll() {
    // Enough for an onset found up to onset_window_frames back, with its
    // pre-roll; trimmed in batches, so that waiting costs one copy per that much.
    const std::size_t keep = preroll_samples + onset_window_frames * frame_samples;
    if (kept_.size() < 2 * keep) return;
    const std::size_t drop = kept_.size() - keep;
    kept_.erase(kept_.begin(), kept_.begin() + static_cast<long>(drop));
    kept_start_ += drop;
}

std::optional<std::size_t> PhraseDetector::start_sample() const {
    const auto with_preroll = [](std::size_t frame) {
        return frame * frame_samples > preroll_samples ? frame * frame_samples - preroll_samples : 0;
    };
    if (state_ != State::waiting) return with_preroll(onset_frame_);
    if (in_sight_) return with_preroll(*in_sight_);
    return std::nullopt;
}

std::size_t PhraseDetector::sure_sample() const {
    const std::size_t fed = kept_start_ + kept_.size();
    if (complete()) return std::min(fed, end_sample() + tail_samples);
    const std::size_t pause = end_frames * frame_samples - tail_samples;
    return fed > pause ? fed - pause : 0;
}

std::span<const std::int16_t> PhraseDetector::samples(std::size_t from, std::size_t to) const {
    from = std::clamp(from, kept_start_, kept_start_ + kept_.size());
    to = std::clamp(to, from, kept_start_ + kept_.size());
    return std::span(kept_).subspan(from - kept_start_, to - from);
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
