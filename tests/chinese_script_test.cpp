// Windows' Traditional-to-Simplified conversion, one character at a time from
// the table made out of OpenCC's at build time: the reply keys it gives, and
// the text it must leave alone.
#include "engines/chinese_script.h"
#include "core/reply_text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

using namespace vocix;

TEST(chinese_script, replies_match_across_scripts) {
    ChineseScript script;
    const ToSimplified to_simplified = [&script](std::string_view text) { return script.to_simplified(text); };
    // The reply table's phrases, as heard in the other script, with punctuation.
    const struct {
        std::string_view heard;
        std::string_view phrase;
    } cases[] = {
        {"生日快乐。", "生日快樂"}, {" 生日快樂！ ", "生日快樂"}, {"「生日快乐」…", "生日快樂"}, {"小柚，", "小柚"},
        {"一二三", "123"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(reply_key(c.heard, to_simplified), reply_key(c.phrase, to_simplified)) << c.heard;
    EXPECT_NE(reply_key("生日 快乐", to_simplified), reply_key("生日快樂", to_simplified));
    EXPECT_EQ(reply_key("请说", to_simplified), reply_key("請說", to_simplified));
}

TEST(chinese_script, converts_each_traditional_character_and_keeps_the_rest) {
    ChineseScript script;
    const struct {
        std::string_view text;
        std::string_view simplified;
    } cases[] = {
        {"大家生日快樂", "大家生日快乐"},
        {"請說 OK 123！", "请说 OK 123！"},
        {"生日快乐", "生日快乐"},  // already Simplified
        {"與國際", "与国际"},
        {"㑯", "㑔"},                          // Extension A
        {"𠀀樂", "𠀀乐"},                      // outside the table's planes: kept
        {"樂\xff\xe6\xa8", "乐\xff\xe6\xa8"},  // bytes that are not UTF-8, a cut sequence: kept
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(script.to_simplified(c.text), c.simplified) << c.text;
}
