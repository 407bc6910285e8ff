// Finds an installed font file by family name through fontconfig.
#pragma once

#include <string>

namespace vocix {

// Path of the regular face that fontconfig picks for `family`; throws
// std::runtime_error naming the family when fontconfig finds no font at all.
std::string find_font_file(const std::string& family);

}  // namespace vocix
