// The chat engines against a loopback fake of the chat API, and the answer
// spoken while written: sentences printed and spoken in order, after the
// echo, the turns remembered, the speech bounded.
#include "engines/chat_engines.h"
#include "fake_services.h"
#include "files.h"
#include "sound/answer.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>

namespace vocix {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::Answer;
using test::FakeServices;
using test::Recorded;

// Read during static initialization, so before any fixture's SetUp changes the working folder. The
// fake returns these bytes as speech, and one test compares them with the temp.mp3 left behind.
const std::string beep = test::read_file(VOCIX_FIXTURES_DIR "/beep.mp3");

struct Lines {
    std::vector<std::string> lines;
    // The callback keeps a pointer to this object, so the Lines must stay alive and in place for
    // as long as anything may still call it.
    Report report() {
        return [this](const std::string& line) { lines.push_back(line); };
    }
};

// What an answer gave: the pieces, and whether anything had been said when
// the next engine was asked (here: a piece holding a full stop was "said").
struct Heard {
    std::vector<std::string> pieces;
    int starts = 0;
    // The three callbacks share pieces through this. Because start clears them, what remains after
    // one engine failed and another answered is the last engine's text alone. The Heard must
    // outlive the call that uses the listener.
    AnswerListener listener() {
        return {
            .start = [this] { ++starts, pieces.clear(); },
            .on_text = [this](std::string_view piece) { pieces.emplace_back(piece); },
            .said_any =
                [this] {
                    // The full stop is searched for inside single pieces, and in UTF-8 it is three
                    // bytes long. The fakes therefore send it whole; split over two pieces it
                    // would not count as said.
                    for (const std::string& p : pieces)
                        if (p.find("。") != std::string::npos) return true;
                    return false;
                },
        };
    }
    // Joins the pieces, so that a comparison does not depend on how an answer was divided on its
    // way.
    std::string text() const {
        std::string all;
        for (const std::string& p : pieces) all += p;
        return all;
    }
};

class chat : public testing::Test {
protected:
    // Leaves the list in settings.chat as well as building the engines from it. Any line reported
    // while building fails the test, so a misspelt list shows up here and not as a puzzling answer
    // later. The check is an EXPECT because gtest's ASSERT macros cannot be used in a function
    // that returns a value.
    ChatEngines engines(const std::string& list) {
        settings.chat = list;
        Lines made;
        ChatEngines made_engines = make_chat_engines(settings, made.report());
        EXPECT_TRUE(made.lines.empty());
        return made_engines;
    }

    FakeServices fake;
    // The 500 also stands in the expected text of the stall rows below, and the 100 ms between
    // keep-alives is chosen well beneath it. Change them together.
    HttpClient http{{1000, 500}};  // a stall ends after half a second here
    // gtest makes a new fixture for each test, so a test may clear the key or set another list
    // without touching the next one.
    Settings settings = [] {
        Settings s;
        s.openai_key = "sk-secret";
        s.chat_model = "qwen2.5";
        return s;
    }();
    Lines lines;
};

TEST_F(chat, the_request_carries_model_key_prompt_and_turns_and_the_answer_comes_in_pieces) {
    fake.answer_post("/v1/chat/completions", [](const Recorded&) {
        return test::chat_streamed({"你好", "！今天", "天氣很好。"}, 30ms);
    });
    // One earlier turn is enough to show the order of the messages: the prompt, the old question,
    // the old answer, then the new question.
    ChatMemory memory;
    memory.remember({"早安", "早安！"});
    Heard heard;
    answer_in_turn(engines("openai=" + fake.url("/v1/chat/completions")), http, settings, memory, "今天天氣如何",
                   heard.listener(), lines.report());
    EXPECT_EQ(heard.pieces, (std::vector<std::string>{"你好", "！今天", "天氣很好。"}));
    EXPECT_TRUE(lines.lines.empty());

    // at() throws when no request came in, which fails the test plainly instead of reading past
    // the end.
    const Recorded request = fake.post_requests("/v1/chat/completions").at(0);
    EXPECT_EQ(request.headers.at("Authorization"), "Bearer sk-secret");
    EXPECT_EQ(request.headers.at("Content-Type"), "application/json");
    const json body = json::parse(request.body);
    EXPECT_EQ(body["model"], "qwen2.5");
    EXPECT_EQ(body["stream"], true);
    // The prompt is pasted into the JSON text without escaping, so a default prompt holding a
    // double quote, a backslash or a line break would make this parse throw. The order of the
    // messages counts in the comparison; the order of keys within a message does not.
    EXPECT_EQ(body["messages"], json::parse(R"([{"role":"system","content":")" + settings.chat_prompt +
                                            R"("},{"role":"user","content":"早安"},)"
                                            R"({"role":"assistant","content":"早安！"},)"
                                            R"({"role":"user","content":"今天天氣如何"}])"));

    // No key set: no Authorization header at all.
    settings.openai_key.clear();
    answer_in_turn(engines("openai=" + fake.url("/v1/chat/completions")), http, settings, memory, "嗨",
                   heard.listener(), lines.report());
    // Index 1, because the fake keeps the first request of this test as index 0.
    EXPECT_EQ(fake.post_requests("/v1/chat/completions").at(1).headers.count("Authorization"), 0u);
}

// A server (or a proxy) that keeps the response open after [DONE]: the answer
// ends at [DONE], with no stall.
TEST_F(chat, the_answer_ends_at_done_whatever_the_connection_does) {
    fake.answer_post("/v1/chat/completions", [](const Recorded&) {
        // Each piece is a delay and the bytes sent after it. The last delay, 3 s, is far beyond
        // the 500 ms stall limit, so a reader that waited for more after [DONE] would end in an
        // error instead of returning.
        return Answer{
            .status = 200,
            .content_type = "text/event-stream",
            .body = {},
            .pieces = {{0ms, test::chat_event("好的。")}, {0ms, "data: [DONE]\n\n"}, {3s, ": still here\n\n"}}};
    });
    ChatMemory memory;
    Heard heard;
    answer_in_turn(engines("openai=" + fake.url("/v1/chat/completions")), http, settings, memory, "嗨",
                   heard.listener(), lines.report());
    EXPECT_EQ(heard.pieces, (std::vector<std::string>{"好的。"}));
    // The message after << is evaluated only when the check fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(lines.lines.empty()) << lines.lines.front();
}

// A server that sends only keep-alive comments (and empty events) is given up
// as one that stalls: after the stall limit, and twice that more before the
// first piece. Pieces of reasoning count as the answer under way.
TEST_F(chat, keep_alive_comments_alone_do_not_keep_an_answer_going) {
    std::vector<test::Piece> pings;
    // 40 pieces 100 ms apart last 4 s. No gap reaches 500 ms, so a limit on silence alone would
    // not trip; the limit on time without a real piece, 500 ms and twice that more, is 1.5 s and
    // falls well inside the 4 s.
    for (int i = 0; i < 40; ++i)
        pings.push_back({100ms, i % 2 ? ": ping\n\n" : "data: {\"choices\":[{\"delta\":{}}]}\n\n"});
    // The handler refers to the local vector, which lives to the end of the test body, after the
    // last request.
    fake.answer_post("/pings", [&pings](const Recorded&) {
        return Answer{.status = 200, .content_type = "text/event-stream", .body = {}, .pieces = pings};
    });
    std::vector<test::Piece> thinking;
    // 20 pieces 100 ms apart take 2 s, longer than the 1.5 s the pings are allowed. The answer can
    // only arrive if reasoning counts as progress.
    for (int i = 0; i < 20; ++i)
        thinking.push_back({100ms, "data: {\"choices\":[{\"delta\":{\"reasoning_content\":\"嗯\"}}]}\n\n"});
    thinking.push_back({0ms, test::chat_event("想好了。")});
    fake.answer_post("/thinking", [&thinking](const Recorded&) {
        return Answer{.status = 200, .content_type = "text/event-stream", .body = {}, .pieces = thinking};
    });
    ChatMemory memory;
    Heard heard;
    // The inner try checks the wording and the outer macro checks the type; an exception of
    // another type passes the inner catch and fails the test.
    EXPECT_THROW(
        {
            try {
                answer_in_turn(engines("openai=" + fake.url("/pings")), http, settings, memory, "嗨", heard.listener(),
                               lines.report());
            } catch (const ChatFailed& failure) {
                EXPECT_NE(std::string(failure.what()).find("only keep-alive comments (stalled)"), std::string::npos)
                    << failure.what();
                // Without this rethrow EXPECT_THROW would see no exception and fail.
                throw;
            }
        },
        ChatFailed);
    answer_in_turn(engines("openai=" + fake.url("/thinking")), http, settings, memory, "嗨", heard.listener(),
                   lines.report());
    // The reasoning kept the answer alive but never reached the listener: only the content piece
    // is heard.
    EXPECT_EQ(heard.pieces, (std::vector<std::string>{"想好了。"}));
}

TEST_F(chat, each_failure_before_anything_was_said_falls_through_and_one_after_drops_the_rest) {
    const std::string event = test::chat_event("好");
    // Each row gives the first engine's answer and what must follow from it. The second engine
    // works throughout, so whether it is asked depends only on the kind of failure and on whether
    // a full stop had been heard by then.
    const struct {
        const char* name;
        Answer first;
        // In a cut row this is the text of the AnswerCut exception, with its "chat: " prefix; in
        // the other rows it is the line passed to the report callback.
        std::string line;    // the line reported; empty: none
        std::string answer;  // what was heard in the end
        bool cut = false;    // AnswerCut: the second engine is never asked
    } rows[] = {
        {"one JSON answer", {200, "application/json", test::chat_whole("整個答案。")}, "", "整個答案。"},
        {"too many requests",
         {429, "application/json", test::chat_error("Rate limit reached")},
         "openai: too many requests, or the quota is used up (HTTP 429); try again later (the server says: Rate "
         "limit reached); trying openai next",
         "第二個。"},
        {"busy",
         {503, "text/html", "<html>busy</html>"},
         "openai: the server is busy or down (HTTP 503); try again later; trying openai next",
         "第二個。"},
        {"key refused",
         {401, "application/json", test::chat_error("Incorrect API key provided")},
         "openai: key rejected (HTTP 401); set VOCIX_OPENAI_KEY (the server says: Incorrect API key provided); trying "
         "openai next",
         "第二個。"},
        {"garbage",
         {200, "text/html", "<html>hello</html>"},
         "openai: the answer holds no event of the chat API (empty, or not a stream); trying openai next",
         "第二個。"},
        {"an empty answer",
         {200, "text/event-stream", ""},
         "openai: the answer holds no event of the chat API (empty, or not a stream); trying openai next",
         "第二個。"},
        {"an error event",
         {200, "text/event-stream", "data: " + test::chat_error("model not loaded") + "\n\n"},
         "openai: the server says: model not loaded; trying openai next",
         "第二個。"},
        {"a stall before a word",
         {.content_type = "text/event-stream", .body = ": ping\n\n", .repeat = 10, .pace = 10ms, .stall_after = 1},
         "openai: http://127.0.0.1:" + std::to_string(fake.port()) +
             " sent nothing for 500 ms (stalled); try again later; trying openai next",
         "第二個。"},
        {"a stall after a sentence",
         {.content_type = "text/event-stream",
          .body = test::chat_event("說了。"),
          .repeat = 10,
          .pace = 10ms,
          .stall_after = 1},
         "chat: openai: http://127.0.0.1:" + std::to_string(fake.port()) +
             " sent nothing for 500 ms (stalled); try again later; the rest of the answer is dropped",
         "說了。",
         true},
        {"garbage after a sentence",
         {.status = 200,
          .content_type = "text/event-stream",
          .body = {},
          .pieces = {{0ms, test::chat_event("說了。")}, {10ms, "data: <html>\n\n"}}},
         "chat: openai: the answer is not the chat API's JSON; the rest of the answer is dropped",
         "說了。",
         true},
    };
    fake.answer_post("/second", [](const Recorded&) { return test::chat_streamed({"第二個。"}); });
    // Both entries are of the kind openai and differ only in their URL, which is why the expected
    // lines say "trying openai next" after openai itself has failed.
    const ChatEngines list = engines("openai=" + fake.url("/first") + " openai=" + fake.url("/second"));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Sets the answer of /first anew for this row. The handler refers to the row, which
        // outlives the requests made in this pass of the loop.
        fake.answer_post("/first", [&row](const Recorded&) { return row.first; });
        // The fake's list of requests grows over all rows, so each row compares with the count
        // before it.
        const std::size_t second_before = fake.post_requests("/second").size();
        lines.lines.clear();
        Heard heard;
        try {
            answer_in_turn(list, http, settings, ChatMemory{}, "你好", heard.listener(), lines.report());
            // Reached only when nothing was thrown, so a row that should have been cut fails here.
            EXPECT_FALSE(row.cut) << "not cut";
            // Compares the whole list: a failure that falls through gives exactly one line, and a
            // good answer gives none.
            EXPECT_EQ(lines.lines, row.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{row.line});
        } catch (const AnswerCut& cut) {
            EXPECT_TRUE(row.cut);
            // Compared by content, not by address, since one side is a std::string.
            EXPECT_EQ(cut.what(), row.line);
        }
        EXPECT_EQ(heard.text(), row.answer);
        // The || binds before the ?:, so one more request is expected only for a row with a line
        // and no cut. For "busy" that is 1; for "one JSON answer", without a line, and "a stall
        // after a sentence", which is cut, it is 0.
        EXPECT_EQ(fake.post_requests("/second").size(), second_before + (row.line.empty() || row.cut ? 0 : 1));
    }

    // None left: one line naming the last and its reason.
    fake.answer_post("/second", [](const Recorded&) { return Answer{503, "text/plain", "down"}; });
    // Now both engines fail before a word, so the call must throw. The message carries the last
    // engine's reason.
    fake.answer_post("/first", [](const Recorded&) { return Answer{503, "text/plain", "down"}; });
    Heard heard;
    try {
        answer_in_turn(list, http, settings, ChatMemory{}, "你好", heard.listener(), lines.report());
        ADD_FAILURE() << "no failure";
    } catch (const ChatFailed& failure) {
        EXPECT_STREQ(
            failure.what(),
            "chat: openai: the server is busy or down (HTTP 503); try again later (the server says: down); no other "
            "chat engine is left");
    }
}

// The pipeline in-process: SDL's disk driver plays, the fake speaks each
// sentence with a beep.
class answer_pipeline : public testing::Test {
protected:
    // The order matters. The working folder changes first, because temp.mp3 is a relative path;
    // the variables are set before SDL_Init, which picks the audio driver; and the settings are
    // complete before make_backends reads them. A failed ASSERT here keeps the test body from
    // running.
    void SetUp() override {
        dir = test::make_workdir("answer-pipeline");
        std::filesystem::current_path(dir);
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", (dir / "audio-out.raw").c_str(), 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_AUDIO), 0) << SDL_GetError();
        ASSERT_EQ(Mix_OpenAudio(44100, MIX_DEFAULT_FORMAT, 2, 1024), 0) << Mix_GetError();
        fake.answer_tts([](const Recorded&) { return Answer{200, "audio/mpeg", beep}; });
        services.settings.tts = "google";
        services.settings.tts_url = fake.tts_url();
        services.settings.chat = "openai=" + fake.url("/v1/chat/completions");
        // A line given to this callback fails the test, so settings the backends complain about do
        // not go unnoticed.
        make_backends(services, [](const std::string& line) { ADD_FAILURE() << line; });
    }
    // gtest calls this even after a failed ASSERT in SetUp. The mixer is closed before the SDL
    // library it plays through.
    void TearDown() override {
        Mix_CloseAudio();
        SDL_Quit();
    }
    // Lists the texts the synthesizer was asked for, in the order the fake received them, which
    // says nothing by itself about whether they were played. Pass the number already checked as
    // from to see only the later ones; a from past the end gives an empty list.
    std::vector<std::string> spoken(std::size_t from = 0) const {
        std::vector<std::string> texts;
        const auto requests = fake.tts_requests();
        for (std::size_t i = from; i < requests.size(); ++i) texts.push_back(requests[i].param("q"));
        return texts;
    }

    std::filesystem::path dir;
    // Declared before services, so it is destroyed after them and the services never outlive the
    // server they talk to.
    FakeServices fake;
    Services services;
};

TEST_F(answer_pipeline, prints_each_sentence_speaks_it_after_the_echo_and_remembers_the_turn) {
    fake.answer_post("/v1/chat/completions", [](const Recorded&) {
        // The pieces do not match the sentences: "我是" and "助理。" arrive apart and the last sentence
        // comes in three pieces, so sentences have to be assembled before they are printed or
        // spoken.
        return test::chat_streamed({"**你好**！", "我是", "助理。\n\n", "- 今天會下雨", "，記得帶傘 ☔", "。"}, 40ms);
    });
    testing::internal::CaptureStdout();
    answer_aloud(services, "你是誰", std::string("你是誰"));
    // Printing keeps the markup and the umbrella, while the blank line between the paragraphs does
    // not become an empty line of output.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "**你好**！\n我是助理。\n- 今天會下雨，記得帶傘 ☔。\n");
    // The speech loses what cannot be read aloud: the asterisks, the list dash, and the umbrella
    // together with the space before it. The echo comes first.
    EXPECT_EQ(spoken(), (std::vector<std::string>{"你是誰", "你好！", "我是助理。", "今天會下雨，記得帶傘。"}));
    EXPECT_EQ(test::read_file("temp.mp3"), beep);  // the latest speech, as every speech leaves it

    // The next question carries this turn; without the echo, the answer alone is spoken.
    fake.answer_post("/v1/chat/completions", [](const Recorded&) { return test::chat_streamed({"好的。"}); });
    testing::internal::CaptureStdout();
    answer_aloud(services, "謝謝", std::nullopt);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "好的。\n");
    // Skips the four requests of the first turn: the echo and three sentences.
    EXPECT_EQ(spoken(4), std::vector<std::string>{"好的。"});
    const json second = json::parse(fake.post_requests("/v1/chat/completions").at(1).body);
    // The prompt, two messages of the first turn and the new question make four. This is an ASSERT
    // because indexing a const json array past its end is undefined.
    ASSERT_EQ(second["messages"].size(), 4u);
    EXPECT_EQ(second["messages"][1]["content"], "你是誰");
    // The remembered answer is the printed form, markup included, with its sentences joined by
    // single line breaks.
    EXPECT_EQ(second["messages"][2]["content"], "**你好**！\n我是助理。\n- 今天會下雨，記得帶傘 ☔。");
    EXPECT_EQ(second["messages"][3]["content"], "謝謝");
}

// One sentence whose speech fails (a 500, the one synthesizer) is one line and
// skipped: the sentences after it are asked for and spoken.
TEST_F(answer_pipeline, a_sentence_whose_speech_fails_is_skipped_and_the_answer_goes_on) {
    // Replaces the answer set in SetUp; only the exact text of the second sentence is refused.
    fake.answer_tts([](const Recorded& request) {
        if (request.param("q") == "第二句。") return Answer{500, "text/plain", "boom"};
        return Answer{200, "audio/mpeg", beep};
    });
    fake.answer_post("/v1/chat/completions", [](const Recorded&) {
        return test::chat_streamed({"第一句。", "第二句。", "第三句。"});
    });
    // The audio device was opened in SetUp, before this capture, so what the disk driver writes on
    // opening is not among the lines counted below.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    answer_aloud(services, "三句", std::nullopt);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "第一句。\n第二句。\n第三句。\n");
    const std::string err = testing::internal::GetCapturedStderr();
    // The refused sentence appears once: it is not asked for a second time.
    EXPECT_EQ(spoken(), (std::vector<std::string>{"第一句。", "第二句。", "第三句。"}));
    EXPECT_NE(err.find("; the sentence \"第二句。\" was skipped\n"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    // The skipped sentence stays in the history, since it was printed although it was not spoken.
    EXPECT_EQ(services.memory.turns().back().answer, "第一句。\n第二句。\n第三句。");
}

// Space cuts the answer while its first sentence plays: the next question's
// history holds what the user heard, not the sentences printed ahead of it.
TEST_F(answer_pipeline, an_answer_cut_short_is_remembered_as_far_as_it_was_heard) {
    fake.answer_post("/v1/chat/completions", [](const Recorded&) {
        return test::chat_streamed({"第一句。", "第二句。", "第三句。", "第四句。"});
    });
    // The callback is consulted while the answer is being spoken. Returning false lets it go on;
    // throwing stands in for the key press and leaves answer_aloud as the same exception.
    services.stop_when([this] {
        // The second sentence's speech is asked for while the first plays.
        if (fake.tts_requests().size() >= 2) throw Interrupted(Interrupted::Next::listen_again);
        return false;
    });
    testing::internal::CaptureStdout();
    EXPECT_THROW(answer_aloud(services, "四句", std::nullopt), Interrupted);
    // The text is not needed, but the capture has to be ended: gtest allows only one capture of
    // stdout at a time.
    testing::internal::GetCapturedStdout();
    // back() on an empty history would be undefined, so the test stops here if nothing was
    // remembered.
    ASSERT_FALSE(services.memory.turns().empty());
    EXPECT_EQ(services.memory.turns().back().answer, "第一句。");
}

// temp.mp3 cannot be written (a folder in its place): the answer is printed,
// spoken from memory and remembered, and one line says what to do.
TEST_F(answer_pipeline, an_unwritable_speech_file_loses_nothing_of_the_answer) {
    std::filesystem::remove("temp.mp3");
    // The folder inside makes temp.mp3 a directory that is not empty, which a plain remove cannot
    // clear out of the way.
    std::filesystem::create_directories("temp.mp3/in-the-way");
    fake.answer_post("/v1/chat/completions", [](const Recorded&) { return test::chat_streamed({"一。", "二。"}); });
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    answer_aloud(services, "數", std::string("數"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "一。\n二。\n");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(spoken(), (std::vector<std::string>{"數", "一。", "二。"}));
    EXPECT_NE(err.find("temp.mp3 is not kept: free some space, or start Vocix in a folder it may write to"),
              std::string::npos)
        << err;
    // Three speeches, the echo and two sentences, could not be kept, yet the complaint appears
    // once and not once for each.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(services.memory.turns().back().answer, "一。\n二。");
    std::filesystem::remove_all("temp.mp3");
}

TEST_F(answer_pipeline, an_endless_answer_is_spoken_up_to_its_bound_and_then_closed) {
    // 95 characters a sentence (one request to the synthesizer each), for ever.
    const std::string sentence = std::string(94, 'a') + "。";
    fake.answer_post("/v1/chat/completions", [&sentence](const Recorded&) {
        // With repeat at 0 the fake sends the sentence without end, so the test finishes only if
        // the program closes the connection itself.
        return Answer{
            .content_type = "text/event-stream", .body = test::chat_event(sentence), .repeat = 0, .pace = 1ms};
    });
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    answer_aloud(services, "說個不停", std::nullopt);
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    const std::vector<std::string> texts = spoken();
    // 21 sentences of 95 characters make 1995, and 2000 - 1995 leaves 5. The limit counts
    // characters and not bytes: the full stop is one character but three bytes.
    ASSERT_EQ(texts.size(), 22u);  // 21 whole sentences and 5 characters of the 22nd
    // The last piece is cut in mid-sentence, so it has no full stop.
    EXPECT_EQ(texts.back(), std::string(5, 'a'));
    EXPECT_NE(err.find("chat: the answer's speech stops at 2000 characters; "), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

TEST_F(answer_pipeline, a_failing_engine_is_one_line_and_the_echo_is_still_spoken) {
    fake.answer_post("/v1/chat/completions", [](const Recorded&) { return Answer{503, "text/plain", "down"}; });
    testing::internal::CaptureStderr();
    answer_aloud(services, "你好", std::string("你好"));
    // An exact comparison, so neither a second line nor a complaint about the echo's speech may
    // appear.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "chat: openai: the server is busy or down (HTTP 503); try again later (the server says: down); no other "
              "chat engine is left\n");
    EXPECT_EQ(spoken(), std::vector<std::string>{"你好"});
    // A question that got no answer is not remembered, so the next request would not carry a user
    // message without a reply to it.
    EXPECT_TRUE(services.memory.turns().empty());
}

// An answer with nothing to say (only thinking, tool calls, an empty content)
// is one line, not silence; a table's rule row and a code block are not spoken.
TEST_F(answer_pipeline, an_answer_without_text_says_so_and_markup_rows_are_not_spoken) {
    fake.answer_post("/v1/chat/completions", [](const Recorded&) {
        // The thinking arrives as ordinary content between tags, unlike the separate reasoning
        // field used earlier, and must be left out of the speech too.
        return test::chat_streamed({"<think>想一想</think>", "\n\n"});
    });
    testing::internal::CaptureStderr();
    answer_aloud(services, "你好", std::nullopt);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("chat: the answer held no text to say"), std::string::npos) << err;
    // No echo was asked for, so the synthesizer must not have been called at all.
    EXPECT_TRUE(spoken().empty());

    fake.answer_post("/v1/chat/completions", [](const Recorded&) {
        return test::chat_streamed({"| 城市 | 天氣 |\n|------|:----:|\n| 台北 | 晴 |\n```python\nprint(1)\n```\n"});
    });
    testing::internal::CaptureStdout();
    answer_aloud(services, "天氣", std::nullopt);
    testing::internal::GetCapturedStdout();
    // Cells of a row are spoken with a space between them. The list can be read from its start
    // because the first answer added nothing to it.
    EXPECT_EQ(spoken(), (std::vector<std::string>{"城市 天氣", "台北 晴"}));
}

// A server that loads its model first sends nothing for longer than the
// stall limit: it is waited for (a line says so after a few seconds), and its
// answer spoken.
TEST_F(answer_pipeline, a_server_still_loading_its_model_is_waited_for_and_answers) {
    fake.answer_post("/v1/chat/completions", [](const Recorded&) {
        Answer answer = test::chat_streamed({"載入好了。"});
        // The delay is real time, so this test takes at least 12 s. It lies between the 10 s stall
        // limit and the 120 s allowed for a first byte.
        answer.delay = 12s;  // headers and all: the stall limit is 10 s
        return answer;
    });
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    answer_aloud(services, "你好", std::nullopt);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "載入好了。\n");
    const std::string err = testing::internal::GetCapturedStderr();
    // Compared whole: the notice comes once, not again every 5 s, and the 120 is the default,
    // since this test sets no chat_wait.
    EXPECT_EQ(err,
              "chat: no answer yet after 5 s; waiting up to 120 s in all for the chat server (a model may still be "
              "loading, or thinking; VOCIX_CHAT_WAIT sets how long); Space or Esc stops waiting\n");
    EXPECT_EQ(spoken(), std::vector<std::string>{"載入好了。"});
}

TEST(chat_wait, is_a_whole_number_of_seconds_or_the_default_with_one_line) {
    // 1 and 3600 are the ends of the accepted range, and 0 and 3601 lie just outside it. "1.5"
    // must be refused as a whole and not read as 1.
    const struct {
        std::string value;
        long seconds;
        bool reported;
    } rows[] = {{"120", 120, false}, {"1", 1, false},    {"3600", 3600, false}, {"0", 120, true},
                {"3601", 120, true}, {"1.5", 120, true}, {"ten", 120, true},    {"-5", 120, true}};
    for (const auto& row : rows) {
        Settings settings;
        settings.chat_wait = row.value;
        std::vector<std::string> lines;
        // A refused value gives the default and not the nearest limit: 3601 becomes 120, not 3600.
        EXPECT_EQ(chat_wait_seconds(settings, [&](const std::string& line) { lines.push_back(line); }), row.seconds)
            << row.value;
        EXPECT_EQ(lines.size(), row.reported ? 1U : 0U) << row.value;
        if (row.reported) {
            // The line quotes the value as it was set, so the user can find the setting to
            // correct.
            EXPECT_EQ(lines.front(), "VOCIX_CHAT_WAIT=" + row.value +
                                         ": not a number of seconds from 1 to 3600; the chat server gets 120 s for "
                                         "its first byte");
        }
    }
}

}  // namespace
}  // namespace vocix
