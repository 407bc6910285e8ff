// vocix.exe from the Windows zip, unpacked as a user would, under Wine: the
// start-up picture, T, key 1, Space, Esc and the close request, the built-in
// voice offline, a missing data file. Wine loads only the DLLs in the zip's
// folder and its own system ones, so a DLL missing from the zip fails every
// test here.
#include "audio_watch.h"
#include "fake_services.h"
#include "harness.h"
#include "mp3_decode.h"
#include "recognition_request.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <sstream>

namespace vocix::test {
namespace {

using namespace std::chrono_literals;

// Wine starts a program in a few seconds, a first one in its prefix slower.
constexpr auto start_limit = 60s;

const std::string beep = read_file(VOCIX_FIXTURES_DIR "/beep.mp3");  // 0.5 s
constexpr const char* key_1_sentence = "pc vocix說中文";
constexpr const char* asr_key = "test-key-0123";

// Windows' line ends made plain.
std::string plain(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}
std::string plain_out(const App& app) { return plain(app.out()); }

// Wine's own processes (its server, services, the desktop) outlive the program
// they were started for and keep that program's standard error. Started here
// first, with none, they stay for every test, and go before the X server does.
class WineProcesses : public testing::Environment {
public:
    void SetUp() override {
        wine({"--server", "-w"});  // a server that is still there from an earlier run ends first
        wine({"--server", "-p"});
        wine({"wineboot"});
    }
    void TearDown() override { wine({"--server", "-k"}); }

private:
    static void wine(const std::vector<std::string>& arguments) {
        std::vector<std::string> command{"sh", VOCIX_WINE_SH};
        command.insert(command.end(), arguments.begin(), arguments.end());
        if (run(command, {.environment = {{"DISPLAY", x_display()}}, .output = "/dev/null", .error = "/dev/null"}) != 0)
            ADD_FAILURE() << "failed: wine.sh " << testing::PrintToString(arguments);
    }
};
const auto* const wine_processes = testing::AddGlobalTestEnvironment(new WineProcesses);

std::string recognised(const std::string& text) {
    return "{\"result\":[]}\n{\"result\":[{\"alternative\":[{\"transcript\":\"" + text +
           "\",\"confidence\":0.9}],\"final\":true}],\"result_index\":0}\n";
}

TEST(vocix_exe, the_zip_holds_the_program_its_data_files_font_readme_and_licences) {
    const fs::path folder = VOCIX_PROGRAM_FOLDER;
    for (const char* file :
         {"vocix.exe", "SDL2.dll", "SDL2_image.dll", "SDL2_mixer.dll", "SDL2_ttf.dll", "libcurl.dll", "libFLAC.dll",
          "libespeak-ng.dll", "libstdc++-6.dll", "libgcc_s_seh-1.dll", "libwinpthread-1.dll", "zlib1.dll", "bg1.jpg",
          "vocix.wav", "vocix.mp3", "DejaVuSansMono.ttf", "README.txt", "LICENSES/Vocix.txt"})
        EXPECT_TRUE(fs::is_regular_file(folder / file)) << file;
    for (const char* file : {"bg1.jpg", "vocix.wav", "vocix.mp3"})
        EXPECT_EQ(read_file(folder / file), read_file(fs::path(VOCIX_ASSETS_DIR) / file)) << file;
    // The built-in voice's data and OpenCC's tables, nothing of other languages.
    for (const char* file :
         {"espeak-ng-data/phondata", "espeak-ng-data/phonindex", "espeak-ng-data/phontab", "espeak-ng-data/intonations",
          "espeak-ng-data/cmn_dict", "espeak-ng-data/en_dict", "espeak-ng-data/lang/sit/cmn-Latn-pinyin",
          "opencc/s2tw.json", "opencc/STPhrases.ocd2", "opencc/STCharacters.ocd2", "opencc/TWVariants.ocd2"})
        EXPECT_TRUE(fs::is_regular_file(folder / file)) << file;
    EXPECT_FALSE(fs::exists(folder / "espeak-ng-data/de_dict"));
    EXPECT_FALSE(fs::exists(folder / "opencc/t2s.json"));
    // One licence text for each library at least, those linked into vocix.exe too.
    const auto licences = std::distance(fs::directory_iterator(folder / "LICENSES"), fs::directory_iterator());
    EXPECT_GE(licences, 16);
    for (const char* file : {"espeak-ng.txt", "LAME.txt", "OpenCC.txt", "marisa.txt", "rapidjson.txt"})
        EXPECT_GT(fs::file_size(folder / "LICENSES" / file), 500u) << file;
    EXPECT_NE(read_file(folder / "LICENSES/espeak-ng.txt").find("GNU GENERAL PUBLIC LICENSE"), std::string::npos);

    // espeak-ng's source package lies beside the zip, each file named in the README.
    const std::string readme = read_file(folder / "README.txt");
    int sources = 0;
    for (const auto& entry : fs::directory_iterator(VOCIX_ZIP_FOLDER)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("espeak-ng_", 0) != 0) continue;
        ++sources;
        EXPECT_NE(readme.find("  " + name + "\n"), std::string::npos) << name << " not named in README.txt";
    }
    EXPECT_EQ(sources, 3);  // the .dsc, the upstream tarball, Debian's changes
    EXPECT_EQ(readme.find('@'), std::string::npos) << "an unfilled placeholder";
}

// The built-in voice alone, no service at all: key 1 is heard, key 2 writes
// t1.mp3, an MP3 of the sentence's speech, and the voice reports no trouble.
TEST(vocix_exe, the_built_in_voice_speaks_key_1_and_writes_key_2_offline) {
    App app(make_workdir("offline-voice"), {{"VOCIX_TTS", "espeak"}, {"VOCIX_TTS_URL", FakeServices::closed_url()}});
    ASSERT_TRUE(app.wait_ready(start_limit)) << app.err();
    ASSERT_TRUE(wait_played(app.audio_out(), 0, 0.2)) << "no start-up click";

    const auto mark = app.audio_bytes();
    app.hold("1");
    ASSERT_TRUE(wait_played(app.audio_out(), mark, 0.3, 30s)) << app.err();
    EXPECT_GT(audible_span_seconds(app.audio_out(), mark), 0.8);  // a sentence, not a click

    app.hold("2", 40ms);
    ASSERT_TRUE(wait_until([&] { return plain_out(app).find("t1.mp3\n") != std::string::npos; }, 30s)) << app.err();
    app.hold("Escape");
    EXPECT_EQ(app.wait_exit(10s), 0) << app.err();
    const std::string t1 = read_file(app.workdir() / "t1.mp3");
    const DecodedMp3 speech = decode_mp3(t1);
    EXPECT_EQ(speech.rate_hz, 22050);
    EXPECT_GT(speech.seconds(), 0.5);
    EXPECT_GT(voiced_share(speech), 0.5);
    EXPECT_EQ(app.err().find("espeak"), std::string::npos) << app.err();
}

// The default list, the service unreachable: one line says so and names the
// voice tried next, and the built-in voice speaks.
TEST(vocix_exe, with_the_service_unreachable_the_default_list_falls_through_to_the_built_in_voice) {
    App app(make_workdir("fall-through"), {{"VOCIX_TTS_URL", FakeServices::closed_url()}});
    ASSERT_TRUE(app.wait_ready(start_limit)) << app.err();
    ASSERT_TRUE(wait_played(app.audio_out(), 0, 0.2)) << "no start-up click";

    const auto mark = app.audio_bytes();
    app.hold("1");
    ASSERT_TRUE(wait_played(app.audio_out(), mark, 0.3, 30s)) << app.err();
    EXPECT_GT(audible_span_seconds(app.audio_out(), mark), 0.8);
    app.hold("Escape");
    EXPECT_EQ(app.wait_exit(10s), 0) << app.err();
    // The line: "google (VOCIX_TTS_URL): speech synthesis failed: <reason>; ...; trying espeak next".
    const std::string err = plain(app.err());
    const auto line = err.find("google (VOCIX_TTS_URL): speech synthesis failed: ");
    ASSERT_NE(line, std::string::npos) << err;
    const auto end = err.find('\n', line);
    ASSERT_NE(end, std::string::npos) << err;
    EXPECT_EQ(err.substr(line, end - line).find("; trying espeak next"), end - line - 20) << err;
    // Nothing after it: the voice did not fail.
    EXPECT_EQ(err.find_first_not_of('\n', end), std::string::npos) << err;
}

TEST(vocix_exe, starts_with_the_menu_t_plays_the_recording_esc_ends_with_status_0) {
    App app(make_workdir("startup"));
    ASSERT_TRUE(app.wait_ready(start_limit)) << app.err();
    const Picture shown = app.picture();
    ASSERT_EQ(shown.width, 600);
    ASSERT_EQ(shown.height, 400);
    for (int line = 0; line < 3; ++line)
        EXPECT_GT(shown.red_pixels(5, 5 + 30 * line, 600, 35 + 30 * line), 300) << "menu line " << line + 1;
    EXPECT_EQ(shown.red_pixels(0, 100, 600, 400), 0);
    ASSERT_TRUE(wait_played(app.audio_out(), 0, 0.2)) << "no start-up click";
    const double click = audible_span_seconds(app.audio_out(), 0);
    EXPECT_GT(click, 0.005);
    EXPECT_LT(click, 0.2);

    const auto mark = app.audio_bytes();
    app.hold("t");
    ASSERT_TRUE(wait_played(app.audio_out(), mark, 0.3, 20s)) << app.err();
    const double heard = audible_span_seconds(app.audio_out(), mark);
    EXPECT_GT(heard, 2.2);  // the recording lasts about 2.6 s
    EXPECT_LT(heard, 3.2);

    app.hold("Escape");
    EXPECT_EQ(app.wait_exit(10s), 0) << app.err();
    EXPECT_EQ(app.out(), "");
}

TEST(vocix_exe, key_1_requests_the_sentence_writes_temp_mp3_whole_and_plays_it) {
    FakeServices fake;
    fake.answer_tts([](const Recorded&) { return Answer{200, "audio/mpeg", beep}; });
    App app(make_workdir("key-1"), {{"VOCIX_TTS_URL", fake.tts_url()}});
    ASSERT_TRUE(app.wait_ready(start_limit)) << app.err();
    ASSERT_TRUE(wait_played(app.audio_out(), 0, 0.2)) << "no start-up click";

    const auto mark = app.audio_bytes();
    app.hold("1");
    ASSERT_TRUE(wait_until([&] { return !fake.tts_requests().empty(); })) << app.err();
    ASSERT_TRUE(wait_until([&] { return fs::exists(app.workdir() / "temp.mp3"); })) << app.err();
    ASSERT_TRUE(wait_played(app.audio_out(), mark, 0.3, 20s)) << app.err();
    EXPECT_EQ(read_file(app.workdir() / "temp.mp3"), beep);
    EXPECT_NEAR(audible_span_seconds(app.audio_out(), mark), 0.5, 0.15);

    const Recorded request = fake.tts_requests().front();
    EXPECT_EQ(request.param("q"), key_1_sentence);
    EXPECT_EQ(request.param("tl"), "zh");
    EXPECT_EQ(request.param("ie"), "UTF-8");
    EXPECT_EQ(request.param("client"), "tw-ob");
    EXPECT_EQ(request.param("total"), "1");
    EXPECT_EQ(request.param("idx"), "0");
    EXPECT_EQ(request.param("textlen"), "11");
    // Nothing but the replaced file: no part file left beside it.
    for (const auto& entry : fs::directory_iterator(app.workdir()))
        EXPECT_NE(entry.path().extension(), ".part") << entry.path();

    app.close_window();
    EXPECT_EQ(app.wait_exit(10s), 0) << app.err();
    EXPECT_EQ(app.out(), "");
}

TEST(vocix_exe, space_posts_the_phrase_as_flac_prints_the_echo_in_utf8_and_replies_across_scripts) {
    FakeServices fake;
    fake.answer_tts([](const Recorded&) { return Answer{200, "audio/mpeg", beep}; });
    // Heard in Simplified characters: the reply's phrase is written in
    // Traditional ones, and the zip's OpenCC makes them meet.
    fake.answer_asr([](const Recorded&) { return Answer{200, "application/json", recognised("生日快乐")}; });
    const fs::path dir = make_workdir("space");
    const double phrase_seconds = write_spoken_input(dir / "audio-in.raw");
    App app(dir, {{"VOCIX_TTS_URL", fake.tts_url()}, {"VOCIX_ASR_URL", fake.asr_url()}, {"VOCIX_ASR_KEY", asr_key}});
    ASSERT_TRUE(app.wait_ready(start_limit)) << app.err();

    app.hold("space");
    ASSERT_TRUE(wait_until([&] { return fake.asr_requests().size() == 1; }, 20s)) << app.err();
    // The echo, then the reply to it, are spoken.
    ASSERT_TRUE(wait_until([&] { return fake.tts_requests().size() == 2; }, 20s)) << app.err();
    ASSERT_TRUE(wait_until([&] { return plain_out(app) == "Say ...\n生日快乐\n"; }, 10s)) << app.out();
    EXPECT_EQ(fake.tts_requests()[0].param("q"), "生日快乐");
    EXPECT_EQ(fake.tts_requests()[1].param("q"), "大家生日快樂");

    expect_recognition_request(fake.asr_requests().front(), asr_key, phrase_seconds);

    // The prompt goes once the replies have played to their end.
    ASSERT_TRUE(wait_until([&] { return red_anywhere(app.picture()) == 0; }, 20s)) << app.err();
    app.hold("Escape");
    EXPECT_EQ(app.wait_exit(10s), 0) << app.err();
    EXPECT_EQ(app.err().find(asr_key), std::string::npos);
}

// %APPDATA% is the Wine prefix's own (Wine sets it, whatever the environment
// says): the replies file is written there for one test and removed after it.
class RepliesFile {
public:
    explicit RepliesFile(const std::string& text) {
        const fs::path listing = make_workdir("appdata") / "appdata.txt";
        // cmd expands %APPDATA%, winepath names its folder on this side.
        if (run({"sh", VOCIX_WINE_SH, "cmd.exe", "/c", "winepath", "-u", "%APPDATA%"},
                {.environment = {{"DISPLAY", x_display()}}, .output = listing, .error = "/dev/null"}) != 0)
            ADD_FAILURE() << "no %APPDATA% from Wine";
        std::string folder = plain(read_file(listing));
        folder.erase(folder.find_last_not_of('\n') + 1);
        file_ = fs::path(folder) / "vocix" / "replies.conf";
        fs::create_directories(file_.parent_path());
        write_file(file_, text);
    }
    ~RepliesFile() { fs::remove(file_); }
    RepliesFile(const RepliesFile&) = delete;
    RepliesFile& operator=(const RepliesFile&) = delete;

private:
    fs::path file_;
};

// SDL's disk driver announces itself at each opening of the microphone.
std::string without_disk_driver_lines(const std::string& err) {
    std::istringstream lines(err);
    std::string kept;
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("CRITICAL: ", 0) != 0) kept += line + "\n";
    return kept;
}

std::vector<std::string> spoken(const FakeServices& fake, std::size_t from) {
    std::vector<std::string> texts;
    const auto requests = fake.tts_requests();
    for (std::size_t i = from; i < requests.size(); ++i) texts.push_back(requests[i].param("q"));
    return texts;
}

// Run rows started through CreateProcess: cmd.exe is a program given its
// arguments here, no shell of Vocix's. cmd's echo shows its command line as
// written, so the heard words with a space and a quote show up quoted whole,
// as one argument.
TEST(vocix_exe, a_run_row_prints_and_speaks_the_program_output_and_a_failing_one_says_its_status) {
    const RepliesFile replies(
        "say* = run C:\\windows\\system32\\cmd.exe /c echo {}\n"
        "fail = run C:\\windows\\system32\\cmd.exe /c exit 3\n");
    FakeServices fake;
    fake.answer_tts([](const Recorded&) { return Answer{200, "audio/mpeg", beep}; });
    const fs::path dir = make_workdir("run-row");
    write_spoken_input(dir / "audio-in.raw");
    App app(dir, {{"VOCIX_TTS_URL", fake.tts_url()}, {"VOCIX_ASR_URL", fake.asr_url()}, {"VOCIX_ASR_KEY", asr_key}});
    ASSERT_TRUE(app.wait_ready(start_limit)) << app.err();

    const struct {
        const char* heard;
        std::string printed;  // after the echo
        std::vector<std::string> spoken;
        std::string err;  // the line stderr gains, if any
    } rows[] = {
        {"say hello", "hello\n", {"say hello", "hello"}, ""},
        {"say a \"b c", "\"a \\\"b c\"\n", {"say a \"b c", "\"a \\\"b c\""}, ""},
        // The line names the file (under %APPDATA%) and its line.
        {"fail", "", {"fail"}, "\\vocix\\replies.conf:2: C:\\windows\\system32\\cmd.exe: exit status 3\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.heard);
        std::string quoted_heard = row.heard;  // as a JSON string's content
        for (auto at = quoted_heard.find('"'); at != std::string::npos; at = quoted_heard.find('"', at + 2))
            quoted_heard.insert(at, "\\");
        fake.answer_asr([&](const Recorded&) { return Answer{200, "application/json", recognised(quoted_heard)}; });
        const std::string out_before = plain_out(app), err_before = plain(app.err());
        const std::size_t tts_before = fake.tts_requests().size();
        const std::string expected = out_before + "Say ...\n" + row.heard + "\n" + row.printed;
        app.hold("space");
        ASSERT_TRUE(wait_until([&] { return fake.tts_requests().size() == tts_before + row.spoken.size(); }, 30s))
            << app.out() << app.err();
        ASSERT_TRUE(wait_until([&] { return plain_out(app) == expected; }, 10s)) << app.out() << app.err();
        ASSERT_TRUE(wait_until([&] { return red_anywhere(app.picture()) == 0; }, 20s)) << app.err();
        EXPECT_EQ(spoken(fake, tts_before), row.spoken);
        const std::string gained = without_disk_driver_lines(plain(app.err()).substr(err_before.size()));
        if (row.err.empty()) {
            EXPECT_EQ(gained, "");
        } else {
            EXPECT_TRUE(gained.ends_with(row.err) && std::count(gained.begin(), gained.end(), '\n') == 1) << gained;
        }
    }
    app.hold("Escape");
    EXPECT_EQ(app.wait_exit(10s), 0) << app.err();
}

// A start row's program is started detached and left running: it writes its
// mark seconds after Vocix has ended.
TEST(vocix_exe, a_start_row_leaves_its_program_running_after_vocix_exits) {
    const fs::path dir = make_workdir("start-row");
    const fs::path mark = dir / "started.txt";
    const RepliesFile replies(
        "open = start C:\\windows\\system32\\cmd.exe /c ping -n 4 127.0.0.1 >nul & echo started>Z:" + mark.string() +
        " ; ok\n");
    FakeServices fake;
    fake.answer_tts([](const Recorded&) { return Answer{200, "audio/mpeg", beep}; });
    fake.answer_asr([](const Recorded&) { return Answer{200, "application/json", recognised("open")}; });
    write_spoken_input(dir / "audio-in.raw");
    App app(dir, {{"VOCIX_TTS_URL", fake.tts_url()}, {"VOCIX_ASR_URL", fake.asr_url()}, {"VOCIX_ASR_KEY", asr_key}});
    ASSERT_TRUE(app.wait_ready(start_limit)) << app.err();
    app.hold("space");
    ASSERT_TRUE(wait_until([&] { return fake.tts_requests().size() == 2; }, 30s)) << app.out() << app.err();
    EXPECT_EQ(spoken(fake, 0), (std::vector<std::string>{"open", "ok"}));
    app.hold("Escape");
    EXPECT_EQ(app.wait_exit(10s), 0) << app.err();
    EXPECT_FALSE(fs::exists(mark)) << "the program was waited for";
    EXPECT_TRUE(wait_until([&] { return read_file(mark).starts_with("started"); }, 20s))
        << "the program ended with Vocix";
}

// A chat answer streamed in pieces: after the echo, each sentence its own
// line, in order, and each spoken.
TEST(vocix_exe, a_chat_answer_streamed_is_printed_and_spoken_sentence_by_sentence_after_the_echo) {
    FakeServices fake;
    fake.answer_tts([](const Recorded&) { return Answer{200, "audio/mpeg", beep}; });
    fake.answer_asr([](const Recorded&) { return Answer{200, "application/json", recognised("今天天氣如何")}; });
    fake.answer_post("/v1/chat/completions", [](const Recorded&) {
        return chat_streamed({"今天", "是晴天。氣溫", "二十五度，", "很舒服！"}, 60ms);
    });
    const fs::path dir = make_workdir("chat");
    write_spoken_input(dir / "audio-in.raw");
    App app(dir, {{"VOCIX_TTS_URL", fake.tts_url()},
                  {"VOCIX_ASR_URL", fake.asr_url()},
                  {"VOCIX_ASR_KEY", asr_key},
                  {"VOCIX_CHAT", "openai=" + fake.url("/v1/chat/completions")},
                  {"VOCIX_OPENAI_KEY", "sk-test"}});
    ASSERT_TRUE(app.wait_ready(start_limit)) << app.err();

    app.hold("space");
    ASSERT_TRUE(wait_until([&] { return fake.tts_requests().size() == 3; }, 30s)) << app.out() << app.err();
    ASSERT_TRUE(wait_until(
        [&] { return plain_out(app) == "Say ...\n今天天氣如何\n今天是晴天。\n氣溫二十五度，很舒服！\n"; }, 10s))
        << app.out() << app.err();
    EXPECT_EQ(spoken(fake, 0), (std::vector<std::string>{"今天天氣如何", "今天是晴天。", "氣溫二十五度，很舒服！"}));
    EXPECT_EQ(fake.post_requests("/v1/chat/completions").size(), 1u);
    ASSERT_TRUE(wait_until([&] { return red_anywhere(app.picture()) == 0; }, 20s)) << app.err();
    app.hold("Escape");
    EXPECT_EQ(app.wait_exit(10s), 0) << app.err();
    EXPECT_EQ(app.err().find("sk-test"), std::string::npos);
}

TEST(vocix_exe, a_missing_data_file_ends_it_with_status_1_and_one_line_naming_the_file) {
    for (const char* file : {"bg1.jpg", "vocix.wav", "vocix.mp3"}) {
        SCOPED_TRACE(file);
        const fs::path dir = make_workdir(std::string("missing-") + file);
        fs::remove(dir / file);
        // The dummy driver: the disk driver announces itself on stderr.
        const Outcome outcome = run_to_exit(dir, {{"SDL_AUDIODRIVER", "dummy"}}, start_limit);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_NE(outcome.err.find(file), std::string::npos) << outcome.err;
        const auto lines = std::count(outcome.err.begin(), outcome.err.end(), '\n');
        EXPECT_EQ(lines, 1) << outcome.err;
    }
}

// The built-in recognizer in the zip: vocix.exe gets whisper-tiny from the
// hub as a Windows user would (into %LOCALAPPDATA% of the Wine prefix,
// through Schannel), then hears a phrase from the disk microphone in-process.
TEST(vocix_exe, gets_a_model_and_hears_a_phrase_with_the_built_in_recognizer) {
    const fs::path dir = make_workdir("whisper");
    const int got = run(
        {VOCIX_BINARY, "--get-model", "openai/whisper-tiny"},
        {.environment = {{"DISPLAY", x_display()}}, .output = dir / "get-model.out", .error = dir / "get-model.err"},
        10min);
    ASSERT_EQ(got, 0) << "vocix.exe --get-model openai/whisper-tiny failed; the test needs the model: "
                      << read_file(dir / "get-model.err");
    EXPECT_NE(plain(read_file(dir / "get-model.out")).find("\\vocix\\models\\openai--whisper-tiny.bin\n"),
              std::string::npos);

    const fs::path wav = dir / "speech.wav";
    ASSERT_EQ(run({"espeak-ng", "-v", "en", "-s", "140", "-w", wav.string(), "happy birthday to you, my friend"}), 0);
    ASSERT_EQ(run({"sox", wav.string(), "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", "-t", "raw",
                   (dir / "audio-in.raw").string(), "pad", "1", "3"}),
              0);
    App app(dir, {{"VOCIX_ASR", "whisper"},
                  {"VOCIX_TTS", "espeak"},
                  {"VOCIX_WHISPER_MODEL", "openai/whisper-tiny"},
                  {"VOCIX_TTS_URL", FakeServices::closed_url()}});
    ASSERT_TRUE(app.wait_ready(start_limit)) << app.err();
    app.hold("space");
    ASSERT_TRUE(wait_until(
        [&] {
            const std::string out = plain_out(app);
            return std::count(out.begin(), out.end(), '\n') >= 2;
        },
        60s))
        << plain_out(app) << app.err();
    std::string heard = plain_out(app);
    std::transform(heard.begin(), heard.end(), heard.begin(), [](unsigned char c) { return std::tolower(c); });
    EXPECT_NE(heard.find("friend"), std::string::npos) << heard;
    app.hold("Escape");
    EXPECT_EQ(app.wait_exit(10s), 0) << app.err();
}

}  // namespace
}  // namespace vocix::test
