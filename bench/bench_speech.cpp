// Our own overhead in sayx: from the call to the start of playback, against the
// loopback fake, for a first call on a new connection and for calls that reuse it.
#include "bench_report.h"
#include "disk_mixer.h"
#include "fake_services.h"
#include "harness.h"
#include "sound/playback.h"
#include "sound/speech.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <vector>

using namespace vocix;
using Clock = std::chrono::steady_clock;

namespace {

// Time from the call to the music stream playing, in milliseconds.
double call_to_playback_ms(Services& services) {
    const auto start = Clock::now();
    store_speech(services, "大家生日快樂", speech_file);
    // What vocix_mp3 does before it waits for the end.
    const MusicPtr music(Mix_LoadMUS(speech_file));
    if (!music || Mix_PlayMusic(music.get(), 1) != 0) std::exit(1);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    Mix_HaltMusic();
    return ms;
}

}  // namespace

int main() {
    const auto dir = test::make_workdir("bench-speech");
    std::filesystem::current_path(dir);
    const auto mixer = test::open_disk_mixer();
    if (!mixer) return 1;
    test::FakeServices fake;
    const std::string beep = test::read_file(VOCIX_FIXTURES_DIR "/beep.mp3");
    fake.answer_tts([&](const test::Recorded&) { return test::Answer{200, "audio/mpeg", beep}; });

    std::vector<double> first, reused;
    for (int round = 0; round < 30; ++round) {
        Services services;
        services.settings.tts_url = fake.tts_url();
        first.push_back(call_to_playback_ms(services));
        for (int again = 0; again < 5; ++again) reused.push_back(call_to_playback_ms(services));
    }
    const std::string how = "median: call to the music stream playing, loopback fake's answer included";
    bench::report("sayx overhead, first call (new connection)", bench::median(first), "ms", "< 5 ms", how);
    bench::report("sayx overhead, reused connection", bench::median(reused), "ms", "< 5 ms", how);
    Mix_CloseAudio();
    SDL_Quit();
    return 0;
}
