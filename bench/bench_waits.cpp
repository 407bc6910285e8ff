// How soon each way out ends the real program while it waits (a stalled
// synthesis, a long playback), and what a site that leaves the connection's
// HEAD unanswered costs a voice command.
#include "bench_report.h"
#include "fake_services.h"
#include "harness.h"

#include <chrono>
#include <cstdlib>
#include <thread>

using namespace vocix;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

const std::string boop = test::read_file(VOCIX_FIXTURES_DIR "/boop.mp3");  // 0.7 s

// Milliseconds from Esc (down and up at once) to the program's exit, while key
// 1 waits on `answer`; `busy` says it is at that wait.
double esc_to_exit_ms(const test::Answer& answer, bool playing) {
    test::FakeServices fake;
    fake.answer_tts([&answer](const test::Recorded&) { return answer; });
    test::App app(test::make_workdir("bench-waits"), {{"VOCIX_TTS_URL", fake.tts_url()}});
    if (!app.wait_ready()) return -1;
    app.hold("1");
    const auto busy = [&] {
        return playing ? test::read_file(app.workdir() / "temp.mp3") == answer.body : !fake.tts_requests().empty();
    };
    if (!test::wait_until(busy)) return -1;
    std::this_thread::sleep_for(500ms);
    const std::string tap = "DISPLAY=" + test::x_display() + " xdotool keydown --delay 0 Escape keyup --delay 0 Escape";
    const auto start = Clock::now();
    if (std::system(tap.c_str()) != 0 || app.wait_exit(10s) != 0) return -1;
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Milliseconds from "Say ..." to the recognised text on stdout (the phrase of
// the same file each time, then the request); the site answers HEAD or leaves it alone.
double recognition_ms(bool ignore_head) {
    const test::fs::path dir = test::make_workdir("bench-head");
    test::write_spoken_input(dir / "audio-in.raw");
    test::FakeServices fake;
    fake.ignore_head(ignore_head);
    fake.answer_asr([](const test::Recorded&) {
        return test::Answer{200, "application/json", test::recognised("你好")};
    });
    fake.answer_tts([](const test::Recorded&) { return test::Answer{200, "audio/mpeg", boop}; });
    test::App app(dir, {{"VOCIX_TTS_URL", fake.tts_url()}, {"VOCIX_ASR_URL", fake.asr_url()}});
    if (!app.wait_ready()) return -1;
    app.hold("space");
    if (!test::wait_until([&] { return app.out() == "Say ...\n"; }, 20s)) return -1;
    const auto asked = Clock::now();
    if (!test::wait_until([&] { return app.out() == "Say ...\n你好\n"; }, 20s)) return -1;
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - asked).count();
    app.hold("Escape");
    app.wait_exit();
    return ms;
}

}  // namespace

int main() {
    test::x_display();
    std::string long_speech;
    for (int i = 0; i < 10; ++i) long_speech += boop;
    std::vector<double> stalled, playing;
    for (int run = 0; run < 5; ++run) {
        stalled.push_back(esc_to_exit_ms({200, "audio/mpeg", boop, 30s}, false));
        playing.push_back(esc_to_exit_ms({200, "audio/mpeg", long_speech}, true));
    }
    bench::report(
        "Esc to exit, synthesis stalled", bench::median(stalled), "ms", "<= 500 ms",
        "median of 5: xdotool tap of Esc to the process's exit, key 1 waiting on a service that sends nothing");
    bench::report("Esc to exit, 7 s of speech playing", bench::median(playing), "ms", "<= 500 ms",
                  "median of 5: xdotool tap of Esc to the process's exit, 0.5 s into the playback");
    std::vector<double> answering, ignoring;
    for (int run = 0; run < 3; ++run) {
        answering.push_back(recognition_ms(false));
        ignoring.push_back(recognition_ms(true));
    }
    bench::report("\"Say ...\" to the text, HEAD answered", bench::median(answering), "ms", "reported",
                  "median of 3: \"Say ...\" to the text on stdout, a phrase of about 2 s");
    bench::report("\"Say ...\" to the text, HEAD ignored", bench::median(ignoring), "ms", "<= HEAD answered + 250 ms",
                  "as above, the site leaving the connection's HEAD unanswered");
    return 0;
}
