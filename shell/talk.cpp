/*
 * Builds the talking view and repaints it whole from state.talk. open_talk_view prepares once what
 * stays the same: fonts, menu lines and the dark shade. The callbacks from talk_listener then
 * change the activity, heard text or answer, and redraw and present at once. state.talk must hold
 * a view before draw_talk or a callback runs, since both use it unchecked.
 */
#include "shell/talk.h"

#include "core/text_wrap.h"
#include "core/utf8.h"
#include "platform/font.h"
#include "shell/app.h"
#include "shell/screen.h"
#include "shell/state.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace vocix {
namespace {

constexpr int text_px = 20, menu_px = 15;
constexpr int margin = 14;
constexpr SDL_Color white{245, 245, 245, 255}, grey{175, 175, 175, 255};
// The picture keeps 85/255 of its brightness, a third: a channel of 240 comes out near 80.
constexpr Uint8 shade_alpha = 170;  // of 255: the picture shows through, the text stays readable

// Where each part of the view stands, from the top of the window.
constexpr int state_y = 10, heard_y = 52, answer_y = 150, menu_y = 342;
// From heard_y to answer_y there are 98 pixels, so three lines stay clear of the answer while the
// font's line skip is at most 32.
constexpr int heard_lines = 3;

SDL_Color activity_colour(Activity activity) {
    switch (activity) {
        case Activity::listening: return {255, 90, 90, 255};
        case Activity::recognising: return {255, 195, 70, 255};
        case Activity::waiting: return {110, 185, 255, 255};
        case Activity::speaking: return {120, 225, 130, 255};
        case Activity::idle: break;
    }
    return grey;
}

// `index` picks the face in a file that holds several, as font collections do; 0 is the first.
FontPtr open_face(const std::string& file, long index, int size) {
    FontPtr font(TTF_OpenFontIndex(file.c_str(), size, index));
    if (!font) throw std::runtime_error("font " + file + ": " + TTF_GetError());
    return font;
}

int width_of(TTF_Font* font, std::string_view text) {
    int width = 0, height = 0;
    // The copy gives SDL_ttf the terminating null that a string_view may lack. Text that cannot be
    // measured counts as width 0, so it passes as fitting.
    if (TTF_SizeUTF8(font, std::string(text).c_str(), &width, &height) != 0) return 0;
    return width;
}

// One line of text at (x, y); what does not render is left out.
void put_line(SDL_Surface* screen, TTF_Font* font, const std::string& text, SDL_Color colour, int x, int y) {
    if (text.empty()) return;
    SurfacePtr glyphs(TTF_RenderUTF8_Blended(font, text.c_str(), colour));
    if (!glyphs) return;
    SDL_Rect at{x, y, 0, 0};
    SDL_BlitSurface(glyphs.get(), nullptr, screen, &at);
}

// `text` wrapped to the window, at most `most` lines: the first ones, the
// last with an ellipsis when more were cut (`from_end`: the last ones).
std::vector<std::string> lines_of(TTF_Font* font, const std::string& text, int most, bool from_end) {
    const int width = State::windowSize[0] - 2 * margin;
    // Repaired first, so that measuring and rendering get well-formed UTF-8. The width is 600 - 2
    // * 14 = 572 pixels.
    std::vector<std::string> lines =
        wrap_lines(utf8_repaired(text), width, [font](std::string_view piece) { return width_of(font, piece); });
    if (static_cast<int>(lines.size()) <= most) return lines;
    if (from_end) return {lines.end() - most, lines.end()};
    lines.resize(static_cast<std::size_t>(most));
    lines.back() += "…";
    return lines;
}

// The keys and their labels, as many to a line as fit, none split.
std::vector<std::string> menu_lines(TTF_Font* font) {
    const int width = State::windowSize[0] - 2 * margin;
    std::vector<std::string> lines{""};
    for (const auto& row : key_table) {
        const std::string item = std::string(row.name) + " " + row.label;
        const std::string longer = lines.back().empty() ? item : lines.back() + "   " + item;
        // An empty last line takes the item unmeasured, so an item wider than the window still
        // gets a line and no blank one is left above it.
        if (lines.back().empty() || width_of(font, longer) <= width)
            lines.back() = longer;
        else
            lines.push_back(item);
    }
    return lines;
}

}  // namespace

TalkView open_talk_view(const Report& report) {
    TalkView view;
    if (const std::optional<FontFace> chinese = find_chinese_font()) {
        view.font = open_face(chinese->file, chinese->index, text_px);
        view.small = open_face(chinese->file, chinese->index, menu_px);
    } else {
        report(
            "VOCIX_WINDOW=talk: no font with Chinese characters is installed, so the heard text and the answers "
            "show as boxes; install one (Debian: fonts-noto-cjk or fonts-wqy-microhei)");
        const std::string text_font_file = find_font_file(text_family);
        view.font = open_face(text_font_file, 0, text_px);
        view.small = open_face(text_font_file, 0, menu_px);
    }
    // Wrapped once here, since neither the key table nor the small font changes later; it needs
    // view.small open.
    view.menu = menu_lines(view.small.get());
    const auto [width, height] = State::windowSize;
    view.shade.reset(SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_ARGB8888));
    if (!view.shade) throw std::runtime_error(std::string("surface: ") + SDL_GetError());
    // The fill stores black and its alpha as they are; the blending happens when draw_talk blits
    // the shade over the picture.
    SDL_FillRect(view.shade.get(), nullptr, SDL_MapRGBA(view.shade->format, 0, 0, 0, shade_alpha));
    SDL_SetSurfaceBlendMode(view.shade.get(), SDL_BLENDMODE_BLEND);
    return view;
}

const char* activity_word(Activity activity) {
    switch (activity) {
        case Activity::listening: return "listening";
        case Activity::recognising: return "recognising";
        case Activity::waiting: return "waiting for the answer";
        case Activity::speaking: return "speaking";
        case Activity::idle: break;
    }
    return "ready";
}

void draw_talk(State& state) {
    TalkView& view = *state.talk;
    // The order matters: the fresh picture removes the old text and the old shade, which would
    // otherwise darken further at each redraw, and the shade goes on before the text so as not to
    // dim it.
    draw_background(state);
    SDL_BlitSurface(view.shade.get(), nullptr, state.screen, nullptr);
    TTF_Font* font = view.font.get();
    const int skip = TTF_FontLineSkip(font);
    put_line(state.screen, font, "Vocix", text_colour, margin, state_y);
    const char* word = activity_word(view.activity);
    const int word_width = width_of(font, word);
    // Right-aligned by its measured width: a word 100 pixels wide starts at 600 - 14 - 100 = 486.
    put_line(state.screen, font, word, activity_colour(view.activity), State::windowSize[0] - margin - word_width,
             state_y);

    int y = heard_y;
    for (const std::string& line : lines_of(font, view.heard, heard_lines, false)) {
        put_line(state.screen, font, line, grey, margin, y);
        y += skip;
    }
    // The 8 keeps a gap above the menu. With a line skip of 26, (342 - 8 - 150) / 26 gives 7
    // lines; a very tall font still gets one.
    const int answer_lines = std::max(1, (menu_y - 8 - answer_y) / skip);
    y = answer_y;
    for (const std::string& line : lines_of(font, view.answer, answer_lines, true)) {
        put_line(state.screen, font, line, white, margin, y);
        y += skip;
    }
    y = menu_y;
    for (const std::string& line : view.menu) {
        put_line(state.screen, view.small.get(), line, grey, margin, y);
        y += TTF_FontLineSkip(view.small.get());
    }
    SDL_SetWindowTitle(state.window.get(), (std::string("Vocix · ") + word).c_str());
    state.unshown = true;
}

ActivityListener talk_listener(State& state) {
    // The callbacks below hold a copy of this lambda, which ends with the function, but only a
    // reference to `state`, which must outlive the listener.
    const auto shown = [&state] {
        draw_talk(state);
        present(state);
    };
    return {
        .doing =
            [&state, shown](Activity now) {
                if (state.talk->activity == now) return;
                state.talk->activity = now;
                shown();
            },
        .heard =
            [&state, shown](const std::string& text) {
                // A new heard text starts a new exchange, so the previous answer goes in the same
                // redraw.
                state.talk->heard = text;
                state.talk->answer.clear();
                shown();
            },
        .said =
            [&state, shown](const std::string& text) {
                // Only the last byte so far decides: "Hello." ends below 0x80 and gets a space,
                // while "你好。" ends in the UTF-8 byte 0x82 and gets none. The cast matters where
                // char is signed.
                std::string& answer = state.talk->answer;
                // Sentences in Chinese run on; words in other scripts keep a space between.
                if (!answer.empty() && static_cast<unsigned char>(answer.back()) < 0x80) answer += ' ';
                answer += text;
                // Set directly rather than through `doing`, so that the sentence and the activity
                // appear in one redraw.
                state.talk->activity = Activity::speaking;
                shown();
            },
    };
}

}  // namespace vocix
