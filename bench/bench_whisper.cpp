// The built-in recognizer in-process, on 2 cores: from the end-of-speech
// decision to the text, for phrases of 1 to 5 s, with each model the hub has
// (tiny, base, small, got by `vocix --get-model` as a user gets them). The
// phrase is told to the recognizer as the capture tells it (its samples as
// far as the phrase is sure to reach, in real time through the pause), so its run ahead
// during the pause counts as it would; the model run alone beside it. And the
// process's peak memory over the model file's size.
#include "bench_report.h"
#include "core/phrase_detector.h"
#include "engines/speech_backends.h"
#include "harness.h"

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

using namespace vocix;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t rate = 16'000;
// The capture tells samples this late (the pause less the tail: a phrase
// cannot end sooner), and the phrase keeps its tail after its last voice.
constexpr std::size_t tail = vocix::PhraseDetector::tail_samples;
constexpr std::size_t lag = vocix::PhraseDetector::end_frames * vocix::PhraseDetector::frame_samples - tail;
constexpr std::size_t preroll = rate * 3 / 10;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::vector<std::int16_t> speech(const std::string& text) {
    const test::fs::path dir = test::make_workdir("bench-whisper-speech");
    const test::fs::path wav = dir / "s.wav", raw = dir / "s.raw";
    test::run({"espeak-ng", "-v", "en", "-s", "150", "-w", wav.string(), text});
    test::run(
        {"sox", wav.string(), "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", "-t", "raw", raw.string()});
    const std::string bytes = test::read_file(raw);
    std::vector<std::int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    // The phrase as the detector cuts it: pre-roll, the voice, the tail.
    std::size_t first = 0, last = samples.size();
    while (first < samples.size() && std::abs(samples[first]) < 300) ++first;
    while (last > first && std::abs(samples[last - 1]) < 300) --last;
    std::vector<std::int16_t> phrase(preroll, 0);
    phrase.insert(phrase.end(), samples.begin() + static_cast<std::ptrdiff_t>(first),
                  samples.begin() + static_cast<std::ptrdiff_t>(last));
    phrase.resize(phrase.size() + tail, 0);
    return phrase;
}

std::string model_for(const std::string& name) {
    const test::fs::path dir = test::make_workdir("bench-whisper-model");
    if (test::run({VOCIX_BINARY, "--get-model", name}, {.output = dir / "out", .error = dir / "err"}, 30min) != 0)
        return {};
    std::string path = test::read_file(dir / "out");
    while (!path.empty() && path.back() == '\n') path.pop_back();
    return path;
}

long peak_kb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
    return 0;
}

}  // namespace

int main() {
    // Two cores, as the goal is set for: the first two this process may use.
    cpu_set_t allowed, two;
    CPU_ZERO(&two);
    sched_getaffinity(0, sizeof allowed, &allowed);
    for (int core = 0, taken = 0; core < CPU_SETSIZE && taken < 2; ++core)
        if (CPU_ISSET(core, &allowed)) CPU_SET(core, &two), ++taken;
    sched_setaffinity(0, sizeof two, &two);

    const std::vector<std::vector<std::int16_t>> phrases{
        speech("yes"), speech("hello there"), speech("happy birthday to you"), speech("what time is it now in Taipei"),
        speech("please tell me the weather for tomorrow morning in Taipei city")};
    for (const std::string size : {"tiny", "base", "small"}) {
        // Each model in a process of its own, so that its peak memory is its own.
        std::fflush(stdout);
        if (const pid_t child = fork(); child != 0) {
            waitpid(child, nullptr, 0);
            continue;
        }
        HttpClient http;
        const std::string model = model_for("openai/whisper-" + size);
        if (model.empty()) {
            std::fprintf(stderr, "bench_whisper: openai/whisper-%s cannot be had; its rows are left out\n",
                         size.c_str());
            _exit(0);
        }
        Settings settings;
        settings.asr = "whisper";
        settings.whisper_model = model;
        Recognizers recognizers = make_recognizers(settings, [](const std::string&) {});
        Recognizer& whisper = *recognizers.front();
        const auto recognize = [&](std::span<const std::int16_t> phrase) {
            try {
                whisper.recognize(http, settings, phrase);
            } catch (const std::exception&) {
                // "x" is an answer too
            }
        };
        const long before_kb = peak_kb();
        recognize(phrases.front());  // the model loaded
        std::vector<double> ahead, alone;
        for (const auto& phrase : phrases) {
            for (int round = 0; round < 3; ++round) {
                // Told at once up to the last voice, then in real time through the pause.
                const std::size_t voice_end = phrase.size() - tail;
                whisper.hear(http, settings, std::span(phrase).first(voice_end - std::min(voice_end, lag)));
                for (std::size_t at = voice_end - std::min(voice_end, lag); at < phrase.size(); at += 80) {
                    std::this_thread::sleep_for(5ms);
                    whisper.hear(http, settings,
                                 std::span(phrase).subspan(at, std::min<std::size_t>(80, phrase.size() - at)));
                }
                const auto decided = Clock::now();
                recognize(phrase);
                ahead.push_back(ms_since(decided));
                const auto start = Clock::now();
                recognize(phrase);
                alone.push_back(ms_since(start));
            }
        }
        const std::string target = size == "base" ? "<= 150" : "";
        bench::report("whisper " + size + ": decision -> text, median", bench::median(ahead), "ms", target,
                      "5 phrases of 1-5 s x 3, 2 cores, run ahead in the pause");
        bench::report("whisper " + size + ": decision -> text, worst", *std::max_element(ahead.begin(), ahead.end()),
                      "ms", target, "the same");
        bench::report("whisper " + size + ": model run alone, median", bench::median(alone), "ms", "",
                      "the same phrases, nothing run ahead");
        const double file_mb = static_cast<double>(std::filesystem::file_size(model)) / 1e6;
        bench::report("whisper " + size + ": peak memory over the model file",
                      static_cast<double>(peak_kb() - before_kb) / 1e3 - file_mb, "MB", "<= 60",
                      "VmHWM after the runs less before the first, less the ggml file's size");
        std::fflush(stdout);
        _exit(0);
    }
}
