// A conversation in the real program: microphone from a file, the recognizer,
// the synthesizer and a chat server faked on loopback.
#include "fake_services.h"
#include "harness.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

namespace vocix::test {
namespace {

using namespace std::chrono_literals;

// Every faked synthesis answer is this same clip, so the tests tell sentences apart by the text of
// each request, never by the sound.
const std::string beep = read_file(VOCIX_FIXTURES_DIR "/beep.mp3");

// The threshold of 100 keeps a few stray red pixels in the region from passing for the prompt.
bool prompt_shown(const Picture& p) { return p.red_pixels(75, 95, 200, 140) > 100; }

// The fake logs requests for its whole life. Passing the count taken before a turn as `from`
// yields that turn's texts alone, and a `from` at or past the end yields an empty list.
std::vector<std::string> spoken(const FakeServices& fake, std::size_t from) {
    std::vector<std::string> texts;
    const auto requests = fake.tts_requests();
    for (std::size_t i = from; i < requests.size(); ++i) texts.push_back(requests[i].param("q"));
    return texts;
}

TEST(conversation, the_echo_then_the_answer_printed_and_spoken_sentence_by_sentence_and_remembered) {
    // One fake and one program serve all the rows below, so their order matters: the second row's
    // chat request must carry the first row's turn.
    FakeServices fake;
    fake.answer_tts([](const Recorded&) { return Answer{200, "audio/mpeg", beep}; });
    const fs::path dir = make_workdir("conversation");
    write_spoken_input(dir / "audio-in.raw");
    App app(dir, {{"VOCIX_TTS_URL", fake.tts_url()},
                  {"VOCIX_ASR_URL", fake.asr_url()},
                  {"VOCIX_CHAT", "openai=" + fake.url("/v1/chat/completions")},
                  {"VOCIX_OPENAI_KEY", "sk-test"}});
    ASSERT_TRUE(app.wait_ready()) << app.err();

    // In the first row the pieces break mid-sentence ("今天", "是晴天", "。氣溫"), yet the output is cut
    // after 。 and ！ and at the line break, not at ，. The asterisks are printed but left out of the
    // spoken text. In the last row "456" is spoken without being printed, and the running chat
    // count stays at 2, which shows that the chat server was not asked.
    const struct {
        const char* name;
        std::string heard;
        Answer answer;
        std::string printed;
        std::vector<std::string> spoken;
        std::size_t chat_requests;  // in all, after this row
    } rows[] = {
        {"an answer in pieces",
         "今天天氣如何",
         chat_streamed({"今天", "是晴天", "。氣溫", "二十五度，", "很**舒服**！", "\n要出門嗎"}, 60ms),
         "今天天氣如何\n今天是晴天。\n氣溫二十五度，很**舒服**！\n要出門嗎\n",
         {"今天天氣如何", "今天是晴天。", "氣溫二十五度，很舒服！", "要出門嗎"},
         1},
        {"one JSON answer, the turn before carried",
         "謝謝",
         {200, "application/json", chat_whole("不客氣。祝你有美好的一天！")},
         "謝謝\n不客氣。\n祝你有美好的一天！\n",
         {"謝謝", "不客氣。", "祝你有美好的一天！"},
         2},
        {"a reply row comes first: no chat", "123", {500, "text/plain", "not asked"}, "123\n", {"123", "456"}, 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Both handlers are replaced before the key is pressed, so the whole turn is answered from
        // this row.
        fake.answer_asr([&row](const Recorded&) { return Answer{200, "application/json", recognised(row.heard)}; });
        fake.answer_post("/v1/chat/completions", [&row](const Recorded&) { return row.answer; });
        // The output and the request log only grow, so both marks have to be taken before the turn
        // starts.
        const std::string out_before = app.out();
        const std::size_t tts_before = fake.tts_requests().size();
        app.hold("space");
        // The prompt must be seen before its absence means anything: a window that has not yet
        // reacted to the key has no red either, and the next wait would pass at once.
        ASSERT_TRUE(wait_until([&] { return prompt_shown(app.picture()); }));
        ASSERT_TRUE(wait_until([&] { return red_anywhere(app.picture()) == 0; }, 20s)) << app.err();
        // Comparing the whole output, not searching in it, also catches a line printed twice or
        // out of place.
        EXPECT_EQ(app.out(), out_before + "Say ...\n" + row.printed);
        EXPECT_EQ(spoken(fake, tts_before), row.spoken);
        EXPECT_EQ(fake.post_requests("/v1/chat/completions").size(), row.chat_requests);
    }
    const auto requests = fake.post_requests("/v1/chat/completions");
    EXPECT_EQ(requests.at(0).headers.at("Authorization"), "Bearer sk-test");
    const auto second = nlohmann::json::parse(requests.at(1).body);
    // The four messages are the system text, the first question, its answer and the new question.
    // This has to be an assertion that stops the test, because indexing a const JSON array past
    // its end is undefined.
    ASSERT_EQ(second["messages"].size(), 4u);
    EXPECT_EQ(second["messages"][0]["role"], "system");
    EXPECT_EQ(second["messages"][1]["content"], "今天天氣如何");
    // The answer is remembered as it was printed, asterisks included, with a line break after 晴天。
    // that the streamed pieces did not have; only the final line end is gone.
    EXPECT_EQ(second["messages"][2]["content"], "今天是晴天。\n氣溫二十五度，很**舒服**！\n要出門嗎");
    EXPECT_EQ(second["messages"][3]["content"], "謝謝");
    EXPECT_EQ(app.err().find("sk-test"), std::string::npos);
    app.hold("Escape");
    EXPECT_EQ(app.wait_exit(), 0);
}

// An answer without end, written slowly: Esc, the close request or SIGTERM
// while it is spoken end the program at once, the stream closed. The echo is
// off: the heard text is printed, never spoken.
TEST(conversation, esc_the_close_request_or_sigterm_during_an_endless_answer_leave_at_once) {
    const struct {
        const char* name;
        std::function<void(App&)> leave;
    } ways[] = {
        {"Esc", [](App& app) { app.hold("Escape"); }},
        {"close request", [](App& app) { app.close_window(); }},
        {"SIGTERM", [](App& app) { kill(app.pid(), SIGTERM); }},
    };
    // Each way ends the program, so every pass needs a program and a fake of its own.
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        FakeServices fake;
        fake.answer_tts([](const Recorded&) { return Answer{200, "audio/mpeg", beep}; });
        fake.answer_asr([](const Recorded&) { return Answer{200, "application/json", recognised("說個故事")}; });
        // Each event is a complete sentence, so there is something to speak from the first event
        // on, long before any end of the stream.
        fake.answer_post("/chat", [](const Recorded&) {
            return Answer{
                .content_type = "text/event-stream", .body = chat_event("從前有一座山。"), .repeat = 0, .pace = 100ms};
        });
        const fs::path dir = make_workdir("conversation-leave");
        write_spoken_input(dir / "audio-in.raw");
        App app(dir, {{"VOCIX_TTS_URL", fake.tts_url()},
                      {"VOCIX_ASR_URL", fake.asr_url()},
                      {"VOCIX_CHAT", "openai=" + fake.url("/chat")},
                      {"VOCIX_ECHO", "off"}});
        ASSERT_TRUE(app.wait_ready()) << app.err();
        app.hold("space");
        // With the echo off, both requests are for sentences of the answer, so the second one
        // shows that the answer is well under way.
        ASSERT_TRUE(wait_until([&] { return fake.tts_requests().size() >= 2; }, 20s)) << app.err();
        way.leave(app);
        // The stream never finishes, so a program that waited for its end before leaving would
        // miss these 5 s.
        EXPECT_EQ(app.wait_exit(5s), 0) << app.err();
        const std::vector<std::string> texts = spoken(fake, 0);
        // How many sentences were requested before leaving varies from run to run, so the check is
        // that all of them are the answer's. A spoken 說個故事 would make the count smaller than the
        // size.
        EXPECT_EQ(std::count(texts.begin(), texts.end(), "從前有一座山。"), std::ptrdiff_t(texts.size()));
        // `rfind` with position 0 can match only at the start, which makes this a prefix test;
        // further repeats of the sentence may follow.
        EXPECT_EQ(app.out().rfind("Say ...\n說個故事\n從前有一座山。\n", 0), 0u) << app.out();
    }
}

// Bright pixels in a strip of the window: text drawn over the shaded picture.
int bright_pixels(const Picture& p, int y0, int y1) {
    int bright = 0;
    // Row y1 is left out: 50 to 140 covers rows 50 to 139. All three channels must exceed 140, so
    // pure red does not count as bright.
    for (int y = y0; y < y1; ++y)
        for (int x = 0; x < p.width; ++x)
            if (const Rgb& c = p.at(x, y); c.r > 140 && c.g > 140 && c.b > 140) ++bright;
    return bright;
}

// VOCIX_WINDOW=talk: the window says what Vocix does (its title too), shows
// the heard text and the answer as it is spoken, and names every key; between
// commands nothing is drawn.
TEST(talking_window, follows_the_turn_from_listening_to_the_answer_spoken) {
    FakeServices fake;
    fake.answer_tts([](const Recorded&) { return Answer{200, "audio/mpeg", beep}; });
    fake.answer_asr([](const Recorded&) {
        // The delay keeps the recognising state up far longer than the watcher's 10 ms between
        // looks.
        Answer answer{200, "application/json", recognised("今天天氣如何")};
        answer.delay = 700ms;
        return answer;
    });
    fake.answer_post("/v1/chat/completions", [](const Recorded&) {
        // The 2.5 s delay outlasts the echo, a half-second beep, so the wait for the answer gets a
        // title of its own.
        Answer answer = chat_streamed({"今天是晴天。", "氣溫二十五度。"}, 100ms);
        answer.delay = 2500ms;
        return answer;
    });
    const fs::path dir = make_workdir("talking-window");
    write_spoken_input(dir / "audio-in.raw");
    App app(dir, {{"VOCIX_TTS_URL", fake.tts_url()},
                  {"VOCIX_ASR_URL", fake.asr_url()},
                  {"VOCIX_CHAT", "openai=" + fake.url("/v1/chat/completions")},
                  {"VOCIX_WINDOW", "talk"}});
    ASSERT_TRUE(app.wait_titled("Vocix · ready")) << app.err();
    const Picture before = app.picture();
    EXPECT_EQ(bright_pixels(before, 50, 140), 0) << "nothing heard yet";
    EXPECT_GT(bright_pixels(before, 340, 400), 200) << "the menu";

    // Seeding the list makes `back()` valid from the first look and keeps the starting title from
    // being recorded twice. Until the join only the watcher touches the list, so the flag alone is
    // atomic.
    std::vector<std::string> titles{"Vocix · ready"};
    std::atomic<bool> watching{true};
    std::thread watcher([&] {
        while (watching) {
            // Only changes are recorded, and an empty title is passed over.
            if (const std::string now = app.title(); !now.empty() && now != titles.back()) titles.push_back(now);
            std::this_thread::sleep_for(10ms);
        }
    });
    app.hold("space");
    // Three requests are the echo and two sentences. Waiting for them first ensures that the ready
    // title awaited next is the one after the turn, not the one before it.
    ASSERT_TRUE(wait_until([&] { return spoken(fake, 0).size() == 3; }, 20s)) << app.err();
    // The result is kept and asserted only after the join, since a failed assertion leaves the
    // test and destroying a running thread object would end the whole process.
    const bool back = wait_until([&] { return app.title() == "Vocix · ready"; }, 20s);
    // This gives the watcher several more looks, enough to record the final title.
    std::this_thread::sleep_for(100ms);
    watching = false;
    watcher.join();
    ASSERT_TRUE(back) << app.err();
    // The echo, the wait for the answer, its speech; between its two
    // sentences a wait shows only when the second was not ready in time.
    const std::vector<std::string> first{"Vocix · ready",
                                         "Vocix · listening",
                                         "Vocix · recognising",
                                         "Vocix · speaking",
                                         "Vocix · waiting for the answer",
                                         "Vocix · speaking"};
    // Six fixed titles and the closing ready make at least seven, which also keeps the `begin() +
    // 6` below within the list.
    ASSERT_GE(titles.size(), first.size() + 1) << testing::PrintToString(titles);
    EXPECT_EQ(std::vector<std::string>(titles.begin(), titles.begin() + 6), first);
    EXPECT_EQ(titles.back(), "Vocix · ready");
    // The last title is left out, having been checked above; with exactly seven titles the loop
    // has nothing to look at.
    for (std::size_t i = first.size(); i + 1 < titles.size(); ++i)
        EXPECT_TRUE(titles[i] == "Vocix · speaking" || titles[i] == "Vocix · waiting for the answer") << titles[i];
    // The program is ready again by now, so the heard text and the answer must stay on screen
    // after the turn is over.
    const Picture after = app.picture();
    EXPECT_GT(bright_pixels(after, 50, 140), 100) << "the heard text";
    EXPECT_GT(bright_pixels(after, 150, 330), 200) << "the answer";
    // Setting the variable to an existing folder saves the picture as a binary PPM: a text header,
    // then three raw bytes a pixel, hence the binary mode.
    if (const char* shots = std::getenv("VOCIX_TEST_SHOTS")) {
        std::ofstream ppm(std::string(shots) + "/talk.ppm", std::ios::binary);
        ppm << "P6\n" << after.width << " " << after.height << "\n255\n";
        for (const Rgb& c : after.pixels)
            ppm << static_cast<char>(c.r) << static_cast<char>(c.g) << static_cast<char>(c.b);
    }
    EXPECT_EQ(app.out(), "Say ...\n今天天氣如何\n今天是晴天。\n氣溫二十五度。\n");
    app.hold("Escape");
    EXPECT_EQ(app.wait_exit(), 0);
}

// Without a font that has Chinese the talking window still opens, one line
// saying what to install; a VOCIX_WINDOW it does not know is one line and the
// plain window, the menu on it.
TEST(talking_window, says_what_is_missing_and_falls_back_to_what_it_can_show) {
    const fs::path dir = make_workdir("talking-window-fallback");
    // This configuration lists the test font's folder as its only font folder, so fonts installed
    // on the machine do not affect the result. The cache goes into the work folder too.
    const fs::path latin_only = dir / "fonts.conf";
    write_file(latin_only,
               "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
               "<fontconfig><dir>" +
                   fs::path(VOCIX_TEST_FONT).parent_path().string() + "</dir><cachedir>" +
                   (dir / "font-cache").string() + "</cachedir></fontconfig>\n");
    {
        // The inner block ends this program's object before the next one starts in the same
        // folder.
        App app(dir, {{"VOCIX_WINDOW", "talk"}, {"FONTCONFIG_FILE", latin_only.string()}});
        ASSERT_TRUE(app.wait_titled("Vocix · ready")) << app.err();
        EXPECT_NE(app.err().find("VOCIX_WINDOW=talk: no font with Chinese characters is installed, so the heard text "
                                 "and the answers show as boxes; install one (Debian: fonts-noto-cjk or "
                                 "fonts-wqy-microhei)\n"),
                  std::string::npos)
            << app.err();
        app.hold("Escape");
        EXPECT_EQ(app.wait_exit(), 0);
    }
    App app(dir, {{"VOCIX_WINDOW", "chatty"}});
    ASSERT_TRUE(app.wait_ready()) << app.err();
    EXPECT_TRUE(menu_shown(app.picture()));
    EXPECT_NE(app.err().find("VOCIX_WINDOW=chatty: neither plain nor talk; the plain window\n"), std::string::npos)
        << app.err();
    // The plain window's title carries no state, unlike the talking window's "Vocix · ready", so
    // it confirms which window was opened.
    EXPECT_EQ(app.title(), "Vocix");
    app.hold("Escape");
    EXPECT_EQ(app.wait_exit(), 0);
}

}  // namespace
}  // namespace vocix::test
