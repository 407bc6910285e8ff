// The space bar in the real program: microphone from a file, both services faked on loopback.
#include "fake_services.h"
#include "harness.h"
#include "phases.h"
#include "recognition_request.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

namespace vocix::test {
namespace {

using namespace std::chrono_literals;

const std::string beep = read_file(VOCIX_FIXTURES_DIR "/beep.mp3");
constexpr const char* key = "test-key-0123";

bool prompt_shown(const Picture& p) { return p.red_pixels(75, 95, 200, 140) > 100; }

std::vector<std::string> spoken(const FakeServices& fake, std::size_t from) {
    std::vector<std::string> texts;
    const auto requests = fake.tts_requests();
    for (std::size_t i = from; i < requests.size(); ++i) texts.push_back(requests[i].param("q"));
    return texts;
}

TEST(voice_command, listens_recognises_echoes_and_replies) {
    FakeServices fake;
    fake.answer_tts([](const Recorded&) { return Answer{200, "audio/mpeg", beep}; });
    const fs::path dir = make_workdir("voice");
    const double phrase_seconds = write_spoken_input(dir / "audio-in.raw");
    App app(dir, {{"VOCIX_TTS_URL", fake.tts_url()}, {"VOCIX_ASR_URL", fake.asr_url()}, {"VOCIX_ASR_KEY", key}});
    ASSERT_TRUE(app.wait_ready()) << app.err();

    const struct {
        const char* name;
        Answer answer;
        std::string printed;
        std::vector<std::string> spoken;
    } rows[] = {
        {"a known phrase",
         {200, "application/json", recognised("生日快樂")},
         "生日快樂\n",
         {"生日快樂", "大家生日快樂"}},
        {"123", {200, "application/json", recognised("123")}, "123\n", {"123", "456"}},
        {"outside the table", {200, "application/json", recognised("你好嗎")}, "你好嗎\n", {"你好嗎"}},
        // One line without the terminal's controls; spoken as recognised.
        {"control characters",
         {200, "application/json", recognised("你\\u001b]0;x\\u0007好\\n嗎\\u0085")},
         "你 ]0;x 好 嗎 \n",
         {"你\x1b]0;x\x07好\n嗎\u0085"}},
        {"nothing understood", {200, "application/json", "{\"result\":[]}\n"}, "x\n", {}},
        {"service error",
         {500, "text/html", "<html>oops</html>"},
         "No response : recognition request failed: HTTP 500\n",
         {}},
        {"too short: an empty answer", {200, "application/json", ""}, "x\n", {}},
        {"key rejected",
         {403, "text/html", "<html>denied</html>"},
         "No response : recognition request failed: the key VOCIX_ASR_KEY was refused (HTTP 403); correct it\n",
         {}},
        {"turned away",
         {302, "text/html", "", {}, std::string("/sorry/index?continue=/recognize%3Fkey%3D") + key},
         "No response : recognition request failed: the service is limiting requests from this network (unusual "
         "traffic); try again later\n",
         {}},
    };
    for (const auto& row : rows) {
        phase(row.name, [&] {
            fake.answer_asr([&row](const Recorded&) { return row.answer; });
            const std::string out_before = app.out();
            const std::size_t tts_before = fake.tts_requests().size(), asr_before = fake.asr_requests().size();
            app.hold("space");

            ASSERT_TRUE(wait_until([&] { return app.out().size() > out_before.size(); })) << app.err();
            EXPECT_EQ(app.out(), out_before + "Say ...\n");
            const Picture listening = app.picture();
            EXPECT_TRUE(prompt_shown(listening));
            EXPECT_FALSE(menu_shown(listening));

            ASSERT_TRUE(wait_until([&] { return fake.asr_requests().size() > asr_before; }, 15s));
            // The prompt goes when the whole command, replies included, has ended.
            ASSERT_TRUE(wait_until([&] { return red_anywhere(app.picture()) == 0; }, 15s));
            EXPECT_EQ(app.out(), out_before + "Say ...\n" + row.printed);
            EXPECT_EQ(spoken(fake, tts_before), row.spoken);

            expect_recognition_request(fake.asr_requests().back(), key, phrase_seconds);
        });
        // A row that failed half-way may leave its command running: the next starts after it.
        wait_until([&] { return red_anywhere(app.picture()) == 0; }, 15s);
    }
    EXPECT_EQ(app.err().find(key), std::string::npos);
    EXPECT_EQ(app.out().find(key), std::string::npos);

    phase("the menu stays away until F1", [&] {
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(red_anywhere(app.picture()), 0);
        app.hold("F1");
        EXPECT_TRUE(wait_until([&] { return menu_shown(app.picture()); }));
    });
    app.hold("Escape");
    EXPECT_EQ(app.wait_exit(), 0);
}

// Whisper-style digits, which the one synthesizer cannot speak: the echo fails
// with one line, the reply is spoken all the same, the text printed as heard.
TEST(voice_command, the_echo_failing_never_takes_the_reply_with_it) {
    FakeServices fake;
    fake.answer_asr([](const Recorded&) { return Answer{200, "application/json", recognised("1, 2, 3")}; });
    fake.answer_tts([](const Recorded& request) {
        if (request.param("q") == "1, 2, 3") return Answer{500, "text/plain", "no voice for that"};
        return Answer{200, "audio/mpeg", beep};
    });
    const fs::path dir = make_workdir("voice-echo-fails");
    write_spoken_input(dir / "audio-in.raw");
    App app(dir, {{"VOCIX_TTS", "google"}, {"VOCIX_TTS_URL", fake.tts_url()}, {"VOCIX_ASR_URL", fake.asr_url()}});
    ASSERT_TRUE(app.wait_ready()) << app.err();
    app.hold("space");
    ASSERT_TRUE(wait_until([&] { return fake.tts_requests().size() == 2; }, 15s)) << app.err();
    ASSERT_TRUE(wait_until([&] { return red_anywhere(app.picture()) == 0; }, 15s));
    EXPECT_EQ(app.out(), "Say ...\n1, 2, 3\n");
    EXPECT_EQ(spoken(fake, 0), (std::vector<std::string>{"1, 2, 3", "456"}));
    std::vector<std::string> failures;
    for (const std::string& line : lines_of(app.err()))
        if (!disk_driver_notice(line)) failures.push_back(line);
    ASSERT_EQ(failures.size(), 1u) << app.err();
    EXPECT_TRUE(failures[0].starts_with("google (VOCIX_TTS_URL): speech synthesis failed: HTTP 500")) << failures[0];
    EXPECT_TRUE(app.running());
    app.hold("Escape");
    EXPECT_EQ(app.wait_exit(), 0);
}

TEST(voice_command, without_a_microphone_or_a_service_it_reports_and_goes_on) {
    const fs::path dir = make_workdir("voice-failures");
    App app(dir, {{"VOCIX_ASR_URL", FakeServices::closed_url()}, {"VOCIX_ASR_KEY", key}});
    ASSERT_TRUE(app.wait_ready()) << app.err();

    phase("no microphone: the disk driver's input file is missing", [&] {
        app.hold("space");
        const std::string no_input = "microphone: SDL's disk audio driver reads it from SDL_DISKAUDIOFILEIN=";
        ASSERT_TRUE(wait_until([&] { return app.err().find(no_input) != std::string::npos; })) << app.err();
        EXPECT_NE(app.err().find("; set SDL_DISKAUDIOFILEIN to a raw file of 16 kHz mono S16LE samples\n"),
                  std::string::npos)
            << app.err();
        EXPECT_TRUE(wait_until([&] { return red_anywhere(app.picture()) == 0; }));
        EXPECT_EQ(app.out(), "");
    });

    phase("a microphone, but the service cannot be reached", [&] {
        write_spoken_input(dir / "audio-in.raw");
        const std::string out_before = app.out();
        app.hold("space");
        ASSERT_TRUE(wait_until([&] { return app.out().find("No response : ") != std::string::npos; }, 15s))
            << app.err();
        EXPECT_EQ(app.out().rfind(out_before + "Say ...\nNo response : recognition request failed: Failed to connect "
                                               "to 127.0.0.1",
                                  0),
                  0u)
            << app.out();
        EXPECT_EQ(app.out().find(key), std::string::npos);
        EXPECT_TRUE(wait_until([&] { return red_anywhere(app.picture()) == 0; }));
        EXPECT_TRUE(app.running());
    });
    app.hold("Escape");
    EXPECT_EQ(app.wait_exit(), 0);
}

// The lists in the real program, with a settings file: the first recognizer
// refuses and the next one hears Simplified text with a full stop, which is
// printed and echoed as heard and still answered; the speech comes from a local
// OpenAI-compatible server. An unknown entry is one line at start-up.
TEST(voice_command, asks_the_lists_in_order_and_replies_across_scripts) {
    FakeServices fake;
    fake.answer_asr([](const Recorded&) { return Answer{200, "application/json", recognised("生日快乐。")}; });
    fake.answer_post("/v1/audio/speech", [](const Recorded&) { return Answer{200, "audio/mpeg", beep}; });
    const fs::path dir = make_workdir("voice-lists");
    write_spoken_input(dir / "audio-in.raw");
    fs::create_directories(dir / "config" / "vocix");
    write_file(dir / "config" / "vocix" / "vocix.conf",
               "# local first\nVOCIX_TTS = openai=" + fake.url("/v1/audio/speech") + " google\n");
    const std::string refusing = FakeServices::closed_url();
    App app(dir, {{"VOCIX_ASR", "openai=" + refusing + ", vosk google"},
                  {"VOCIX_ASR_URL", fake.asr_url()},
                  {"VOCIX_TTS_URL", FakeServices::closed_url()}});
    ASSERT_TRUE(app.wait_ready()) << app.err();
    // (SDL's disk driver adds lines of its own after it.)
    EXPECT_EQ(app.err().rfind("VOCIX_ASR: unknown entry 'vosk' skipped (known: google, openai, cloud, whisper)\n", 0),
              0u)
        << app.err();

    app.hold("space");
    ASSERT_TRUE(wait_until([&] { return fake.post_requests("/v1/audio/speech").size() == 2; }, 15s)) << app.err();
    ASSERT_TRUE(wait_until([&] { return red_anywhere(app.picture()) == 0; }, 15s));
    EXPECT_EQ(app.out(), "Say ...\n生日快乐。\n");
    std::vector<std::string> inputs;
    for (const Recorded& request : fake.post_requests("/v1/audio/speech"))
        inputs.push_back(nlohmann::json::parse(request.body).value("input", ""));
    EXPECT_EQ(inputs, (std::vector<std::string>{"生日快乐。", "大家生日快樂"}));
    EXPECT_TRUE(fake.tts_requests().empty());
    const std::string err = app.err();
    const std::string fell_through = "openai (VOCIX_ASR entry 1): Failed to connect to 127.0.0.1";
    ASSERT_NE(err.find(fell_through), std::string::npos) << err;
    const std::string line = err.substr(err.find(fell_through));
    EXPECT_EQ(line.substr(line.find(';')), "; left alone for 60 s; trying google next\n") << err;
    app.hold("Escape");
    EXPECT_EQ(app.wait_exit(), 0);
}

// A microphone that delivers only digital silence: the listening never ends by
// itself, but Esc, the window's close request and SIGTERM each end it at once,
// and the program with it: exit 0, nothing sent, nothing printed after
// "Say ...". The silence is reported on stderr, once.
TEST(voice_command, esc_the_close_request_or_sigterm_end_listening_to_silence) {
    const struct {
        const char* name;
        std::function<void(App&)> leave;
    } ways[] = {
        // A quick tap, down and up from one xdotool: Esc is up again by the time
        // the frame loop looks at the keys, so only the voice command's own word
        // can end the program. (The window has the focus since the space bar.)
        {"Esc",
         [](App&) {
             ASSERT_EQ(run({"xdotool", "keydown", "--delay", "0", "Escape", "keyup", "--delay", "0", "Escape"},
                           {.environment = {{"DISPLAY", x_display()}}}),
                       0);
         }},
        {"close request", [](App& app) { app.close_window(); }},
        {"SIGTERM", [](App& app) { kill(app.pid(), SIGTERM); }},
    };
    bool first = true;
    for (const auto& way : ways) {
        phase(way.name, [&] {
            FakeServices fake;
            const fs::path dir = make_workdir("voice-leave");
            // Half a second of zeros; after the file SDL's disk driver goes on with silence.
            write_file(dir / "audio-in.raw", std::string(16000, '\0'));
            App app(dir,
                    {{"VOCIX_TTS_URL", fake.tts_url()}, {"VOCIX_ASR_URL", fake.asr_url()}, {"VOCIX_ASR_KEY", key}});
            ASSERT_TRUE(app.wait_ready()) << app.err();
            app.hold("space");
            ASSERT_TRUE(wait_until([&] { return app.out() == "Say ...\n"; })) << app.out() << app.err();
            ASSERT_TRUE(wait_until([&] { return prompt_shown(app.picture()); }));
            if (first) {
                first = false;
                // Still listening after 3 s of silence, which is reported once.
                const std::string line =
                    "microphone: delivers only digital silence for 3 s (muted?); still listening\n";
                ASSERT_TRUE(wait_until([&] { return app.err().find(line) != std::string::npos; })) << app.err();
                std::this_thread::sleep_for(3500ms);
                const std::string err = app.err();
                EXPECT_EQ(err.find(line), err.rfind(line)) << err;
                EXPECT_TRUE(prompt_shown(app.picture()));
            }
            way.leave(app);
            EXPECT_EQ(app.wait_exit(5s), 0) << app.err();
            EXPECT_EQ(app.out(), "Say ...\n");
            EXPECT_TRUE(fake.asr_requests().empty());
            EXPECT_TRUE(fake.tts_requests().empty());
        });
    }
}

// The one capture device of SDL's disk driver, under the name SDL gives it.
constexpr const char* disk_microphone = "System audio capture device";

// `vocix --list-microphones` with SDL_AUDIODRIVER=`driver` and no display: status, stdout, stderr.
struct Listing {
    int status;
    std::string out, err;
};
Listing list_microphones(const std::string& driver) {
    const fs::path err = fs::path(VOCIX_TEST_TMP) / "list-microphones.err";
    fs::create_directories(err.parent_path());
    const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY SDL_AUDIODRIVER=" + driver +
                                " " VOCIX_BINARY " --list-microphones 2>" + err.string();
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {-1, "", "popen failed"};
    std::string out;
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out, read_file(err)};
}

// Lines of the program's own on stderr: the disk driver's banner left out.
std::vector<std::string> own_err_lines(const App& app) {
    std::vector<std::string> lines;
    for (const std::string& line : lines_of(app.err()))
        if (!disk_driver_notice(line)) lines.push_back(line);
    return lines;
}

TEST(microphone_choice, list_microphones_names_the_devices_vocix_mic_chooses_from_without_a_display) {
    const Listing disk = list_microphones("disk");
    EXPECT_EQ(disk.status, 0) << disk.err;
    EXPECT_EQ(disk.out, std::string(disk_microphone) + "\n");
    EXPECT_EQ(disk.err, "");

    const Listing broken = list_microphones("no-such-driver");
    EXPECT_EQ(broken.status, 1);
    EXPECT_EQ(broken.out, "");
    EXPECT_EQ(lines_of(broken.err).size(), 1u) << broken.err;
    EXPECT_EQ(broken.err.rfind("microphones: ", 0), 0u) << broken.err;
}

// A name no device has: one line naming those there are, nothing heard, and the program goes on.
TEST(microphone_choice, an_unknown_vocix_mic_is_one_line_naming_the_devices_there_are) {
    const fs::path dir = make_workdir("voice-mic-unknown");
    write_spoken_input(dir / "audio-in.raw");
    App app(dir, {{"VOCIX_MIC", "USB headset"}, {"VOCIX_ASR_URL", FakeServices::closed_url()}});
    ASSERT_TRUE(app.wait_ready()) << app.err();
    app.hold("space");
    ASSERT_TRUE(wait_until([&] { return !own_err_lines(app).empty(); })) << app.err();
    EXPECT_TRUE(wait_until([&] { return red_anywhere(app.picture()) == 0; }));
    const std::vector<std::string> lines = own_err_lines(app);
    ASSERT_EQ(lines.size(), 1u) << app.err();
    EXPECT_EQ(lines[0],
              std::string("microphone: VOCIX_MIC=\"USB headset\" is not a capture device here (there are \"") +
                  disk_microphone + "\"); set VOCIX_MIC to one of them, or unset it for the default");
    EXPECT_EQ(app.out(), "");
    app.hold("Escape");
    EXPECT_EQ(app.wait_exit(), 0);
}

// The device's own name: it listens there (and the closed service answers nothing).
TEST(microphone_choice, vocix_mic_opens_the_named_device) {
    const fs::path dir = make_workdir("voice-mic-named");
    write_spoken_input(dir / "audio-in.raw");
    App app(dir, {{"VOCIX_MIC", disk_microphone}, {"VOCIX_ASR_URL", FakeServices::closed_url()}});
    ASSERT_TRUE(app.wait_ready()) << app.err();
    app.hold("space");
    ASSERT_TRUE(wait_until([&] { return app.out().find("No response : ") != std::string::npos; }, 15s)) << app.err();
    EXPECT_EQ(app.out().rfind("Say ...\nNo response : ", 0), 0u) << app.out();
    app.hold("Escape");
    EXPECT_EQ(app.wait_exit(), 0);
}

}  // namespace
}  // namespace vocix::test
