// Text cut into lines that fit a width, for a window that shows it.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vocix {

// How wide a piece of text is drawn (in pixels, or any unit `width` uses).
using MeasureText = std::function<int(std::string_view)>;

// `text` in lines no wider than `width`: a line end ("\n") starts a new line;
// a line that would grow too wide is cut before the character that does not
// fit, or, within a word of letters and digits, at the space before the word
// (the space goes). A character wider than `width` stands on a line of its
// own. Stray bytes count as characters; no line is empty but for a blank line
// of `text` itself.
std::vector<std::string> wrap_lines(std::string_view text, int width, const MeasureText& measure);

}  // namespace vocix
