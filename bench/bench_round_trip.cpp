// The voice round trip as a user feels it: from the last word to the first sound
// of the echo, over HTTPS with a 100 ms round trip, for Vocix's first and later
// voice commands, with the phrase streamed while it is spoken and in a plain
// body after it, and for the usual hobby flow (a flac process, a new HTTPS
// connection per request, mpg123) as an anchor.
//
// The network: a TLS fake of both services that answers at once, with a test CA
// made here by openssl, behind two relays (two "hosts", as the real services
// are) that hold every chunk 50 ms each way and send as TCP's slow start does
// on 1,500-byte packets. Vocix trusts the CA through
// CURL_CA_BUNDLE, as a user behind a company proxy would.
//
// Each run is a fresh process of this program (`bench_round_trip client FLOW
// RESULTS`), so that a first command pays all that a first command pays:
// libcurl's and OpenSSL's set-up, reading the CA file, the handshakes. In it
// the microphone is SDL's disk driver fed through a FIFO (microphone_feed.h),
// which tells when the phrase's closing pause was complete; the first echo
// sample is seen in the mixer's output (a post-mix hook for Vocix, mpg123's
// standard output for the hobby flow).
#include "bench_report.h"
#include "engines/backend_makers.h"
#include "fake_services.h"
#include "harness.h"
#include "microphone_feed.h"
#include "platform/atomic_file.h"
#include "platform/microphone.h"
#include "platform/sdl_handles.h"
#include "relay.h"
#include "signals.h"
#include "sound/playback.h"
#include "sound/voice.h"
#include "subprocess.h"

#include <SDL.h>
#include <SDL_mixer.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace vocix;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

constexpr auto one_way = 50ms;
constexpr int rounds = 5;
constexpr int commands_per_run = 2;  // the first, and a later one
constexpr double pause_ms = 800;     // the quiet that closes a phrase
constexpr int audible = 32;          // |sample| above this is sound (-60 dBFS)
constexpr const char* transcript = "生日快樂";

long long ns_of(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

Clock::time_point time_of(long long ns) { return Clock::time_point(std::chrono::nanoseconds(ns)); }

double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// ---------------------------------------------------------------------------
// The client side: one fresh process per run.

// The first audible sample that the mixer hands to the output after arm().
class OutputProbe {
public:
    OutputProbe() { Mix_SetPostMix(&OutputProbe::mixed, this); }
    ~OutputProbe() { Mix_SetPostMix(nullptr, nullptr); }
    void arm() {
        first_ns_ = 0;
        armed_ = true;
    }
    Clock::time_point first() const { return time_of(first_ns_); }

private:
    static void mixed(void* self, Uint8* stream, int length) {
        auto& probe = *static_cast<OutputProbe*>(self);
        if (!probe.armed_) return;
        const Clock::time_point now = Clock::now();
        const auto* samples = reinterpret_cast<const std::int16_t*>(stream);
        for (int i = 0; i < length / 2; ++i) {
            if (std::abs(samples[i]) > audible) {
                // Stereo at 44.1 kHz: the sample sounds this long after the buffer's start.
                const auto offset = std::chrono::nanoseconds(static_cast<long long>(i / 2 * 1e9 / 44100));
                probe.first_ns_ = ns_of(now + offset);
                probe.armed_ = false;
                return;
            }
        }
    }

    std::atomic<bool> armed_{false};
    std::atomic<long long> first_ns_{0};
};

// The first recognizer as it was before it sent the phrase while the user
// spoke: the whole phrase in a plain body once it is complete.
class PlainUpload final : public Recognizer {
public:
    explicit PlainUpload(std::unique_ptr<Recognizer> recognizer) : recognizer_(std::move(recognizer)) {}
    std::string_view name() const override { return recognizer_->name(); }
    std::string url(const Settings& settings) const override { return recognizer_->url(settings); }
    std::string recognize(HttpClient& http, const Settings& settings, std::span<const std::int16_t> phrase) override {
        return recognizer_->recognize(http, settings, phrase);
    }

private:
    std::unique_ptr<Recognizer> recognizer_;
};

// Milliseconds of the MP3's own leading silence as the mixer decodes it.
double leading_silence_ms(const char* mp3) {
    const ChunkPtr chunk(Mix_LoadWAV(mp3));
    if (!chunk) return -1;
    const auto* samples = reinterpret_cast<const std::int16_t*>(chunk->abuf);
    for (Uint32 i = 0; i < chunk->alen / 2; ++i)
        if (std::abs(samples[i]) > audible) return i / 2 * 1000.0 / 44100;
    return -1;
}

// Waits for `process` to end; throws naming it unless its status is 0.
void wait_for(test::Process& process, const std::string& name) {
    if (process.wait(std::chrono::hours(1)) != 0) throw std::runtime_error(name + " failed");
}

// The hobby flow's encoder: the flac command on a raw file.
std::string flac_process(const std::vector<std::int16_t>& phrase) {
    test::write_file("phrase.raw", std::string(reinterpret_cast<const char*>(phrase.data()), phrase.size() * 2));
    test::Process encoder({"flac", "-s", "-f", "--force-raw-format", "--endian=little", "--sign=signed", "--channels=1",
                           "--bps=16", "--sample-rate=16000", "-o", "phrase.flac", "phrase.raw"});
    wait_for(encoder, "flac");
    return test::read_file("phrase.flac");
}

// The hobby flow's player: mpg123 decoding to a pipe; the first audible sample
// sounds its offset after the first output arrives.
Clock::time_point mpg123_first_sample(const char* mp3) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
    test::Process player({"mpg123", "-q", "-s", "-e", "s16", "-r", "44100", "--stereo", mp3},
                         {.output_fd = pipe_fds[1]});
    close(pipe_fds[1]);
    std::optional<Clock::time_point> started, first;
    std::size_t frames = 0;
    char buffer[8192];
    for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
        if (!started) started = Clock::now();
        for (ssize_t i = 0; i + 1 < n && !first; i += 2) {  // whole samples: pipes deliver them so here
            std::int16_t sample;
            std::memcpy(&sample, buffer + i, 2);
            if (std::abs(sample) > audible)
                first = *started + std::chrono::nanoseconds(static_cast<long long>((frames + i / 4) * 1e9 / 44100));
        }
        frames += static_cast<std::size_t>(n) / 4;
    }
    close(pipe_fds[0]);
    wait_for(player, "mpg123");
    return first.value_or(Clock::time_point{});
}

int client(const std::string& flow, const std::string& results_path) {
    if (SDL_Init(SDL_INIT_AUDIO) != 0 || (Mix_Init(MIX_INIT_MP3) & MIX_INIT_MP3) == 0 ||
        Mix_OpenAudio(MIX_DEFAULT_FREQUENCY, MIX_DEFAULT_FORMAT, MIX_DEFAULT_CHANNELS, mixer_buffer_frames) !=
            0) {  // as vocix does
        std::cerr << "audio: " << SDL_GetError() << "\n";
        return 1;
    }
    std::ofstream results(results_path);
    {
        bench::MicrophoneFeed microphone(SDL_getenv("SDL_DISKAUDIOFILEIN"),
                                         test::Signal().noise(0.5, 200).speech(1.0).noise(6.0, 200).samples);
        OutputProbe probe;
        Services services;
        services.settings = Settings::from_environment();
        if (flow == "plain") {
            make_backends(services, [](const std::string&) {});
            services.recognizers.front() = std::make_unique<PlainUpload>(std::move(services.recognizers.front()));
        }
        const SDL_AudioDeviceID mixer = mixer_device();
        for (int command = 0; command < commands_per_run; ++command) {
            pause_when_quiet(mixer);  // as the frame loop leaves it between commands
            probe.arm();
            Clock::time_point first;
            if (flow == "vocix" || flow == "plain") {
                if (vc(services).text != transcript) return 1;
                first = probe.first();
            } else {
                const auto phrase = capture_phrase([] { std::cout << "Say ..." << std::endl; });
                if (!phrase) return 1;
                const std::string flac = flac_process(*phrase);
                HttpClient for_recognition;  // a new connection per request
                const std::string text =
                    parse_recognition(for_recognition
                                          .post(recognition_url(services.settings.asr_url, services.settings.asr_key),
                                                flac, recognition_content_type(), max_recognition_answer_bytes)
                                          .body);
                std::cout << text << std::endl;
                HttpClient for_synthesis;
                write_file_atomically("temp.mp3",
                                      make_google_synthesizer("")->synthesize(for_synthesis, services.settings, text));
                first = mpg123_first_sample("temp.mp3");
            }
            results << ns_of(microphone.pause_end(static_cast<std::size_t>(command))) << ' ' << ns_of(first) << '\n';
        }
    }
    results << "silence " << leading_silence_ms("temp.mp3") << '\n';
    Mix_CloseAudio();
    Mix_Quit();
    SDL_Quit();
    return results ? 0 : 1;
}

// ---------------------------------------------------------------------------
// The network side, and the table.

struct Times {
    double recognition, synthesis, echo;  // ms after the end of speech
    double recognition_complete;          // the request whole at the service
};

struct Flow {
    std::vector<Times> first, later;
    double silence_ms = 0;
};

Flow run_flow(const std::string& flow, test::FakeServices& fake, const fs::path& dir) {
    Flow result;
    for (int round = 0; round < rounds; ++round) {
        const std::size_t asr_before = fake.asr_requests().size(), tts_before = fake.tts_requests().size();
        const fs::path results = dir / ("results-" + flow + "-" + std::to_string(round));
        // The program's own console lines go nowhere.
        test::Process run({"/proc/self/exe", "client", flow, results.string()}, {.output = "/dev/null"});
        wait_for(run, flow + " run");
        const auto asr = fake.asr_requests(), tts = fake.tts_requests();
        if (asr.size() != asr_before + commands_per_run || tts.size() != tts_before + commands_per_run)
            throw std::runtime_error(flow + ": the fake saw " + std::to_string(asr.size() - asr_before) +
                                     " recognition and " + std::to_string(tts.size() - tts_before) +
                                     " synthesis requests");
        std::ifstream in(results);
        for (int command = 0; command < commands_per_run; ++command) {
            long long pause_end_ns = 0, echo_ns = 0;
            in >> pause_end_ns >> echo_ns;
            const Clock::time_point end_of_speech = time_of(pause_end_ns) - std::chrono::microseconds(800'000);
            // Sent: when the request reached the fake, less the relay's hold.
            const Times times{ms_between(end_of_speech, asr[asr_before + command].arrived - one_way),
                              ms_between(end_of_speech, tts[tts_before + command].arrived - one_way),
                              ms_between(end_of_speech, time_of(echo_ns)),
                              ms_between(end_of_speech, asr[asr_before + command].arrived)};
            (command == 0 ? result.first : result.later).push_back(times);
        }
        std::string word;
        in >> word >> result.silence_ms;
    }
    return result;
}

Times median(const std::vector<Times>& all) {
    std::vector<double> r, s, e, c;
    for (const Times& t : all) {
        r.push_back(t.recognition);
        s.push_back(t.synthesis);
        e.push_back(t.echo);
        c.push_back(t.recognition_complete);
    }
    return {bench::median(r), bench::median(s), bench::median(e), bench::median(c)};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "client") return client(argv[2], argv[3]);

    const fs::path dir = test::make_workdir("bench-round-trip");
    fs::current_path(dir);
    const test::TestCa ca = test::make_test_ca(dir / "ca");
    test::FakeServices fake(ca);
    const std::string answer = test::read_file(VOCIX_FIXTURES_DIR "/beep.mp3");
    fake.answer_asr([](const test::Recorded&) {
        return test::Answer{200, "application/json",
                            std::string("{\"result\":[]}\n{\"result\":[{\"alternative\":[{\"transcript\":\"") +
                                transcript + "\"}],\"final\":true}],\"result_index\":0}\n"};
    });
    fake.answer_tts([&](const test::Recorded&) { return test::Answer{200, "audio/mpeg", answer}; });
    test::Relay recognition_host(fake.port(), one_way, true), synthesis_host(fake.port(), one_way, true);

    const fs::path fifo = dir / "microphone.fifo";  // made by each run's MicrophoneFeed
    setenv("VOCIX_ASR_URL", ("https://127.0.0.1:" + std::to_string(recognition_host.port()) + "/recognize").c_str(), 1);
    setenv("VOCIX_TTS_URL", ("https://127.0.0.1:" + std::to_string(synthesis_host.port()) + "/translate_tts").c_str(),
           1);
    setenv("CURL_CA_BUNDLE", ca.ca_file.c_str(), 1);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
    setenv("SDL_DISKAUDIOFILEIN", fifo.c_str(), 1);

    const Flow vocix = run_flow("vocix", fake, dir);
    const Flow plain = run_flow("plain", fake, dir);
    const Flow hobby = run_flow("hobby", fake, dir);
    const Times first = median(vocix.first), later = median(vocix.later), anchor = median(hobby.later);
    const Times plain_first = median(plain.first), plain_later = median(plain.later);

    // Differences are taken within each command (or run), then their median.
    std::vector<double> extra_for_first, pause_to_request, answer_to_sample;
    for (int round = 0; round < rounds; ++round) {
        const Times& f = vocix.first[static_cast<std::size_t>(round)];
        const Times& l = vocix.later[static_cast<std::size_t>(round)];
        extra_for_first.push_back(f.echo - l.echo);
        pause_to_request.push_back(l.recognition - pause_ms);
        // The answer is back one round trip after its request was sent.
        answer_to_sample.push_back(l.echo - l.synthesis - 2.0 * static_cast<double>(one_way.count()));
    }
    const std::string how =
        "median of 5 fresh runs, HTTPS with 100 ms round trip (a relay holding 50 ms each way, TCP's slow start "
        "on 1,500-byte packets), instant TLS fake; from the last word, the 0.8 s pause included; the phrase "
        "streamed while it is spoken";
    bench::report("voice round trip, later command: last word to echo", later.echo, "ms", "<= 1050 ms", how);
    bench::report("voice round trip, first command: last word to echo", first.echo, "ms", "<= 1100 ms",
                  "the same, the first command of each run: every handshake made while the user speaks");
    bench::report("  the same, plain upload: later command", plain_later.echo, "ms", "",
                  "the whole phrase sent in a plain body after the decision, as before");
    bench::report("  the same, plain upload: first command", plain_first.echo, "ms", "", "");
    bench::report("recognition request complete after the end of speech", later.recognition_complete, "ms", "<= 870 ms",
                  "later command, streamed: the body's end at the service, 50 ms away (820 + 50); the pause 800");
    bench::report("  the same, plain upload", plain_later.recognition_complete, "ms", "",
                  "a body of this size leaves on an idle connection's initial window");
    bench::report("  first command of a run, more than a later one", bench::median(extra_for_first), "ms", "<= 50 ms",
                  "first echo sample, within each run");
    bench::report("  end of the pause to recognition request sent", bench::median(pause_to_request), "ms", "<= 15 ms",
                  "later command; sent = arrival at the fake less the relay's 50 ms");
    bench::report("  synthesis answer to first echo sample", bench::median(answer_to_sample), "ms", "<= 15 ms",
                  "later command; answer = request sent + 100 ms; the MP3's own leading silence (" +
                      std::to_string(static_cast<int>(vocix.silence_ms + 0.5)) + " ms) is skipped");

    // The table of the three flows: run-benchmarks prints lines that start with "|" as they are.
    std::printf(
        "| HTTPS, 100 ms round trip; after the last word, median of 5 | recognition request sent "
        "| synthesis request sent | first echo sample |\n");
    std::printf("|---|---|---|---|\n");
    const auto row = [](const char* name, const Times& t) {
        std::printf("| %s | %.0f ms | %.0f ms | %.0f ms |\n", name, t.recognition, t.synthesis, t.echo);
    };
    row("Vocix, first voice command of a run", first);
    row("Vocix, a later command", later);
    row("Vocix with a plain upload, first command", plain_first);
    row("Vocix with a plain upload, a later command", plain_later);
    row("the usual hobby flow (flac process, a new HTTPS connection per request, mpg123)", anchor);
    std::fflush(stdout);
    return 0;
}
