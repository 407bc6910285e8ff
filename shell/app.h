// Start-up, the key table and the frame loop.
#pragma once

#include "shell/keys.h"
#include "shell/state.h"
#include "sound/speech.h"

#include <array>
#include <chrono>

namespace vocix {

// Start-up steps 1 to 6: settings, libraries, click, window, clock, background,
// font; first the temporary files that a killed run left behind are removed.
// Throws std::runtime_error naming the file or device that failed.
void start_up(State& state);

// Draws the first picture, starts the click and runs frames until `done`.
void run(State& state);

void play_recording(State& state);
void draw_menu(State& state);
void listen(State& state);
void converse(State& state);
void quit(State& state);

// Hands-free turns end when one hears no phrase begin within this much sound.
inline constexpr std::chrono::seconds turn_start_limit{8};

// Tested in this order, every frame, against the frame's one snapshot.
inline constexpr std::array<KeyRow<State>, 8> key_table{{
    {SDL_SCANCODE_T, true, play_recording},
    {SDL_SCANCODE_F1, true, draw_menu},
    {SDL_SCANCODE_SPACE, true, listen},
    {SDL_SCANCODE_RETURN, true, converse},
    {SDL_SCANCODE_1, false, [](State& state) { speak_test(state.services); }},
    {SDL_SCANCODE_2, false, [](State& state) { create_t1(state.services); }},
    {SDL_SCANCODE_3, false, [](State& state) { speak_test1(state.services); }},
    {SDL_SCANCODE_ESCAPE, false, quit},
}};

}  // namespace vocix
