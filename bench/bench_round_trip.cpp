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
