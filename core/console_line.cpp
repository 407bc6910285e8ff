#include "core/console_line.h"

namespace vocix {

std::string console_line(std::string_view text) {
    std::string line;
    line.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const bool c0_or_del = byte < 0x20 || byte == 0x7F;
        // U+0080 to U+009F are C2 80 to C2 9F in UTF-8; they become one space.
        const bool c1 = byte == 0xC2 && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80;
        if (c1) ++i;
        line += c0_or_del || c1 ? ' ' : text[i];
    }
    return line;
}

}  // namespace vocix
