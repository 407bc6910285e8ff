#include "sound/voice.h"
#include "core/phrase_detector.h"
#include "engines/backend_makers.h"
#include "fake_services.h"
#include "flac_decode.h"
#include "harness.h"
#include "platform/flac.h"
#include "platform/microphone.h"
#include "signals.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>

namespace vocix {
namespace {

using test::Signal;

constexpr const char* answer_two_lines =
    "{\"result\":[]}\n"
    "{\"result\":[{\"alternative\":[{\"transcript\":\"生日快樂\",\"confidence\":0.92},{\"transcript\":\"生日快了\"}],"
    "\"final\":true}],\"result_index\":0}\n";

TEST(capture, gets_on_with_an_errand_while_listening_and_still_hears_the_whole_phrase) {
    const Signal input = Signal().noise(0.3, 200).speech(0.6).noise(1.2, 200);
    const auto dir = test::make_workdir("capture-errand");
    test::write_file(dir / "in.raw",
                     std::string(reinterpret_cast<const char*>(input.samples.data()), input.samples.size() * 2));
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILEIN", (dir / "in.raw").c_str(), 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_AUDIO), 0) << SDL_GetError();

    // An errand that waits for the network as HttpClient's does: until woken, or its time is up.
    std::mutex mutex;
    std::condition_variable woken;
    int steps = 0, wakes = 0, wakes_when_done = 0;
    bool wake_pending = false;
    const WhileWaiting errand{
        .step =
            [&](std::chrono::milliseconds longest) {
                std::unique_lock lock(mutex);
                woken.wait_for(lock, longest, [&] { return wake_pending; });
                wake_pending = false;
                if (++steps < 5) return true;
                wakes_when_done = wakes;
                return false;
            },
        .wake =
            [&] {
                {
                    std::lock_guard lock(mutex);
                    wake_pending = true;
                    ++wakes;
                }
                woken.notify_one();
            },
    };
    const auto phrase = capture_phrase([] {}, errand);
    SDL_Quit();

    PhraseDetector detector;
    detector.feed(input.samples);
    ASSERT_TRUE(phrase);
    EXPECT_EQ(*phrase, detector.phrase());
    EXPECT_EQ(steps, 5);                    // never asked again once it said it was done
    EXPECT_GE(wakes_when_done, 4);          // each arrival of audio ended a step's wait
    EXPECT_LE(wakes, wakes_when_done + 1);  // and after that, no one is woken (one may be on its way)
}

TEST(flac, round_trip_gives_back_every_sample_at_16_khz_mono) {
    std::vector<std::int16_t> extremes;
    for (int i = 0; i < 5000; ++i) extremes.push_back(i % 2 ? 32767 : -32768);
    const std::vector<std::int16_t> cases[] = {
        Signal().noise(0.3, 300).speech(1.5).noise(0.5, 300).samples,
        extremes,
        {1234},
        {},
    };
    for (const auto& samples : cases) {
        const test::DecodedFlac decoded = test::decode_flac(encode_flac(samples, 16000));
        ASSERT_TRUE(decoded.ok) << samples.size() << " samples";
        EXPECT_EQ(decoded.sample_rate, 16000u);
        EXPECT_EQ(decoded.channels, 1u);
        EXPECT_EQ(decoded.bits_per_sample, 16u);
        EXPECT_EQ(decoded.samples, samples);
    }
}

TEST(recognition_request, posts_flac_in_zh_tw_and_reports_failures_without_the_key) {
    test::FakeServices fake;
    HttpClient http({500, 1000});
    Settings settings;
    settings.asr_url = fake.asr_url();
    settings.asr_key = "secret key/+";
    const std::vector<std::int16_t> phrase = Signal().speech(0.5).samples;
    const auto google = make_google_recognizer("");
    const auto recognize = [&] { return google->recognize(http, settings, phrase); };

    fake.answer_asr([](const test::Recorded&) { return test::Answer{200, "application/json", answer_two_lines}; });
    EXPECT_EQ(recognize(), "生日快樂");
    const test::Recorded request = fake.asr_requests().back();
    EXPECT_EQ(request.param("client"), "chromium");
    EXPECT_EQ(request.param("lang"), "zh-TW");
    EXPECT_EQ(request.param("key"), "secret key/+");
    EXPECT_EQ(request.param("pFilter"), "0");
    EXPECT_EQ(request.headers.at("Content-Type"), "audio/x-flac; rate=16000");
    EXPECT_EQ(test::decode_flac(request.body).samples, phrase);

    const std::string limiting =
        "the service is limiting requests from this network (unusual traffic); try again later";
    const struct {
        const char* name;
        test::Answer answer;
        bool closed_port;
        std::string message;
    } failures[] = {
        {"500", {500, "text/plain", "oops"}, false, "recognition request failed: HTTP 500"},
        // A key refused, as every backend names it: by its setting.
        {"401",
         {401, "text/html", "<html>denied</html>"},
         false,
         "recognition request failed: key rejected (HTTP 401); set VOCIX_ASR_KEY"},
        {"403",
         {403, "text/html", "<html>denied</html>"},
         false,
         "recognition request failed: key rejected (HTTP 403); set VOCIX_ASR_KEY"},
        // The sorry page's address quotes the whole request, key and all.
        {"302 to the sorry page",
         {302, "text/html", "<html>moved</html>", {}, "/sorry/index?continue=/recognize%3Fkey%3Dsecret%2520key"},
         false,
         "recognition request failed: " + limiting},
        {"429", {429, "text/html", "<html>unusual traffic</html>"}, false, "recognition request failed: " + limiting},
        {"503", {503, "text/html", "<html>unusual traffic</html>"}, false, "recognition request failed: " + limiting},
        {"consent redirect",
         {303, "text/html", "", {}, "https://consent.google.com/ml?continue=secret"},
         false,
         "recognition request failed: the service asks for cookie consent first (redirect to consent.google.com)"},
        {"refused", {}, true, "recognition request failed: Failed to connect to 127.0.0.1"},
        {"hang",
         {200, "application/json", answer_two_lines, std::chrono::milliseconds(3000)},
         false,
         "recognition request failed: http://127.0.0.1:" + std::to_string(fake.port()) +
             " sent nothing for 1 s (stalled); try again later"},
        {"HTML with 200", {200, "text/html", "<html>\n</html>"}, false, "recognition answer is not valid JSON"},
        {"over 1 MB",
         {.content_type = "application/json", .body = std::string(64 << 10, ' '), .repeat = 17},
         false,
         "recognition request failed: the answer is larger than 1 MB"},
    };
    for (const auto& c : failures) {
        fake.answer_asr([&c](const test::Recorded&) { return c.answer; });
        settings.asr_url = c.closed_port ? test::FakeServices::closed_url() : fake.asr_url();
        const std::size_t requests_before = fake.asr_requests().size();
        try {
            recognize();
            ADD_FAILURE() << c.name << ": no failure";
        } catch (const RecognitionFailed& failure) {
            const std::string message = failure.what();
            EXPECT_EQ(message.rfind(c.message, 0), 0u) << c.name << ": " << message;
            EXPECT_EQ(message.find("secret"), std::string::npos) << message;
        }
        if (!c.closed_port) {
            EXPECT_EQ(fake.asr_requests().size(), requests_before + 1) << c.name << ": asked again";
        }
    }

    // After them, requests go on as before; a short phrase's empty answer is not understood.
    settings.asr_url = fake.asr_url();
    fake.answer_asr([](const test::Recorded&) { return test::Answer{200, "application/json", ""}; });
    EXPECT_THROW(recognize(), NotUnderstood);
    fake.answer_asr([](const test::Recorded&) { return test::Answer{200, "application/json", answer_two_lines}; });
    EXPECT_EQ(recognize(), "生日快樂");
}

}  // namespace
}  // namespace vocix
