// The speech backends and their lists, in-process against loopback fakes of
// each protocol; the reply key across scripts; the settings file.
#include "core/backend_list.h"
#include "core/base64.h"
#include "core/reply_text.h"
#include "core/settings_file.h"
#include "core/wav.h"
#include "engines/chinese_script.h"
#include "engines/speech_backends.h"
#include "fake_services.h"
#include "flac_decode.h"
#include "harness.h"
#include "platform/settings.h"
#include "sound/voice.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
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

const std::string beep = test::read_file(VOCIX_FIXTURES_DIR "/beep.mp3");
const std::vector<std::int16_t> phrase = [] {
    std::vector<std::int16_t> samples(8000);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>((i * 37 % 2000) - 1000);
    return samples;
}();

// The lines a list reported.
struct Lines {
    std::vector<std::string> lines;
    Report report() {
        return [this](const std::string& line) { lines.push_back(line); };
    }
};

TEST(backend_list, entries_split_on_spaces_and_commas_and_unknown_or_malformed_ones_are_reported) {
    const std::vector<BackendEntry> entries = split_backend_list(" openai=http://h/v1?a=b,google ,, cloud=\tespeak ");
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].name, "openai");
    EXPECT_EQ(entries[0].url, "http://h/v1?a=b");
    EXPECT_EQ(entries[1].name, "google");
    EXPECT_FALSE(entries[1].has_url);
    EXPECT_EQ(entries[2].name, "cloud");
    EXPECT_TRUE(entries[2].has_url);
    EXPECT_EQ(entries[3].name, "espeak");

    Settings settings;
    settings.asr = "whisper google openai cloud=http://c/r google=http://x";
    settings.tts = "espeak,cloud,, festival";
    Lines lines;
    const Recognizers recognizers = make_recognizers(settings, lines.report());
    const Synthesizers synthesizers = make_synthesizers(settings, lines.report());
    std::vector<std::string> names;
    for (const auto& r : recognizers) names.push_back(std::string(r->name()));
    for (const auto& s : synthesizers) names.push_back(std::string(s->name()));
    EXPECT_EQ(names, (std::vector<std::string>{"google", "cloud", "espeak", "cloud"}));
    EXPECT_EQ(recognizers[1]->url(settings), "http://c/r");
    EXPECT_EQ(synthesizers[1]->url(settings), "https://texttospeech.googleapis.com/v1/text:synthesize");
    EXPECT_EQ(lines.lines, (std::vector<std::string>{
                               "VOCIX_ASR: unknown entry 'whisper' skipped (known: google, openai, cloud)",
                               "VOCIX_ASR: openai needs its URL (openai=URL); entry skipped",
                               "VOCIX_ASR: google takes no URL (write google alone); entry skipped",
                               "VOCIX_TTS: unknown entry 'festival' skipped (known: google, openai, cloud, espeak)",
                           }));
}

TEST(base64, round_trips_every_length_and_refuses_what_is_not_base64) {
    std::string bytes;
    for (int length = 0; length < 8; ++length) {
        EXPECT_EQ(base64_decode(base64_encode(bytes)), bytes) << length;
        bytes += static_cast<char>(0xF0 + length * 3);
    }
    EXPECT_EQ(base64_encode("Man"), "TWFu");
    EXPECT_EQ(base64_encode("Ma"), "TWE=");
    EXPECT_EQ(base64_decode("TW\nE=\r\n"), "Ma");
    for (const char* bad : {"TWE", "TW=E", "TWE=TWFu", "T===", "TW!u", "====", "TWFu="})
        EXPECT_EQ(base64_decode(bad), std::nullopt) << bad;
}

TEST(wav, header_says_16_bit_mono_at_the_rate_and_the_samples_follow_little_endian) {
    const std::vector<std::int16_t> samples{1, -2, 0x1234};
    const std::string wav = wav_bytes(samples, 16000);
    ASSERT_EQ(wav.size(), 44u + 6);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(wav.substr(36, 4), "data");
    const auto u32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(wav[at + i]);
        return v;
    };
    EXPECT_EQ(u32(4), 42u);
    EXPECT_EQ(u32(22) & 0xFFFF, 1u);  // channels
    EXPECT_EQ(u32(24), 16000u);
    EXPECT_EQ(u32(28), 32000u);
    EXPECT_EQ(u32(34) & 0xFFFF, 16u);
    EXPECT_EQ(u32(40), 6u);
    EXPECT_EQ(wav.substr(44), std::string("\x01\x00\xFE\xFF\x34\x12", 6));
}

// Each backend's request as its service reads it, and its answers.
class backends : public testing::Test {
protected:
    std::string hear(std::string_view list) {
        settings.asr = list;
        Lines made;
        const Recognizers recognizers = make_recognizers(settings, made.report());
        EXPECT_TRUE(made.lines.empty());
        return recognize_in_turn(recognizers, http, settings, phrase, lines.report());
    }
    std::string speak(std::string_view list, std::string_view text = "你好") {
        settings.tts = list;
        Lines made;
        const Synthesizers synthesizers = make_synthesizers(settings, made.report());
        EXPECT_TRUE(made.lines.empty());
        return synthesize_in_turn(
            synthesizers, http, settings, text, [](const std::string&) {}, lines.report());
    }

    FakeServices fake;
    HttpClient http{{500, 1000}};
    Settings settings = [this] {
        Settings s;
        s.asr_url = fake.asr_url();
        s.tts_url = fake.tts_url();
        s.openai_key = "sk-secret";
        s.cloud_key = "cloud-secret";
        return s;
    }();
    Lines lines;
};

TEST_F(backends, openai_recognizer_posts_the_phrase_as_wav_in_a_form_and_reads_the_text) {
    fake.answer_post("/v1/audio/transcriptions", [](const Recorded&) {
        return Answer{200, "application/json", test::openai_heard("生日快乐。")};
    });
    settings.openai_asr_model = "large-v3";
    EXPECT_EQ(hear("openai=" + fake.url("/v1/audio/transcriptions")), "生日快乐。");
    const Recorded request = fake.post_requests("/v1/audio/transcriptions").at(0);
    EXPECT_EQ(request.headers.at("Authorization"), "Bearer sk-secret");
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
    EXPECT_EQ(request.target.find("key"), std::string::npos);
    const json body = json::parse(request.body);
    EXPECT_EQ(body["config"], json::parse(R"({"encoding":"FLAC","sampleRateHertz":16000,"languageCode":"zh-TW"})"));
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
    EXPECT_EQ(speak("openai=" + fake.url("/v1/audio/speech"), "大家生日快樂"), beep);
    Recorded request = fake.post_requests("/v1/audio/speech").at(0);
    EXPECT_EQ(request.headers.at("Authorization"), "Bearer sk-secret");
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
    const test::ServiceFailure own[] = {
        {"stall", {200, "application/json", "{}", 3000ms}, false, "(stalled)"},
        {"401", {401, "text/plain", "no"}, false, "key rejected (HTTP 401); set VOCIX_"},
        {"403", {403, "text/plain", "no"}, false, "key rejected (HTTP 403); set VOCIX_"},
        {"not JSON", {200, "text/html", "<html>hello</html>"}, false, "the answer is not JSON"},
        {"JSON of another shape", {200, "application/json", R"({"results":"x","text":7})"}, false, "the answer"},
    };
    failures.insert(failures.end(), std::begin(own), std::end(own));
    fake.answer_asr([](const Recorded&) { return Answer{200, "application/json", test::recognised("123")}; });
    fake.answer_tts([](const Recorded&) { return Answer{200, "audio/mpeg", beep}; });
    for (const char* backend : {"openai", "cloud"}) {
        for (const auto& c : failures) {
            SCOPED_TRACE(std::string(backend) + ", " + c.name);
            const std::string path = std::string("/") + backend;
            fake.answer_post(path, [&c](const Recorded&) { return c.answer; });
            const std::string url = c.closed_port ? FakeServices::closed_url() : fake.url(path);
            const std::string entry = std::string(backend) + "=" + url;
            lines.lines.clear();
            EXPECT_EQ(hear(entry + " google"), "123");
            ASSERT_EQ(lines.lines.size(), 1u);
            EXPECT_EQ(lines.lines[0].rfind(std::string(backend) + ": ", 0), 0u) << lines.lines[0];
            EXPECT_NE(lines.lines[0].find(c.reason), std::string::npos) << lines.lines[0];
            EXPECT_TRUE(lines.lines[0].ends_with("; trying google next")) << lines.lines[0];

            // Synthesis the same way.
            lines.lines.clear();
            EXPECT_EQ(speak(entry + ",google"), beep);
            ASSERT_EQ(lines.lines.size(), 1u);
            EXPECT_EQ(lines.lines[0].rfind(std::string(backend) + ": ", 0), 0u) << lines.lines[0];
            EXPECT_TRUE(lines.lines[0].ends_with("; trying google next")) << lines.lines[0];
        }
    }
    for (const std::string& line : lines.lines) {
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    }
}

TEST_F(backends, nothing_heard_is_an_answer_and_all_failing_ends_with_the_last_reason) {
    fake.answer_asr([](const Recorded&) { return Answer{200, "application/json", test::recognised("123")}; });
    for (const std::string& nothing : {test::openai_heard(""), test::openai_heard(" \n")}) {
        fake.answer_post("/openai", [&](const Recorded&) { return Answer{200, "application/json", nothing}; });
        EXPECT_THROW(hear("openai=" + fake.url("/openai") + " google"), NotUnderstood);
    }
    fake.answer_post("/cloud", [](const Recorded&) { return Answer{200, "application/json", "{}"}; });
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
        EXPECT_STREQ(failure.what(), "google: recognition request failed: HTTP 500");
    }
    EXPECT_EQ(lines.lines.size(), 1u);
    // One recognizer: its reason as it always was.
    try {
        hear("google");
        ADD_FAILURE() << "no failure";
    } catch (const RecognitionFailed& failure) {
        EXPECT_STREQ(failure.what(), "recognition request failed: HTTP 500");
    }
    EXPECT_THROW(hear(""), RecognitionFailed);

    // Synthesis: the last failure is one line that says none is left.
    lines.lines.clear();
    fake.answer_tts([](const Recorded&) { return Answer{500, "text/plain", "down"}; });
    try {
        speak("cloud=" + fake.url("/cloud") + " google");
        ADD_FAILURE() << "no failure";
    } catch (const SynthesisFailed& failure) {
        EXPECT_STREQ(failure.what(), "google: speech synthesis failed: HTTP 500; no other synthesizer is left");
    }
    ASSERT_EQ(lines.lines.size(), 1u);
    EXPECT_EQ(lines.lines[0], "cloud: " + test::limiting_reason + "; trying google next");
}

TEST(replies, match_across_scripts_punctuation_spaces_and_digit_forms) {
    ChineseScript script;
    const ToSimplified to_simplified = [&script](std::string_view text) { return script.to_simplified(text); };
    const struct {
        std::optional<std::string> heard;
        std::optional<std::string_view> reply;
    } cases[] = {
        {"生日快樂", "大家生日快樂"},
        {"生日快乐。", "大家生日快樂"},
        {" 生日快樂！ ", "大家生日快樂"},
        {"「生日快樂」…", "大家生日快樂"},
        {"生日 快樂", std::nullopt},  // inside the phrase, a space still counts
        {"123", "456"},
        {"１２３", "456"},
        {"一二三", "456"},
        {"壹貳參", std::nullopt},
        {"123.", "456"},
        {"一二三四", std::nullopt},
        {"1 2 3", std::nullopt},
        {" 小柚！", "請說"},
        {"小柚?", "請說"},
        {"小柚，", "請說"},
        {"你好", std::nullopt},
        {"。！", std::nullopt},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(reply_for(c.heard, to_simplified), c.reply) << c.heard.value_or("<nothing>");
    // The key itself: trimmed and folded, what is between kept.
    EXPECT_EQ(reply_key("　〇零一二三四五六七八九！"), "00123456789");
    EXPECT_EQ(reply_key("生日快樂", to_simplified), "生日快乐");
    EXPECT_EQ(reply_key("\xff 你"), "\xff 你");
}

// Settings: the file's lines, then the environment over them.
TEST(settings, file_lines_are_read_bad_ones_reported_and_the_environment_wins) {
    const SettingsFile parsed = parse_settings_file(
        "\xEF\xBB\xBF# comment\r\n\n  VOCIX_ASR = openai=http://h/a?x=1 google \r\n\tVOCIX_TTS=\n= value\nno equals\n"
        "VOCIX TTS=x\n   # indented comment\nVOCIX_ASR=cloud");
    ASSERT_EQ(parsed.settings.size(), 3u);
    EXPECT_EQ(parsed.settings[0].line, 3u);
    EXPECT_EQ(parsed.settings[0].name, "VOCIX_ASR");
    EXPECT_EQ(parsed.settings[0].value, "openai=http://h/a?x=1 google");
    EXPECT_EQ(parsed.settings[1].value, "");
    EXPECT_EQ(parsed.settings[2].line, 9u);
    EXPECT_EQ(parsed.bad_lines, (std::vector<std::size_t>{5, 6, 7}));
    EXPECT_EQ(masked("abc"), "********");
    EXPECT_EQ(masked(""), "");

    const fs::path config = test::make_workdir("settings-file") / "config";
    fs::create_directories(config / "vocix");
    test::write_file(config / "vocix" / "vocix.conf",
                     "VOCIX_ASR=cloud\nVOCIX_TTS=espeak\nVOCIX_CLOUD_KEY=from-file\nVOCIX_ASR_URL=http://file/\n"
                     "VOCIX_NOPE=1\nbad\n");
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("VOCIX_TTS", "google", 1);
    setenv("VOCIX_ASR_URL", "", 1);  // empty: as if unset
    Lines lines;
    const Settings settings = Settings::load(lines.report());
    const std::vector<std::string> shown = settings_lines(lines.report());
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("VOCIX_TTS");
    unsetenv("VOCIX_ASR_URL");
    EXPECT_EQ(settings.asr, "cloud");
    EXPECT_EQ(settings.tts, "google");
    EXPECT_EQ(settings.cloud_key, "from-file");
    EXPECT_EQ(settings.asr_url, "http://file/");
    EXPECT_EQ(settings.openai_voice, "alloy");
    const std::string file = (config / "vocix" / "vocix.conf").string();
    ASSERT_EQ(lines.lines.size(), 4u);  // two loads
    EXPECT_EQ(lines.lines[0], file + ":6: not NAME=VALUE, a comment (#) or blank; line skipped");
    EXPECT_EQ(lines.lines[1], file + ":5: unknown setting VOCIX_NOPE; line skipped (vocix --settings lists them)");

    EXPECT_EQ(shown.front(), "# settings file: " + file);
    const auto line_of = [&](const std::string& name) {
        for (const std::string& line : shown)
            if (line.starts_with(name + "=")) return line;
        return std::string("<none>");
    };
    EXPECT_EQ(line_of("VOCIX_ASR"), "VOCIX_ASR=cloud  # settings file");
    EXPECT_EQ(line_of("VOCIX_TTS"), "VOCIX_TTS=google  # environment");
    EXPECT_EQ(line_of("VOCIX_CLOUD_KEY"), "VOCIX_CLOUD_KEY=********  # settings file");
    EXPECT_EQ(line_of("VOCIX_ASR_KEY"), "VOCIX_ASR_KEY=********  # built in");
    EXPECT_EQ(line_of("VOCIX_OPENAI_KEY"), "VOCIX_OPENAI_KEY=  # built in");
    EXPECT_EQ(shown.size(), 12u);  // the file line and the eleven settings
}

}  // namespace
}  // namespace vocix
