// Simplified to Traditional as Taiwan writes it, through OpenCC's s2tw tables,
// as the program loads them (the system's on Linux, the zip's own opencc
// folder on Windows): phrases are converted as wholes.
#include "engines/chinese_script.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

using namespace vocix;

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
