// Finds one spoken phrase in a stream of 16 kHz mono samples. Each 10 ms frame
// is high-passed (no DC, hum or rumble) and its level compared with a noise
// floor that keeps following the background, during the phrase too: the
// quietest moment of the last 2 s, or of the last 0.5 s once that has been a
// steady noise (a fan switched on, a slowly rising background). Voice is a run
// of 30 ms or more over the floor in which the sound repeats itself at a pitch
// (70 to 400 Hz), so clicks, knocks and typing never count; 120 ms of it
// within 0.6 s starts a phrase, syllable gaps allowed, when it also stands out
// of the background before it (music or talk behind the speaker) and was over
// the floor as it was then (the tail of a noise that stops is not); 0.8 s
// without it ends the phrase, the last voice being found again against the
// floor as it is by then and the pause timed from where that voice was last
// within 38 dB of the phrase's loudest (its decay is the pause already); 30 s
// of audio end it in any case. No minimum level
// but a tiny one: a quiet microphone works as well.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vocix {

class PhraseDetector {
public:
    static constexpr int sample_rate = 16'000;
    static constexpr std::size_t frame_samples = sample_rate / 100;       // 10 ms
    static constexpr std::size_t preroll_samples = sample_rate * 3 / 10;  // kept before the onset
    // Kept after the last voice: the weak end of a last word under noise. As
    // long as the pause that ends a phrase, so that it never delays the decision.
    static constexpr std::size_t tail_samples = sample_rate * 8 / 10;
    static constexpr std::size_t end_frames = 80;  // 0.8 s without voice ends a phrase
    static constexpr std::size_t longest_phrase_samples = std::size_t{sample_rate} * 30;  // pre-roll included
    static_assert(tail_samples <= end_frames * frame_samples, "the tail is heard before the pause ends the phrase");

    // Feeds captured samples; true once a whole phrase has been heard. Samples
    // fed after that are ignored.
    bool feed(std::span<const std::int16_t> samples);
    bool complete() const { return state_ == State::complete; }
    // A phrase has begun and is not complete yet.
    bool in_phrase() const { return state_ == State::speaking; }
    // The phrase was ended by its length, not by a pause.
    bool cut() const { return cut_; }

    // The phrase with its pre-roll and tail; empty before complete().
    std::vector<std::int16_t> phrase() const;

    // Where the voice was found, in samples from the first one fed.
    std::size_t onset_sample() const { return onset_frame_ * frame_samples; }
    std::size_t end_sample() const { return voice_end_frame_ * frame_samples; }

    // For a phrase sent while it is heard. Where it starts, pre-roll included:
    // once it has begun, the phrase's start; while waiting, that of the voice
    // in sight, which may grow into a phrase or not (a cough, a short sound);
    // nothing while no voice is in sight.
    std::optional<std::size_t> start_sample() const;
    // Where the phrase ends once complete; before that, a point it cannot end
    // before as long as its last voice is not found again earlier (the floor
    // rising at once after the last word).
    std::size_t sure_sample() const;
    // The samples fed from `from` up to `to`, as far as they are still kept.
    std::span<const std::int16_t> samples(std::size_t from, std::size_t to) const;

private:
    enum class State { waiting, speaking, complete };
    // Frames remembered: the floor's window, the background before an onset,
    // and the search for the last voice.
    static constexpr std::size_t history_frames = 512;
    // The high-passed sound at 8 kHz, for the pitch of the latest frames.
    static constexpr std::size_t pitch_samples = 256;

    void analyse_frame();
    void measure_frame();
    void search_onset();
    void search_end();
    void follow_floor();
    bool periodic();
    bool frame_periodic() const;
    bool voiced(std::size_t frame, double threshold_db) const;
    std::size_t onset_voice(double threshold_db, std::size_t& first) const;
    double background_db(std::size_t before) const;
    void keep_only_preroll();

    State state_ = State::waiting;
    bool cut_ = false;
    std::vector<std::int16_t> frame_;
    std::vector<std::int16_t> kept_;  // samples from kept_start_ on
    std::size_t kept_start_ = 0;
    std::size_t frames_seen_ = 0;

    // High-pass filter state (DC, hum and rumble out) and frame levels in dBFS.
    double x1_ = 0, x2_ = 0, y1_ = 0, y2_ = 0;
    bool filter_primed_ = false;
    std::array<float, pitch_samples> pitch_ring_{};  // high-passed, 8 kHz
    std::size_t pitch_written_ = 0;
    std::array<float, history_frames> level_{};     // each frame
    std::array<float, history_frames> smoothed_{};  // over three frames
    std::array<float, history_frames> floor_at_{};  // the floor as it was at each frame
    std::array<bool, history_frames> pitched_{};    // each frame repeats at a pitch
    std::array<double, 3> recent_power_{};
    std::size_t floor_from_ = 0;                          // first frame of the floor's window
    std::array<std::size_t, history_frames> quietest_{};  // frames, each quieter than the ones after it
    std::size_t quiet_begin_ = 0, quiet_end_ = 0;
    double floor_db_ = 0;
    double background_db_ = -200;  // what stood out of the floor before the onset
    double loudest_db_ = -200;     // of the phrase so far
    bool periodic_ = false, periodic_asked_ = false;
    std::size_t periodic_frame_ = 0;

    std::optional<std::size_t> in_sight_;  // while waiting: the first frame of voice in the onset window
    std::size_t onset_frame_ = 0, voice_end_frame_ = 0;
    std::size_t pause_from_frame_ = 0;  // where the pause that ends the phrase is timed from
};

}  // namespace vocix
