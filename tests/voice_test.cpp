#include "fake_services.h"
#include "platform/flac.h"
#include "flac_decode.h"
#include "platform/recognizer.h"
#include "signals.h"
#include "sound/voice.h"

#include <gtest/gtest.h>

#include <optional>

namespace vocix {
namespace {

using test::Signal;

constexpr const char* answer_two_lines =
    "{\"result\":[]}\n"
    "{\"result\":[{\"alternative\":[{\"transcript\":\"生日快樂\",\"confidence\":0.92},{\"transcript\":\"生日快了\"}],"
    "\"final\":true}],\"result_index\":0}\n";

TEST(replies, only_an_exact_match_gets_a_reply) {
    const struct {
        std::optional<std::string> heard;
        std::optional<std::string_view> reply;
    } cases[] = {
        {"123", "456"},
        {"小柚", "請說"},
        {"生日快樂", "大家生日快樂"},
        {"123 ", std::nullopt},
        {" 123", std::nullopt},
        {"１２３", std::nullopt},
        {"生日快樂！", std::nullopt},
        {"你好", std::nullopt},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(reply_for(c.heard), c.reply) << c.heard.value_or("<nothing>");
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
    const std::string flac = encode_flac(Signal().speech(0.5).samples, 16000);

    fake.answer_asr([](const test::Recorded&) { return test::Answer{200, "application/json", answer_two_lines}; });
    EXPECT_EQ(recognize(http, settings, flac), "生日快樂");
    const test::Recorded request = fake.asr_requests().back();
    EXPECT_EQ(request.param("client"), "chromium");
    EXPECT_EQ(request.param("lang"), "zh-TW");
    EXPECT_EQ(request.param("key"), "secret key/+");
    EXPECT_EQ(request.headers.at("Content-Type"), "audio/x-flac; rate=16000");
    EXPECT_EQ(request.body, flac);

    const struct {
        const char* name;
        test::Answer answer;
        bool closed_port;
        std::string message;
    } failures[] = {
        {"500", {500, "text/plain", "oops"}, false, "recognition request failed: HTTP 500"},
        {"403", {403, "text/html", "<html>denied</html>"}, false, "recognition request failed: HTTP 403"},
        {"refused", {}, true, "recognition request failed: Failed to connect to 127.0.0.1"},
        {"hang", {200, "application/json", answer_two_lines, std::chrono::milliseconds(3000)}, false,
         "recognition request failed: Operation timed out"},
        {"HTML with 200", {200, "text/html", "<html>\n</html>"}, false, "recognition answer is not valid JSON"},
    };
    for (const auto& c : failures) {
        fake.answer_asr([&c](const test::Recorded&) { return c.answer; });
        settings.asr_url = c.closed_port ? test::FakeServices::closed_url() : fake.asr_url();
        try {
            recognize(http, settings, flac);
            ADD_FAILURE() << c.name << ": no failure";
        } catch (const RecognitionFailed& failure) {
            const std::string message = failure.what();
            EXPECT_EQ(message.rfind(c.message, 0), 0u) << c.name << ": " << message;
            EXPECT_EQ(message.find("secret"), std::string::npos) << message;
        }
    }
}

}  // namespace
}  // namespace vocix
