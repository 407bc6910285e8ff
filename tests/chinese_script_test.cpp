// Traditional to Simplified through OpenCC's t2s tables (and back, as Taiwan
// writes it, through s2tw), as the program loads
// them (the system's on Linux, the zip's own opencc folder on Windows): phrases
// are converted as wholes, and the reply keys of either script meet.
#include "engines/chinese_script.h"
#include "core/reply_text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

using namespace vocix;

TEST(chinese_script, converts_by_phrases_and_keeps_the_rest) {
    ChineseScript script;
    const struct {
        std::string_view text;
        std::string_view simplified;
    } cases[] = {
        // 乾 alone is 干; in these phrases it stays.
        {"乾隆", "乾隆"},
        {"乾坤", "乾坤"},
        // 髮 and 發 both become 发 ...
        {"頭髮", "头发"},
        {"發展", "发展"},
        // ... and 乾 in a phrase OpenCC does not list is the character alone.
        {"乾淨的頭髮", "干净的头发"},
        {"大家生日快樂", "大家生日快乐"},
        {"請說 OK 123！", "请说 OK 123！"},
        {"生日快乐", "生日快乐"},  // already Simplified
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(script.to_simplified(c.text), c.simplified) << c.text;
}

TEST(chinese_script, replies_match_across_scripts) {
    ChineseScript script;
    const ToSimplified to_simplified = [&script](std::string_view text) { return script.to_simplified(text); };
    // The reply table's phrases, as heard in the other script, with punctuation.
    const struct {
        std::string_view heard;
        std::string_view phrase;
    } cases[] = {
        {"生日快乐。", "生日快樂"}, {" 生日快樂！ ", "生日快樂"}, {"「生日快乐」…", "生日快樂"}, {"小柚，", "小柚"},
        {"一二三", "123"},          {"生日 快乐", "生日快樂"},    {"一、二、三", "123"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(reply_key(c.heard, to_simplified), reply_key(c.phrase, to_simplified)) << c.heard;
    EXPECT_NE(reply_key("生日快乐你好", to_simplified), reply_key("生日快樂", to_simplified));
    EXPECT_EQ(reply_key("请说", to_simplified), reply_key("請說", to_simplified));
}

// What the built-in recognizer writes in Simplified, as Taiwan writes it.
TEST(chinese_script, the_recognised_text_comes_in_taiwan_s_characters) {
    ChineseScript script;
    const struct {
        std::string_view text;
        std::string_view taiwanese;
    } cases[] = {
        {"生日快乐", "生日快樂"}, {"小柚", "小柚"},
        {"头发", "頭髮"},         {"打开音乐", "打開音樂"},  // the words said, not Taiwan's software terms (開啟)
        {"里面", "裡面"},                                    // Taiwan's form of the character
        {"生日快樂", "生日快樂"},                            // already Traditional
        {"123", "123"},
    };
    for (const auto& c : cases) EXPECT_EQ(script.to_taiwanese(c.text), c.taiwanese) << c.text;
}
