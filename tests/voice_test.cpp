/*
 * Checks the path from microphone to recognized text: listening that serves an errand meanwhile,
 * FLAC encoding, and the recognition request in its plain and streamed forms. Synthetic signals
 * are written to a raw file that SDL's disk driver plays back as the microphone, and a fake
 * service on loopback records each request and gives a chosen answer. The recorded body is decoded
 * again and compared sample for sample with the phrase. SDL and its environment variables belong
 * to the whole process, so a test that listens sets them before SDL_Init and calls SDL_Quit
 * afterwards.
 */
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
#include <iterator>
#include <mutex>
#include <optional>
#include <vector>

namespace vocix {
namespace {

using test::Signal;

// Two JSON documents, one a line, the first with an empty result: a reader that stopped there
// would find nothing. The second offers two transcripts, and the tests expect the first of them.
constexpr const char* answer_two_lines =
    "{\"result\":[]}\n"
    "{\"result\":[{\"alternative\":[{\"transcript\":\"生日快樂\",\"confidence\":0.92},{\"transcript\":\"生日快了\"}],"
    "\"final\":true}],\"result_index\":0}\n";

// The errand here counts its own steps and wakes, which shows both that listening kept serving it
// and that the audio did not suffer for it.
TEST(capture, gets_on_with_an_errand_while_listening_and_still_hears_the_whole_phrase) {
    // 0.3 + 0.6 + 1.2 s is 2.1 s, or 33,600 samples; the long quiet tail lets the phrase end by
    // itself.
    const Signal input = Signal().noise(0.3, 200).speech(0.6).noise(1.2, 200);
    const auto dir = test::make_workdir("capture-errand");
    // The file holds bare 16-bit samples without a header, hence two bytes for each sample.
    test::write_file(dir / "in.raw",
                     std::string(reinterpret_cast<const char*>(input.samples.data()), input.samples.size() * 2));
    // SDL picks its audio driver during SDL_Init, so both variables have to be in place before it.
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
                // The predicate makes a wake count even if it came before the wait began, and
                // sends a spurious wakeup back to sleep; without a wake the step ends after
                // `longest`.
                woken.wait_for(lock, longest, [&] { return wake_pending; });
                wake_pending = false;
                // Steps one to four ask for more; the fifth returns false, which ends the errand.
                if (++steps < 5) return true;
                // Taken under the mutex at the last step, so that wakes arriving later can be told
                // from those that served the errand.
                wakes_when_done = wakes;
                return false;
            },
        .wake =
            [&] {
                {
                    // Setting the flag under the mutex keeps the wake from falling between the
                    // waiter's check of it and its going to sleep.
                    std::lock_guard lock(mutex);
                    wake_pending = true;
                    ++wakes;
                }
                // Notified after the lock is released, so the woken step can take the mutex at
                // once.
                woken.notify_one();
            },
    };
    const auto phrase = capture_phrase([] {}, errand);
    SDL_Quit();

    // The reference: the same samples fed to a fresh detector in one piece. Equality means that no
    // audio was lost or doubled while the errand ran.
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
    // Full-scale samples of alternating sign: neighbours differ by 65,535, more than a signed
    // 16-bit value holds, so an encoder that stored differences in 16 bits would fail here. The
    // cases below add a single sample and an empty phrase.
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
    // The space, slash and plus must be escaped in a URL, so the key comes back intact only if
    // that is done. Its first word is what the failure messages are searched for below.
    settings.asr_key = "secret key/+";
    const std::vector<std::int16_t> phrase = Signal().speech(0.5).samples;
    const auto google = make_google_recognizer("");
    // Captures `settings` by reference, so each later change of `asr_url` applies to the next
    // call.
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

    const std::string failed = "recognition request failed: ";
    std::vector<test::ServiceFailure> failures = test::failures_named_alike(failed);
    // Rows particular to this recognizer, added to the shared ones. The hanging answer is held for
    // 3 s, well past the 1 s its message reports. The oversized one is 17 pieces of 65,536 bytes,
    // 1,114,112 in all; 16 would make exactly 1,048,576.
    const test::ServiceFailure own[] = {
        // A key refused, as every backend names it: by its setting.
        {"401",
         {401, "text/html", "<html>denied</html>"},
         false,
         "recognition request failed: the key VOCIX_ASR_KEY was refused (HTTP 401); correct it"},
        {"403",
         {403, "application/json", R"({"error":{"code":403,"message":"API key not valid.","status":"DENIED"}})"},
         false,
         "recognition request failed: the key VOCIX_ASR_KEY was refused (HTTP 403: API key not valid.); correct it"},
        // The sorry page's address quotes the whole request, key and all.
        {"302 to the sorry page",
         {302, "text/html", "<html>moved</html>", {}, "/sorry/index?continue=/recognize%3Fkey%3Dsecret%2520key"},
         false,
         failed + test::limiting_reason},
        {"consent redirect",
         {303, "text/html", "", {}, "https://consent.google.com/ml?continue=secret"},
         false,
         failed + "the service asks for cookie consent first (redirect to consent.google.com)"},
        {"hang",
         {200, "application/json", answer_two_lines, std::chrono::milliseconds(3000)},
         false,
         failed + "http://127.0.0.1:" + std::to_string(fake.port()) +
             " sent nothing for 1 s (stalled); try again later"},
        {"HTML with 200", {200, "text/html", "<html>\n</html>"}, false, "recognition answer is not valid JSON"},
        {"over 1 MB",
         {.content_type = "application/json", .body = std::string(64 << 10, ' '), .repeat = 17},
         false,
         failed + "the answer is larger than 1 MB"},
    };
    failures.insert(failures.end(), std::begin(own), std::end(own));
    for (const auto& c : failures) {
        fake.answer_asr([&c](const test::Recorded&) { return c.answer; });
        settings.asr_url = c.closed_port ? test::FakeServices::closed_url() : fake.asr_url();
        const std::size_t requests_before = fake.asr_requests().size();
        try {
            recognize();
            ADD_FAILURE() << c.name << ": no failure";
        } catch (const RecognitionFailed& failure) {
            const std::string message = failure.what();
            // A search from position 0 only, so the reason has to open the message, while more
            // text may follow it.
            EXPECT_EQ(message.rfind(c.reason, 0), 0u) << c.name << ": " << message;
            // Searching for the first word alone also catches the key in escaped form, such as
            // "secret%20key".
            EXPECT_EQ(message.find("secret"), std::string::npos) << message;
        }
        // A request to the closed port does not reach the fake, so its count says nothing there.
        // For the other rows, exactly one more request means the failure was not retried.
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

// Listens to `input` through SDL's disk driver as the voice command does, the
// recognizer hearing the phrase as it comes, and recognizes it. `told` and
// `forgotten` count the pieces heard and the starts given up.
struct Heard {
    // What the listening returned, and in `text` what the recognizer made of it; both stay empty
    // when no phrase was found.
    std::vector<std::int16_t> phrase;
    std::string text;
    int told = 0, forgotten = 0;
};

Heard listen_and_recognize(const Signal& input, Recognizer& recognizer, HttpClient& http, const Settings& settings) {
    const auto dir = test::make_workdir("capture-streamed");
    test::write_file(dir / "in.raw",
                     std::string(reinterpret_cast<const char*>(input.samples.data()), input.samples.size() * 2));
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILEIN", (dir / "in.raw").c_str(), 1);
    // EXPECT rather than ASSERT, because GoogleTest's fatal assertions can only be used in
    // functions returning void.
    EXPECT_EQ(SDL_Init(SDL_INIT_AUDIO), 0) << SDL_GetError();
    Heard heard;
    // The client moves the network forward while audio is awaited, and the recognizer gets each
    // piece as it comes. Both use the same `http`, so a request opened by `hear` can progress in
    // `step`.
    const WhileWaiting streaming{
        .step = [&](std::chrono::milliseconds longest) { return http.preconnect_step(longest); },
        .wake = [&] { http.wake_preconnect(); },
        .heard =
            [&](std::span<const std::int16_t> more) {
                ++heard.told;
                recognizer.hear(http, settings, more);
            },
        .forget =
            [&] {
                ++heard.forgotten;
                recognizer.forget(http);
            },
    };
    const auto phrase = capture_phrase([] {}, streaming);
    SDL_Quit();
    // Checked before the optional is read; the caller then gets the counts with an empty phrase
    // and text.
    if (!phrase) {
        ADD_FAILURE() << "no phrase";
        return heard;
    }
    heard.phrase = *phrase;
    // The whole phrase is passed although its pieces were already heard, which leaves the
    // recognizer able to send it again from the start.
    heard.text = recognizer.recognize(http, settings, *phrase);
    return heard;
}

// A voiced sound too short for a phrase (60 ms) opens a request that is then
// given up unfinished; the phrase after it is sent in chunks while it is
// heard, and arrives whole: what the listening returned, nothing of the false start.
TEST(streamed_recognition, gives_up_a_false_start_and_sends_the_phrase_whole_while_it_is_heard) {
    // The burst of 0.06 s is 960 samples; the 1.5 s of noise after it separates it from the real
    // phrase of 0.8 s.
    const Signal input = Signal().noise(0.5, 200).speech(0.06).noise(1.5, 200).speech(0.8).noise(1.5, 200);
    test::FakeServices fake;
    fake.answer_asr([](const test::Recorded&) { return test::Answer{200, "application/json", answer_two_lines}; });
    HttpClient http;
    Settings settings;
    settings.asr_url = fake.asr_url();
    const auto google = make_google_recognizer("");

    const Heard heard = listen_and_recognize(input, *google, http, settings);
    EXPECT_EQ(heard.text, "生日快樂");
    EXPECT_GE(heard.forgotten, 1) << "the false start was never given up";
    EXPECT_GE(heard.told, 10) << "the phrase was not told as it came";
    const auto requests = fake.asr_requests();
    ASSERT_EQ(requests.size(), 1u) << "the false start's request completed";
    // The length is unknown while the phrase is still being spoken, so a streamed request carries
    // no Content-Length.
    EXPECT_EQ(requests[0].headers.count("Content-Length"), 0u);
    EXPECT_EQ(requests[0].headers.at("Transfer-Encoding"), "chunked");
    EXPECT_EQ(requests[0].headers.at("Content-Type"), "audio/x-flac; rate=16000");
    const test::DecodedFlac decoded = test::decode_flac(requests[0].body);
    ASSERT_TRUE(decoded.ok);
    EXPECT_EQ(decoded.sample_rate, 16000u);
    EXPECT_EQ(decoded.samples, heard.phrase);
}

// A server that takes no chunked body (HTTP 411, 400 or 501) gets the same
// phrase again at once in a plain one, and only plain ones after that.
TEST(streamed_recognition, falls_back_to_a_plain_body_where_a_chunked_one_is_refused) {
    const Signal input = Signal().noise(0.5, 200).speech(0.8).noise(1.5, 200);
    // Each status gets a new service, client and recognizer, so a refusal remembered from one
    // round cannot hide a missing fallback in the next.
    for (const int refusal : {411, 400, 501}) {
        SCOPED_TRACE(refusal);
        test::FakeServices fake;
        // The fake judges by the header alone: chunked requests get the refusal, plain ones the
        // good answer.
        fake.answer_asr([refusal](const test::Recorded& request) {
            if (request.headers.count("Transfer-Encoding") != 0)
                return test::Answer{refusal, "text/html", "<html>Length Required</html>"};
            return test::Answer{200, "application/json", answer_two_lines};
        });
        HttpClient http;
        Settings settings;
        settings.asr_url = fake.asr_url();
        const auto google = make_google_recognizer("");

        const Heard first = listen_and_recognize(input, *google, http, settings);
        EXPECT_EQ(first.text, "生日快樂");
        auto requests = fake.asr_requests();
        // The refused chunked request and its plain repetition, in that order.
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0].headers.count("Transfer-Encoding"), 1u);
        EXPECT_EQ(requests[1].headers.count("Transfer-Encoding"), 0u);
        EXPECT_EQ(test::decode_flac(requests[1].body).samples, first.phrase);

        // The same recognizer and client listen again, so what they learned from the refusal still
        // holds.
        const Heard second = listen_and_recognize(input, *google, http, settings);
        EXPECT_EQ(second.text, "生日快樂");
        requests = fake.asr_requests();
        // Two requests from the first round plus one plain one; another chunked attempt would have
        // made it four.
        ASSERT_EQ(requests.size(), 3u) << "streamed again to a server that refused it";
        EXPECT_EQ(requests[2].headers.count("Transfer-Encoding"), 0u);
        EXPECT_EQ(test::decode_flac(requests[2].body).samples, second.phrase);
    }
}

}  // namespace
}  // namespace vocix
