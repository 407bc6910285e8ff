// The real program under Xvfb with the disk audio driver: start-up to the first
// presented frame with the menu, CPU of the idle frame loop, peak memory idle and
// after it has spoken and listened.
#include "audio_watch.h"
#include "bench_report.h"
#include "fake_services.h"
#include "harness.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

using namespace vocix;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// User plus system CPU time of a process, in seconds.
double cpu_seconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15) ticks += std::stod(field);
    return ticks / double(sysconf(_SC_CLK_TCK));
}

// CPU time of all threads of a process so far, in milliseconds, to the
// nanosecond the scheduler keeps (/proc/PID/task/TID/schedstat).
double cpu_ms_of_threads(pid_t pid) {
    double ns = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        std::ifstream schedstat(task.path() / "schedstat");
        double on_cpu_ns = 0;
        if (schedstat >> on_cpu_ns) ns += on_cpu_ns;
    }
    return ns / 1e6;
}

}  // namespace

int main() {
    test::x_display();  // the X server is up before the clock starts
    std::vector<double> first_frame_ms, first_frame_cpu_ms;
    for (int run = 0; run < 7; ++run) {
        const auto start = Clock::now();
        test::App app(test::make_workdir("bench-app"));
        if (!app.wait_ready(20s, 2ms)) return 1;
        first_frame_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        first_frame_cpu_ms.push_back(cpu_ms_of_threads(app.pid()));
        app.hold("Escape");
        app.wait_exit();
    }
    bench::report("start-up to first frame with the menu", bench::median(first_frame_ms), "ms", "< 100 ms",
                  "median of 7: spawn to the menu's last line read back from Xvfb, polled every 2 ms");
    bench::report("  CPU time of the program by then", bench::median(first_frame_cpu_ms), "ms", "reported",
                  "all threads' time on a CPU (/proc/PID/task/*/schedstat) as the first frame is seen: what a busy "
                  "machine changes little");

    test::App app(test::make_workdir("bench-idle"));
    if (!app.wait_ready()) return 1;
    std::this_thread::sleep_for(1s);
    const double cpu_before = cpu_seconds(app.pid());
    const auto idle_start = Clock::now();
    std::this_thread::sleep_for(10s);
    const double idle_seconds = std::chrono::duration<double>(Clock::now() - idle_start).count();
    const double cpu_percent = 100 * (cpu_seconds(app.pid()) - cpu_before) / idle_seconds;
    bench::report("idle frame loop CPU over 10 s", cpu_percent, "% core", "<= 1.0 %",
                  "utime+stime from /proc/PID/stat, no key down, after 1 s settling");
    bench::report("peak resident memory after 10 s idle", test::status_mb(app.pid(), "VmHWM"), "MB", "<= 25 MB",
                  "VmHWM from /proc/PID/status");
    app.hold("Escape");
    app.wait_exit();

    // Where the user lives: after key 1 and a voice command, both services used.
    test::FakeServices fake;
    const std::string beep = test::read_file(VOCIX_FIXTURES_DIR "/beep.mp3");
    fake.answer_tts([&](const test::Recorded&) { return test::Answer{200, "audio/mpeg", beep}; });
    fake.answer_asr([](const test::Recorded&) {
        return test::Answer{200, "application/json", "{\"result\":[{\"alternative\":[{\"transcript\":\"123\"}]}]}\n"};
    });
    const auto dir = test::make_workdir("bench-used");
    test::write_spoken_input(dir / "audio-in.raw", "一二三");
    test::App used(dir, {{"VOCIX_TTS_URL", fake.tts_url()}, {"VOCIX_ASR_URL", fake.asr_url()}});
    if (!used.wait_ready()) return 1;
    const auto mark = used.audio_bytes();
    used.hold("1");
    if (!test::wait_until([&] { return fake.tts_requests().size() == 1; }, 20s)) return 1;
    // The speech plays to its end; meanwhile keys are not seen.
    if (!test::wait_played(used.audio_out(), mark)) return 1;
    used.hold("space");
    // The echo and the reply: three speech requests in all, then their playback,
    // after which the prompt goes.
    if (!test::wait_until([&] { return fake.tts_requests().size() == 3; }, 30s)) return 1;
    if (!test::wait_until([&] { return test::red_anywhere(used.picture()) == 0; }, 30s)) return 1;
    bench::report("peak resident memory after key 1 and a voice command", test::status_mb(used.pid(), "VmHWM"), "MB",
                  "<= 29 MB", "VmHWM from /proc/PID/status; libcurl, TLS and FLAC all in use by then");
    used.hold("Escape");
    used.wait_exit();
    return 0;
}
