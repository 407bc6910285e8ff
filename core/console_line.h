// Text from outside made safe to print as one console line.
#pragma once

#include <string>
#include <string_view>

namespace vocix {

// `text` with each control character (C0, DEL, and C1 as UTF-8: U+0080 to
// U+009F) turned into a space, so that it prints as one line and cannot steer
// the terminal. Everything else, invalid UTF-8 included, is kept byte for byte.
std::string console_line(std::string_view text);

}  // namespace vocix
