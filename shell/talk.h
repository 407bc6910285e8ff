// The talking window (VOCIX_WINDOW=talk): over the picture, what Vocix is
// doing, the text it heard last and its answer as it is spoken, and a menu
// that names every key. Drawn when one of them changes, never in between.
#pragma once

#include "engines/services.h"
#include "platform/sdl_handles.h"

#include <string>
#include <vector>

namespace vocix {

struct State;

struct TalkView {
    FontPtr font;                   // has Chinese, when the system has such a font
    FontPtr small;                  // the menu's
    SurfacePtr shade;               // darkens the picture under the text
    std::vector<std::string> menu;  // its lines, every key named
    Activity activity = Activity::idle;
    std::string heard, answer;
};

// Opens the view's fonts: a Chinese one found through fontconfig (on Windows
// among the system's), else the text font, with one line through `report`
// saying that Chinese will not show and what to install.
TalkView open_talk_view(const Report& report);

// The words the view gives each activity ("listening", ...): the window's
// title says them too.
const char* activity_word(Activity activity);

// Draws the whole view (the picture first) and names the activity in the
// window's title; the frame loop presents it.
void draw_talk(State& state);

// What the voice command tells the view: each change redraws it and presents it at once.
ActivityListener talk_listener(State& state);

}  // namespace vocix
