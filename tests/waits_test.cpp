// Every wait of the real program has a way out, and nothing runs unbounded:
// loopback services that stall, ignore HEAD, refuse or answer at length.
#include "fake_services.h"
#include "harness.h"
#include "phases.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <thread>

namespace vocix::test {
namespace {

using namespace std::chrono_literals;

const std::string boop = read_file(VOCIX_FIXTURES_DIR "/boop.mp3");  // 0.7 s

std::string repeated(const std::string& unit, std::size_t times) {
    std::string whole;
    for (std::size_t i = 0; i < times; ++i) whole += unit;
    return whole;
}

// Esc down and up again at once: only a wait that looks at the queue sees it.
void tap_escape(App&) {
    const std::string tap = "DISPLAY=" + x_display() + " xdotool keydown --delay 0 Escape keyup --delay 0 Escape";
    ASSERT_EQ(std::system(tap.c_str()), 0);
}

// The lines of stderr that are the program's own.
std::vector<std::string> own_lines(const std::string& err) {
    std::vector<std::string> lines = lines_of(err);
    std::erase_if(lines, disk_driver_notice);
    return lines;
}

bool no_part_left(const fs::path& dir) {
    return std::none_of(fs::directory_iterator(dir), fs::directory_iterator(),
                        [](const fs::directory_entry& entry) { return entry.path().extension() == ".part"; });
}

// Esc tapped, the close request and SIGHUP each end the program within moments,
// whatever it waits for: exit 0, nothing more said, temp.mp3 whole, no
// temporary file left.
TEST(ways_out, esc_the_close_request_and_sighup_end_any_wait_at_once) {
    static const std::string long_speech = repeated(boop, 10);  // 7 s
    using Busy = bool (*)(const App&, const FakeServices&);
    const Busy synthesis_waits = [](const App&, const FakeServices& fake) { return !fake.tts_requests().empty(); };
    const Busy playing = [](const App& app, const FakeServices&) {
        return read_file(app.workdir() / "temp.mp3") == long_speech;
    };
    const Busy recognition_waits = [](const App&, const FakeServices& fake) { return !fake.asr_requests().empty(); };
    const std::function<void(App&)> close_request = [](App& app) { app.close_window(); };
    const std::function<void(App&)> sighup = [](App& app) { kill(app.pid(), SIGHUP); };
    const Answer stalled{200, "audio/mpeg", boop, 30s};
    const struct {
        const char* name;
        std::function<void(App&)> leave;
        const char* key;
        Answer tts;
        Busy busy;
        const std::string& temp_mp3_after;
    } cases[] = {
        {"Esc, synthesis stalled", tap_escape, "1", stalled, synthesis_waits, boop},
        {"close request, synthesis stalled", close_request, "3", stalled, synthesis_waits, boop},
        {"SIGHUP, synthesis stalled", sighup, "2", stalled, synthesis_waits, boop},
        {"Esc, playing 7 s", tap_escape, "1", {200, "audio/mpeg", long_speech}, playing, long_speech},
        {"close request, playing 7 s", close_request, "1", {200, "audio/mpeg", long_speech}, playing, long_speech},
        {"Esc, recognition stalled", tap_escape, "space", {}, recognition_waits, boop},
    };
    for (const auto& c : cases) {
        phase(c.name, [&] {
            const fs::path dir = make_workdir("ways-out");
            write_file(dir / "temp.mp3", boop);
            write_spoken_input(dir / "audio-in.raw");
            FakeServices fake;
            fake.answer_tts([&c](const Recorded&) { return c.tts; });
            fake.answer_asr([](const Recorded&) { return Answer{200, "application/json", recognised("你好"), 30s}; });
            App app(dir, {{"VOCIX_TTS_URL", fake.tts_url()}, {"VOCIX_ASR_URL", fake.asr_url()}});
            ASSERT_TRUE(app.wait_ready()) << app.err();
            app.hold(c.key);
            ASSERT_TRUE(wait_until([&] { return c.busy(app, fake); }, 15s)) << app.err();
            std::this_thread::sleep_for(300ms);
            ASSERT_TRUE(app.running());
            const std::string out = app.out(), err = app.err();

            c.leave(app);
            // A failure guard: the wait itself looks every 100 ms at most.
            EXPECT_EQ(app.wait_exit(2s), 0);
            EXPECT_EQ(app.out(), out);
            EXPECT_EQ(own_lines(app.err()), own_lines(err));
            EXPECT_EQ(read_file(dir / "temp.mp3"), c.temp_mp3_after);
            EXPECT_TRUE(no_part_left(dir));
        });
    }
}

// Offline, a key held for a while fails once: it must be let go before its
// command runs again.
TEST(failing_key, one_press_gives_one_failure_line) {
    App app(make_workdir("failing-key"), {{"VOCIX_TTS", "google"}, {"VOCIX_TTS_URL", FakeServices::closed_url()}});
    ASSERT_TRUE(app.wait_ready()) << app.err();
    const auto failures = [&app] {
        const std::vector<std::string> lines = own_lines(app.err());
        return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.starts_with("google (VOCIX_TTS_URL): speech synthesis failed: Failed to connect to 127.0.0.1");
        });
    };
    for (long press = 1; press <= 2; ++press) {
        phase("press " + std::to_string(press), [&] {
            const long before = failures();
            app.hold("1", 300ms);  // some 18 frames
            ASSERT_TRUE(wait_until([&] { return failures() > before; })) << app.err();
            std::this_thread::sleep_for(200ms);
            EXPECT_EQ(failures(), before + 1) << app.err();
        });
    }
    EXPECT_EQ(own_lines(app.err()).size(), 2u) << app.err();
    app.hold("Escape");
    EXPECT_EQ(app.wait_exit(), 0);
}

// The voice command against services that misbehave: what the user sees.
TEST(voice_command, a_head_left_unanswered_costs_nothing_and_a_long_answer_is_spoken_in_part) {
    const fs::path dir = make_workdir("voice-long");
    write_spoken_input(dir / "audio-in.raw");
    // Speech with a length tag, as services send it: joined, the pieces must
    // not set the decoder talking.
    const std::string make_tagged = "cd '" + dir.string() +
                                    "' && sox -n -r 44100 -c 1 -b 16 tagged.wav synth 0.2 sine 440 vol 0.5 && "
                                    "lame --quiet -b 64 tagged.wav tagged.mp3";
    ASSERT_EQ(std::system(make_tagged.c_str()), 0);
    const std::string tagged = read_file(dir / "tagged.mp3");
    ASSERT_NE(tagged.find("Info"), std::string::npos);

    const struct {
        const char* name;
        std::string heard;
        std::size_t tts_requests;
        std::vector<std::string> err;
    } rows[] = {
        {"a phrase", "你好", 1, {}},
        {"150 characters: two pieces joined", repeated("你", 150), 2, {}},
        {"100,000 characters",
         repeated("你", 100'000),
         5,
         {"speech: the recognised text is 100000 characters long; only its first 500 are spoken, 99500 are left "
          "unspoken"}},
    };
    FakeServices fake;
    fake.ignore_head(true);  // as many local servers and proxies do
    fake.answer_tts([&tagged](const Recorded&) { return Answer{200, "audio/mpeg", tagged}; });
    App app(dir, {{"VOCIX_TTS_URL", fake.tts_url()}, {"VOCIX_ASR_URL", fake.asr_url()}});
    ASSERT_TRUE(app.wait_ready()) << app.err();
    for (const auto& row : rows) {
        phase(row.name, [&] {
            fake.answer_asr([&row](const Recorded&) { return Answer{200, "application/json", recognised(row.heard)}; });
            const std::string out = app.out(), err = app.err();
            const std::size_t tts_before = fake.tts_requests().size();
            app.hold("space");
            ASSERT_TRUE(wait_until([&] { return app.out().starts_with(out + "Say ...\n"); }, 15s)) << app.err();
            // A phrase of 2 s and its pause; a request held by the HEAD would take over 10 s.
            ASSERT_TRUE(wait_until([&] { return app.out() == out + "Say ...\n" + row.heard + "\n"; }, 8s)) << app.err();
            ASSERT_TRUE(wait_until([&] { return fake.tts_requests().size() == tts_before + row.tts_requests; }));
            std::this_thread::sleep_for(1500ms);  // the playback
            EXPECT_EQ(fake.tts_requests().size(), tts_before + row.tts_requests);
            EXPECT_EQ(own_lines(app.err().substr(err.size())), row.err);
        });
    }
    EXPECT_EQ(fake.asr_requests().size(), std::size(rows));
    app.hold("Escape");
    EXPECT_EQ(app.wait_exit(), 0);
}

}  // namespace
}  // namespace vocix::test
