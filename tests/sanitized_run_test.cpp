// One whole session of the real program: start-up, T, 1, Space against the fake,
// Esc. Built with the sanitizers too, where any report fails it.
#include "fake_services.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <thread>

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

    app.hold("t");
    std::this_thread::sleep_for(3500ms);
    app.hold("1");
    ASSERT_TRUE(wait_until([&] { return fake.tts_requests().size() == 1; }, 20s));
    std::this_thread::sleep_for(1500ms);
    app.hold("space");
    ASSERT_TRUE(wait_until([&] { return fake.tts_requests().size() == 3; }, 30s)) << app.out() << app.err();
    std::this_thread::sleep_for(2000ms);
    app.hold("Escape");
    EXPECT_EQ(app.wait_exit(30s), 0) << app.err();
    EXPECT_EQ(app.out(), "Say ...\n123\n");

    const std::string err = app.err();
    for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error:", "UndefinedBehaviorSanitizer"})
        EXPECT_EQ(err.find(report), std::string::npos) << err;
}

}  // namespace
}  // namespace vocix::test
