// The answer spoken while written, against the loopback fakes: how soon a
// complete sentence's speech is asked for, the time to the answer's first
// sound for a short and a long answer (and the same for the way that waits for
// the whole answer, then speaks it), the silence between sentences, and the
// memory of the real program after a 20-turn conversation.
#include "bench_report.h"
#include "core/chat.h"
#include "core/event_stream.h"
#include "fake_services.h"
#include "harness.h"
#include "sound/answer.h"
#include "sound/playback.h"
#include "sound/speech.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <thread>
#include <vector>

using namespace vocix;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

const std::string chat_path = "/v1/chat/completions";

double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// The answer's sentences as pieces: each sentence in `pieces_each` pieces,
// `between` apart; all share the opening sentence.
test::Answer answer_of(std::size_t sentences, std::size_t pieces_each, std::chrono::milliseconds between) {
    std::vector<std::string> pieces;
    for (std::size_t s = 0; s < sentences; ++s)
        for (std::size_t p = 0; p < pieces_each; ++p)
            pieces.push_back(p + 1 < pieces_each ? "第" + std::to_string(s + 1) + "句的一部分" : "說完了。");
    return test::chat_streamed(pieces, between);
}

// When the music stream first plays after `from`, seen by a watcher polling every 0.5 ms.
class FirstSound {
public:
    FirstSound()
        : thread_([this] {
              while (!done_) {
                  if (Mix_PlayingMusic() && !heard_) {
                      at_ = Clock::now();
                      heard_ = true;
                  }
                  std::this_thread::sleep_for(500us);
              }
          }) {}
    ~FirstSound() {
        done_ = true;
        thread_.join();
    }
    std::optional<Clock::time_point> at() const { return heard_ ? std::optional(at_.load()) : std::nullopt; }

private:
    std::atomic<bool> done_ = false, heard_ = false;
    std::atomic<Clock::time_point> at_{};
    std::thread thread_;
};

// Time from the heard text to the first sound of the answer, spoken while written.
double streamed_first_sound_ms(Services& services) {
    std::ostringstream quiet;
    auto* const out = std::cout.rdbuf(quiet.rdbuf());
    const FirstSound watch;
    const auto start = Clock::now();
    answer_aloud(services, "你好", std::nullopt);
    std::cout.rdbuf(out);
    return watch.at() ? ms_between(start, *watch.at()) : -1;
}

// The same for the way that waits for the whole answer, then has it spoken
// and plays it.
double whole_first_sound_ms(Services& services, const std::string& url) {
    const FirstSound watch;
    const auto start = Clock::now();
    HttpClient http;
    const HttpResponse answer =
        http.post(url, chat_request("m", "", ChatMemory{}, "你好"), "application/json", 4 << 20);
    EventStreamReader reader;
    std::string text;
    for (const std::string& event : reader.feed(answer.body)) text += read_chat_event(event).text;
    const std::string mp3 = speak(services, text);
    const PlayingSpeech playing(mp3, "speech");
    while (playing.playing() && !watch.at()) SDL_Delay(1);
    return watch.at() ? ms_between(start, *watch.at()) : -1;
}

// Samples of digital silence at the start and the end of `mp3` decoded.
std::pair<std::size_t, std::size_t> own_silence_frames(const std::string& mp3) {
    const ChunkPtr chunk(Mix_LoadWAV_RW(SDL_RWFromConstMem(mp3.data(), static_cast<int>(mp3.size())), 1));
    if (!chunk) return {0, 0};
    const auto* samples = reinterpret_cast<const std::int16_t*>(chunk->abuf);
    const std::size_t count = chunk->alen / 2 / 2;  // stereo frames
    std::size_t first = 0, last = count;
    while (first < count && std::abs(samples[first * 2]) <= 16) ++first;
    while (last > first && std::abs(samples[(last - 1) * 2]) <= 16) --last;
    return {first, count - last};
}

// The longest run of silent frames between two sounds in the disk driver's output.
std::size_t longest_inner_silence_frames(const std::filesystem::path& raw) {
    const std::string bytes = test::read_file(raw);
    const auto* samples = reinterpret_cast<const std::int16_t*>(bytes.data());
    const std::size_t frames = bytes.size() / 4;
    std::size_t longest = 0, run = 0;
    bool sounded = false;
    for (std::size_t f = 0; f < frames; ++f) {
        if (std::abs(samples[f * 2]) > 16) {
            if (sounded) longest = std::max(longest, run);
            sounded = true;
            run = 0;
        } else {
            ++run;
        }
    }
    return longest;
}

int in_process(const std::filesystem::path& dir) {
    std::filesystem::current_path(dir);
    const auto audio_out = dir / "audio-out.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", audio_out.c_str(), 1);
    constexpr int rate = 44100;
    if (SDL_Init(SDL_INIT_AUDIO) != 0 || Mix_OpenAudio(rate, AUDIO_S16SYS, 2, 1024) != 0) return 1;
    test::FakeServices fake;
    const std::string beep = test::read_file(VOCIX_FIXTURES_DIR "/beep.mp3");
    fake.answer_tts([&](const test::Recorded&) { return test::Answer{200, "audio/mpeg", beep}; });
    Services services;
    services.settings.tts = "google";
    services.settings.tts_url = fake.tts_url();
    services.settings.chat = "openai=" + fake.url(chat_path);
    make_backends(services, [](const std::string& line) { std::cerr << line << "\n"; });

    // 1. Pieces slower than playback (a sentence every 600 ms, a beep is 500
    // ms): each sentence's speech can be asked for the moment it is complete.
    std::vector<double> asked_ms;
    for (int round = 0; round < 5; ++round) {
        fake.answer_post(chat_path, [](const test::Recorded&) { return answer_of(4, 3, 200ms); });
        const std::size_t tts_before = fake.tts_requests().size(), sent_before = fake.pieces_sent(chat_path).size();
        std::ostringstream quiet;
        auto* const out = std::cout.rdbuf(quiet.rdbuf());
        answer_aloud(services, "你好", std::nullopt);
        std::cout.rdbuf(out);
        const auto sent = fake.pieces_sent(chat_path);
        const auto requests = fake.tts_requests();
        // Piece 0 names the role; sentence s ends with piece 1 + 3 s + 2.
        for (std::size_t s = 0; s < 4 && tts_before + s < requests.size(); ++s)
            asked_ms.push_back(ms_between(sent.at(sent_before + 3 * s + 3), requests[tts_before + s].arrived));
    }
    bench::report("answer: sentence complete to its speech asked", bench::median(asked_ms), "ms", "<= 20 ms",
                  "median over 20 sentences: the fake's write of a sentence's last piece to the synthesizer fake's "
                  "arrival of its request (max " +
                      std::to_string(static_cast<int>(*std::max_element(asked_ms.begin(), asked_ms.end()))) + " ms)");

    // 2. First sound: 1 and 20 sentences with the same opening, two pieces a
    // sentence 50 ms apart; and the same answers waited for whole.
    std::vector<double> short_ms, long_ms, whole_short_ms, whole_long_ms;
    for (int round = 0; round < 5; ++round) {
        for (const std::size_t sentences : {std::size_t(1), std::size_t(20)}) {
            fake.answer_post(chat_path, [sentences](const test::Recorded&) { return answer_of(sentences, 2, 50ms); });
            (sentences == 1 ? short_ms : long_ms).push_back(streamed_first_sound_ms(services));
            Mix_HaltMusic();
            (sentences == 1 ? whole_short_ms : whole_long_ms)
                .push_back(whole_first_sound_ms(services, fake.url(chat_path)));
            Mix_HaltMusic();
        }
    }
    const std::string how =
        "median of 5: heard text to the music stream first playing; pieces 50 ms apart, two a "
        "sentence; synthesis on the loopback fake";
    bench::report("answer first sound, 1 sentence, spoken while written", bench::median(short_ms), "ms", "reported",
                  how);
    bench::report("answer first sound, 20 sentences, spoken while written", bench::median(long_ms), "ms",
                  "<= 1 sentence + 50", how);
    bench::report("answer first sound, 1 sentence, whole answer first", bench::median(whole_short_ms), "ms", "reported",
                  how + "; the answer waited for whole, then spoken as one text");
    bench::report("answer first sound, 20 sentences, whole answer first", bench::median(whole_long_ms), "ms",
                  "reported", how + "; the answer waited for whole, then spoken as one text");

    // 3. Synthesis faster than playback: all of the answer at once, 6
    // sentences; the silence between two beeps beyond the beep's own lead-out
    // (its lead-in is skipped when it starts).
    Mix_CloseAudio();
    std::filesystem::remove(audio_out);
    if (Mix_OpenAudio(rate, AUDIO_S16SYS, 2, 1024) != 0) return 1;
    fake.answer_post(chat_path, [](const test::Recorded&) { return answer_of(6, 1, 0ms); });
    std::ostringstream quiet;
    auto* const out = std::cout.rdbuf(quiet.rdbuf());
    answer_aloud(services, "你好", std::nullopt);
    std::cout.rdbuf(out);
    const auto [lead_in, lead_out] = own_silence_frames(beep);
    Mix_CloseAudio();
    const std::size_t gap = longest_inner_silence_frames(audio_out);
    bench::report("answer: silence between sentences beyond the MP3s' own",
                  1000.0 * (static_cast<double>(gap) - static_cast<double>(lead_out)) / rate, "ms", "<= 23 ms",
                  "longest silent run between two sentences in the disk driver's output, less the MP3's own lead-out "
                  "(" +
                      std::to_string(1000 * lead_out / rate) + " ms; its lead-in of " +
                      std::to_string(1000 * lead_in / rate) + " ms is skipped); 1024-frame buffers at 44.1 kHz");
    SDL_Quit();
    return 0;
}

// 4. The real program, 20 turns with a chat server, each answer 3 sentences.
int twenty_turns() {
    test::FakeServices fake;
    const std::string beep = test::read_file(VOCIX_FIXTURES_DIR "/beep.mp3");
    fake.answer_tts([&](const test::Recorded&) { return test::Answer{200, "audio/mpeg", beep}; });
    fake.answer_asr([](const test::Recorded&) {
        return test::Answer{200, "application/json", test::recognised("今天天氣如何")};
    });
    fake.answer_post(chat_path, [](const test::Recorded&) {
        return test::chat_streamed({"今天是晴天，", "氣溫二十五度。", "適合出門走走！", "記得多喝水。"}, 20ms);
    });
    const auto dir = test::make_workdir("bench-conversation-app");
    test::write_spoken_input(dir / "audio-in.raw", "今天天氣如何");
    test::App app(dir, {{"VOCIX_TTS_URL", fake.tts_url()},
                        {"VOCIX_ASR_URL", fake.asr_url()},
                        {"VOCIX_CHAT", "openai=" + fake.url(chat_path)}});
    if (!app.wait_ready()) return 1;
    for (int turn = 0; turn < 20; ++turn) {
        const std::size_t tts_before = fake.tts_requests().size();
        app.hold("space");
        if (!test::wait_until([&] { return fake.tts_requests().size() >= tts_before + 4; }, 30s)) return 1;
        if (!test::wait_until([&] { return test::red_anywhere(app.picture()) == 0; }, 30s)) return 1;
    }
    bench::report("resident memory after a 20-turn conversation", test::status_mb(app.pid(), "VmRSS"), "MB", "<= 32 MB",
                  "VmRSS from /proc/PID/status once the 20th answer has played (peak VmHWM " +
                      std::to_string(static_cast<int>(test::status_mb(app.pid(), "VmHWM"))) + " MB)");
    app.hold("Escape");
    app.wait_exit();
    return 0;
}

}  // namespace

int main() {
    if (const int failed = in_process(test::make_workdir("bench-conversation"))) return failed;
    return twenty_turns();
}
