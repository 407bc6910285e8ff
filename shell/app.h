// Start-up, the key table and the frame loop.
#pragma once

#include "shell/keys.h"
#include "shell/state.h"
#include "sound/speech.h"

#include <array>
#include <chrono>
#include <string>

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
void speak_test_sentence(State& state);
void write_test_sentence(State& state);
void speak_longer_sentence(State& state);
void converse(State& state);
void quit(State& state);

// Hands-free turns end when one hears no phrase begin within this much sound.
inline constexpr std::chrono::seconds turn_start_limit{8};

// Tested in this order, every frame, against the frame's one snapshot. A key is
// one row: its name, whether it clicks, its command and what it does.
inline constexpr std::array<KeyRow<State>, 8> key_table{{
    {SDL_SCANCODE_T, "T", true, play_recording, "a click, then plays vocix.mp3 to its end", "recording"},
    {SDL_SCANCODE_F1, "F1", true, draw_menu, "a click, then draws the menu again", "menu"},
    {SDL_SCANCODE_SPACE, "Space", true, listen, "a click; one phrase is heard, recognised, printed and spoken back",
     "talk"},
    {SDL_SCANCODE_RETURN, "Return", true, converse,
     "hands-free turns: a voice command, then, once it has spoken, another", "hands-free"},
    {SDL_SCANCODE_1, "1", false, speak_test_sentence, "speaks a test sentence", "test"},
    {SDL_SCANCODE_2, "2", false, write_test_sentence, "writes that sentence's speech to t1.mp3 and prints t1.mp3",
     "t1.mp3"},
    {SDL_SCANCODE_3, "3", false, speak_longer_sentence, "prints \"test....\" and speaks a longer test sentence",
     "longer test"},
    {SDL_SCANCODE_ESCAPE, "Esc", false, quit, "quits at once, even while a command listens, waits or plays", "quit"},
}};

// The keys as --help shows them: "  <name>  <description>", one a line.
std::string key_help_lines();

}  // namespace vocix
