// The program-wide state: created at start-up, owned by main, read by every command.
#pragma once

#include "frame_clock.h"
#include "http.h"
#include "keys.h"
#include "sdl_handles.h"
#include "settings.h"

#include <array>
#include <string>

namespace vocix {

struct State {
    // Library sessions first, so that they are shut down after everything made with them.
    Session sdl;
    Session image;
    Session fonts;
    Session mixer;
    Session audio;

    std::array<int, 2> windowSize{600, 400};
    ChunkPtr hit;
    WindowPtr window;
    SDL_Surface* screen = nullptr;  // belongs to `window`
    FrameClock clock;
    SurfacePtr bg;
    FontPtr pointFont;
    std::string vocix_ven = "Vocix v1.0--vocix.example.org";
    bool done = false;
    KeySnapshot keys;

    Settings settings = Settings::from_environment();
    HttpClient http;  // one connection, reused by every request to the services
};

}  // namespace vocix
