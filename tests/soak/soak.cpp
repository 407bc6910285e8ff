// Soak: one long-lived vocix drives a few hundred commands (T, F1, 1, 2, 3 and
// Space) against the loopback fake, with service failures mixed in, and must
// end with no growth in resident memory or open files, no crash and no
// temp.mp3 that was ever anything but a whole answer of the fake.
//
// Usage: vocix_soak [COMMANDS]   (default 300, more than 22; exit status 0
// when every check held)
//
// Failures: the fake answers HTTP 500, an HTML page (status 200) or an answer
// over the program's size limits to either service, or both service URLs,
// which point at a relay in front of the fake, meet a closed port (relay.h in
// tests/support). Which command meets which failure, and what it must then do,
// is in steps.h.
#include "fake_services.h"
#include "harness.h"
#include "relay.h"
#include "steps.h"
#include "watch.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vocix::soak {
namespace {

using namespace vocix::test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double rss_mb(pid_t pid) { return status_mb(pid, "VmRSS"); }
double anonymous_mb(pid_t pid) { return status_mb(pid, "RssAnon"); }

std::vector<std::string> open_fds(pid_t pid) {
    std::vector<std::string> fds;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code link_error;
        const fs::path target = fs::read_symlink(entry.path(), link_error);
        fds.push_back(entry.path().filename().string() + " -> " + (link_error ? "?" : target.string()));
    }
    return fds;
}

class Soak {
public:
    explicit Soak(const std::string& name)
        : beep_(read_file(VOCIX_FIXTURES_DIR "/beep.mp3")),
          boop_(read_file(VOCIX_FIXTURES_DIR "/boop.mp3")),
          relay_(fake_.port()),
          dir_(make_workdir(name)) {
        write_spoken_input(dir_ / "audio-in.raw");
        app_ = std::make_unique<App>(
            dir_, std::map<std::string, std::string>{{"VOCIX_TTS_URL", relay_.url("/translate_tts")},
                                                     {"VOCIX_ASR_URL", relay_.url("/recognize")},
                                                     {"VOCIX_ASR_KEY", "soak-key"},
                                                     // Google's own failures, with no voice to fall back on
                                                     {"VOCIX_TTS", "google"}});
        audio_ = std::make_unique<AudioWatch>(app_->audio_out());
        if (!app_->wait_ready()) throw std::runtime_error("vocix did not start: " + app_->err());
        // Let the start-up click pass: heard after the first key went down, it
        // would pass for that key's effect.
        if (!wait_until(
                [&] {
                    audio_->update();
                    return audio_->heard_since(0) && audio_->quiet_seconds() > 0.2;
                },
                5s))
            throw std::runtime_error("vocix started without its click");
        sampler_ = std::make_unique<FileSampler>(dir_, std::set<std::string>{beep_, boop_});
    }

    // Runs one command to its end and checks what it did; false after a failed check.
    bool run(std::size_t number, const Step& step);

    pid_t pid() const { return app_->pid(); }
    bool alive() { return app_->running(); }
    const fs::path& dir() const { return dir_; }
    const FileSampler& sampler() const { return *sampler_; }
    void stop_sampling() { sampler_.reset(); }
    std::string quit() {
        app_->hold("Escape");
        const auto status = app_->wait_exit(10s);
        return status ? (*status == 0 ? "" : "exit status " + std::to_string(*status)) : "did not quit on Escape";
    }
    std::string err_tail() const {
        const auto lines = lines_of(app_->err());
        std::string tail;
        for (std::size_t i = lines.size() > 5 ? lines.size() - 5 : 0; i < lines.size(); ++i)
            tail += "  " + lines[i] + "\n";
        return tail;
    }
    long executions() const { return executions_; }

private:
    void answer(const Step& step);
    bool wait_for_end(const Step& step, std::uint64_t start_mark, const std::string& out_before,
                      const std::string& err_before, std::size_t tts_before);
    bool fail(std::size_t number, const Step& step, const std::string& what) {
        std::cerr << "command " << number << " (" << key_name(step.key) << ", " << fault_name(step.fault)
                  << "): " << what << "\n";
        return false;
    }

    FakeServices fake_;
    std::string beep_, boop_;
    Relay relay_;
    fs::path dir_;
    std::unique_ptr<App> app_;
    std::unique_ptr<AudioWatch> audio_;
    std::unique_ptr<FileSampler> sampler_;
    std::mutex served_mutex_;
    std::string last_served_;  // the last MP3 body answered to a synthesis request
    long served_count_ = 0;
    long executions_ = 0;  // runs of keys 1, 2 and 3, counted by requests and lines
};

// Sets the fake's answers and the relay for `step`.
void Soak::answer(const Step& step) {
    relay_.set_open(step.fault != Fault::closed);
    if (step.fault == Fault::tts_500) {
        fake_.answer_tts([](const Recorded&) { return Answer{500, "text/html", "<html>server error</html>"}; });
    } else if (step.fault == Fault::tts_html) {
        fake_.answer_tts([](const Recorded&) {
            return Answer{200, "text/html", "<html><body>Please try later</body></html>"};
        });
    } else if (step.fault == Fault::tts_huge) {
        // Its declared length is over the limit: refused before the body comes.
        fake_.answer_tts([](const Recorded&) { return Answer{.body = std::string(64 << 10, 'x'), .repeat = 129}; });
    } else {
        // Beep and boop in turn, so that every rewrite of temp.mp3 changes it.
        fake_.answer_tts([this](const Recorded&) {
            std::lock_guard lock(served_mutex_);
            last_served_ = served_count_++ % 2 ? boop_ : beep_;
            return Answer{200, "audio/mpeg", last_served_};
        });
    }
    if (step.fault == Fault::asr_500) {
        fake_.answer_asr([](const Recorded&) { return Answer{500, "text/html", "<html>server error</html>"}; });
    } else if (step.fault == Fault::asr_html) {
        fake_.answer_asr([](const Recorded&) {
            return Answer{200, "text/html", "<!DOCTYPE html>\n<html><body>We're sorry...</body></html>\n"};
        });
    } else if (step.fault == Fault::asr_huge) {
        fake_.answer_asr([](const Recorded&) {
            return Answer{.content_type = "application/json", .body = std::string(64 << 10, ' '), .repeat = 17};
        });
    } else {
        const std::string body =
            step.heard == Heard::nothing ? "{\"result\":[]}\n" : recognised(heard_text(step.heard));
        fake_.answer_asr([body](const Recorded&) { return Answer{200, "application/json", body}; });
    }
}

// Waits until the command that began at `start_mark` has ended; false if it did not in time.
bool Soak::wait_for_end(const Step& step, std::uint64_t start_mark, const std::string& out_before,
                        const std::string& err_before, std::size_t tts_before) {
    const auto has_new_lines = [](const std::string& now, const std::string& before, std::size_t count) {
        return lines_of(now.substr(std::min(now.size(), before.size()))).size() >= count;
    };
    const auto quiet_for = [&](double seconds) {
        return wait_until(
            [&] {
                audio_->update();
                return audio_->quiet_seconds() > seconds;
            },
            5s);
    };
    switch (step.key) {
        case Key::t:
            return wait_until(
                [&] {
                    audio_->update();
                    return audio_->heard_since(start_mark) &&
                           audio_->seconds_between(start_mark, audio_->last_audible()) > 1.5 &&
                           audio_->quiet_seconds() > 0.6;
                },
                20s);
        case Key::f1: return quiet_for(0.2) && wait_until([&] { return menu_shown(app_->picture()); }, 5s);
        case Key::space: {
            const bool ended =
                wait_until([&] { return has_new_lines(app_->out(), out_before, 2) || !app_->running(); }, 30s) &&
                wait_until([&] { return red_anywhere(app_->picture()) == 0 || !app_->running(); }, 30s);
            if (ended) quiet_for(0.2);
            return ended;
        }
        case Key::one:
        case Key::two:
        case Key::three: break;
    }
    if (step.fault == Fault::none && step.key != Key::two) {
        // The speech is played: wait for its request, then for its end.
        if (!wait_until([&] { return fake_.tts_requests().size() > tts_before || !app_->running(); }, 10s))
            return false;
        const std::uint64_t request_mark = audio_->mark();
        return wait_until(
            [&] {
                audio_->update();
                return (audio_->heard_since(request_mark) && audio_->quiet_seconds() > 0.5) || !app_->running();
            },
            15s);
    }
    // Key 2, or a failing 1 or 3: a line on stdout or stderr ends it.
    const bool ended = wait_until([&] {
        return (step.fault == Fault::none ? app_->out().size() > out_before.size()
                                          : app_->err().size() > err_before.size()) ||
               !app_->running();
    });
    std::this_thread::sleep_for(150ms);  // repeats while the key was held
    quiet_for(0.2);
    return ended;
}

bool Soak::run(std::size_t number, const Step& step) {
    answer(step);
    const std::string out_before = app_->out(), err_before = app_->err();
    Observed seen;
    seen.temp_before = read_file(dir_ / "temp.mp3");
    seen.t1_before = read_file(dir_ / "t1.mp3");
    const std::size_t tts_before = fake_.tts_requests().size(), asr_before = fake_.asr_requests().size();

    // Hold the key until the command has visibly started (a click, a request or
    // a line), so that it is neither missed nor repeated more than needed.
    const std::uint64_t start_mark = audio_->mark();
    app_->key_down(key_name(step.key));
    const bool started = wait_until(
        [&] {
            audio_->update();
            return audio_->heard_since(start_mark) || fake_.tts_requests().size() > tts_before ||
                   app_->out().size() > out_before.size() || app_->err().size() > err_before.size() || !app_->running();
        },
        10s);
    app_->key_up(key_name(step.key));
    if (!started) return fail(number, step, "the key had no effect within 10 s");

    const bool ended = wait_for_end(step, start_mark, out_before, err_before, tts_before);
    if (!app_->running()) return fail(number, step, "vocix ended");
    if (!ended) return fail(number, step, "the command did not end in time");

    // What it did.
    const std::string out = app_->out(), err = app_->err();
    seen.out = lines_of(out.substr(std::min(out.size(), out_before.size())));
    for (const auto& line : lines_of(err.substr(std::min(err.size(), err_before.size()))))
        if (!disk_driver_notice(line)) seen.err.push_back(line);
    seen.tts = fake_.tts_requests().size() - tts_before;
    seen.asr = fake_.asr_requests().size() - asr_before;
    seen.temp_now = read_file(dir_ / "temp.mp3");
    seen.t1_now = read_file(dir_ / "t1.mp3");
    {
        std::lock_guard lock(served_mutex_);
        seen.served = last_served_;
    }
    const Expected want = expected(step, relay_.port());
    const Verdict verdict = judge(want, seen);
    if (want.repeats) executions_ += static_cast<long>(verdict.runs);
    return verdict.problem.empty() || fail(number, step, verdict.problem);
}

std::string today() {
    const std::time_t now = std::time(nullptr);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", std::gmtime(&now));
    return text;
}

int soak(std::size_t commands) {
    const std::vector<Step> plan = make_plan(commands);
    const auto started = Clock::now();
    const auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - started).count(); };
    Soak soak("soak-" + std::to_string(commands));
    const auto progress = [&](std::size_t done) {
        std::printf("[%3zu/%zu] %5.0f s  RSS %.2f MB (anonymous %.2f MB)  %zu fds\n", done, plan.size(), elapsed(),
                    rss_mb(soak.pid()), anonymous_mb(soak.pid()), open_fds(soak.pid()).size());
        std::fflush(stdout);
    };
    progress(0);

    std::map<std::string, int> by_key, by_fault;
    double rss_start = 0, rss_end = 0, anon_start = 0, anon_end = 0;
    std::vector<std::string> fds_start, fds_end;
    bool ok = true;
    std::size_t done = 0;
    for (std::size_t i = 0; i < plan.size() && ok; ++i) {
        ok = soak.run(i + 1, plan[i]);
        if (!soak.alive()) {
            std::cerr << "vocix is gone after command " << i + 1 << "; its last stderr lines:\n" << soak.err_tail();
            ok = false;
        }
        if (!ok) break;
        done = i + 1;
        ++by_key[key_name(plan[i].key)];
        if (plan[i].fault != Fault::none) ++by_fault[fault_name(plan[i].fault)];
        if (done == warm_up_commands) {
            rss_start = rss_mb(soak.pid());
            anon_start = anonymous_mb(soak.pid());
            fds_start = open_fds(soak.pid());
        }
        if (done % 50 == 0 || done == warm_up_commands) progress(done);
    }
    if (ok) {
        rss_end = rss_mb(soak.pid());
        anon_end = anonymous_mb(soak.pid());
        fds_end = open_fds(soak.pid());
    }
    const long samples = soak.sampler().samples();
    const std::vector<std::string> file_faults = soak.sampler().faults();
    soak.stop_sampling();
    std::vector<std::string> parts;
    for (const auto& entry : fs::directory_iterator(soak.dir()))
        if (entry.path().extension() == ".part") parts.push_back(entry.path().filename().string());
    const std::string quit = ok ? soak.quit() : "";
    const double seconds = elapsed();

    constexpr double rss_bound_mb = 5.0;
    int failures = 0;
    for (const auto& [name, count] : by_fault) failures += count;
    std::printf("\nVocix soak, %s, %u cores: %zu of %zu commands in %.0f s (%.1f min)\n", today().c_str(),
                std::thread::hardware_concurrency(), done, plan.size(), seconds, seconds / 60);
    std::printf("commands:");
    for (const auto& [name, count] : by_key) std::printf(" %s %d,", name.c_str(), count);
    std::printf(" runs of 1, 2 and 3 %ld (a key that ends at once repeats while held)\n", soak.executions());
    std::printf("failures injected: %d:", failures);
    for (const auto& [name, count] : by_fault) std::printf(" %s %d,", name.c_str(), count);
    std::printf("\n");
    if (ok) {
        std::printf(
            "RSS after %zu commands %.2f MB, at the end %.2f MB (%+.2f MB, bound %.0f MB); "
            "of it anonymous %.2f MB, then %.2f MB\n",
            warm_up_commands, rss_start, rss_end, rss_end - rss_start, rss_bound_mb, anon_start, anon_end);
        std::printf("open fds after %zu commands %zu, at the end %zu\n", warm_up_commands, fds_start.size(),
                    fds_end.size());
    }
    std::printf("temp.mp3 and t1.mp3 sampled %ld times while running, %zu not whole; %zu *.part files left\n", samples,
                file_faults.size(), parts.size());

    for (const auto& fault : file_faults) std::cerr << fault << "\n";
    for (const auto& part : parts) std::cerr << "left behind: " << part << "\n";
    if (!quit.empty()) std::cerr << "at the end: " << quit << "\n";
    bool passed = ok && file_faults.empty() && parts.empty() && quit.empty();
    if (ok && rss_end - rss_start > rss_bound_mb) {
        std::cerr << "resident memory grew by more than " << rss_bound_mb << " MB\n";
        passed = false;
    }
    if (ok && fds_end.size() > fds_start.size()) {
        std::cerr << "open file descriptors grew; after warm-up:\n";
        for (const auto& fd : fds_start) std::cerr << "  " << fd << "\n";
        std::cerr << "at the end:\n";
        for (const auto& fd : fds_end) std::cerr << "  " << fd << "\n";
        passed = false;
    }
    std::printf("result: %s\n", passed ? "PASS" : "FAIL");
    if (passed) fs::remove(soak.dir() / "audio-out.raw");  // hundreds of MB of mostly silence
    return passed ? 0 : 1;
}

}  // namespace
}  // namespace vocix::soak

int main(int argc, char** argv) {
    const std::size_t commands = argc > 1 ? std::stoul(argv[1]) : 300;
    if (commands <= vocix::soak::warm_up_commands) {
        std::cerr << "vocix_soak: give more than " << vocix::soak::warm_up_commands << " commands\n";
        return 2;
    }
    try {
        return vocix::soak::soak(commands);
    } catch (const std::exception& failure) {
        std::cerr << "vocix_soak: " << failure.what() << "\n";
        return 1;
    }
}
