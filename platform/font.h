// Finds a font file by family name: through fontconfig on Linux; on Windows,
// which has no fontconfig, the DejaVu Sans Mono that comes with the program
// (beside vocix.exe, else in the working folder), else the system's Consolas.
#pragma once

#include <optional>
#include <string>

namespace vocix {

// A face of a font file: a collection (.ttc) holds several.
struct FontFace {
    std::string file;  // UTF-8
    long index = 0;
};

// Path (UTF-8) of the regular face found for `family`; throws
// std::runtime_error naming the family when no font is found at all.
std::string find_font_file(const std::string& family);

// A sans-serif face that has Chinese characters as Taiwan writes them (through
// fontconfig; on Windows, Microsoft JhengHei or another of the system's
// Chinese fonts); nothing when no installed font has them.
std::optional<FontFace> find_chinese_font();

}  // namespace vocix
