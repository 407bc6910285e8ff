#include "core/text_wrap.h"

#include "core/utf8.h"

namespace vocix {
namespace {

bool is_word_byte(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Cuts one paragraph (no line end in it) into `lines`.
void wrap_paragraph(std::string_view text, int width, const MeasureText& measure, std::vector<std::string>& lines) {
    std::string line;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = utf8_char_at(text, at).length;
        const std::string_view character = text.substr(at, length);
        at += length;
        if (line.empty() && character == " ") continue;  // no line starts with a space
        std::string longer = line;
        longer += character;
        if (line.empty() || measure(longer) <= width) {
            line = std::move(longer);
            continue;
        }
        // A word of letters cut short goes whole onto the next line, when a space came before it.
        std::string next(character);
        if (is_word_byte(character.front()) && is_word_byte(line.back())) {
            const std::size_t space = line.rfind(' ');
            if (space != std::string::npos && space > 0) {
                next.insert(0, line, space + 1);
                line.erase(space);
            }
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        lines.push_back(std::move(line));
        line = next == " " ? std::string() : std::move(next);
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (!line.empty()) lines.push_back(std::move(line));
}

}  // namespace

std::vector<std::string> wrap_lines(std::string_view text, int width, const MeasureText& measure) {
    std::vector<std::string> lines;
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::size_t before = lines.size();
        wrap_paragraph(text.substr(start, end - start), width, measure, lines);
        if (lines.size() == before && end < text.size()) lines.emplace_back();  // a blank line of the text's own
        start = end + 1;
    }
    return lines;
}

}  // namespace vocix
