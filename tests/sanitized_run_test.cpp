// One whole session of the real program: start-up, T, 1, Space against the fake,
// Esc. Built with the sanitizers too, where any report fails it.
#include "audio_watch.h"
#include "fake_services.h"
#include "harness.h"

#include <gtest/gtest.h>

namespace vocix::test {
namespace {

using namespace std::chrono_literals;

TEST(session, start_up_t_1_space_and_escape_run_clean) {
    FakeServices fake;
    const std::string beep = read_file(VOCIX_FIXTURES_DIR "/beep.mp3");
    fake.answer_tts([&](const Recorded&) { return Answer{200, "audio/mpeg", beep}; });
    fake.answer_asr([](const Recorded&) {
        return Answer{200, "application/json",
                      "{\"result\":[]}\n{\"result\":[{\"alternative\":[{\"transcript\":\"123\"}]}]}\n"};
    });
    const fs::path dir = make_workdir("session");
    write_spoken_input(dir / "audio-in.raw", "一二三");
    App app(dir, {{"VOCIX_TTS_URL", fake.tts_url()}, {"VOCIX_ASR_URL", fake.asr_url()}});
    ASSERT_TRUE(app.wait_ready(60s)) << app.err();

    // Each key once the sound of the one before has ended: a key held while a
    // command plays is not seen.
    auto mark = app.audio_bytes();
    app.hold("t");
    ASSERT_TRUE(wait_played(app.audio_out(), mark, 0.3, 30s)) << app.err();  // the recording
    mark = app.audio_bytes();
    app.hold("1");
    ASSERT_TRUE(wait_until([&] { return fake.tts_requests().size() == 1; }, 20s));
    ASSERT_TRUE(wait_played(app.audio_out(), mark, 0.3, 30s)) << app.err();  // the sentence
    app.hold("space");
    ASSERT_TRUE(wait_until([&] { return fake.tts_requests().size() == 3; }, 30s)) << app.out() << app.err();
    // The prompt goes once the reply has been spoken.
    ASSERT_TRUE(wait_until([&] { return red_anywhere(app.picture()) == 0; }, 30s)) << app.err();
    app.hold("Escape");
    EXPECT_EQ(app.wait_exit(30s), 0) << app.err();
    EXPECT_EQ(app.out(), "Say ...\n123\n");

    const std::string err = app.err();
    for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error:", "UndefinedBehaviorSanitizer"})
        EXPECT_EQ(err.find(report), std::string::npos) << err;
}

}  // namespace
}  // namespace vocix::test
