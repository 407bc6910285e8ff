// The condition table (tests/support/conditions.h) through three listeners:
// Vocix's phrase detector; the energy-threshold listener of the most used Python
// speech recognition library, built here from its documented behaviour; and
// WebRTC's voice activity detector (Debian's libwebrtc-audio-processing) with
// the same 0.8 s hangover. Prints the three-way table and a summary row.
#include "bench_report.h"
#include "conditions.h"
#include "core/phrase_detector.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

using namespace vocix;
using test::Condition;
using test::Detection;

namespace {

constexpr int rate = 16'000;

// The Python library's listener as its documentation describes it: 1024-sample
// buffers; energy is the buffer's RMS; 1 s of ambient calibration first, then a
// threshold that follows the ambient energy while waiting (damping 0.15 per
// second towards 1.5 times the energy, from 300); a buffer over the threshold
// starts a phrase; 0.8 s of buffers under it ends the phrase; a phrase with less
// than 0.3 s of speaking audio is dropped and waiting goes on; 0.5 s of
// non-speaking audio is kept on both sides.
Detection python_listener(const Condition& row) {
    constexpr std::size_t buffer = 1024;
    constexpr double buffer_seconds = double(buffer) / rate;
    const auto buffers_for = [](double seconds) {
        return static_cast<std::size_t>(std::ceil(seconds / buffer_seconds));
    };
    const std::size_t pause_buffers = buffers_for(0.8), phrase_buffers = buffers_for(0.3),
                      kept_buffers = buffers_for(0.5);
    const double damping = std::pow(0.15, buffer_seconds);
    double threshold = 300;
    const auto energy_of = [&](std::size_t index) {
        double squares = 0;
        for (std::size_t i = index * buffer; i < (index + 1) * buffer; ++i)
            squares += double(row.samples[i]) * row.samples[i];
        return std::sqrt(squares / buffer);
    };
    const std::size_t count = row.samples.size() / buffer;
    std::size_t index = 0;
    for (; index < count && index < buffers_for(1.0); ++index)
        threshold = threshold * damping + energy_of(index) * 1.5 * (1 - damping);

    Detection found;
    while (index < count) {
        const double energy = energy_of(index);
        if (energy <= threshold) {
            threshold = threshold * damping + energy * 1.5 * (1 - damping);
            ++index;
            continue;
        }
        const std::size_t first = index;
        std::size_t last_loud = index, pause = 0;
        for (++index; index < count && pause <= pause_buffers; ++index) {
            if (energy_of(index) > threshold) {
                pause = 0;
                last_loud = index;
            } else {
                ++pause;
            }
        }
        if (pause <= pause_buffers) break;  // the input ended first
        if (last_loud + 1 - first >= phrase_buffers) {
            found.complete = true;
            found.onset = double(first * buffer) / rate;
            found.end = double((last_loud + 1) * buffer) / rate;
            found.phrase_start = std::max(0.0, found.onset - double(kept_buffers) * buffer_seconds);
            found.phrase_end = found.end + double(kept_buffers) * buffer_seconds;
            found.completed_at = double(index * buffer) / rate;
            return found;
        }
    }
    return found;
}

// WebRTC's voice activity detector through the audio processing module's
// public interface (voice_detection(), 10 ms frames): the
// phrase starts at the first frame with voice and ends after 0.8 s without;
// pre-roll and tail as Vocix keeps them.
Detection webrtc_vad(const Condition& row) {
    std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create());
    apm->voice_detection()->Enable(true);
    // Its most aggressive setting, the best of the four here (the default,
    // kLowLikelihood, takes more noise for voice).
    apm->voice_detection()->set_likelihood(webrtc::VoiceDetection::kVeryLowLikelihood);
    webrtc::AudioFrame frame;
    frame.sample_rate_hz_ = rate;
    frame.num_channels_ = 1;
    frame.samples_per_channel_ = PhraseDetector::frame_samples;
    const std::size_t frames = row.samples.size() / PhraseDetector::frame_samples;
    Detection found;
    bool started = false;
    std::size_t last_voice = 0;
    for (std::size_t f = 0; f < frames; ++f) {
        std::memcpy(frame.data_, row.samples.data() + f * PhraseDetector::frame_samples,
                    PhraseDetector::frame_samples * sizeof(std::int16_t));
        if (apm->ProcessStream(&frame) != webrtc::AudioProcessing::kNoError) return found;
        const bool voice = apm->voice_detection()->stream_has_voice();
        if (voice) {
            if (!started) found.onset = double(f) / 100;
            started = true;
            last_voice = f;
        } else if (started && f - last_voice >= 80) {
            found.complete = true;
            found.end = double(last_voice + 1) / 100;
            found.phrase_start = std::max(0.0, found.onset - 0.3);
            found.phrase_end = found.end + 0.2;
            found.completed_at = double(f + 1) / 100;
            return found;
        }
    }
    return found;
}

// "ok -0.02/+0.05" (onset and end error, seconds) or the reason it failed.
std::string cell(const Condition& row, const Detection& found) {
    const test::Verdict verdict = test::judge(row, found);
    char text[96];
    if (!row.has_speech) return verdict.pass ? "ok" : "FAIL: " + verdict.why;
    if (!found.complete) return "FAIL: " + verdict.why;
    std::snprintf(text, sizeof text, "%s %+.2f / %+.2f", verdict.pass ? "ok" : ("FAIL: " + verdict.why + ",").c_str(),
                  found.onset - row.speech_start, found.end - row.speech_end);
    return text;
}

// Every row of one part of the table (tuning rows, or those held out of the
// tuning) through the three listeners; how many each got right.
std::array<int, 3> print_table(bool held_out, double& fed_seconds, double& spent_seconds,
                               std::vector<double>& clean_decisions, std::vector<double>& decisions) {
    std::array<int, 3> passed{};
    std::printf("| %s | Vocix | SR listener | WebRTC VAD |\n|---|---|---|---|\n",
                held_out ? "held-out condition" : "condition");
    for (const Condition& row : test::conditions()) {
        if (row.held_out != held_out) continue;
        const double start = bench::cpu_seconds();
        const Detection ours = test::detect_phrase(row);
        spent_seconds += bench::cpu_seconds() - start;
        fed_seconds += ours.complete ? ours.completed_at : double(row.samples.size()) / rate;
        if (row.exact_end && ours.complete) clean_decisions.push_back(ours.completed_at - row.speech_end);
        if (row.has_speech && !row.endless && ours.complete) decisions.push_back(ours.completed_at - row.speech_end);
        const Detection found[3] = {ours, python_listener(row), webrtc_vad(row)};
        for (std::size_t i = 0; i < 3; ++i) passed[i] += test::judge(row, found[i]).pass;
        std::printf("| %s | %s | %s | %s |\n", row.name.c_str(), cell(row, found[0]).c_str(),
                    cell(row, found[1]).c_str(), cell(row, found[2]).c_str());
    }
    return passed;
}

// The cost of one 10 ms frame, by CPU time, over a row fed one frame at a time:
// mean and worst of `repeats` passes (the worst frame of each pass, then the
// median of those, so that one preemption does not count).
std::pair<double, double> frame_cost(const Condition& row, int repeats) {
    std::vector<double> worst, mean;
    const std::span<const std::int16_t> all(row.samples);
    for (int r = 0; r < repeats; ++r) {
        PhraseDetector detector;
        double most = 0, total = 0;
        std::size_t frames = 0;
        for (std::size_t at = 0; at + PhraseDetector::frame_samples <= all.size();
             at += PhraseDetector::frame_samples) {
            const double start = bench::cpu_seconds();
            const bool done = detector.feed(all.subspan(at, PhraseDetector::frame_samples));
            const double spent = bench::cpu_seconds() - start;
            most = std::max(most, spent);
            total += spent;
            ++frames;
            if (done) break;
        }
        worst.push_back(most);
        mean.push_back(total / double(frames));
    }
    return {bench::median(mean), bench::median(worst)};
}

}  // namespace

int main() {
    const auto& rows = test::conditions();
    double fed_seconds = 0, spent_seconds = 0;
    std::vector<double> clean_decisions, decisions;
    const std::array<int, 3> tuned = print_table(false, fed_seconds, spent_seconds, clean_decisions, decisions);
    const auto tuned_rows = static_cast<std::size_t>(
        std::count_if(rows.begin(), rows.end(), [](const Condition& row) { return !row.held_out; }));
    std::printf("| **rows right** | **%d of %zu** | **%d of %zu** | **%d of %zu** |\n\n", tuned[0], tuned_rows,
                tuned[1], tuned_rows, tuned[2], tuned_rows);
    const std::array<int, 3> held = print_table(true, fed_seconds, spent_seconds, clean_decisions, decisions);
    const std::size_t held_rows = rows.size() - tuned_rows;
    std::printf("| **held-out rows right** | **%d of %zu** | **%d of %zu** | **%d of %zu** |\n", held[0], held_rows,
                held[1], held_rows, held[2], held_rows);
    std::fflush(stdout);
    bench::report("condition table rows right (Vocix)", tuned[0], "rows", std::to_string(tuned_rows),
                  "the rows the detector was tuned on; see the three-way table");
    bench::report("held-out condition rows right (Vocix)", held[0], "rows", std::to_string(held_rows),
                  "rows not looked at while tuning");
    bench::report("phrase detection on the condition table", fed_seconds / spent_seconds, "x real", ">= 1000x",
                  "by CPU time: every row once, fed in 37-sample pieces");
    bench::report(
        "phrase decision after the last sound, clean rows", bench::median(clean_decisions) * 1000, "ms", "800 +- 20",
        "median over the rows of clean speech: 0.8 s of pause after the last voice within 38 dB of the loudest");
    bench::report("end-of-speech decision after the last sound, median", bench::median(decisions) * 1000, "ms",
                  "<= 820", "every row with speech, held-out rows too: from the speech's true end to the decision");
    bench::report("end-of-speech decision after the last sound, worst",
                  *std::max_element(decisions.begin(), decisions.end()) * 1000, "ms", "<= 820",
                  "the same rows: the latest decision");
    // The end of the phrase kept in pink noise: the speech missing at its end,
    // the worst row at each level, held-out rows and the known limit among them.
    for (const char* level : {"10", "5"}) {
        double worst = 0;
        std::string where;
        for (const Condition& row : rows) {
            if (!row.has_speech || row.name.find(std::string("pink noise, SNR ") + level + " dB") == std::string::npos)
                continue;
            const double missing = test::judge(row, test::detect_phrase(row)).missing_end;
            if (missing >= worst) worst = missing, where = row.name;
        }
        bench::report(std::string("phrase end lost in pink noise at ") + level + " dB SNR, worst", worst * 1000, "ms",
                      "<= 50", "speech past the phrase's end, worst of the rows at that level: " + where);
    }
    // A row with voices behind the speaker: every frame is measured and looked at for a pitch.
    const auto busiest = std::find_if(rows.begin(), rows.end(),
                                      [](const Condition& row) { return row.name.find("three voices 15") == 0; });
    if (busiest != rows.end()) {
        const auto [mean, worst] = frame_cost(*busiest, 5);
        bench::report("phrase detector CPU per 10 ms frame, mean", mean * 1e6, "us", "<= 50",
                      "voices behind the speaker, one frame a call, median of 5 passes");
        bench::report("phrase detector CPU per 10 ms frame, worst", worst * 1e6, "us", "<= 500",
                      "the same: the slowest frame of a pass (a 5 ms capture buffer is 5000 us)");
    }
    return 0;
}
