// Simplified Chinese to Traditional in Taiwan's forms of the characters,
// through OpenCC's s2tw tables, loaded on first use, for a recognizer that
// writes Simplified: phrases first, so that a character takes the form it has
// in a phrase (头发 is 頭髮, 台 is 臺), and the words stay those that were said
// (s2twp would write 開啟 for 打开).
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace vocix {

class ChineseScript {
public:
    ChineseScript();
    ~ChineseScript();
    ChineseScript(ChineseScript&&) noexcept;
    ChineseScript& operator=(ChineseScript&&) noexcept;

    // `text` in Traditional characters as used in Taiwan. When OpenCC's data
    // cannot be loaded, the first call says so in one line on stderr, and every
    // call gives `text` as it is.
    std::string to_taiwanese(std::string_view text);

private:
    struct Converter;
    std::unique_ptr<Converter> converter_;
    bool tried_ = false;
};

// The folder that holds OpenCC's s2tw.json and its tables, in UTF-8:
// VOCIX_OPENCC_DIR as the build set it; a relative one counts from the
// program's own folder (on Windows, the opencc folder beside vocix.exe).
std::string opencc_data_dir();

}  // namespace vocix
