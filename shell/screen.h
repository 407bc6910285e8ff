// The window's picture: background, menu, texts, present.
#pragma once

#include "platform/sdl_handles.h"

#include <string>

namespace vocix {

struct State;

inline constexpr SDL_Color text_colour{255, 0, 0, 255};
inline constexpr int text_size = 30;
inline constexpr const char* text_family = "Monospace";

// `source` stretched (not cropped, not letter-boxed) to width x height, in
// `format`. Throws std::runtime_error on failure.
SurfacePtr stretch_surface(SurfacePtr source, int width, int height, Uint32 format);

// Reads a JPEG picture file and stretches it to width x height in `format`. The
// file is checked before it is decoded: too large a file or picture, or one cut
// short, is refused. Throws std::runtime_error naming the file and the reason.
SurfacePtr load_background(const std::string& path, int width, int height, Uint32 format);

// Opens the text font: the system's "Monospace" family at size 30.
FontPtr open_text_font();

void draw_background(State& state);
void draw_text(State& state, const std::string& text, int x, int y);
void menu(State& state);
// Shows what has been drawn in the window.
void present(State& state);

}  // namespace vocix
