// Phrase detection and FLAC encoding speed, and the time from the end of speech
// in the microphone input to the recognition request on the wire.
#include "bench_report.h"
#include "fake_services.h"
#include "platform/flac.h"
#include "harness.h"
#include "platform/http.h"
#include "platform/microphone.h"
#include "core/phrase_detector.h"
#include "platform/recognizer.h"
#include "signals.h"

#include <SDL.h>

#include <chrono>
#include <cstdlib>
#include <string>

using namespace vocix;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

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

// Milliseconds from opening the capture device until it has delivered `seconds`
// of audio: the disk driver paces itself a little slower than real time.
double device_delivery_ms(double seconds) {
    struct Count {
        std::size_t target, samples = 0;
        Clock::time_point reached;
    } count{static_cast<std::size_t>(seconds * 16000), 0, {}};
    SDL_AudioSpec wanted{};
    wanted.freq = 16000;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = 1;
    wanted.samples = 160;
    wanted.userdata = &count;
    wanted.callback = [](void* data, Uint8*, int length) {
        auto& c = *static_cast<Count*>(data);
        if (c.samples < c.target && (c.samples += std::size_t(length) / 2) >= c.target) c.reached = Clock::now();
    };
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 1, &wanted, nullptr, 0);
    const auto opened = Clock::now();
    SDL_PauseAudioDevice(device, 0);
    SDL_Delay(static_cast<Uint32>(seconds * 1000 + 300));
    SDL_CloseAudioDevice(device);
    return std::chrono::duration<double, std::milli>(count.reached - opened).count();
}

// Through SDL's disk driver: 0.3 s of quiet, 0.5 s of speech, then quiet. The
// time counts from the moment the device has delivered the end of speech and the
// 0.8 s of quiet that closes a phrase, plus those 0.8 s: the emulated device's
// own pacing lag is not ours.
double end_of_speech_to_request_ms(double& raw_ms) {
    const auto dir = test::make_workdir("bench-voice");
    const double speech_end = 0.8;
    const test::Signal input = test::Signal().noise(0.3, 100).speech(0.5, 4000, 100).noise(3.0, 100);
    std::string bytes(reinterpret_cast<const char*>(input.samples.data()), input.samples.size() * 2);
    test::write_file(dir / "in.raw", bytes);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILEIN", (dir / "in.raw").c_str(), 1);
    setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
    if (SDL_Init(SDL_INIT_AUDIO) != 0) return -1;

    test::FakeServices fake;
    fake.answer_asr([](const test::Recorded&) { return test::Answer{200, "application/json", "{\"result\":[]}\n"}; });
    HttpClient http;
    Settings settings;
    settings.asr_url = fake.asr_url();
    std::vector<double> latencies, raw;
    std::vector<double> deliveries;
    for (int round = 0; round < 5; ++round) deliveries.push_back(device_delivery_ms(speech_end + 0.8));
    const double delivered_ms = bench::median(deliveries);
    for (int round = 0; round < 5; ++round) {
        Clock::time_point opened;
        const auto phrase = capture_phrase([&] { opened = Clock::now(); });

        try {
            recognize(http, settings, encode_flac(phrase.value(), 16000));
        } catch (const NotUnderstood&) {
        }
        const auto arrived = fake.asr_requests().back().arrived;

        const double since_open_ms = std::chrono::duration<double, std::milli>(arrived - opened).count();
        raw.push_back(since_open_ms - speech_end * 1000);
        latencies.push_back(since_open_ms - delivered_ms + 800);
    }
    SDL_Quit();
    raw_ms = bench::median(raw);
    return bench::median(latencies);
}

}  // namespace

int main() {
    bench::report("phrase detection", detection_times_real_time(), "x real", ">= 1000x",
                  "median of 5 by CPU time: 40 s of noise and speech fed in 10 ms pieces");
    bench::report("FLAC encoding of 10 s", flac_times_real_time(), "x real", ">= 500x", "median of 20, in memory");
    double raw_ms = 0;
    const double latency_ms = end_of_speech_to_request_ms(raw_ms);
    bench::report("end of speech to recognition request", latency_ms, "ms", "<= 830 ms",
                  "median of 5, disk driver: from the device delivering the end of speech + 0.8 s, plus 0.8 s, "
                  "to the fake receiving the request");
    bench::report("  the same by wall clock from the device opening", raw_ms, "ms", "-",
                  "includes the disk driver pacing itself ~3% slower than real time");
    return 0;
}
