// The built-in offline voice: how long espeak-ng and LAME take to turn the key 1
// and key 3 sentences into MP3 in-process, then the real program: key 1 with
// VOCIX_TTS=espeak, from the key going down to the first audible sample the
// disk audio driver receives, and the peak memory once it has spoken.
#include "bench_report.h"
#include "disk_mixer.h"
#include "engines/espeak_voice.h"
#include "harness.h"
#include "platform/sdl_handles.h"
#include "sound/playback.h"
#include "sound/speech.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

using namespace vocix;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int audible = 32;  // |sample| above this is sound (-60 dBFS)
constexpr int rounds = 9;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Wall time of espeak_mp3(text), first call and the median of later ones.
struct SpeakTimes {
    double first_ms;
    double first_cpu_ms;
    double later_ms;
    double later_cpu_ms;
};

SpeakTimes speak_times(const char* text) {
    SpeakTimes times{};
    std::vector<double> wall, cpu;
    for (int round = 0; round <= rounds; ++round) {
        const auto start = Clock::now();
        const double cpu_start = bench::cpu_seconds();
        const std::string mp3 = espeak_mp3(text);
        const double ms = ms_since(start);
        if (round == 0) {
            times.first_ms = ms;
            times.first_cpu_ms = 1000 * (bench::cpu_seconds() - cpu_start);
            continue;
        }
        wall.push_back(ms);
        cpu.push_back(1000 * (bench::cpu_seconds() - cpu_start));
    }
    times.later_ms = bench::median(wall);
    times.later_cpu_ms = bench::median(cpu);
    return times;
}

// What key 1 does with the offline voice, in-process: speech to MP3, temp.mp3
// written, loaded and started by the mixer (as vocix_mp3 does before it waits).
double key1_path_ms() {
    std::vector<double> took;
    for (int round = 0; round < rounds; ++round) {
        const auto start = Clock::now();
        const std::string mp3 = espeak_mp3(test_sentence);
        test::write_file(speech_file, mp3);
        const MusicPtr music(Mix_LoadMUS(speech_file));
        if (!music || Mix_PlayMusic(music.get(), 1) != 0) std::exit(1);
        took.push_back(ms_since(start));
        Mix_HaltMusic();
    }
    return bench::median(took);
}

// Milliseconds of the MP3's own leading silence as the mixer decodes it.
double leading_silence_ms(const std::string& mp3) {
    const ChunkPtr chunk(Mix_LoadWAV_RW(SDL_RWFromConstMem(mp3.data(), static_cast<int>(mp3.size())), 1));
    if (!chunk) return -1;
    const auto* samples = reinterpret_cast<const std::int16_t*>(chunk->abuf);
    for (Uint32 i = 0; i < chunk->alen / 2; ++i)
        if (std::abs(samples[i]) > audible) return i / 2 * 1000.0 / MIX_DEFAULT_FREQUENCY;
    return -1;
}

// Milliseconds from `from_byte` of the disk driver's output (S16 stereo 44.1 kHz)
// to its first audible sample, or nothing.
std::optional<double> first_audible_ms(const std::filesystem::path& raw, std::uintmax_t from_byte) {
    std::ifstream in(raw, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(from_byte));
    std::int16_t sample = 0;
    for (long i = 0; in.read(reinterpret_cast<char*>(&sample), sizeof sample); ++i)
        if (std::abs(sample) > audible) return i / 2 * 1000.0 / test::output_rate;
    return std::nullopt;
}

// Key 1 on the real program: from the key going down to the first audible sample
// in the disk driver's file (polled every millisecond), median of `rounds`;
// nothing when the program does not speak with VOCIX_TTS=espeak.
struct KeyResult {
    double first_key_to_sample_ms;  // espeak-ng starts on this one
    double key_to_sample_ms;
    double peak_mb;
};

std::optional<KeyResult> key1_on_the_program() {
    const auto dir = test::make_workdir("bench-offline-voice");
    // No network service at all: the only voice is the built-in one.
    test::App app(dir, {{"VOCIX_TTS", "espeak"}, {"VOCIX_TTS_URL", "http://127.0.0.1:9/translate_tts"}});
    if (!app.wait_ready()) return std::nullopt;
    std::this_thread::sleep_for(1s);  // the start-up click plays first: it is not the voice
    std::vector<double> took;
    for (int round = 0; round < rounds; ++round) {
        const std::uintmax_t mark = app.audio_bytes();
        // Timed from before xdotool starts: its first run of a session can take
        // longer than the program needs to answer the key.
        const auto down = Clock::now();
        app.key_down("1");
        std::optional<double> heard;
        while (!heard && ms_since(down) < 5000) {
            std::this_thread::sleep_for(1ms);
            if (app.audio_bytes() > mark && first_audible_ms(app.audio_out(), mark)) heard = ms_since(down);
        }
        app.key_up("1");
        if (!heard) return std::nullopt;
        took.push_back(*heard);
        std::this_thread::sleep_for(3s);  // the sentence plays to its end; meanwhile keys are not seen
    }
    const KeyResult result{took.front(), bench::median(took), test::status_mb(app.pid(), "VmHWM")};
    app.hold("Escape");
    app.wait_exit();
    return result;
}

}  // namespace

int main() {
    const auto dir = test::make_workdir("bench-offline-voice-in-process");
    std::filesystem::current_path(dir);
    const auto mixer = test::open_disk_mixer();
    if (!mixer) return 1;

    const SpeakTimes key1 = speak_times(test_sentence), key3 = speak_times(test1_sentence);
    bench::report("offline voice: first use (data loaded), key 1 sentence", key1.first_ms, "ms", "reported",
                  "espeak_mp3 in-process, wall time of the first call (CPU time " +
                      std::to_string(int(key1.first_cpu_ms + 0.5)) + " ms): espeak-ng starts, speaks, LAME encodes");
    bench::report("offline voice: key 1 sentence to MP3", key1.later_ms, "ms", "reported",
                  "median of 9 later calls, wall time (CPU time " + std::to_string(int(key1.later_cpu_ms + 0.5)) +
                      " ms); some 2 s of speech");
    bench::report("offline voice: key 3 sentence to MP3", key3.later_ms, "ms", "reported",
                  "median of 9 later calls, wall time (CPU time " + std::to_string(int(key3.later_cpu_ms + 0.5)) +
                      " ms); some 8 s of speech");
    bench::report("offline voice: key 1 sentence to playing, in-process", key1_path_ms(), "ms", "reported",
                  "median of 9: espeak_mp3, temp.mp3 written, Mix_LoadMUS, Mix_PlayMusic");
    bench::report("offline voice: leading silence of the key 1 MP3", leading_silence_ms(espeak_mp3(test_sentence)),
                  "ms", "reported", "decoded by SDL_mixer (Mix_LoadWAV_RW), to the first sample above -60 dBFS");
    Mix_CloseAudio();
    SDL_Quit();

    if (const auto program = key1_on_the_program()) {
        bench::report("key 1 with VOCIX_TTS=espeak: key to first sample", program->key_to_sample_ms, "ms", "<= 150 ms",
                      "real program, median of 9: xdotool key down (its own start included) to the first "
                      "audible sample in the disk driver's file, polled every 1 ms");
        bench::report("  the first key 1 of a run (espeak-ng starts)", program->first_key_to_sample_ms, "ms",
                      "<= 150 ms", "the same, first of the 9");
        bench::report("peak resident memory after key 1 with the offline voice", program->peak_mb, "MB", "reported",
                      "VmHWM from /proc/PID/status after 9 times key 1, no network service");
    } else {
        std::printf(
            "key 1 with VOCIX_TTS=espeak: key to first sample\tn/a\tms\t<= 150 ms\t"
            "this build's program did not speak with VOCIX_TTS=espeak\n");
    }
    return 0;
}
