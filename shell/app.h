// Start-up, the key table and the frame loop.
#pragma once

#include "keys.h"
#include "speech.h"
#include "state.h"
#include "voice.h"

#include <array>

namespace vocix {

// Start-up steps 1 to 6: libraries, click, window, clock, background, font.
// Throws std::runtime_error naming the file or device that failed.
void start_up(State& state);

// Draws the first picture, starts the click and runs frames until `done`.
void run(State& state);

void play_recording(State& state);
void draw_menu(State& state);
void quit(State& state);

// Tested in this order, every frame, against the frame's one snapshot.
inline constexpr std::array<KeyRow<State>, 7> key_table{{
    {SDL_SCANCODE_T, true, play_recording},
    {SDL_SCANCODE_F1, true, draw_menu},
    {SDL_SCANCODE_SPACE, true, voice_command},
    {SDL_SCANCODE_1, false, speak_test},
    {SDL_SCANCODE_2, false, create_t1},
    {SDL_SCANCODE_3, false, speak_test1},
    {SDL_SCANCODE_ESCAPE, false, quit},
}};

}  // namespace vocix
