// Keys 1, 2 and 3 of the real program against a loopback synthesis service.
#include "audio_watch.h"
#include "core/mp3.h"
#include "fake_services.h"
#include "harness.h"
#include "phases.h"
#include "sound/speech.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <sstream>
#include <thread>

namespace vocix::test {
namespace {

using namespace std::chrono_literals;

const std::string beep = read_file(VOCIX_FIXTURES_DIR "/beep.mp3");  // 0.5 s
const std::string boop = read_file(VOCIX_FIXTURES_DIR "/boop.mp3");  // 0.7 s

std::string repeated(const std::string& unit, int times) {
    std::string whole;
    for (int i = 0; i < times; ++i) whole += unit;
    return whole;
}

bool only_lines(const std::string& text, const std::string& line) {
    if (text.empty()) return false;
    for (std::size_t at = 0; at < text.size(); at += line.size() + 1)
        if (text.compare(at, line.size() + 1, line + "\n") != 0) return false;
    return true;
}

TEST(speech_keys, keys_1_2_and_3_speak_and_write_what_the_service_answers) {
    FakeServices fake;
    fake.answer_tts([](const Recorded&) { return Answer{200, "audio/mpeg", beep}; });
    // Google alone: its failure below is then the last one, with no voice to fall back on.
    App app(make_workdir("speech-keys"), {{"VOCIX_TTS_URL", fake.tts_url()}, {"VOCIX_TTS", "google"}});
    ASSERT_TRUE(app.wait_ready()) << app.err();
    ASSERT_TRUE(wait_played(app.audio_out(), 0, 0.2)) << "no start-up click";

    std::size_t after_2 = 0;  // requests until key 2 was done: a hold of a few frames may write t1.mp3 more than once
    phase("2: t1.mp3 written and named, nothing played, no click", [&] {
        const auto mark = app.audio_bytes();
        app.hold("2", 40ms);
        ASSERT_TRUE(wait_until([&] { return only_lines(app.out(), "t1.mp3"); })) << app.out() << app.err();
        ASSERT_TRUE(wait_output(app.audio_out(), app.audio_bytes(), 0.3));  // time enough for a sound
        EXPECT_EQ(read_file(app.workdir() / "t1.mp3"), beep);
        EXPECT_FALSE(fs::exists(app.workdir() / "temp.mp3"));
        EXPECT_EQ(audible_span_seconds(app.audio_out(), mark), 0.0);
        after_2 = fake.tts_requests().size();
    });

    phase("1: temp.mp3 written and heard", [&] {
        const std::size_t before_1 = fake.tts_requests().size();
        const auto mark = app.audio_bytes();
        app.hold("1");
        ASSERT_TRUE(wait_played(app.audio_out(), mark)) << app.err();
        EXPECT_EQ(read_file(app.workdir() / "temp.mp3"), beep);
        EXPECT_NEAR(audible_span_seconds(app.audio_out(), mark), 0.5, 0.15);
        const std::vector<Recorded> requests = fake.tts_requests();
        ASSERT_EQ(requests.size(), before_1 + 1);
        EXPECT_EQ(requests.back().param("q"), test_sentence);
    });

    phase("3: \"test....\" shows while the service is still answering, then the speech", [&] {
        fake.answer_tts([](const Recorded&) { return Answer{200, "audio/mpeg", boop, 800ms}; });
        const std::string out_before = app.out();
        const std::size_t before_3 = fake.tts_requests().size();
        const auto mark = app.audio_bytes();
        app.hold("3");
        ASSERT_TRUE(wait_until([&] { return fake.tts_requests().size() > before_3; }));
        EXPECT_EQ(app.out(), out_before + "test....\n");
        ASSERT_TRUE(wait_played(app.audio_out(), mark)) << app.err();
        EXPECT_EQ(read_file(app.workdir() / "temp.mp3"), boop);
        EXPECT_NEAR(audible_span_seconds(app.audio_out(), mark), 0.7, 0.15);
        const std::vector<Recorded> requests = fake.tts_requests();
        ASSERT_EQ(requests.size(), before_3 + 1);
        EXPECT_EQ(requests.back().param("q"), test1_sentence);
    });

    phase("the requests of 2, 1 and 3", [&] {
        const std::vector<Recorded> requests = fake.tts_requests();
        ASSERT_GE(requests.size(), after_2);
        for (std::size_t i = 0; i < after_2; ++i) EXPECT_EQ(requests[i].param("q"), test_sentence);
        for (const Recorded& request : requests) EXPECT_EQ(request.param("tl"), "zh");
    });

    phase("a failing service: one line on stderr, temp.mp3 kept, the program goes on", [&] {
        fake.answer_tts([](const Recorded&) { return Answer{500, "text/plain", "down"}; });
        const std::string kept = read_file(app.workdir() / "temp.mp3");
        app.hold("1");
        ASSERT_TRUE(wait_until([&] {
            return app.err().find(
                       "google (VOCIX_TTS_URL): speech synthesis failed: HTTP 500: down; no other "
                       "synthesizer is left\n") != std::string::npos;
        })) << app.err();
        EXPECT_EQ(read_file(app.workdir() / "temp.mp3"), kept);
        EXPECT_TRUE(app.running());
    });
    app.hold("Escape");
    EXPECT_EQ(app.wait_exit(), 0);
}

// Whether the process has a shared library whose file name starts with `stem` mapped.
bool library_loaded(pid_t pid, const std::string& stem) {
    std::istringstream maps(read_file("/proc/" + std::to_string(pid) + "/maps"));
    for (std::string line; std::getline(maps, line);)
        if (const auto slash = line.rfind('/');
            slash != std::string::npos && line.compare(slash + 1, stem.size(), stem) == 0)
            return true;
    return false;
}

// With the default list and no synthesis service to be reached, keys 1, 2 and 3
// still speak, with the built-in voice: one line on stderr the first time,
// naming the service that failed, that it rests and the voice tried next; the
// keys after it go straight to the voice, without a line. t1.mp3 is MP3 all the same.
// espeak-ng and OpenCC are loaded at their first use, not with the program.
TEST(speech_keys, with_no_service_the_built_in_voice_speaks_keys_1_2_and_3) {
    App app(make_workdir("speech-keys-offline"), {{"VOCIX_TTS_URL", FakeServices::closed_url()}});
    ASSERT_TRUE(app.wait_ready()) << app.err();
    ASSERT_TRUE(wait_played(app.audio_out(), 0, 0.2)) << "no start-up click";
    for (const char* library : {"libespeak-ng.so", "libopencc.so"})
        EXPECT_FALSE(library_loaded(app.pid(), library)) << library << " loaded at start-up";
    const auto fall_throughs = [&app] {
        std::size_t count = 0;
        for (std::size_t at = 0; (at = app.err().find("; trying espeak next\n", at)) != std::string::npos; ++at)
            ++count;
        return count;
    };

    for (const char* key : {"1", "3"}) {
        phase(std::string("key ") + key, [&] {
            const auto mark = app.audio_bytes();
            app.hold(key);
            ASSERT_TRUE(wait_played(app.audio_out(), mark)) << app.err();
            EXPECT_EQ(fall_throughs(), 1u) << app.err();                  // the service rests after its first failure
            EXPECT_GT(audible_span_seconds(app.audio_out(), mark), 0.8);  // a sentence, not a click
            EXPECT_TRUE(is_mp3(read_file(app.workdir() / "temp.mp3")));
        });
    }
    EXPECT_EQ(app.out(), "test....\n");
    EXPECT_TRUE(library_loaded(app.pid(), "libespeak-ng.so")) << "espeak-ng not loaded for the built-in voice";
    EXPECT_NE(app.err().find("google (VOCIX_TTS_URL): speech synthesis failed: Failed to connect to 127.0.0.1"),
              std::string::npos)
        << app.err();
    EXPECT_NE(app.err().find("; left alone for 60 s; trying espeak next\n"), std::string::npos) << app.err();

    phase("key 2", [&] {
        // The built-in voice is quick: a hold over a few frames may write t1.mp3 more than once.
        const std::size_t printed = app.out().size();
        app.hold("2", 40ms);
        ASSERT_TRUE(wait_until([&] { return only_lines(app.out().substr(printed), "t1.mp3"); }))
            << app.out() << app.err();
        const std::string t1 = read_file(app.workdir() / "t1.mp3");
        EXPECT_TRUE(is_mp3(t1));
        EXPECT_GT(t1.size(), 4000u);  // over a second of speech at 48 kbit/s
    });
    app.hold("Escape");
    EXPECT_EQ(app.wait_exit(), 0);
}

// SIGINT or SIGTERM ends the program at once whatever it is doing: the transfer
// given up, the playback halted, the microphone closed (nothing sent); status 0,
// nothing more printed, temp.mp3 whole and no temporary file left.
TEST(stop_signals, end_the_program_at_once_in_any_state_with_its_files_whole) {
    static const std::string long_speech = repeated(boop, 10);  // 7 s
    using Busy = bool (*)(const App&, const FakeServices&);
    const struct {
        const char* name;
        int signal;
        const char* key;  // what sets the program to work, if anything
        Answer answer;
        Busy busy;  // the program is at that work
        const std::string& temp_mp3_after;
    } cases[] = {
        {"idle", SIGINT, nullptr, {}, [](const App&, const FakeServices&) { return true; }, boop},
        {"stalled synthesis",
         SIGTERM,
         "1",
         {200, "audio/mpeg", beep, 30s},
         [](const App&, const FakeServices& fake) { return !fake.tts_requests().empty(); },
         boop},
        {"playing",
         SIGINT,
         "1",
         {200, "audio/mpeg", long_speech},
         [](const App& app, const FakeServices&) { return read_file(app.workdir() / "temp.mp3") == long_speech; },
         long_speech},
        {"listening to silence",
         SIGTERM,
         "space",
         {},
         [](const App& app, const FakeServices&) { return app.out() == "Say ...\n"; },
         boop},
    };
    for (const auto& c : cases) {
        phase(c.name, [&] {
            const fs::path dir = make_workdir(std::string("stop-") + c.name);
            write_file(dir / "temp.mp3", boop);
            write_file(dir / "audio-in.raw", std::string(16'000 * 2, '\0'));  // then silence for ever
            FakeServices fake;
            fake.answer_tts([&c](const Recorded&) { return c.answer; });
            App app(dir, {{"VOCIX_TTS_URL", fake.tts_url()}, {"VOCIX_ASR_URL", fake.asr_url()}});
            ASSERT_TRUE(app.wait_ready()) << app.err();
            if (c.key) app.hold(c.key);
            ASSERT_TRUE(wait_until([&] { return c.busy(app, fake); })) << app.err();
            std::this_thread::sleep_for(400ms);  // well into that work
            ASSERT_TRUE(app.running());
            const std::string out = app.out(), err = app.err();

            kill(app.pid(), c.signal);
            EXPECT_EQ(app.wait_exit(2s), 0);
            EXPECT_EQ(app.out(), out);
            EXPECT_EQ(app.err(), err);
            EXPECT_EQ(read_file(dir / "temp.mp3"), c.temp_mp3_after);
            for (const auto& entry : fs::directory_iterator(dir))
                EXPECT_NE(entry.path().extension(), ".part") << "left behind: " << entry.path();
            EXPECT_TRUE(fake.asr_requests().empty());
        });
    }
}

}  // namespace
}  // namespace vocix::test
