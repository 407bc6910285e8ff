// The speech backends and their lists, in-process against loopback fakes of
// each protocol; the reply key across scripts; the settings file.
#include "core/backend_list.h"
#include "core/base64.h"
#include "core/reply_text.h"
#include "core/settings_file.h"
#include "core/wav.h"
#include "engines/speech_backends.h"
#include "fake_services.h"
#include "flac_decode.h"
#include "harness.h"
#include "platform/settings.h"
#include "sound/voice.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <vector>

namespace vocix {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;
using test::Answer;
using test::FakeServices;
using test::Recorded;

// Read once while the program starts, before any test runs. The fakes answer with these bytes and
// the tests compare what comes back with the same bytes, so a synthesizer that altered the MP3 on
// its way would show.
const std::string beep = test::read_file(VOCIX_FIXTURES_DIR "/beep.mp3");
// Half a second at the 16000 Hz used below, in a sawtooth that is easy to compare after a round
// trip: samples 0, 1 and 2 are -1000, -963 and -926, and the range is -1000 to 999. The
// subtraction is done in std::size_t and wraps below zero; the cast to 16 bits brings the negative
// value back.
const std::vector<std::int16_t> phrase = [] {
    std::vector<std::int16_t> samples(8000);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>((i * 37 % 2000) - 1000);
    return samples;
}();

// The lines a list reported.
struct Lines {
    std::vector<std::string> lines;
    // The returned function holds a pointer to this object, not a copy of it, so the Lines must
    // stay where it is for as long as anything may still report through it.
    Report report() {
        return [this](const std::string& line) { lines.push_back(line); };
    }
};

TEST(backend_list, entries_split_on_spaces_and_commas_and_unknown_or_malformed_ones_are_reported) {
    // Covers both separators and the empty pieces between them: " ,, " gives no entry, so four
    // remain. An entry is cut at its first '=', which keeps the '=' of "?a=b" inside the URL.
    const std::vector<BackendEntry> entries = split_backend_list(" openai=http://h/v1?a=b,google ,, cloud=\tespeak ");
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].name, "openai");
    EXPECT_EQ(entries[0].url, "http://h/v1?a=b");
    EXPECT_EQ(entries[1].name, "google");
    EXPECT_FALSE(entries[1].has_url);
    EXPECT_EQ(entries[2].name, "cloud");
    // "cloud=" counts as having a URL although nothing follows the sign; has_url tells that apart
    // from a bare "google", where url alone could not.
    EXPECT_TRUE(entries[2].has_url);
    EXPECT_EQ(entries[3].name, "espeak");

    Settings settings;
    // Of these five entries two survive: the bare google and the cloud with a URL. The name vosk
    // is unknown, openai lacks the URL it needs and the second google has one it does not take. In
    // the list below, the empty piece between the commas is passed over without a line.
    settings.asr = "vosk google openai cloud=http://c/r google=http://x";
    settings.tts = "espeak,cloud,, festival";
    Lines lines;
    const Recognizers recognizers = make_recognizers(settings, lines.report());
    const Synthesizers synthesizers = make_synthesizers(settings, lines.report());
    std::vector<std::string> names;
    for (const auto& r : recognizers) names.push_back(std::string(r->name()));
    for (const auto& s : synthesizers) names.push_back(std::string(s->name()));
    EXPECT_EQ(names, (std::vector<std::string>{"google", "cloud", "espeak", "cloud"}));
    EXPECT_EQ(recognizers[1]->url(settings), "http://c/r");
    // This cloud entry was written without a URL, so it falls back to the service's public
    // address, while the recognizer above keeps the one from its own entry.
    EXPECT_EQ(synthesizers[1]->url(settings), "https://texttospeech.googleapis.com/v1/text:synthesize");
    // The lines come in the order of the entries, the recognizers' first because their list was
    // made first. The empty piece in the VOCIX_TTS list adds none.
    EXPECT_EQ(lines.lines, (std::vector<std::string>{
                               "VOCIX_ASR: unknown entry 'vosk' skipped (known: google, openai, cloud, whisper)",
                               "VOCIX_ASR: openai needs its URL (openai=URL); entry skipped",
                               "VOCIX_ASR: google takes no URL (write google alone); entry skipped",
                               "VOCIX_TTS: unknown entry 'festival' skipped (known: google, openai, cloud, espeak)",
                           }));
}

TEST(base64, round_trips_every_length_and_refuses_what_is_not_base64) {
    std::string bytes;
    // The string grows after the check, so lengths 0 to 7 are tried and each remainder of a
    // division by three, which decides the padding, comes up at least twice.
    for (int length = 0; length < 8; ++length) {
        EXPECT_EQ(base64_decode(base64_encode(bytes)), bytes) << length;
        // The bytes are F0, F3, F6, F9, FC, FF and then 02, where the sum passes 255 and is cut to
        // one byte. Most have the top bit set, which would upset an encoder that shifts a signed
        // char.
        bytes += static_cast<char>(0xF0 + length * 3);
    }
    EXPECT_EQ(base64_encode("Man"), "TWFu");
    EXPECT_EQ(base64_encode("Ma"), "TWE=");
    // Line breaks are skipped wherever they stand, within a group of four as well as after the
    // padding.
    EXPECT_EQ(base64_decode("TW\nE=\r\n"), "Ma");
    // In order: padding left out, padding before a letter, data after the padding, three padding
    // signs, a character outside the alphabet, padding alone, and a length that is no multiple of
    // four. Each must give nothing at all, not the part that could be decoded.
    for (const char* bad : {"TWE", "TW=E", "TWE=TWFu", "T===", "TW!u", "====", "TWFu="})
        EXPECT_EQ(base64_decode(bad), std::nullopt) << bad;
}

TEST(wav, header_says_16_bit_mono_at_the_rate_and_the_samples_follow_little_endian) {
    const std::vector<std::int16_t> samples{1, -2, 0x1234};
    const std::string wav = wav_bytes(samples, 16000);
    // A header of 44 bytes and three samples of two bytes each. The test stops here if the size is
    // wrong, because the reads below index into the string by fixed offsets.
    ASSERT_EQ(wav.size(), 44u + 6);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(wav.substr(36, 4), "data");
    // Reads four bytes as a little-endian number, from the highest byte down. The cast to unsigned
    // char is needed because a plain char may be negative and would then fill the upper bits with
    // ones.
    const auto u32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(wav[at + i]);
        return v;
    };
    // The RIFF size leaves out the first eight bytes, the tag and the size itself: 50 - 8 = 42.
    EXPECT_EQ(u32(4), 42u);
    // The channel count has two bytes, so a four-byte read at 22 also takes in the low half of the
    // sample rate at 24; the mask drops it. The same goes for the sample width at 34, where the
    // "da" of "data" follows.
    EXPECT_EQ(u32(22) & 0xFFFF, 1u);  // channels
    EXPECT_EQ(u32(24), 16000u);
    // Bytes per second: 16000 samples of two bytes on one channel.
    EXPECT_EQ(u32(28), 32000u);
    EXPECT_EQ(u32(34) & 0xFFFF, 16u);
    EXPECT_EQ(u32(40), 6u);
    // The length is given because the literal holds a zero byte, at which a plain conversion to
    // std::string would stop. -2 is FE FF and 0x1234 is 34 12, low byte first.
    EXPECT_EQ(wav.substr(44), std::string("\x01\x00\xFE\xFF\x34\x12", 6));
}

// Each backend's request as its service reads it, and its answers.
class backends : public testing::Test {
protected:
    // Makes the recognizers anew for every call, so an engine that was set to rest by one call is
    // asked again by the next. Complaints about the list go to `made` and must be none; what is
    // reported while recognizing gathers in `lines`. Failures come out as exceptions for the test
    // to catch.
    std::string hear(std::string_view list) {
        settings.asr = list;
        Lines made;
        const Recognizers recognizers = make_recognizers(settings, made.report());
        EXPECT_TRUE(made.lines.empty());
        return recognize_in_turn(recognizers, http, settings, phrase, lines.report());
    }
    // The counterpart of hear() for synthesis, with new engines for each call as well. The empty
    // function takes a callback the tests here have no use for.
    std::string speak(std::string_view list, std::string_view text = "你好") {
        settings.tts = list;
        Lines made;
        const Synthesizers synthesizers = make_synthesizers(settings, made.report());
        EXPECT_TRUE(made.lines.empty());
        return synthesize_in_turn(
            synthesizers, http, settings, text, [](const std::string&) {}, lines.report());
    }

    // Must stay declared before `settings`: members are initialised in the order of their
    // declaration, and the initialiser of `settings` asks the fake for its URLs.
    FakeServices fake;
    // Short limits, so that the cases whose answer is held back for 3000 ms run into the stall
    // limit without making the whole run slow.
    HttpClient http{{500, 1000}};
    // asr_url and tts_url are where the google entries go, so a list that ends in google is
    // answered by the fake too. The openai and cloud entries get their URL from the list each test
    // writes. Both keys are set, so a test can see that a service gets its own key and not the
    // other's.
    Settings settings = [this] {
        Settings s;
        s.asr_url = fake.asr_url();
        s.tts_url = fake.tts_url();
        s.openai_key = "sk-secret";
        s.cloud_key = "cloud-secret";
        return s;
    }();
    // Gathers over all calls of hear() and speak() in one test; a test that counts lines clears it
    // first.
    Lines lines;
};

TEST_F(backends, openai_recognizer_posts_the_phrase_as_wav_in_a_form_and_reads_the_text) {
    fake.answer_post("/v1/audio/transcriptions", [](const Recorded&) {
        return Answer{200, "application/json", test::openai_heard("生日快乐。")};
    });
    settings.openai_asr_model = "large-v3";
    // The Simplified text with its full stop comes back just as the service gave it. Folding
    // scripts and punctuation is left to reply_key(), when the text is compared with the replies.
    EXPECT_EQ(hear("openai=" + fake.url("/v1/audio/transcriptions")), "生日快乐。");
    // Requests are kept in the order they came. at() throws when there is none, which fails the
    // test instead of reading past the end.
    const Recorded request = fake.post_requests("/v1/audio/transcriptions").at(0);
    EXPECT_EQ(request.headers.at("Authorization"), "Bearer sk-secret");
    // The key of the cloud service must not travel to the openai one, although both are set.
    EXPECT_EQ(request.headers.count("X-Goog-Api-Key"), 0u);
    EXPECT_EQ(request.headers.at("Content-Type").rfind("multipart/form-data; boundary=", 0), 0u);
    EXPECT_EQ(request.form.at("file").content, wav_bytes(phrase, 16000));
    EXPECT_EQ(request.form.at("file").filename, "speech.wav");
    EXPECT_EQ(request.form.at("model").content, "large-v3");
    EXPECT_EQ(request.form.at("language").content, "zh");
    EXPECT_EQ(request.form.at("response_format").content, "json");
    EXPECT_NE(request.form.at("prompt").content.find("繁體"), std::string::npos);

    // Without a key, no Authorization header at all.
    settings.openai_key.clear();
    // The text is of no interest here, just the request it causes: the second one on this path,
    // hence at(1) below.
    hear("openai=" + fake.url("/v1/audio/transcriptions"));
    EXPECT_EQ(fake.post_requests("/v1/audio/transcriptions").at(1).headers.count("Authorization"), 0u);
}

TEST_F(backends, cloud_recognizer_posts_flac_as_base64_json_with_the_key_in_a_header) {
    fake.answer_post("/v1/speech:recognize", [](const Recorded&) {
        return Answer{200, "application/json", test::cloud_heard("小柚")};
    });
    EXPECT_EQ(hear("cloud=" + fake.url("/v1/speech:recognize")), "小柚");
    const Recorded request = fake.post_requests("/v1/speech:recognize").at(0);
    EXPECT_EQ(request.headers.at("X-Goog-Api-Key"), "cloud-secret");
    // The key belongs in the header alone. Any "key" in the request's path or query would mean
    // that it had also been put into the URL, where logs may keep it.
    EXPECT_EQ(request.target.find("key"), std::string::npos);
    const json body = json::parse(request.body);
    // Compares the whole object, so a field added to the configuration fails here as surely as one
    // that is missing or changed.
    EXPECT_EQ(body["config"], json::parse(R"({"encoding":"FLAC","sampleRateHertz":16000,"languageCode":"zh-TW"})"));
    // Undoes both wrappings, base64 and then FLAC. As FLAC loses nothing, the samples must equal
    // the captured phrase one by one.
    const auto flac = base64_decode(body["audio"]["content"].get<std::string>());
    ASSERT_TRUE(flac);
    const test::DecodedFlac decoded = test::decode_flac(*flac);
    ASSERT_TRUE(decoded.ok);
    EXPECT_EQ(decoded.sample_rate, 16000u);
    EXPECT_EQ(decoded.samples, phrase);
}

TEST_F(backends, synthesizers_send_their_requests_and_give_the_mp3) {
    fake.answer_post("/v1/audio/speech", [](const Recorded&) { return Answer{200, "audio/mpeg", beep}; });
    settings.openai_tts_model = "kokoro";
    settings.openai_voice = "zf_xiaobei";
    // This service answers with the MP3 itself as the body, whereas the cloud one below wraps it
    // in JSON. Both must yield the same bytes to the caller.
    EXPECT_EQ(speak("openai=" + fake.url("/v1/audio/speech"), "大家生日快樂"), beep);
    Recorded request = fake.post_requests("/v1/audio/speech").at(0);
    EXPECT_EQ(request.headers.at("Authorization"), "Bearer sk-secret");
    // Compared as parsed JSON: the order of the members does not matter, but a surplus or missing
    // member does.
    EXPECT_EQ(json::parse(request.body),
              json::parse(R"({"model":"kokoro","input":"大家生日快樂","voice":"zf_xiaobei","response_format":"mp3"})"));

    fake.answer_post("/v1/text:synthesize", [](const Recorded&) {
        return Answer{200, "application/json", test::cloud_spoken(beep)};
    });
    EXPECT_EQ(speak("cloud=" + fake.url("/v1/text:synthesize"), "大家生日快樂"), beep);
    request = fake.post_requests("/v1/text:synthesize").at(0);
    EXPECT_EQ(request.headers.at("X-Goog-Api-Key"), "cloud-secret");
    EXPECT_EQ(json::parse(request.body),
              json::parse(R"({"input":{"text":"大家生日快樂"},"voice":{"languageCode":"cmn-TW"},
                                                         "audioConfig":{"audioEncoding":"MP3"}})"));
}

// Every kind of failure moves on to the next entry with one line; the next one answers.
TEST_F(backends, each_kind_of_failure_falls_through_with_one_line_naming_it_and_the_next) {
    std::vector<test::ServiceFailure> failures = test::failures_named_alike("");
    // These are added to the failures that the test helpers share. The two refusals carry the key
    // wording, and the last case has both fields with the wrong type, so that it is taken for a
    // failure and not for silence.
    const test::ServiceFailure own[] = {
        {"stall", {200, "application/json", "{}", 3000ms}, false, "(stalled)"},
        {"401", {401, "text/plain", "no"}, false, "was refused (HTTP 401: no); correct it"},
        {"403", {403, "text/plain", "no"}, false, "was refused (HTTP 403: no); correct it"},
        {"not JSON", {200, "text/html", "<html>hello</html>"}, false, "the answer is not JSON"},
        {"JSON of another shape", {200, "application/json", R"({"results":"x","text":7})"}, false, "the answer"},
    };
    failures.insert(failures.end(), std::begin(own), std::end(own));
    // The google entry that follows in each list is answered properly, which shows that the
    // failing engine before it did not end the whole turn.
    fake.answer_asr([](const Recorded&) { return Answer{200, "application/json", test::recognised("123")}; });
    fake.answer_tts([](const Recorded&) { return Answer{200, "audio/mpeg", beep}; });
    for (const char* backend : {"openai", "cloud"}) {
        for (const auto& c : failures) {
            SCOPED_TRACE(std::string(backend) + ", " + c.name);
            const std::string path = std::string("/") + backend;
            // Registering the path again replaces its answer. The function refers to `c` without
            // copying it, which holds because it is called within this turn of the loop.
            fake.answer_post(path, [&c](const Recorded&) { return c.answer; });
            // A refused connection needs a port where nobody listens, so that case goes to a URL
            // outside the fake.
            const std::string url = c.closed_port ? FakeServices::closed_url() : fake.url(path);
            const std::string entry = std::string(backend) + "=" + url;
            lines.lines.clear();
            EXPECT_EQ(hear(entry + " google"), "123");
            // One failure gives one line, and the success of google gives none. ASSERT, because
            // the checks below read lines[0].
            ASSERT_EQ(lines.lines.size(), 1u);
            EXPECT_EQ(lines.lines[0].rfind(std::string(backend) + " (VOCIX_ASR entry 1): ", 0), 0u) << lines.lines[0];
            EXPECT_NE(lines.lines[0].find(c.reason), std::string::npos) << lines.lines[0];
            EXPECT_TRUE(lines.lines[0].ends_with("; trying google next")) << lines.lines[0];

            // Synthesis the same way.
            lines.lines.clear();
            // The same failing address now serves as a synthesizer. The list is written with a
            // comma this time, the other separator it may have.
            EXPECT_EQ(speak(entry + ",google"), beep);
            ASSERT_EQ(lines.lines.size(), 1u);
            EXPECT_EQ(lines.lines[0].rfind(std::string(backend) + " (VOCIX_TTS entry 1): ", 0), 0u) << lines.lines[0];
            EXPECT_TRUE(lines.lines[0].ends_with("; trying google next")) << lines.lines[0];
        }
    }
    for (const std::string& line : lines.lines) {
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    }
}

// A refusal carries the server's own words, the place that has nothing, and
// whether the key was wrong or missing.
TEST_F(backends, a_refusal_says_the_servers_reason_where_and_which_key) {
    const std::string site = "127.0.0.1:" + std::to_string(fake.port());
    const struct {
        const char* name;
        Answer answer;
        // Whether a key is set for the case. It decides the advice for 401 and 403: correct the
        // key that was sent, or set the one that is missing.
        bool key;
        // The whole message, not a part of it. With a single recognizer in the list, the engine's
        // name and entry number are not put in front.
        std::string reason;
    } cases[] = {
        {"OpenAI's error",
         {500, "application/json", R"({"error":{"message":"model whisper-1 not loaded","type":"server_error"}})"},
         true,
         "HTTP 500: model whisper-1 not loaded"},
        {"Google's error",
         {500, "application/json", R"({"error":{"code":500,"message":"Internal error.","status":"INTERNAL"}})"},
         true,
         "HTTP 500: Internal error."},
        {"FastAPI's detail",
         {500, "application/json", R"({"detail":"voice zf_x not found"})"},
         true,
         "HTTP 500: voice zf_x not found"},
        {"a text body's first line",
         {500, "text/plain", "\n  out of memory  \nat line 2"},
         true,
         "HTTP 500: out of memory"},
        {"controls made printable", {500, "text/plain", "bad\x1b[2Jthing\x07"}, true, "HTTP 500: bad [2Jthing"},
        {"cut to 120 characters",
         {500, "text/plain", std::string(200, 'x')},
         true,
         "HTTP 500: " + std::string(120, 'x') + "…"},
        {"an HTML page says nothing", {500, "text/html", "<html><body>Oops</body></html>"}, true, "HTTP 500"},
        {"nor a binary body", {500, "application/octet-stream", "\x01\x02"}, true, "HTTP 500"},
        {"a JSON body of another shape", {500, "application/json", R"({"code":7})"}, true, "HTTP 500"},
        {"404",
         {404, "text/plain", "404 page not found"},
         true,
         "HTTP 404: nothing at " + site + "/v1/audio/transcriptions (404 page not found); check the URL"},
        {"401 with a key, which the server quotes",
         {401, "application/json", R"({"error":{"message":"Incorrect API key provided: sk-secret."}})"},
         true,
         "the key VOCIX_OPENAI_KEY was refused (HTTP 401: Incorrect API key provided: ….); correct it"},
        {"401 without one", {401, "text/plain", ""}, false, "a key is needed (HTTP 401); set VOCIX_OPENAI_KEY"},
        {"403 without one",
         {403, "text/plain", "forbidden"},
         false,
         "a key is needed (HTTP 403: forbidden); set VOCIX_OPENAI_KEY"},
        {"429 with a reason",
         {429, "application/json", R"({"error":{"message":"Rate limit reached"}})"},
         true,
         "the service is limiting requests from this network (unusual traffic); try again later (server: Rate "
         "limit reached)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.answer_post("/v1/audio/transcriptions", [&c](const Recorded&) { return c.answer; });
        settings.openai_key = c.key ? "sk-secret" : "";
        try {
            // The key stands in the URL's query as well. The 404 case names the address without
            // that query, and the 401 case shows "…" where the server quoted the key, so neither
            // way brings it into a message.
            hear("openai=" + fake.url("/v1/audio/transcriptions") + "?api_key=sk-secret");
            ADD_FAILURE() << "no failure";
        } catch (const RecognitionFailed& failure) {
            EXPECT_EQ(failure.what(), c.reason);
        }
    }
    // TLS to a port that speaks plain HTTP, with time for the handshake under the sanitizers.
    const std::string https = "https://" + site;
    settings.asr = "openai=" + https + "/v1/audio/transcriptions";
    Lines made;
    const Recognizers recognizers = make_recognizers(settings, made.report());
    // hear() would use the fixture's client with its short limits, so this part makes its list
    // itself and calls recognize_in_turn() with a client that has the default ones.
    HttpClient patient;
    try {
        recognize_in_turn(recognizers, patient, settings, phrase, lines.report());
        ADD_FAILURE() << "no failure";
    } catch (const RecognitionFailed& failure) {
        EXPECT_TRUE(std::string(failure.what()).starts_with(https + ": this server speaks plain HTTP: use http://"))
            << failure.what();
    }
}

// One failure that cost a wait costs it once: the engine is passed over without
// a word while the list has another, and asked again after its rest.
TEST_F(backends, an_engine_that_made_the_user_wait_rests_and_is_asked_again_after_the_rest) {
    // The clock of the rest rule is this variable, read anew through the reference at each call.
    // The test moves it by hand, so sixty seconds pass without waiting.
    RestClock::time_point now{};
    const RestRule rest{std::chrono::seconds(60), [&now] { return now; }};
    fake.answer_asr([](const Recorded&) { return Answer{200, "application/json", test::recognised("123")}; });
    fake.answer_tts([](const Recorded&) { return Answer{200, "audio/mpeg", beep}; });
    const struct {
        const char* name;
        Answer answer;
        bool closed_port;
        // Whether the failure sets the engine to rest. A refused connection, a stall, a 429 and a
        // 503 do; a plain 500 does not, and that engine is asked every time.
        bool rests;
    } cases[] = {
        {"refused", {}, true, true},
        {"stall", {200, "application/json", "{}", 3000ms}, false, true},
        {"429", {429, "text/plain", "slow down"}, false, true},
        {"503", {503, "text/plain", "busy"}, false, true},
        {"500: no rest", {500, "text/plain", "oops"}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.answer_post("/rest", [&c](const Recorded&) { return c.answer; });
        const std::string url = c.closed_port ? FakeServices::closed_url() : fake.url("/rest");
        settings.asr = "openai=" + url + " google";
        settings.tts = "openai=" + url + " google";
        Lines made;
        // Made once for each case and kept through its three rounds, since the rest is remembered
        // in the engine itself. New engines here also keep one case's rest from reaching into the
        // next.
        const Recognizers recognizers = make_recognizers(settings, made.report());
        const Synthesizers synthesizers = make_synthesizers(settings, made.report());
        // One round: both lists are asked at the present time of the test clock, and google
        // answers in the end whether the first engine failed or was passed over. An engine that is
        // asked and fails adds a line, so a round adds two lines or none.
        const auto ask_both = [&] {
            EXPECT_EQ(recognize_in_turn(recognizers, http, settings, phrase, lines.report(), rest), "123");
            EXPECT_EQ(synthesize_in_turn(
                          synthesizers, http, settings, "你好", [](const std::string&) {}, lines.report(), rest),
                      beep);
        };
        lines.lines.clear();
        // The fake keeps counting over all cases, so the checks compare with the count before this
        // one.
        const std::size_t asked_before = fake.post_requests("/rest").size();
        ask_both();
        ASSERT_EQ(lines.lines.size(), 2u);
        for (const std::string& line : lines.lines)
            EXPECT_EQ(line.find("; left alone for 60 s; trying google next") != std::string::npos, c.rests) << line;
        // One second before the rest ends. A resting engine is passed over in silence and the
        // lines stay at two; after the 500 both are asked again, which makes four.
        now += std::chrono::seconds(59);
        ask_both();
        EXPECT_EQ(lines.lines.size(), c.rests ? 2u : 4u);
        // Requests to the closed port do not reach the fake, so there is nothing to count in that
        // case.
        if (!c.closed_port) {
            EXPECT_EQ(fake.post_requests("/rest").size(), asked_before + (c.rests ? 2 : 4)) << "asked while resting";
        }
        // Now exactly sixty seconds have passed, and the rest is over at the limit itself, not
        // just after it. The resting engines fail anew, 2 + 2 = 4 lines, and those after the 500
        // are at 6.
        now += std::chrono::seconds(1);
        ask_both();
        EXPECT_EQ(lines.lines.size(), c.rests ? 4u : 6u) << "not asked again after the rest";
    }
    // With nothing else in the list, a resting engine is asked all the same.
    settings.asr = "openai=" + FakeServices::closed_url();
    Lines made;
    const Recognizers alone = make_recognizers(settings, made.report());
    // The second try falls within the rest that the first one set, as the clock stands still here.
    // It must fail like the first and not come back with an empty result.
    const std::size_t tries = 2;
    for (std::size_t i = 0; i < tries; ++i)
        EXPECT_THROW(recognize_in_turn(alone, http, settings, phrase, lines.report(), rest), RecognitionFailed);
    EXPECT_TRUE(alone.front()->resting_until.has_value());
}

// An answer that trickles without end is over once its time is up: one line,
// and the next in the list answers.
TEST_F(backends, an_answer_that_never_ends_fails_when_its_time_is_up_and_the_list_moves_on) {
    // A piece comes every 50 ms, well within the 1000 ms allowed for a stall, so that limit does
    // not end the answer. What ends it is the 1500 ms allowed for the answer as a whole.
    HttpClient bounded({.connect_ms = 500, .stall_ms = 1000, .answer_ms = 1500});
    fake.answer_post("/trickle", [](const Recorded&) {
        return Answer{
            .status = 200, .content_type = "audio/mpeg", .body = beep.substr(0, 64), .repeat = 0, .pace = 50ms};
    });
    fake.answer_asr([](const Recorded&) { return Answer{200, "application/json", test::recognised("123")}; });
    fake.answer_tts([](const Recorded&) { return Answer{200, "audio/mpeg", beep}; });
    settings.asr = settings.tts = "openai=" + fake.url("/trickle") + " google";
    Lines made;
    const Recognizers recognizers = make_recognizers(settings, made.report());
    const Synthesizers synthesizers = make_synthesizers(settings, made.report());
    EXPECT_EQ(recognize_in_turn(recognizers, bounded, settings, phrase, lines.report()), "123");
    EXPECT_EQ(synthesize_in_turn(
                  synthesizers, bounded, settings, "你好", [](const std::string&) {}, lines.report()),
              beep);
    // The line is the same for both lists but for the name of the setting; '%' holds its place and
    // is replaced by ASR or TTS below.
    const std::string reason = "openai (VOCIX_% entry 1): http://127.0.0.1:" + std::to_string(fake.port()) +
                               " had not ended its answer 1500 ms after the request began; given up; left alone "
                               "for 60 s; trying google next";
    ASSERT_EQ(lines.lines.size(), 2u);
    for (const auto& [line, list] : {std::pair{lines.lines[0], "ASR"}, std::pair{lines.lines[1], "TTS"}}) {
        std::string expected = reason;
        expected.replace(expected.find('%'), 1, list);
        EXPECT_EQ(line, expected);
    }
}

TEST_F(backends, nothing_heard_is_an_answer_and_all_failing_ends_with_the_last_reason) {
    fake.answer_asr([](const Recorded&) { return Answer{200, "application/json", test::recognised("123")}; });
    // An empty text and one of white space alone both mean that the service understood nothing.
    // That is its answer, so the list stops there with NotUnderstood and does not try google for a
    // better one.
    for (const std::string& nothing : {test::openai_heard(""), test::openai_heard(" \n")}) {
        fake.answer_post("/openai", [&](const Recorded&) { return Answer{200, "application/json", nothing}; });
        EXPECT_THROW(hear("openai=" + fake.url("/openai") + " google"), NotUnderstood);
    }
    fake.answer_post("/cloud", [](const Recorded&) { return Answer{200, "application/json", "{}"}; });
    // The cloud service says the same with an object that has no results, so "{}" is an answer
    // here and not a malformed one.
    EXPECT_THROW(hear("cloud=" + fake.url("/cloud") + " google"), NotUnderstood);
    EXPECT_TRUE(fake.asr_requests().empty()) << "google was asked after an answer";
    EXPECT_TRUE(lines.lines.empty());

    // All failing: the last one's reason, named, and one line for each before it.
    fake.answer_asr([](const Recorded&) { return Answer{500, "text/plain", "down"}; });
    fake.answer_post("/cloud", [](const Recorded&) { return Answer{503, "text/plain", "busy"}; });
    try {
        hear("cloud=" + fake.url("/cloud") + " google");
        ADD_FAILURE() << "no failure";
    } catch (const RecognitionFailed& failure) {
        // The last failure is thrown, not reported as a line. It is named by VOCIX_ASR_URL and not
        // by its entry number, because that setting is where google's address comes from.
        EXPECT_STREQ(failure.what(), "google (VOCIX_ASR_URL): recognition request failed: HTTP 500: down");
    }
    EXPECT_EQ(lines.lines.size(), 1u);
    // One recognizer: its reason as it always was.
    try {
        hear("google");
        ADD_FAILURE() << "no failure";
    } catch (const RecognitionFailed& failure) {
        EXPECT_STREQ(failure.what(), "recognition request failed: HTTP 500: down");
    }
    // A list without any engine is a failure too; it must not look like silence.
    EXPECT_THROW(hear(""), RecognitionFailed);

    // Synthesis: the last failure is one line that says none is left.
    lines.lines.clear();
    fake.answer_tts([](const Recorded&) { return Answer{500, "text/plain", "down"}; });
    try {
        speak("cloud=" + fake.url("/cloud") + " google");
        ADD_FAILURE() << "no failure";
    } catch (const SynthesisFailed& failure) {
        // Where recognition gives just the reason, synthesis adds that no engine is left. The
        // failure before it became the one line checked below.
        EXPECT_STREQ(failure.what(),
                     "google (VOCIX_TTS_URL): speech synthesis failed: HTTP 500: down; no other synthesizer is left");
    }
    ASSERT_EQ(lines.lines.size(), 1u);
    EXPECT_EQ(lines.lines[0],
              "cloud (VOCIX_TTS entry 1): the service is limiting requests from this network (unusual "
              "traffic); try again later (server: busy); left alone for 60 s; trying google next");
}

TEST(replies, match_across_scripts_punctuation_spaces_and_digit_forms) {
    const struct {
        std::optional<std::string> heard;
        std::optional<std::string_view> reply;
    } cases[] = {
        {"生日快樂", "大家生日快樂"},
        {"生日快乐。", "大家生日快樂"},
        {" 生日快樂！ ", "大家生日快樂"},
        {"「生日快樂」…", "大家生日快樂"},
        {"生日 快樂", "大家生日快樂"},
        {"生日，快樂！", "大家生日快樂"},
        {"123", "456"},
        {"１２３", "456"},
        {"一二三", "456"},
        {"壹貳參", std::nullopt},
        {"123.", "456"},
        {"一二三四", std::nullopt},
        {"1 2 3", "456"},
        {"1, 2, 3", "456"},  // as Whisper writes digits said apart
        {"一、二、三。", "456"},
        {"1,2,3,4", std::nullopt},
        {"小 柚", "請說"},
        {"小柚你好", std::nullopt},
        {" 小柚！", "請說"},
        {"小柚?", "請說"},
        {"小柚，", "請說"},
        {"你好", std::nullopt},
        {"。！", std::nullopt},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    // The whole key has to match a row. "生日快乐。" loses its full stop and agrees with "生日快樂" once
    // both are in one script; "一、二、三。" becomes 123 and gets 456; but "一二三四" becomes 1234, which is
    // no row's key though it begins like one. A text of punctuation alone has an empty key and
    // gets no reply.
    for (const auto& c : cases) EXPECT_EQ(reply_for(c.heard), c.reply) << c.heard.value_or("<nothing>");
    // The key itself: without spaces and punctuation anywhere, digits folded.
    EXPECT_EQ(reply_key("　〇零一二 三、四五「六七」八九！"), "00123456789");
    EXPECT_EQ(reply_key("生日快樂"), "生日快乐");
    // A byte that cannot be part of UTF-8 is dropped along with the space, and the character after
    // it is kept.
    EXPECT_EQ(reply_key("\xff 你"), "你");
    // Bytes that are no character go, so a key's key is itself.
    for (const std::string& text :
         {std::string("\xc0\x00\x91", 3), std::string("\xc0\x91"), std::string("\xe0\x80\x80"),
          std::string("\xed\xa0\x80"), std::string("\xf4\x90\x80\x80")}) {
        // The samples are an overlong form broken by a zero byte, two whole overlong forms, a
        // surrogate and a value above U+10FFFF. In the first, dropping just the zero byte would
        // bring C0 and 91 together into a new sequence, which a second pass might read
        // differently; hence the test that a second pass changes nothing.
        const std::string key = reply_key(text);
        EXPECT_EQ(reply_key(key), key) << testing::PrintToString(text);
    }
}

// Settings: the file's lines, then the environment over them.
TEST(settings, each_line_of_the_file_reads_as_env_files_write_it) {
    const struct {
        const char* line;
        const char* name;  // nullptr: no setting comes of it
        const char* value;
        const char* problem;  // a part of the line's problem; nullptr: none
    } cases[] = {
        {"  VOCIX_ASR = openai=http://h/a?x=1 google \r", "VOCIX_ASR", "openai=http://h/a?x=1 google", nullptr},
        {"VOCIX_TTS=\"espeak\"", "VOCIX_TTS", "espeak", nullptr},
        {"VOCIX_TTS='espeak google'", "VOCIX_TTS", "espeak google", nullptr},
        {"VOCIX_TTS=google # the online voice", "VOCIX_TTS", "google", nullptr},
        {"VOCIX_TTS=google\t# a tab before it", "VOCIX_TTS", "google", nullptr},
        {"VOCIX_TTS=\"a #b\" # quoted, then a comment", "VOCIX_TTS", "a #b", nullptr},
        {"VOCIX_MIC=USB#2", "VOCIX_MIC", "USB#2", nullptr},
        {"VOCIX_MIC=#2", "VOCIX_MIC", "#2", nullptr},
        {"VOCIX_TTS=\"espeak", "VOCIX_TTS", "\"espeak", nullptr},
        {"VOCIX_TTS=\"a\" b", "VOCIX_TTS", "\"a\" b", nullptr},
        {"VOCIX_TTS=\"\"", "VOCIX_TTS", "", nullptr},
        {"\tVOCIX_TTS=", "VOCIX_TTS", "", nullptr},
        {"VOCIX_TTS= # nothing but a comment", "VOCIX_TTS", "", nullptr},
        {"export VOCIX_TTS=espeak", "VOCIX_TTS", "espeak", "drop `export`"},
        {"exported=1", "exported", "1", nullptr},
        {"= value", nullptr, nullptr, "not NAME=VALUE"},
        {"no equals", nullptr, nullptr, "not NAME=VALUE"},
        {"VOCIX TTS=x", nullptr, nullptr, "not NAME=VALUE"},
        {"export", nullptr, nullptr, "not NAME=VALUE"},
        {"   # indented comment", nullptr, nullptr, nullptr},
        {"", nullptr, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const SettingsFile parsed = parse_settings_file(std::string("\xEF\xBB\xBF# first\r\n") + c.line);
        if (c.name == nullptr) {
            EXPECT_TRUE(parsed.settings.empty());
        } else {
            ASSERT_EQ(parsed.settings.size(), 1u);
            EXPECT_EQ(parsed.settings[0].line, 2u);
            EXPECT_EQ(parsed.settings[0].name, c.name);
            EXPECT_EQ(parsed.settings[0].value, c.value);
        }
        if (c.problem == nullptr) {
            // front() is safe to write here because the message is built when the check fails, and
            // then there is a problem to show.
            EXPECT_TRUE(parsed.problems.empty()) << parsed.problems.front().text;
        } else {
            // A problem does not exclude a setting: the line with `export` gives both, its value
            // and the advice to drop the word.
            ASSERT_EQ(parsed.problems.size(), 1u);
            EXPECT_EQ(parsed.problems[0].line, 2u);
            EXPECT_NE(parsed.problems[0].text.find(c.problem), std::string::npos) << parsed.problems[0].text;
        }
    }
    // The mask has eight stars whatever the length, so it does not tell how long the secret is. An
    // empty value stays empty, which shows that nothing is set.
    EXPECT_EQ(masked("abc"), "********");
    EXPECT_EQ(masked(""), "");
}

TEST(settings, near_miss_names_the_setting_one_or_two_letters_off) {
    const std::vector<std::string_view> known{"VOCIX_OPENAI_VOICE", "VOCIX_OPENAI_KEY", "VOCIX_TTS", "VOCIX_ASR"};
    const struct {
        const char* name;
        const char* guess;
    } cases[] = {
        {"VOCIX_OPENAI_VOCE", "VOCIX_OPENAI_VOICE"},
        {"VOCIX_OPENIA_KEY", "VOCIX_OPENAI_KEY"},
        {"vocix_tts", "VOCIX_TTS"},
        {"VOCIX_TTSS", "VOCIX_TTS"},
        {"VOCIX_TS", "VOCIX_TTS"},
        {"VOCIX_NOPE", ""},
        {"HOME", ""},
        {"", ""},
    };
    // Covers a letter left out, two letters swapped, one doubled and the name in lower case. A
    // name too far from all the known ones gives an empty guess, and so does an empty name.
    for (const auto& c : cases) EXPECT_EQ(near_miss(c.name, known), c.guess) << c.name;
}

// A scratch settings file at XDG_CONFIG_HOME, and the environment it is read with.
class settings_file : public ::testing::Test {
protected:
    // Points the settings at a scratch folder, so the tests neither read nor change the settings
    // of the user who runs them.
    void SetUp() override {
        config = test::make_workdir("settings-file") / "config";
        fs::create_directories(config / "vocix");
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    }
    // The environment belongs to the whole process, so each variable that a test of this fixture
    // sets must be in this list; one left out would leak into the tests that run later.
    void TearDown() override {
        for (const char* name : {"XDG_CONFIG_HOME", "VOCIX_TTS", "VOCIX_ASR_URL", "VOCIX_ASR", "VOCIX_OPENAI_KEY"})
            unsetenv(name);
    }
    // The place under XDG_CONFIG_HOME where Settings::load() looks. SetUp makes the folder but not
    // the file, so a test starts without one.
    fs::path file() const { return config / "vocix" / "vocix.conf"; }
    fs::path config;
};

TEST_F(settings_file, problems_come_in_line_order_an_empty_value_is_the_default_and_the_environment_wins) {
    test::write_file(file(),
                     "VOCIX_ASR=cloud\n"                       // 1
                     "VOCIX_TTS=espeak festival\n"             // 2
                     "VOCIX_CLOUD_KEY='from-file'\n"           // 3
                     "VOCIX_ASR_URL=http://file/\n"            // 4
                     "VOCIX_OPENAI_VOCE=nova\n"                // 5
                     "bad\n"                                   // 6
                     "export VOCIX_OPENAI_TTS_MODEL=kokoro\n"  // 7
                     "VOCIX_OPENAI_VOICE=\"\"\n"               // 8
                     "VOCIX_ASR=google # again\n"              // 9
                     "VOCIX_NOPE=1\n");                        // 10
    setenv("VOCIX_ASR_URL", "", 1);                            // empty: as if unset
    setenv("VOCIX_OPENAI_KEY", "from-environment", 1);
    Lines lines;
    const Settings settings = Settings::load(lines.report());
    EXPECT_EQ(settings.asr, "google");
    // Loading keeps the list as it was written. The unknown entry is noticed later, when
    // make_synthesizers() reads the list.
    EXPECT_EQ(settings.tts, "espeak festival");
    EXPECT_EQ(settings.cloud_key, "from-file");
    EXPECT_EQ(settings.asr_url, "http://file/");
    EXPECT_EQ(settings.openai_voice, "alloy");
    EXPECT_EQ(settings.openai_tts_model, "kokoro");
    EXPECT_EQ(settings.openai_key, "from-environment");
    const std::string at = file().string() + ":";
    EXPECT_EQ(lines.lines,
              (std::vector<std::string>{
                  at + "5: unknown setting VOCIX_OPENAI_VOCE (did you mean VOCIX_OPENAI_VOICE?); line skipped "
                       "(vocix --settings lists them)",
                  at + "6: not NAME=VALUE, a comment (#) or blank; line skipped",
                  at + "7: `export` is the shell's word, not the file's; drop `export` (read as "
                       "VOCIX_OPENAI_TTS_MODEL=...)",
                  at + "9: VOCIX_ASR is set on line 1 and again on line 9; line 9 is used",
                  at + "10: unknown setting VOCIX_NOPE; line skipped (vocix --settings lists them)",
              }));

    // A value's later problem names the line it came from; the environment's, the variable.
    Lines made;
    EXPECT_EQ(make_synthesizers(settings, made.report()).size(), 1u);
    setenv("VOCIX_ASR", "vosk", 1);
    make_recognizers(Settings::load([](const std::string&) {}), made.report());
    ASSERT_EQ(made.lines.size(), 2u);
    EXPECT_EQ(made.lines[0],
              at + "2: VOCIX_TTS: unknown entry 'festival' skipped (known: google, openai, cloud, espeak)");
    EXPECT_TRUE(made.lines[1].starts_with("VOCIX_ASR: unknown entry 'vosk' skipped")) << made.lines[1];

    // With the variable gone, the listing below shows the file's VOCIX_ASR again, while VOCIX_TTS
    // now comes from the environment: one example of each source.
    unsetenv("VOCIX_ASR");
    setenv("VOCIX_TTS", "google", 1);
    const std::vector<std::string> shown = settings_lines(Settings::load([](const std::string&) {}));
    EXPECT_EQ(shown.front(), "# settings file: " + file().string());
    // Looks for the name together with its '=', so that asking for VOCIX_CHAT does not find
    // VOCIX_CHAT_MODEL or VOCIX_CHAT_WAIT.
    const auto line_of = [&](const std::string& name) {
        for (const std::string& line : shown)
            if (line.starts_with(name + "=")) return line;
        return std::string("<none>");
    };
    EXPECT_EQ(line_of("VOCIX_ASR"), "VOCIX_ASR=google  # settings file");
    EXPECT_EQ(line_of("VOCIX_TTS"), "VOCIX_TTS=google  # environment");
    EXPECT_EQ(line_of("VOCIX_CLOUD_KEY"), "VOCIX_CLOUD_KEY=********  # settings file");
    // A key is masked whatever its source, the built-in one included.
    EXPECT_EQ(line_of("VOCIX_ASR_KEY"), "VOCIX_ASR_KEY=********  # built in");
    EXPECT_EQ(line_of("VOCIX_OPENAI_KEY"), "VOCIX_OPENAI_KEY=********  # environment");
    EXPECT_EQ(line_of("VOCIX_OPENAI_VOICE"), "VOCIX_OPENAI_VOICE=alloy  # built in");
    EXPECT_EQ(line_of("VOCIX_CHAT"), "VOCIX_CHAT=  # built in");  // no chat unless asked for
    EXPECT_EQ(line_of("VOCIX_CHAT_MODEL"), "VOCIX_CHAT_MODEL=gpt-4o-mini  # built in");
    EXPECT_EQ(line_of("VOCIX_CHAT_WAIT"), "VOCIX_CHAT_WAIT=120  # built in");
    EXPECT_EQ(line_of("VOCIX_ECHO"), "VOCIX_ECHO=on  # built in");
    EXPECT_EQ(line_of("VOCIX_WINDOW"), "VOCIX_WINDOW=plain  # built in");
    EXPECT_EQ(shown.size(), 20u);  // the file line and the nineteen settings
}

// What stands at the file's path, when it is no file to read: one line, the defaults,
// and vocix --settings says the same and ends normally.
TEST_F(settings_file, a_path_that_is_not_a_readable_file_is_one_line_and_the_rest_goes_on) {
    const struct {
        const char* what;
        std::function<void(const fs::path&)> make;
        const char* problem;
    } cases[] = {
        {"folder", [](const fs::path& p) { fs::create_directory(p); }, "a folder, not a file"},
        {"fifo", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, "a FIFO, not a file"},
        {"dangling link", [](const fs::path& p) { fs::create_symlink(p.parent_path() / "gone.conf", p); },
         ", which does not exist"},
        {"nothing", [](const fs::path&) {}, nullptr},
    };
    // Shows that the environment still counts when the file cannot be used; VOCIX_ASR, set
    // nowhere, must come out as its default.
    setenv("VOCIX_TTS", "espeak", 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears away what the case before left, be it a folder, a FIFO or a link. A link is
        // removed itself and not what it points to.
        fs::remove_all(file());
        c.make(file());
        Lines lines;
        // For the FIFO, an ordinary open for reading would wait for a writer that does not come,
        // so what stands at the path has to be found out before it is read. The child process
        // below is given 20 seconds for the same step.
        const Settings settings = Settings::load(lines.report());
        EXPECT_EQ(settings.tts, "espeak");
        EXPECT_EQ(settings.asr, "google");
        const fs::path out = config / "out.txt", err = config / "err.txt";
        const int status =
            test::run({VOCIX_BINARY, "--settings"},
                      {.environment = {{"XDG_CONFIG_HOME", config.string()}}, .output = out, .error = err},
                      std::chrono::seconds(20));
        EXPECT_EQ(status, 0);
        EXPECT_TRUE(test::read_file(out).starts_with("# settings file: " + file().string() + "\n"));
        if (c.problem == nullptr) {
            EXPECT_TRUE(lines.lines.empty());
            EXPECT_EQ(test::read_file(err), "");
            // A missing file is the normal state of a new user and gets no line, unlike a link
            // whose target is missing.
            continue;
        }
        ASSERT_EQ(lines.lines.size(), 1u);
        EXPECT_TRUE(lines.lines[0].starts_with(file().string() + ": ")) << lines.lines[0];
        EXPECT_NE(lines.lines[0].find(c.problem), std::string::npos) << lines.lines[0];
        EXPECT_NE(lines.lines[0].find("its settings are not used"), std::string::npos) << lines.lines[0];
        // The program prints exactly the line that load() reported in this process, and nothing
        // more.
        EXPECT_EQ(test::read_file(err), lines.lines[0] + "\n");
    }
}

// vocix --settings checks the lists as start-up does, naming the file's line.
TEST_F(settings_file, vocix_settings_names_each_unknown_list_entry_and_ends_normally) {
    test::write_file(file(), "# lists\nVOCIX_TTS='espeak festival'\n");
    const fs::path out = config / "out.txt", err = config / "err.txt";
    // VOCIX_TTS is given without a value here, and the listing below shows that the file's line
    // then counts. The other two lists come from the environment, so both ways of naming the
    // source appear in one run.
    const int status = test::run({VOCIX_BINARY, "--settings"},
                                 {.environment = {{"XDG_CONFIG_HOME", config.string()},
                                                  {"VOCIX_ASR", "google,vosk"},
                                                  {"VOCIX_TTS", {}},
                                                  {"VOCIX_CHAT", "http://127.0.0.1:11434/v1/chat/completions"}},
                                  .output = out,
                                  .error = err},
                                 std::chrono::seconds(20));
    // Unknown entries are worth a line each but are no failure of the command.
    EXPECT_EQ(status, 0);
    EXPECT_NE(test::read_file(out).find("\nVOCIX_TTS=espeak festival  # settings file\n"), std::string::npos)
        << test::read_file(out);
    // The lines follow the order ASR, TTS, CHAT. The value from the file is named with its line, 2
    // because a comment comes first. A bare URL in VOCIX_CHAT also gets the corrected form to
    // write, with openai= in front.
    EXPECT_EQ(test::read_file(err),
              "VOCIX_ASR: unknown entry 'vosk' skipped (known: google, openai, cloud, whisper)\n" + file().string() +
                  ":2: VOCIX_TTS: unknown entry 'festival' skipped (known: google, openai, cloud, espeak)\n"
                  "VOCIX_CHAT: unknown entry 'http://127.0.0.1:11434/v1/chat/completions' skipped (known: openai); "
                  "write openai=http://127.0.0.1:11434/v1/chat/completions\n");
}

TEST_F(settings_file, settings_show_no_secret_of_a_url_and_no_raw_control_byte) {
    const struct {
        const char* value;
        const char* shown;
    } cases[] = {
        {"http://user:s3cret@h:8080/v1/x", "http://user:********@h:8080/v1/x"},
        {"http://user@h/x", "http://user@h/x"},
        {"https://h/tts?key=AIza123&lang=zh&Token=t0k", "https://h/tts?key=********&lang=zh&Token=********"},
        {"https://h/x?api_key=abc&client_secret=s#part", "https://h/x?api_key=********&client_secret=********#part"},
        {"https://h/x?password=&monkeys=1", "https://h/x?password=&monkeys=1"},
        {"openai=http://a:b@h/v1?key=k google,cloud=https://c/x?token=t",
         "openai=http://a:********@h/v1?key=******** google,cloud=https://c/x?token=********"},
        {"google espeak", "google espeak"},
        {"no://", "no://"},
        {"Mic\x1b[31m\tred\x7f", "Mic\\x1b[31m\\tred\\x7f"},
        {"C1 \xc2\x9b here, 中文 kept", "C1 \\u009b here, 中文 kept"},
    };
    // A password in a URL is masked but a user name alone is kept, and so are an empty password
    // and "monkeys", which merely contains "key". Parameter names match in any case, the part
    // after '#' survives, and each URL of a list is handled by itself. Control characters are then
    // written out, C1 ones too, while Chinese text stays readable.
    for (const auto& c : cases) EXPECT_EQ(escaped_controls(masked_url(c.value)), c.shown) << c.value;

    // The same rules once more through the whole path from the file to the listing. The second
    // value holds an escape sequence that a terminal would act on if it were printed raw.
    test::write_file(file(), "VOCIX_TTS_URL=https://u:pw@h/t?key=abc\nVOCIX_MIC=\"Mic\x1b]0;x\x07\"\n");
    const std::vector<std::string> shown = settings_lines(Settings::load([](const std::string&) {}));
    // Compares whole lines, so the source at the end has to be right as well as the masked value.
    const auto has = [&](const std::string& line) {
        return std::find(shown.begin(), shown.end(), line) != shown.end();
    };
    EXPECT_TRUE(has("VOCIX_TTS_URL=https://u:********@h/t?key=********  # settings file"));
    // The quotes of the file are gone, being part of its syntax, and the two control bytes show as
    // text.
    EXPECT_TRUE(has("VOCIX_MIC=Mic\\x1b]0;x\\x07  # settings file"));
}

}  // namespace
}  // namespace vocix
