// The program-wide state: created at start-up, owned by main, read by every command.
#pragma once

#include "core/version.h"
#include "engines/services.h"
#include "platform/sdl_handles.h"
#include "shell/frame_clock.h"
#include "shell/keys.h"
#include "shell/talk.h"

#include <array>
#include <optional>
#include <string>

namespace vocix {

struct State {
    // Library sessions first, so that they are shut down after everything made with them.
    Session sdl;
    Session image;
    Session fonts;
    Session mixer;
    Session audio;
    SDL_AudioDeviceID mixer_device = 0;  // paused while nothing plays (sound/playback.h)

    static constexpr std::array<int, 2> windowSize{600, 400};
    ChunkPtr hit;
    WindowPtr window;
    SDL_Surface* screen = nullptr;  // belongs to `window`
    FrameClock clock;
    SurfacePtr bg;
    bool unshown = true;  // drawn since the last present, or the window's picture lost
    FontPtr pointFont;
    std::optional<TalkView> talk;  // VOCIX_WINDOW=talk: the window shows what Vocix does
    std::string vocix_ven = "Vocix v" VOCIX_VERSION "--vocix.example.org";
    bool done = false;
    KeySnapshot keys;
    KeySnapshot failed_keys;  // keys whose command failed, until they are let go (or that ended a conversation)

    // Since when (SDL's ticks) hands-free turns go on, while they do.
    std::optional<Uint32> conversation_since_ticks;
    // The time of the last key press that cut a voice command short: that
    // press, still in SDL's queue, counts once.
    Uint32 cut_at_ticks = 0;

    Services services;  // settings from the environment, and one connection reused by every request
};

}  // namespace vocix
