// Phrase detection and FLAC encoding speed, and the time from the end of speech
// in the microphone input to the recognition request on the wire.
#include "bench_report.h"
#include "core/phrase_detector.h"
#include "engines/backend_makers.h"
#include "fake_services.h"
#include "harness.h"
#include "microphone_feed.h"
#include "platform/flac.h"
#include "platform/http.h"
#include "platform/microphone.h"
#include "signals.h"

#include <SDL.h>

#include <chrono>
#include <cstdlib>
#include <string>

using namespace vocix;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double detection_times_real_time() {
    test::Signal input;
    for (int i = 0; i < 10; ++i) input.noise(1.5, 200).speech(1.5).noise(1.0, 200);
    std::vector<double> speeds;
    for (int round = 0; round < 5; ++round) {
        const double start = bench::cpu_seconds();
        PhraseDetector detector;
        for (std::size_t at = 0; at < input.samples.size(); at += 160) {
            if (detector.feed(std::span(input.samples).subspan(at, 160))) detector = PhraseDetector();
        }
        speeds.push_back(input.seconds() / (bench::cpu_seconds() - start));
    }
    return bench::median(speeds);
}

double flac_times_real_time() {
    const test::Signal ten_seconds = test::Signal().noise(2, 200).speech(6).noise(2, 200);
    std::vector<double> speeds;
    for (int round = 0; round < 20; ++round) {
        const auto start = Clock::now();
        const std::string flac = encode_flac(ten_seconds.samples, 16000);
        speeds.push_back(ten_seconds.seconds() / seconds_since(start));
    }
    return bench::median(speeds);
}

// Through SDL's disk driver fed by a FIFO (microphone_feed.h): half a second of
// quiet, half a second of speech, then quiet. From the moment the 0.8 s of quiet
// that closes the phrase is complete, plus those 0.8 s, to the fake receiving
// the request on loopback.
double end_of_speech_to_request_ms() {
    const auto dir = test::make_workdir("bench-voice");
    bench::MicrophoneFeed microphone(dir / "microphone.fifo",
                                     test::Signal().noise(0.5, 100).speech(0.5, 4000, 100).noise(3.0, 100).samples);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILEIN", (dir / "microphone.fifo").c_str(), 1);
    setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
    if (SDL_Init(SDL_INIT_AUDIO) != 0) return -1;

    test::FakeServices fake;
    fake.answer_asr([](const test::Recorded&) { return test::Answer{200, "application/json", "{\"result\":[]}\n"}; });
    HttpClient http;
    Settings settings;
    settings.asr_url = fake.asr_url();
    const auto google = make_google_recognizer("");
    std::vector<double> latencies;
    for (std::size_t round = 0; round < 5; ++round) {
        const auto phrase = capture_phrase([] {});
        try {
            google->recognize(http, settings, phrase.value());
        } catch (const NotUnderstood&) {}
        const auto arrived = fake.asr_requests().back().arrived;
        latencies.push_back(std::chrono::duration<double, std::milli>(arrived - microphone.pause_end(round)).count() +
                            800);
    }
    SDL_Quit();
    return bench::median(latencies);
}

}  // namespace

int main() {
    bench::report("phrase detection", detection_times_real_time(), "x real", ">= 1000x",
                  "median of 5 by CPU time: 40 s of noise and speech fed in 10 ms pieces");
    bench::report("FLAC encoding of 10 s", flac_times_real_time(), "x real", ">= 500x", "median of 20, in memory");
    bench::report("end of speech to recognition request", end_of_speech_to_request_ms(), "ms", "<= 815 ms",
                  "median of 5, disk driver fed through a FIFO: from the closing 0.8 s of quiet being complete, "
                  "plus those 0.8 s, to the fake on loopback receiving the request");
    return 0;
}
