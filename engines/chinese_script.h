// Traditional Chinese to Simplified, through OpenCC's t2s tables (about 0.8 MB,
// a few milliseconds to load), loaded on first use: phrases first, so that a
// character keeps the form it has in a phrase (乾隆 stays, 頭髮 is 头发). And
// Simplified to Traditional in Taiwan's forms of the characters (s2tw: 头发
// is 頭髮, 台 is 臺), for a recognizer that writes Simplified: the words stay
// those that were said (s2twp would write 開啟 for 打开).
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

    // `text` in Simplified characters. When OpenCC's data cannot be loaded, the
    // first call says so in one line on stderr, and every call gives `text` as it is.
    std::string to_simplified(std::string_view text);
    // `text` in Traditional characters as used in Taiwan; the same when the
    // data cannot be loaded (said once).
    std::string to_taiwanese(std::string_view text);

private:
    struct Converter;
    struct Direction {
        std::unique_ptr<Converter> converter;
        bool tried = false;
    };
    std::string convert(Direction& direction, const char* config_name, const char* otherwise, std::string_view text);
    Direction simplified_;
    Direction taiwanese_;
};

// The folder that holds OpenCC's t2s.json and its tables, in UTF-8:
// VOCIX_OPENCC_DIR as the build set it; a relative one counts from the
// program's own folder (on Windows, the opencc folder beside vocix.exe).
std::string opencc_data_dir();

}  // namespace vocix
