/*
 * Checks how text becomes speech, first as requests and MP3 bytes and then as a file that is
 * written and played. The synthesis tests call the google synthesizer, the HTTP client or the text
 * splitter directly, and look at what a loopback service recorded. The speaking tests call sayx in
 * a fresh working directory with the sound going to a disk mixer, and look at temp.mp3, stderr and
 * the exception text. A test sets the fake's answer before it makes a request, and where several
 * cases share one fake it counts the requests from a mark taken before the call.
 */
#include "sound/speech.h"
#include "core/synthesis.h"
#include "disk_mixer.h"
#include "engines/backend_makers.h"
#include "fake_services.h"
#include "harness.h"
#include "sound/playback.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <iterator>
#include <optional>
#include <vector>

namespace vocix {
namespace {

namespace fs = std::filesystem;
using test::Answer;
using test::FakeServices;
using test::Recorded;

const std::string beep = test::read_file(VOCIX_FIXTURES_DIR "/beep.mp3");
const std::string boop = test::read_file(VOCIX_FIXTURES_DIR "/boop.mp3");

// What the google synthesizer gives for `text`, asking the service at `url`.
std::string synthesize(HttpClient& http, const std::string& url, std::string_view text) {
    // Settings are built anew for each call, so nothing but the URL differs from the defaults,
    // while the client is the caller's and can keep its connection from call to call.
    Settings settings;
    settings.tts_url = url;
    return make_google_synthesizer("")->synthesize(http, settings, text);
}

std::string repeat(const std::string& unit, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += unit;
    return text;
}

TEST(synthesis, each_text_is_requested_in_chinese_byte_for_byte) {
    FakeServices fake;
    fake.answer_tts([](const Recorded&) { return Answer{200, "audio/mpeg", beep}; });
    HttpClient http;
    // The last text is made of characters that mean something in a URL: a bare & would end the
    // parameter, # would start a fragment, + would be read as a space, and %20 would be decoded
    // once too often.
    const std::string texts[] = {test_sentence, test1_sentence, "大家生日快樂", "a+b=c & d?e#f%20"};
    for (const std::string& text : texts) {
        EXPECT_EQ(synthesize(http, fake.tts_url(), text), beep);
        // These texts are short enough for one piece each, so the newest request is the one just
        // made.
        const Recorded request = fake.tts_requests().back();
        EXPECT_EQ(request.param("q"), text);
        EXPECT_EQ(request.param("tl"), "zh");
        EXPECT_EQ(request.param("ie"), "UTF-8");
        EXPECT_EQ(request.param("client"), "tw-ob");
        EXPECT_EQ(request.param("total"), "1");
        EXPECT_EQ(request.param("idx"), "0");
        EXPECT_EQ(request.param("textlen"), std::to_string(count_chars(text)));
        // Looks at the raw request target, since a space left unescaped there would break the HTTP
        // request line.
        EXPECT_EQ(request.target.find(' '), std::string::npos) << request.target;
    }
    EXPECT_EQ(count_chars(test1_sentence), 37u);  // twelve spaces and a full-width comma kept
}

// Calls the client without the synthesizer, because only the client's own result tells whether a
// connection was opened for the request.
TEST(synthesis, consecutive_requests_reuse_one_connection) {
    FakeServices fake;
    fake.answer_tts([](const Recorded&) { return Answer{200, "audio/mpeg", beep}; });
    HttpClient http;
    const std::string url = synthesis_url(fake.tts_url(), "你好", 0, 1);
    EXPECT_TRUE(http.get(url, max_speech_bytes).new_connection);
    EXPECT_FALSE(http.get(url, max_speech_bytes).new_connection);
    EXPECT_FALSE(http.get(url, max_speech_bytes).new_connection);
}

TEST(synthesis, long_texts_go_in_pieces_of_at_most_100_characters_and_come_back_in_order) {
    // A cut falls after the last space or punctuation mark within 100 characters, or at 100 if
    // there is none. With a comma every 7 characters, 14 groups make 98; of 252 characters, 98 +
    // 98 leave 56. In "Hello there. " (13 characters) seven sentences make 91 and the next "Hello
    // " brings it to 97, so a later space wins over an earlier full stop. The counts are
    // characters, not bytes: a Chinese one takes three bytes in UTF-8.
    const struct {
        const char* name;
        std::string text;
        std::vector<std::size_t> piece_chars;
    } cases[] = {
        {"100 letters", repeat("a", 100), {100}},
        {"101 letters", repeat("a", 101), {100, 1}},
        {"250 Chinese, no punctuation", repeat("中", 250), {100, 100, 50}},
        // Cut right after the last full-width comma of each window.
        {"250 Chinese with commas", repeat("一二三四五六七八九，", 25), {100, 100, 50}},
        {"commas every 7", repeat("一二三四五六，", 36), {98, 98, 56}},
        {"mixed, spaces", repeat("pc vocix說中文 ", 20), {99, 96, 45}},
        {"ASCII sentences", repeat("Hello there. ", 20), {97, 98, 65}},
        // A tail of only punctuation or spaces goes with the piece before it.
        {"100 letters and a full stop", repeat("a", 100) + "。", {101}},
        {"100 letters and three spaces", repeat("a", 100) + "   ", {103}},
        {"200 Chinese and a blank tail", repeat("中", 200) + "！？ ", {100, 103}},
    };
    FakeServices fake;
    // Each answer carries the index of its request as payload, so pieces joined in the wrong order
    // would give different audio.
    fake.answer_tts([](const Recorded& r) { return Answer{200, "audio/mpeg", test::mp3_frame(r.param("idx"))}; });
    HttpClient http;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fake keeps the requests of earlier cases, so this count marks where the present case
        // begins.
        const std::size_t before = fake.tts_requests().size();
        const std::string audio = synthesize(http, fake.tts_url(), c.text);
        // Held in one vector because the two iterators of the range below must belong to the same
        // container.
        const std::vector<Recorded> all = fake.tts_requests();
        const std::vector<Recorded> requests(all.begin() + static_cast<long>(before), all.end());
        // Must stop the test on a mismatch, as the loop indexes piece_chars by request number.
        ASSERT_EQ(requests.size(), c.piece_chars.size());
        std::string joined, expected_audio;
        for (std::size_t i = 0; i < requests.size(); ++i) {
            const std::string q = requests[i].param("q");
            EXPECT_EQ(count_chars(q), c.piece_chars[i]) << "piece " << i;
            EXPECT_EQ(requests[i].param("textlen"), std::to_string(c.piece_chars[i]));
            EXPECT_EQ(requests[i].param("idx"), std::to_string(i));
            EXPECT_EQ(requests[i].param("total"), std::to_string(requests.size()));
            joined += q;
            expected_audio += test::mp3_frame(std::to_string(i));
        }
        // The pieces put together give the text again, so no cut lost, doubled or trimmed a
        // character.
        EXPECT_EQ(joined, c.text);
        EXPECT_EQ(audio, expected_audio);
    }
}

TEST(synthesis, no_piece_is_only_spaces_or_punctuation_and_a_blank_text_sends_nothing) {
    // A blank window is joined to the piece before it, or dropped if there is none. For 120 commas
    // and a word, the first 100 commas go and 20 stay with the word. For one word and 300 full
    // stops, the first piece takes 99 of them, the next 100 join it, making 199, and the last 101
    // are left out. In the 60 + 60 case a cut after the last comma would leave a blank piece, so
    // the piece runs on to 100 characters.
    const struct {
        const char* name;
        std::string text;
        std::vector<std::string> pieces;
    } cases[] = {
        {"all blank", " 。，  \t\n…", {}},
        {"a long text of only punctuation", repeat("。", 250) + repeat(" ", 120), {}},
        {"a run of punctuation before the words", repeat("，", 120) + "好", {repeat("，", 20) + "好"}},
        {"a shorter run before the words: no cut right after it",
         repeat("，", 60) + repeat("好", 60),
         {repeat("，", 60) + repeat("好", 40), repeat("好", 20)}},
        // The piece before takes one blank piece, up to twice the limit; more is left out.
        {"a word and a long run of punctuation", "好" + repeat("。", 300), {"好" + repeat("。", 199)}},
        {"a long run between words",
         repeat("a", 100) + repeat(".", 150) + "b",
         {repeat("a", 100) + repeat(".", 100), repeat(".", 50) + "b"}},
    };
    for (const auto& c : cases) {
        const std::vector<std::string_view> pieces = split_text(c.text);
        // The pieces are string views, copied into strings so that they can be compared with the
        // expected vector.
        EXPECT_EQ(std::vector<std::string>(pieces.begin(), pieces.end()), c.pieces) << c.name;
    }

    FakeServices fake;
    fake.answer_tts([](const Recorded&) { return Answer{200, "audio/mpeg", beep}; });
    HttpClient http;
    try {
        synthesize(http, fake.tts_url(), " 。，  ");
        ADD_FAILURE() << "a blank text was spoken";
    } catch (const std::runtime_error& failure) {
        EXPECT_STREQ(failure.what(), "speech synthesis failed: no text to speak");
    }
    EXPECT_TRUE(fake.tts_requests().empty());
}

// sayx in a working directory of its own, playing through the disk driver.
class speaking : public testing::Test {
protected:
    // The mixer is opened here and not in a constructor, after the change of directory. The old
    // directory is noted first so that TearDown can return to it. A fatal failure here skips the
    // test body, but TearDown still runs, and resetting an empty mixer does no harm.
    void SetUp() override {
        dir = test::make_workdir(testing::UnitTest::GetInstance()->current_test_info()->name());
        previous_dir = fs::current_path();
        fs::current_path(dir);
        ASSERT_NO_THROW(mixer.emplace());
        services.settings.tts_url = fake.tts_url();
        services.settings.tts = "google";  // its failures below are its own, with no fall-back
    }
    void TearDown() override {
        mixer.reset();
        fs::current_path(previous_dir);
    }
    // Gives the text of the exception sayx throws, or an empty string if it returns normally, so a
    // test can expect "" for success.
    std::string failure_of(const std::string& text) {
        try {
            sayx(services, text);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    }

    fs::path dir, previous_dir;
    std::optional<test::DiskMixer> mixer;
    FakeServices fake;
    Services services;
};

TEST_F(speaking, each_call_replaces_temp_mp3_and_plays_it_to_the_end) {
    // Two different recordings, so the second round shows that temp.mp3 was replaced and not
    // merely left in place.
    for (const std::string* served : {&beep, &boop}) {
        fake.answer_tts([served](const Recorded&) { return Answer{200, "audio/mpeg", *served}; });
        const auto start = std::chrono::steady_clock::now();
        sayx(services, "你好");
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(test::read_file("temp.mp3"), *served);
        // The shorter recording lasts 0.5 s, so a call that returned without waiting for the
        // playback would fall under 0.4 s.
        EXPECT_GT(took.count(), 0.4) << "returned before the speech was heard";
        EXPECT_FALSE(Mix_PlayingMusic());
    }
}

// Services and LAME write a length tag (Info for a constant bit rate, Xing for
// a variable one) at the start of every answer. Three answers joined are one
// stream to the decoder, which reads them through without a word on stderr.
TEST_F(speaking, three_tagged_pieces_joined_play_with_nothing_on_stderr) {
    const struct {
        const char* name;
        const char* sox;   // the tone's format
        const char* lame;  // the encoder's options
        const char* tag;
    } kinds[] = {
        {"Info, MPEG-1 mono", "-r 44100 -c 1", "-b 64", "Info"},
        {"Info, MPEG-2 24 kHz mono (as the free endpoint answers)", "-r 24000 -c 1", "-b 64", "Info"},
        {"Info, MPEG-1 stereo", "-r 44100 -c 2", "-b 128", "Info"},
        {"Xing, variable bit rate", "-r 44100 -c 1", "-V 5", "Xing"},
    };
    std::string text;
    // 250 characters without punctuation split into 100, 100 and 50, hence the three requests
    // expected below.
    for (int i = 0; i < 250; ++i) text += "你";  // three pieces of at most 100 characters
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        // Makes a 0.3 s tone and encodes it in the working directory. The && passes a failure of
        // sox on to the status checked below.
        const std::string make = std::string("sox -n ") + kind.sox + " -b 16 piece.wav synth 0.3 sine 440 vol 0.5 && " +
                                 "lame --quiet " + kind.lame + " piece.wav piece.mp3";
        ASSERT_EQ(std::system(make.c_str()), 0);
        const std::string piece = test::read_file("piece.mp3");
        // The tag follows the frame header and side information: at byte 13 for MPEG-2 mono, 21
        // for MPEG-1 mono and 36 for MPEG-1 stereo, so the first 64 bytes hold it in each case.
        ASSERT_NE(piece.substr(0, 64).find(kind.tag), std::string::npos) << "the piece has no tag to test with";
        fake.answer_tts([&piece](const Recorded&) { return Answer{200, "audio/mpeg", piece}; });
        const std::size_t requests_before = fake.tts_requests().size();
        // Redirects the stderr descriptor itself, so lines written by a C library are caught too.
        // It has to be ended by GetCapturedStderr before the next round starts another capture.
        testing::internal::CaptureStderr();
        const std::string failure = failure_of(text);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(failure, "");
        EXPECT_EQ(fake.tts_requests().size(), requests_before + 3);
        // A lower bound rather than three times the size, so the check does not depend on the
        // exact length of the joined file.
        EXPECT_GT(test::read_file("temp.mp3").size(), 2 * piece.size()) << "not three pieces joined";
    }
}

TEST_F(speaking, a_failure_names_its_cause_and_leaves_temp_mp3_as_it_was) {
    const std::string failed = "speech synthesis failed: ";
    std::vector<test::ServiceFailure> cases = test::failures_named_alike(failed);
    // Reasons are matched as parts of the message, so a row may give just the piece that matters,
    // such as the decoder's message up to its variable detail. The oversized answer has a body of
    // 4 + 65,536 bytes; 128 of them make 8,389,120 bytes, 512 more than 8 × 1024 × 1024.
    const test::ServiceFailure own[] = {
        {"HTML", {200, "text/html", "<!doctype html><title>sorry</title>"}, false, "not MP3 audio (text/html)"},
        {"empty", {200, "audio/mpeg", ""}, false, failed + "empty answer"},
        {"hang",
         {200, "audio/mpeg", beep, std::chrono::milliseconds(3000)},
         false,
         failed + "http://127.0.0.1:" + std::to_string(fake.port()) +
             " sent nothing for 1 s (stalled); try again later"},
        // How the service turns a network away, or asks for consent: named, not followed, not retried.
        {"302 to the sorry page",
         {302,
          "text/html",
          "<html>moved</html>",
          {},
          "https://www.google.com/sorry/index?continue=https://translate.google.com/translate_tts%3Fq%3D"},
         false,
         failed + test::limiting_reason},
        {"consent redirect",
         {302, "text/html", "", {}, "https://consent.google.com/ml?continue=https://translate.google.com/"},
         false,
         failed + "the service asks for cookie consent first (redirect to consent.google.com)"},
        {"other redirect",
         {301, "text/html", "", {}, "/elsewhere?q=%E4%BD%A0"},
         false,
         failed + "HTTP 301 (redirect to 127.0.0.1)"},
        {"noise behind a frame header",
         {200, "audio/mpeg", test::noise_behind_an_mp3_frame_header()},
         false,
         failed + "the answer is not MP3 audio (audio/mpeg)"},
        // Passes the check of the frame headers; the decoder finds no whole frame.
        {"a frame cut short",
         {200, "audio/mpeg", test::mp3_frame("0")},
         false,
         failed + "the answer cannot be decoded: "},
        {"over 8 MB",
         {.body = test::mp3_frame(std::string(64 << 10, 'x')), .repeat = 128},
         false,
         failed + "the answer is larger than 8 MB"},
    };
    cases.insert(cases.end(), std::begin(own), std::end(own));
    // The 1000 ms here is what the stalled row's "sent nothing for 1 s" reports; that row's answer
    // is held back for 3000 ms, so the client gives up well before it comes.
    services.http = HttpClient({500, 1000});
    // Runs each failure twice: an earlier file must keep its bytes, and where there was none, none
    // may appear.
    for (const bool had_file : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (had_file ? " over an earlier file" : " with no file"));
            fs::remove("temp.mp3");
            if (had_file) test::write_file("temp.mp3", boop);
            fake.answer_tts([&c](const Recorded&) { return c.answer; });
            // Set for each case, because a row with a closed port would otherwise leave its URL to
            // the rows after it.
            services.settings.tts_url = c.closed_port ? FakeServices::closed_url() : fake.tts_url();
            const std::size_t requests_before = fake.tts_requests().size();
            testing::internal::CaptureStderr();
            const std::string failure = failure_of("你好");
            // The one line is the caller's to print; the decoder adds none of its own.
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
            EXPECT_NE(failure.find(c.reason), std::string::npos) << failure;
            // With a closed port no request reaches the fake, so there is none to count.
            if (!c.closed_port) {
                EXPECT_EQ(fake.tts_requests().size(), requests_before + 1) << "asked again";
            }
            EXPECT_EQ(failure.find('\n'), std::string::npos) << failure;
            if (had_file)
                EXPECT_EQ(test::read_file("temp.mp3"), boop);
            else
                EXPECT_FALSE(fs::exists("temp.mp3"));
            for (const auto& entry : fs::directory_iterator(dir))
                EXPECT_NE(entry.path().extension(), ".part") << "left behind: " << entry.path();
        }
    }
    // And the next call speaks as usual.
    fake.answer_tts([](const Recorded&) { return Answer{200, "audio/mpeg", beep}; });
    // Goes back to the fake in case the last row pointed elsewhere. The client is the one that
    // went through the failures, so this also shows that they left it usable.
    services.settings.tts_url = fake.tts_url();
    sayx(services, "你好");
    EXPECT_EQ(test::read_file("temp.mp3"), beep);
}

}  // namespace
}  // namespace vocix
