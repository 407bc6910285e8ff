// The built-in voice reads Chinese characters of either script as Mandarin,
// with the espeak-ng and the data the program has (Debian's on Linux, the
// zip's own espeak-ng-data on Windows): no switch to English in them.
#include "engines/espeak_voice.h"
#include "sound/speech.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace vocix {
namespace {

// espeak-ng marks a switch of language in its phonemes: "(en)" to English,
// "(cmn)" back to Mandarin.
constexpr const char* to_english = "(en)";
constexpr const char* to_mandarin = "(cmn)";

// Tone marks in espeak-ng's Mandarin phonemes: a run of pitch digits ("214").
int tone_marks(const std::string& phonemes) {
    int marks = 0;
    for (std::size_t i = 0; i < phonemes.size(); ++i)
        if (std::isdigit(static_cast<unsigned char>(phonemes[i])) &&
            (i == 0 || !std::isdigit(static_cast<unsigned char>(phonemes[i - 1]))))
            ++marks;
    return marks;
}

TEST(espeak_phonemes, chinese_characters_of_either_script_are_mandarin) {
    // The voice turns characters into pinyin with tone digits; the plain Mandarin
    // voice of espeak-ng 1.51 reads those digits in English ("(en)... tu:"), and
    // data of another espeak-ng version gives phonemes without tones.
    const struct {
        const char* text;
        int syllables;
    } cases[] = {
        {"你好，說中文", 5},
        {"你好，说中文", 5},
        {"大家生日快樂", 6},
        {"大家生日快乐", 6},
        {"記錄實驗結果", 6},
        {"记录实验结果", 6},
        {"簡單的程式設計工具就可以完成", 14},
    };
    for (const auto& c : cases) {
        const std::string phonemes = espeak_phonemes(c.text);
        EXPECT_EQ(phonemes.find(to_english), std::string::npos) << c.text << " -> " << phonemes;
        EXPECT_EQ(tone_marks(phonemes), c.syllables) << c.text << " -> " << phonemes;
    }
}

TEST(espeak_phonemes, the_key_1_sentence_is_english_for_its_latin_words_only) {
    // "pc vocix" is English to the voice: the switch shows, so its absence in
    // the Chinese part means something.
    const std::string phonemes = espeak_phonemes(test_sentence);
    const auto english = phonemes.find(to_english);
    ASSERT_NE(english, std::string::npos) << phonemes;
    const auto back = phonemes.find(to_mandarin, english);
    ASSERT_NE(back, std::string::npos) << phonemes;
    const std::string chinese = phonemes.substr(back);
    EXPECT_EQ(chinese.find(to_english), std::string::npos) << phonemes;
    // 中 as zhong, in espeak-ng's notation.
    EXPECT_NE(chinese.find("ts.'ong"), std::string::npos) << phonemes;
}

}  // namespace
}  // namespace vocix
