// The user's own replies and commands, Space while the voice command speaks,
// and Return's hands-free turns: the real program under Xvfb, the microphone
// from a file, the speech services faked on loopback.
#include "audio_watch.h"
#include "fake_services.h"
#include "harness.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include <cerrno>
#include <functional>
#include <map>
#include <thread>
#include <tuple>

namespace vocix::test {
namespace {

using namespace std::chrono_literals;

const std::string beep = read_file(VOCIX_FIXTURES_DIR "/beep.mp3");  // 0.5 s
const std::string boop = read_file(VOCIX_FIXTURES_DIR "/boop.mp3");  // 0.7 s
constexpr const char* key = "test-key-0123";

bool prompt_shown(const Picture& p) { return p.red_pixels(75, 95, 200, 140) > 100; }

std::vector<std::string> spoken(const FakeServices& fake, std::size_t from = 0) {
    std::vector<std::string> texts;
    const auto requests = fake.tts_requests();
    for (std::size_t i = from; i < requests.size(); ++i) texts.push_back(requests[i].param("q"));
    return texts;
}

std::map<std::string, std::string> services_env(const FakeServices& fake) {
    return {{"VOCIX_TTS_URL", fake.tts_url()}, {"VOCIX_ASR_URL", fake.asr_url()}, {"VOCIX_ASR_KEY", key}};
}

// The replies file in the working folder's config folder, writable by its owner alone.
void write_replies(const fs::path& dir, const std::string& text) {
    const fs::path folder = dir / "config" / "vocix";
    fs::create_directories(folder);
    write_file(folder / "replies.conf", text);
    fs::permissions(folder, fs::perms(0700));
    fs::permissions(folder / "replies.conf", fs::perms(0600));
}

// The microphone's next opening hears `raw`: the file is replaced whole.
void next_input(const fs::path& dir, const std::string& raw) {
    write_file(dir / "audio-in.next", raw);
    fs::rename(dir / "audio-in.next", dir / "audio-in.raw");
}

std::string repeated(const std::string& unit, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += unit;
    return out;
}

// Silence for the microphone: the disk driver goes on with silence after it, too.
const std::string silence(16000, '\0');

TEST(own_replies, rows_of_the_file_answer_first_and_a_run_row_prints_and_speaks_its_output) {
    FakeServices fake;
    fake.answer_tts([](const Recorded&) { return Answer{200, "audio/mpeg", beep}; });
    const fs::path dir = make_workdir("own-replies");
    write_spoken_input(dir / "audio-in.raw");
    write_replies(dir,
                  "# mine\n"
                  "你好* = 你也好，{}\n"
                  "123 = 七八九\n"
                  "時間 = run /bin/echo \"  現在  三點\" 整\n"
                  "broken line\n"
                  "壞 = run sh -c \"echo oops >&2; exit 4\"\n"
                  "空 = run true\n"
                  "說* = run /bin/echo [{}]\n");
    App app(dir, services_env(fake));
    ASSERT_TRUE(app.wait_ready()) << app.err();
    const std::string shown = (dir / "config" / "vocix" / "replies.conf").string();
    EXPECT_NE(app.err().find(shown + ":5: not HEARD = REPLY, a comment (#) or blank; line skipped\n"),
              std::string::npos)
        << app.err();

    const struct {
        const char* heard;
        std::string printed;
        std::vector<std::string> spoken;
        std::string err;  // a line stderr gains, if any
    } rows[] = {
        {"你好，小柚！", "你好，小柚！\n", {"你好，小柚！", "你也好，小柚"}, ""},
        {"一二三", "一二三\n", {"一二三", "七八九"}, ""},  // before the built-in 456
        {"時間。", "時間。\n現在  三點 整\n", {"時間。", "現在  三點 整"}, ""},
        {"說 a b; rm -rf x", "說 a b; rm -rf x\n[a b; rm -rf x]\n", {"說 a b; rm -rf x", "[a b; rm -rf x]"}, ""},
        {"壞", "壞\n", {"壞"}, shown + ":6: sh: exit status 4: oops\n"},
        {"空", "空\n", {"空"}, ""},
        {"生日快樂", "生日快樂\n", {"生日快樂", "大家生日快樂"}, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.heard);
        fake.answer_asr([&row](const Recorded&) { return Answer{200, "application/json", recognised(row.heard)}; });
        const std::string out_before = app.out(), err_before = app.err();
        const std::size_t tts_before = fake.tts_requests().size();
        app.hold("space");
        ASSERT_TRUE(wait_until([&] { return app.out() != out_before; })) << app.err();
        ASSERT_TRUE(wait_until([&] { return app.out() == out_before + "Say ...\n" + row.printed; }, 15s))
            << app.out() << app.err();
        ASSERT_TRUE(wait_until([&] { return red_anywhere(app.picture()) == 0; }, 15s));
        EXPECT_EQ(spoken(fake, tts_before), row.spoken);
        if (!row.err.empty()) {
            EXPECT_NE(app.err().find(row.err, err_before.size()), std::string::npos) << app.err();
        }
    }
    app.hold("Escape");
    EXPECT_EQ(app.wait_exit(), 0);

    // The rows in force, the file's first.
    const fs::path listing = dir / "replies.txt";
    ASSERT_EQ(run({VOCIX_BINARY, "--replies"}, {.environment = {{"XDG_CONFIG_HOME", (dir / "config").string()}},
                                                .output = listing,
                                                .error = dir / "replies.err"}),
              0);
    EXPECT_EQ(read_file(listing), "# replies file: " + shown +
                                      "\n"
                                      "你好* = 你也好，{}  # line 2\n"
                                      "123 = 七八九  # line 3\n"
                                      "時間 = run /bin/echo \"  現在  三點\" 整  # line 4\n"
                                      "壞 = run sh -c \"echo oops >&2; exit 4\"  # line 6\n"
                                      "空 = run true  # line 7\n"
                                      "說* = run /bin/echo [{}]  # line 8\n"
                                      "123 = 456  # built in\n"
                                      "小柚 = 請說  # built in\n"
                                      "生日快樂 = 大家生日快樂  # built in\n");
    EXPECT_EQ(read_file(dir / "replies.err"), shown + ":5: not HEARD = REPLY, a comment (#) or blank; line skipped\n");
}

// Esc, or a signal, while a command of the replies file runs: the program ends
// at once, and the command with it.
TEST(own_replies, esc_or_sigterm_while_a_command_runs_ends_both) {
    const struct {
        const char* name;
        std::function<void(App&)> leave;
    } ways[] = {
        {"Esc", [](App& app) { app.hold("Escape"); }},
        {"SIGTERM", [](App& app) { kill(app.pid(), SIGTERM); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        FakeServices fake;
        fake.answer_asr([](const Recorded&) { return Answer{200, "application/json", recognised("等")}; });
        fake.answer_tts([](const Recorded&) { return Answer{200, "audio/mpeg", beep}; });
        const fs::path dir = make_workdir("own-replies-leave");
        write_spoken_input(dir / "audio-in.raw");
        const fs::path pid_file = dir / "command.pid";
        write_replies(dir, "等 = run sh -c \"echo $$ > '" + pid_file.string() + "'; exec sleep 60\"\n");
        App app(dir, services_env(fake));
        ASSERT_TRUE(app.wait_ready()) << app.err();
        app.hold("space");
        ASSERT_TRUE(wait_until([&] { return fs::exists(pid_file) && !read_file(pid_file).empty(); }, 15s)) << app.err();
        way.leave(app);
        EXPECT_EQ(app.wait_exit(5s), 0) << app.err();
        const pid_t command = std::stoi(read_file(pid_file));
        EXPECT_TRUE(wait_until([&] {
            const std::string stat = read_file("/proc/" + std::to_string(command) + "/stat");
            return stat.empty() || stat.find(") Z ") != std::string::npos;
        })) << "the command still runs";
        EXPECT_EQ(app.out(), "Say ...\n等\n");
    }
}

// A start row leaves its program running, after the row and after Vocix, and
// says its words; a program that cannot start is one line naming the row.
TEST(own_replies, a_start_row_leaves_its_program_running_after_vocix_exits) {
    FakeServices fake;
    fake.answer_tts([](const Recorded&) { return Answer{200, "audio/mpeg", beep}; });
    const fs::path dir = make_workdir("own-replies-start");
    write_spoken_input(dir / "audio-in.raw");
    const fs::path pid_file = dir / "started.pid";
    write_replies(dir, "打開 = start sh -c \"echo $$ > '" + pid_file.string() + "'; exec sleep 60\" ; 好的，打開了\n" +
                           "壞 = start no-such-program-vocix\n");
    App app(dir, services_env(fake));
    ASSERT_TRUE(app.wait_ready()) << app.err();
    const std::string shown = (dir / "config" / "vocix" / "replies.conf").string();

    fake.answer_asr([](const Recorded&) { return Answer{200, "application/json", recognised("打開")}; });
    app.hold("space");
    ASSERT_TRUE(wait_until([&] { return spoken(fake).size() == 2; }, 15s)) << app.err();
    EXPECT_EQ(spoken(fake), (std::vector<std::string>{"打開", "好的，打開了"}));
    ASSERT_TRUE(wait_until([&] { return !read_file(pid_file).empty(); })) << app.err();
    const pid_t started = std::stoi(read_file(pid_file));

    fake.answer_asr([](const Recorded&) { return Answer{200, "application/json", recognised("壞")}; });
    ASSERT_TRUE(wait_until([&] { return red_anywhere(app.picture()) == 0; }, 15s));
    app.hold("space");
    ASSERT_TRUE(wait_until(
        [&] {
            return app.err().find(shown + ":2: no-such-program-vocix: cannot start: No such file or directory") !=
                   std::string::npos;
        },
        15s))
        << app.err();
    app.hold("Escape");
    EXPECT_EQ(app.wait_exit(), 0) << app.err();
    EXPECT_EQ(app.out(), "Say ...\n打開\nSay ...\n壞\n");

    const std::string stat = read_file("/proc/" + std::to_string(started) + "/stat");
    EXPECT_FALSE(stat.empty() || stat.find(") Z ") != std::string::npos) << "the started program ended with Vocix";
    ::kill(started, SIGKILL);
}

// vocix --ask: a typed text answered as a heard one, with no window or
// microphone: the replies file's rows, then the chat server, printed and
// spoken (--quiet: printed only); nothing to answer it is one line and status 1.
TEST(ask, answers_a_typed_text_from_the_replies_or_the_chat_server) {
    FakeServices fake;
    fake.answer_tts([](const Recorded&) { return Answer{200, "audio/mpeg", beep}; });
    fake.answer_post("/v1/chat/completions", [](const Recorded&) {
        return test::chat_streamed({"今天晴天。", "適合散步。"});
    });
    const fs::path dir = make_workdir("ask");
    write_replies(dir, "你好* = 你也好，{}\n");
    std::map<std::string, std::optional<std::string>> env;
    for (const auto& [name, value] : services_env(fake)) env[name] = value;
    env["XDG_CONFIG_HOME"] = (dir / "config").string();
    env["SDL_AUDIODRIVER"] = "disk";
    env["SDL_DISKAUDIOFILE"] = (dir / "audio-out.raw").string();
    env["DISPLAY"] = std::nullopt;
    const auto ask = [&](const std::vector<std::string>& words) {
        std::vector<std::string> command{VOCIX_BINARY, "--ask"};
        command.insert(command.end(), words.begin(), words.end());
        const int status = run(command, {.environment = env, .output = dir / "out.txt", .error = dir / "err.txt"});
        std::string err;  // without the disk driver's own lines
        for (const std::string& line : lines_of(read_file(dir / "err.txt")))
            if (!disk_driver_notice(line)) err += line + "\n";
        return std::tuple{status, read_file(dir / "out.txt"), err};
    };

    EXPECT_EQ(ask({"你好，小柚"}), std::tuple(0, std::string("你也好，小柚\n"), std::string()));
    EXPECT_EQ(spoken(fake), std::vector<std::string>{"你也好，小柚"});
    EXPECT_EQ(ask({"--quiet", "生日快樂"}), std::tuple(0, std::string("大家生日快樂\n"), std::string()));
    EXPECT_EQ(spoken(fake).size(), 1U) << "--quiet spoke";
    const auto [status, out, err] = ask({"天氣", "如何"});
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err,
              "vocix --ask: no reply answers \"天氣 如何\" and VOCIX_CHAT names no chat engine; add a row to the "
              "replies file, or set VOCIX_CHAT\n");

    env["VOCIX_CHAT"] = "openai=" + fake.url("/v1/chat/completions");
    EXPECT_EQ(ask({"天氣如何"}), std::tuple(0, std::string("今天晴天。\n適合散步。\n"), std::string()));
    EXPECT_EQ(spoken(fake, 1), (std::vector<std::string>{"今天晴天。", "適合散步。"}));
    const nlohmann::json request = nlohmann::json::parse(fake.post_requests("/v1/chat/completions").at(0).body);
    EXPECT_EQ(request["messages"].back()["content"], "天氣如何");

    // A chat server that fails: its line, and a status that says so.
    fake.answer_post("/v1/chat/completions", [](const Recorded&) { return Answer{500, "text/plain", "overloaded"}; });
    const auto [failed, failed_out, failed_err] = ask({"--quiet", "還在嗎"});
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(failed_out, "");
    EXPECT_EQ(failed_err, "chat: openai: HTTP 500 (the server says: overloaded); no other chat engine is left\n");
}

// Space while the echo plays: the playback stops, the reply that was to follow
// is never asked for, and a new voice command listens (the prompt, "Say ...").
TEST(space_while_speaking, cuts_the_speech_short_and_listens_again) {
    FakeServices fake;
    const std::string long_speech = repeated(boop, 20);  // 14 s
    fake.answer_tts([&](const Recorded&) { return Answer{200, "audio/mpeg", long_speech}; });
    std::atomic<int> asked{0};
    fake.answer_asr([&](const Recorded&) {
        // The first phrase is the built-in 123, whose reply would follow the echo.
        return Answer{200, "application/json", asked++ == 0 ? recognised("123") : "{\"result\":[]}\n"};
    });
    const fs::path dir = make_workdir("space-while-speaking");
    write_spoken_input(dir / "audio-in.raw");
    App app(dir, services_env(fake));
    ASSERT_TRUE(app.wait_ready()) << app.err();
    AudioWatch audio(app.audio_out());

    app.hold("space");
    ASSERT_TRUE(wait_until([&] { return fake.tts_requests().size() == 1; }, 15s)) << app.err();
    const std::uint64_t asked_to_speak = audio.mark();
    ASSERT_TRUE(wait_until([&] { return audio.mark(), audio.heard_since(asked_to_speak); })) << app.err();
    EXPECT_EQ(app.out(), "Say ...\n123\n");

    app.hold("space");
    ASSERT_TRUE(wait_until([&] { return app.out() == "Say ...\n123\nSay ...\n"; })) << app.out() << app.err();
    EXPECT_TRUE(prompt_shown(app.picture()));
    // The click came before the prompt; since then, the echo is silent.
    const std::uint64_t listening = audio.mark();
    ASSERT_TRUE(wait_output(app.audio_out(), listening, 0.5));
    audio.update();
    EXPECT_FALSE(audio.heard_since(listening));
    // The second phrase is not understood; nothing more is spoken.
    ASSERT_TRUE(wait_until([&] { return app.out() == "Say ...\n123\nSay ...\nx\n"; }, 15s)) << app.out();
    ASSERT_TRUE(wait_until([&] { return red_anywhere(app.picture()) == 0; }, 15s));
    EXPECT_EQ(spoken(fake), std::vector<std::string>{"123"});
    app.hold("Escape");
    EXPECT_EQ(app.wait_exit(), 0);
}

// Return: one turn after another, each as Space's voice command, until a turn
// hears no phrase begin within 8 s; Return again ends the turns at once, even
// while one speaks. Then the window is idle, and Return starts turns anew.
TEST(hands_free_turns, go_on_until_nothing_is_said_or_return_is_pressed_again) {
    FakeServices fake;
    const std::string long_speech = repeated(boop, 20);  // 14 s
    std::atomic<bool> long_echo{false};
    fake.answer_tts([&](const Recorded&) { return Answer{200, "audio/mpeg", long_echo ? long_speech : beep}; });
    fake.answer_asr([](const Recorded&) { return Answer{200, "application/json", recognised("你好嗎")}; });
    const fs::path dir = make_workdir("turns");
    write_spoken_input(dir / "audio-in.raw");
    const std::string phrase = read_file(dir / "audio-in.raw");
    App app(dir, services_env(fake));
    ASSERT_TRUE(app.wait_ready()) << app.err();

    // Two turns hear the phrase; the third hears nothing, and the turns end.
    app.hold("Return");
    ASSERT_TRUE(wait_until([&] { return fake.asr_requests().size() == 1; }, 15s)) << app.err();
    ASSERT_TRUE(wait_until([&] { return fake.asr_requests().size() == 2; }, 15s)) << app.err();
    next_input(dir, silence);
    ASSERT_TRUE(wait_until([&] { return app.out() == "Say ...\n你好嗎\nSay ...\n你好嗎\nSay ...\n"; }, 15s))
        << app.out() << app.err();
    EXPECT_TRUE(prompt_shown(app.picture()));
    ASSERT_TRUE(wait_until([&] { return red_anywhere(app.picture()) == 0; }, 20s)) << app.err();
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(app.out(), "Say ...\n你好嗎\nSay ...\n你好嗎\nSay ...\n");
    EXPECT_EQ(fake.asr_requests().size(), 2u);

    // Return again while a turn speaks: the speech stops, no turn follows.
    next_input(dir, phrase);
    long_echo = true;
    const std::string before = app.out();
    app.hold("Return");
    ASSERT_TRUE(wait_until([&] { return fake.tts_requests().size() == 3; }, 15s)) << app.err();
    AudioWatch audio(app.audio_out());
    const std::uint64_t asked_to_speak = audio.mark();
    ASSERT_TRUE(wait_until([&] { return audio.mark(), audio.heard_since(asked_to_speak); })) << app.err();
    app.hold("Return");
    ASSERT_TRUE(wait_until([&] { return red_anywhere(app.picture()) == 0; })) << app.err();
    const std::uint64_t ended = audio.mark();
    ASSERT_TRUE(wait_output(app.audio_out(), ended, 3.0));
    audio.update();
    EXPECT_FALSE(audio.heard_since(ended));
    EXPECT_EQ(app.out(), before + "Say ...\n你好嗎\n");
    EXPECT_EQ(red_anywhere(app.picture()), 0);

    // Space keeps its one phrase.
    long_echo = false;
    app.hold("space");
    ASSERT_TRUE(wait_until([&] { return fake.asr_requests().size() == 4; }, 15s)) << app.err();
    ASSERT_TRUE(wait_until([&] { return red_anywhere(app.picture()) == 0; }, 15s));
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(app.out(), before + "Say ...\n你好嗎\nSay ...\n你好嗎\n");
    app.hold("Escape");
    EXPECT_EQ(app.wait_exit(), 0);
}

}  // namespace
}  // namespace vocix::test
