// The key table's machinery: a snapshot of the keyboard and the walk over the rows.
#pragma once

#include "platform/stop_request.h"

#include <SDL.h>

#include <bitset>
#include <exception>
#include <iostream>
#include <span>

namespace vocix {

using KeySnapshot = std::bitset<SDL_NUM_SCANCODES>;

// Copies which keys are down now, as far as the events drained so far tell.
inline KeySnapshot take_key_snapshot() {
    int count = 0;
    const Uint8* live = SDL_GetKeyboardState(&count);
    KeySnapshot keys;
    for (int code = 0; code < count && code < SDL_NUM_SCANCODES; ++code)
        if (live[code]) keys.set(static_cast<std::size_t>(code));
    return keys;
}

template <class Context>
struct KeyRow {
    SDL_Scancode key;
    const char* name;  // the key as the user reads it
    bool click;        // start the click before the command
    void (*command)(Context&);
    // What the key does, in the words of --help; the README's and the manual
    // page's Keys start with the same words (docs_test checks them).
    const char* description;
    const char* label;  // the same in a word or two, for the menu of the talking window
};

// Runs, in table order, the command of every row whose key is down in `keys`.
// Every row tests the same snapshot, however long earlier commands took. A
// failing command is reported as one line on stderr; the rows after it still run.
// Its key is noted in `failed`, kept from frame to frame: a held key repeats
// its command every frame, but after a failure only once it has been let go,
// so that one press gives one failure line. Once a stop signal is pending no
// further row runs, and a command it (or the user's way out) cut short says nothing.
template <class Context>
void run_key_rows(std::span<const KeyRow<Context>> rows, const KeySnapshot& keys, Context& context,
                  void (*click)(Context&), KeySnapshot& failed) {
    failed &= keys;  // the keys let go are free again
    for (const KeyRow<Context>& row : rows) {
        const auto key = static_cast<std::size_t>(row.key);
        if (!keys.test(key) || failed.test(key)) continue;
        if (stop_requested()) return;
        try {
            if (row.click) click(context);
            row.command(context);
        } catch (const Stopped&) {
            return;
        } catch (const std::exception& failure) {
            std::cerr << failure.what() << std::endl;
            failed.set(key);
        }
    }
}

}  // namespace vocix
