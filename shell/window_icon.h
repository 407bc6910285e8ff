// The window's icon: the menu entry's picture (PNG), built into the program so
// that the window shows it however the program was started.
#pragma once

#include <span>

namespace vocix {

std::span<const unsigned char> window_icon_png();

}  // namespace vocix
