// The pure parts of a conversation: the event stream, the chat API's JSON,
// the memory of the turns, sentences cut from pieces and what of them is spoken.
#include "core/chat.h"
#include "core/event_stream.h"
#include "core/sentences.h"
#include "core/synthesis.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace vocix {
namespace {

using Strings = std::vector<std::string>;

// Every way of splitting `bytes` in two, and one byte at a time: the events
// must not depend on where the network cut.
std::vector<std::vector<std::string_view>> splits(std::string_view bytes) {
    // The views point into the caller's string and copy nothing, so that string must outlive the
    // result; the rows of the event table do.
    std::vector<std::vector<std::string_view>> ways;
    // `at` runs up to and including the size, so the first and last ways hold an empty piece. For
    // 3 bytes that gives 4 ways, and the reader must accept a piece of no bytes.
    for (std::size_t at = 0; at <= bytes.size(); ++at) ways.push_back({bytes.substr(0, at), bytes.substr(at)});
    std::vector<std::string_view> single;
    for (std::size_t at = 0; at < bytes.size(); ++at) single.push_back(bytes.substr(at, 1));
    ways.push_back(single);
    return ways;
}

// Each row pairs raw bytes with the data of the events expected from them. An expected list of one
// empty string differs from an empty list: a bare `data` line still makes an event, while `event:
// ping` alone makes none. Of the two spaces after `data:` in the third-line example only one is
// dropped, so " third" keeps the other.
TEST(event_stream, gives_the_same_events_wherever_the_bytes_are_cut) {
    const struct {
        const char* name;
        std::string bytes;
        Strings events;
    } rows[] = {
        {"one event, LF", "data: {\"a\":1}\n\n", {"{\"a\":1}"}},
        {"CRLF and CR alone", "data: one\r\n\r\ndata: two\r\rdata: three\r\n\n", {"one", "two", "three"}},
        {"data lines joined with LF", "data: first\ndata:second\ndata:  third\n\n", {"first\nsecond\n third"}},
        {"comments, other fields, an empty data", ": keep-alive\nevent: message\nid: 7\ndata\n\n: x\n\n", {""}},
        {"an event without data is none", "event: ping\n\nretry: 10\n\n", {}},
        {"no space after the colon", "data:[DONE]\n\n", {"[DONE]"}},
        {"byte-order mark first",
         "\xEF\xBB\xBF"
         "data: x\n\n",
         {"x"}},
        {"not a byte-order mark",
         "\xEF"
         "data: x\n\n",
         {}},
        {"the unfinished last event is none", "data: a\n\ndata: b\n", {"a"}},
        {"UTF-8 kept byte for byte", "data: 你好，世界\n\n", {"你好，世界"}},
        {"a field named like data", "database: x\ndata: y\n\n", {"y"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The cuts fall inside the byte-order mark, between CR and LF and in the middle of a
        // Chinese character, so the reader has to carry its state from one piece to the next.
        for (const auto& way : splits(row.bytes)) {
            // A new reader for each way, because bytes left unfinished by one way would otherwise
            // run into the next.
            EventStreamReader reader;
            Strings events;
            for (const std::string_view piece : way)
                for (std::string& event : reader.feed(piece)) events.push_back(std::move(event));
            // This is an assertion that leaves the test at the first mismatch; a single wrong rule
            // would otherwise be reported again for nearly every cut. Nothing tells the reader
            // that the input is over, so an event without its blank line simply never comes out.
            ASSERT_EQ(events, row.events);
        }
    }
}

TEST(chat_request, carries_the_model_the_prompt_the_turns_and_the_heard_text_streamed) {
    ChatMemory memory;
    memory.remember({"你好", "你好，請問有什麼事？"});
    // The request is parsed before it is compared, so the order of keys and the spacing in the
    // text do not matter. The order of the messages does: prompt, remembered turns oldest first,
    // then the text just heard.
    const auto request = nlohmann::json::parse(chat_request("qwen2.5", "用口語回答。", memory, "今天天氣如何"));
    EXPECT_EQ(request["model"], "qwen2.5");
    EXPECT_EQ(request["stream"], true);
    const nlohmann::json expected = nlohmann::json::parse(R"([
        {"role": "system", "content": "用口語回答。"},
        {"role": "user", "content": "你好"},
        {"role": "assistant", "content": "你好，請問有什麼事？"},
        {"role": "user", "content": "今天天氣如何"}])");
    EXPECT_EQ(request["messages"], expected);
    // Bytes that are not UTF-8 cannot make the request unreadable.
    const auto broken = nlohmann::json::parse(chat_request("m", "", ChatMemory{},
                                                           "a\xFF"
                                                           "b"));
    // With an empty prompt and an empty memory only the user's message is left: no system message
    // with empty content is sent.
    EXPECT_EQ(broken["messages"].size(), 1u);
    // The byte FF never occurs in UTF-8 and comes back as U+FFFD. The literal above is split
    // before the b because `\xFFb` would take the b as another hex digit.
    EXPECT_EQ(broken["messages"][0]["content"], "a\uFFFDb");
}

TEST(chat_memory, drops_the_oldest_turns_beyond_its_size) {
    // The limit counts characters of both sides of a turn, not bytes: the first turn is 4
    // characters but 12 bytes, which would already be over 10.
    ChatMemory memory(10);
    memory.remember({"一二", "三四"});      // 4 characters
    memory.remember({"五六七", "八九十"});  // 6: 10 in all, kept
    ASSERT_EQ(memory.turns().size(), 2u);
    memory.remember({"甲", "乙"});  // 12: the oldest goes
    // Stops the test here if the size is wrong, before `front()` is called on turns that may not
    // be there.
    ASSERT_EQ(memory.turns().size(), 2u);
    EXPECT_EQ(memory.turns().front().heard, "五六七");
    // 12 less the oldest turn's 4 leaves 8: 6 from the second turn and 2 from the third.
    EXPECT_EQ(memory.chars(), 8u);
    // The total becomes 8 + 11 = 19. Dropping the oldest gives 13, then 11, which is still above
    // 10, so the new turn goes too.
    memory.remember({"一二三四五六", "七八九十甲"});  // 11 alone: nothing stays, not even it
    EXPECT_TRUE(memory.turns().empty());
    EXPECT_EQ(memory.chars(), 0u);
}

// Rows without text, such as the role alone or a null content, are ordinary events with empty text
// and not failures. A `finish_reason` of "stop" does not set `done`; among these rows only
// `[DONE]` does.
TEST(chat_answer, reads_pieces_a_whole_answer_and_the_server_s_own_error) {
    const struct {
        const char* name;
        std::string data;
        std::string text;
        bool done;
        std::string failure;  // empty: no failure
    } events[] = {
        {"a piece", R"({"choices":[{"index":0,"delta":{"content":"你好"}}]})", "你好", false, ""},
        {"the role alone", R"({"choices":[{"delta":{"role":"assistant"}}]})", "", false, ""},
        {"content null", R"({"choices":[{"delta":{"content":null},"finish_reason":"stop"}]})", "", false, ""},
        {"no delta at the end", R"({"choices":[{"finish_reason":"stop"}]})", "", false, ""},
        {"usage alone", R"({"choices":[],"usage":{"total_tokens":9}})", "", false, ""},
        {"done", "[DONE]", "", true, ""},
        {"an error event", R"({"error":{"message":"model not found","code":404}})", "", false,
         "the server says: model not found"},
        {"Ollama's error", R"({"error":"llama runner process has terminated"})", "", false,
         "the server says: llama runner process has terminated"},
        {"not JSON", "<html>", "", false, "the answer is not the chat API's JSON"},
        {"an array", "[1,2]", "", false, "the answer is not the chat API's JSON"},
        {"choices not an array", R"({"choices":{"delta":{}}})", "", false,
         "an event of the answer is not the chat API's JSON"},
        {"content a number", R"({"choices":[{"delta":{"content":7}}]})", "", false, "the answer's content is not text"},
    };
    for (const auto& row : events) {
        SCOPED_TRACE(row.name);
        if (!row.failure.empty()) {
            // The call has to throw; if it returns, the next line records the failure. An
            // exception of another type is not caught here and fails the test as well.
            try {
                read_chat_event(row.data);
                ADD_FAILURE() << "no failure";
            } catch (const ChatFailed& failure) {
                EXPECT_EQ(failure.what(), row.failure);
            }
            // For a failing row the text and done columns are only filler and are not compared.
            continue;
        }
        const ChatEvent event = read_chat_event(row.data);
        EXPECT_EQ(event.text, row.text);
        EXPECT_EQ(event.done, row.done);
    }

    // A whole answer has its text under `message`, where a streamed piece has it under `delta`.
    EXPECT_EQ(read_chat_answer(R"({"choices":[{"message":{"role":"assistant","content":"好的。"}}]})"), "好的。");
    // Empty `choices` are an error here, though the same thing in a streamed event is accepted as
    // the usage row shows.
    EXPECT_THROW(read_chat_answer(R"({"choices":[]})"), ChatFailed);
    EXPECT_THROW(read_chat_answer("data: {}"), ChatFailed);
    // The `\n` in the raw string is a JSON escape, so the parsed message holds a real line break,
    // which becomes a space to keep the message on one line.
    EXPECT_EQ(chat_error_message(R"({"error":{"message":"Rate limit\nreached","type":"requests"}})"),
              "Rate limit reached");
    // A body that cannot be read gives an empty message instead of throwing, so the caller has to
    // expect one.
    EXPECT_EQ(chat_error_message("<html>503</html>"), "");
    const std::string long_message = chat_error_message(R"({"error":")" + std::string(300, 'x') + R"("})");
    EXPECT_EQ(count_chars(long_message), 201u);  // 200 and the ellipsis
}

// The sentences of `text` given in `pieces` pieces of about equal size (UTF-8
// sequences split among them), the rest at the end included.
Strings cut_in_pieces(const std::string& text, std::size_t piece_bytes) {
    // One cutter takes all the pieces in order, since a sentence, a tag or a character may begin
    // in one piece and end in a later one.
    SentenceCutter cutter;
    Strings sentences;
    // `piece_bytes` must be above zero or the loop never advances. The last piece may be shorter,
    // as `substr` stops at the end of the text.
    for (std::size_t at = 0; at < text.size(); at += piece_bytes)
        for (std::string& s : cutter.feed(std::string_view(text).substr(at, piece_bytes)))
            sentences.push_back(std::move(s));
    // `finish` comes once, after the last piece, and yields what had no end mark, such as "再見" in
    // the first row, or nothing if no text is left.
    if (auto rest = cutter.finish()) sentences.push_back(std::move(*rest));
    return sentences;
}

TEST(sentence_cutter, ends_sentences_at_their_marks_and_long_clauses_at_a_comma) {
    // The first comma comes at character 9, too early for a cut. The second is character 70 (9 +
    // 60 + 1), so the cut falls there, and the remaining clause is short enough to keep its own
    // comma.
    const std::string long_clause = "今天的天氣非常好，" + std::string(60, 'a') + "，然後我們去公園散步，再去吃飯。";
    const std::string no_comma(200, 'b');
    const struct {
        const char* name;
        std::string text;
        Strings sentences;
    } rows[] = {
        {"Chinese marks",
         "你好。今天好嗎？很好！記得帶傘；再見",
         {"你好。", "今天好嗎？", "很好！", "記得帶傘；", "再見"}},
        {"ASCII marks and a line end",
         "OK! Really? Yes; fine\nnext line",
         {"OK!", "Really?", "Yes;", "fine", "next line"}},
        {"short clauses are not cut", "我想，如果可以，明天再說。", {"我想，如果可以，明天再說。"}},
        {"a long clause is cut at the comma past 60 characters",
         long_clause,
         {"今天的天氣非常好，" + std::string(60, 'a') + "，", "然後我們去公園散步，再去吃飯。"}},
        {"no comma at all: cut at 150", no_comma, {std::string(150, 'b'), std::string(50, 'b')}},
        {"an address holds its marks",
         "請看 https://example.org/a?b=1;c 這裡。好",
         {"請看 https://example.org/a?b=1;c 這裡。", "好"}},
        {"blank lines and spaces make no sentence", "\n\n  第一。\n\n   \n第二。  ", {"第一。", "第二。"}},
        {"list items are sentences", "重點：\n- 第一\n- 第二\n", {"重點：", "- 第一", "- 第二"}},
        {"a decimal point is no end", "圓周率是3.14，大約。", {"圓周率是3.14，大約。"}},
        {"English sentences end at their full stops",
         "It is sunny. Take a walk. See file.txt or v1.2 first.",
         {"It is sunny.", "Take a walk.", "See file.txt or v1.2 first."}},
        {"a full stop before Chinese", "今天很好.明天也好.", {"今天很好.", "明天也好."}},
        {"abbreviations keep their full stops",
         "Dr. Lee and Mrs. Wu met at 5 p.m. today. Bring fruit, e.g. apples. I.e. not candy.",
         {"Dr. Lee and Mrs. Wu met at 5 p.m. today.", "Bring fruit, e.g. apples.", "I.e. not candy."}},
        {"an abbreviation in Chinese", "他在 U.S. 工作。也去過 U.K. 嗎？", {"他在 U.S. 工作。", "也去過 U.K. 嗎？"}},
        {"a word ending like a title is a word", "It is a test. Mst. Ok. Go.", {"It is a test.", "Mst.", "Ok.", "Go."}},
        {"a bare www. address holds its marks",
         "See www.example.org/a.b?c;d for more. Thanks",
         {"See www.example.org/a.b?c;d for more.", "Thanks"}},
        {"an ellipsis ends once", "Wait... what? OK.", {"Wait...", "what?", "OK."}},
        {"a quote after the full stop stays with it",
         "He said \"fine.\" Then left.",
         {"He said \"fine.\"", "Then left."}},
        // A reasoning model's thinking, in every form servers send it.
        {"thinking left out", "<think>用戶問天氣。我該簡短。</think>今天晴天。", {"今天晴天。"}},
        {"an empty thinking", "<think>\n\n</think>\n\n你好！", {"你好！"}},
        {"a lone closing tag", "好的，先想一下。</think>答案是四。", {"好的，先想一下。", "答案是四。"}},
        {"a tag that is no tag stays", "a <thin b", {"a <thin b"}},
        {"thinking never closed says nothing", "<think>還在想", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Pieces of 1 and 2 bytes break every three-byte character, and 5 shifts the cut from
        // piece to piece. A full stop may also be the last byte of a piece, so the cutter must
        // wait for what follows to tell "3.14" or "e.g." from an end.
        for (const std::size_t piece : {std::size_t(1), std::size_t(2), std::size_t(5), row.text.size()}) {
            SCOPED_TRACE(piece);
            EXPECT_EQ(cut_in_pieces(row.text, piece), row.sentences);
        }
    }
}

// These results depend on where the pieces end, which is why they are not in the table above. The
// first text is shorter than 100 bytes and arrives whole, so its closers are already there when
// the mark is read.
TEST(sentence_cutter, gives_each_sentence_as_soon_as_its_mark_arrives) {
    // Closers and repeated marks that come with the mark stay with it.
    EXPECT_EQ(cut_in_pieces("他說「好。」然後走了？！(對)下一句", 100),
              (Strings{"他說「好。」", "然後走了？！", "(對)下一句"}));

    SentenceCutter cutter;
    EXPECT_TRUE(cutter.feed("你好").empty());
    // The mark ends the text held from the previous call, and "我是" behind it is held in turn for
    // the next one.
    EXPECT_EQ(cutter.feed("。我是"), Strings{"你好。"});
    EXPECT_EQ(cutter.feed("助理！"), Strings{"我是助理！"});  // not held for a closer that may follow
    EXPECT_EQ(cutter.feed("」"), Strings{});                  // one that came late is no sentence, nor the start of one
    // The late closer was dropped and not stored, so there is no rest to give.
    EXPECT_EQ(cutter.finish(), std::nullopt);
}

// A space left on both sides of a removed symbol becomes one, and none stays at the ends: "★ 天氣 →
// 晴" gives "天氣 晴". A number is a list mark in "12. " but not in "3.14 ". Only the digit of a
// keycap emoji remains.
TEST(spoken_text, leaves_out_markup_addresses_emoji_and_symbols) {
    const struct {
        const char* name;
        std::string sentence, spoken;
    } rows[] = {
        {"plain Chinese stays", "今天天氣很好，適合散步。", "今天天氣很好，適合散步。"},
        {"bold and headings", "## **重點**：多喝水。", "重點：多喝水。"},
        {"code", "用 `ls -l` 列出檔案。", "用 ls -l 列出檔案。"},
        {"list marks", "- 第一項", "第一項"},
        {"numbered list marks", "12. 第十二項", "第十二項"},
        {"a number that is not a list mark", "3.14 是圓周率", "3.14 是圓周率"},
        {"a link keeps its words", "請看[中央氣象署](https://www.cwa.gov.tw/V8/C/)的預報。", "請看中央氣象署的預報。"},
        {"a bare address goes", "網址是 https://example.org/x?y=1 喔。", "網址是 喔。"},
        {"a bare www. address goes", "請上 www.cwa.gov.tw 查詢，或 www.x.org", "請上 查詢，或"},
        {"www. inside a word is a word", "awww.", "awww."},
        {"emoji and their sequences", "好啊😀！👍🏽 加油💪‍🔥 🇹🇼 1️⃣", "好啊！ 加油 1"},
        {"symbols", "★ 天氣 → 晴 ☀️ ✅ ■", "天氣 晴"},
        {"a quote's mark", "> 引用的話。", "引用的話。"},
        {"mixed scripts and digits", "iPhone 15 的價格是 NT$29,900。", "iPhone 15 的價格是 NT$29,900。"},
        {"only markup", "---***", ""},  // a rule: nothing to say
        {"broken UTF-8 is dropped", "好\xFF\xC3了", "好了"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The result may be empty, as for a rule of dashes, so a caller must be ready for a
        // sentence with nothing to speak. Broken bytes vanish here, whereas the chat request puts
        // U+FFFD in their place.
        EXPECT_EQ(spoken_text(row.sentence), row.spoken);
    }
}

}  // namespace
}  // namespace vocix
