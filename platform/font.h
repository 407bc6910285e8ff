// Finds a font file by family name: through fontconfig on Linux; on Windows,
// which has no fontconfig, the DejaVu Sans Mono that comes with the program
// (beside vocix.exe, else in the working folder), else the system's Consolas.
#pragma once

#include <string>

namespace vocix {

// Path (UTF-8) of the regular face found for `family`; throws
// std::runtime_error naming the family when no font is found at all.
std::string find_font_file(const std::string& family);

}  // namespace vocix
