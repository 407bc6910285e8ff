/*
 * Loads the window's background picture and text font, and draws into the window's surface. A
 * picture goes from file bytes through a JPEG check and the decoder to a copy stretched to the
 * requested size. Drawing changes state.screen in memory and sets state.unshown; present copies
 * the result to the window and clears the flag. A full-size background covers what was drawn
 * before, so texts are drawn after it.
 */
#include "shell/screen.h"

#include "core/picture_header.h"
#include "platform/font.h"
#include "shell/state.h"

#include <SDL_image.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace vocix {
namespace {

namespace fs = std::filesystem;

struct MenuLine {
    int x, y;
    const char* text;  // nullptr: the banner
};

// The table is constant while the banner is a string kept in State, so nullptr marks its place and
// menu() puts state.vocix_ven there.
constexpr MenuLine menu_lines[] = {
    {5, 5, nullptr},
    {5, 35, "F1-help 1-test 2-creat 3-test1"},
    {5, 65, "ESC-exit  t-talk  space-vc"},
};

// A JPEG of the largest size allowed stays well below this even at top quality.
constexpr std::uintmax_t max_picture_file_bytes = 64 << 20;

// The whole file, read only when it is a regular file of a sane size.
std::string read_picture_file(const std::string& path) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(path, error);
    if (error) throw std::runtime_error(path + ": " + error.message());
    // Checked before the buffer is allocated. The message shifts bytes down to whole megabytes:
    // 70,000,000 bytes are shown as 66 MB.
    if (size > max_picture_file_bytes)
        throw std::runtime_error(path + ": " + std::to_string(size >> 20) + " MB, over " +
                                 std::to_string(max_picture_file_bytes >> 20) + " MB for a picture");
    std::ifstream file(path, std::ios::binary);
    std::string bytes(size, '\0');
    // The size was taken earlier, so a file that has shrunk since then fails here instead of
    // leaving zero bytes at the end.
    if (!file.read(bytes.data(), static_cast<std::streamsize>(size)))
        throw std::runtime_error(path + ": cannot be read whole");
    return bytes;
}

SurfacePtr blank_surface(int width, int height, Uint32 format) {
    SurfacePtr surface(SDL_CreateRGBSurfaceWithFormat(0, width, height, 0, format));
    if (!surface) throw std::runtime_error(std::string("surface: ") + SDL_GetError());
    return surface;
}

}  // namespace

SurfacePtr stretch_surface(SurfacePtr source, int width, int height, Uint32 format) {
    // Converted first because SDL_SoftStretchLinear needs both surfaces in the same format.
    SurfacePtr converted(SDL_ConvertSurfaceFormat(source.get(), format, 0));
    if (!converted) throw std::runtime_error(std::string("surface: ") + SDL_GetError());
    source.reset();  // no longer needed: the peak of memory stays lower
    SurfacePtr stretched = blank_surface(width, height, format);
    // The linear filter needs four bytes a pixel; other formats get the plain stretch.
    const bool linear = SDL_BYTESPERPIXEL(format) == 4;
    // Null rectangles mean the whole of both surfaces, so the axes scale separately: 1200x400 into
    // 600x400 halves the width alone.
    const int failed = linear ? SDL_SoftStretchLinear(converted.get(), nullptr, stretched.get(), nullptr)
                              : SDL_BlitScaled(converted.get(), nullptr, stretched.get(), nullptr);
    if (failed != 0) throw std::runtime_error(std::string("surface: ") + SDL_GetError());
    return stretched;
}

SurfacePtr load_background(const std::string& path, int width, int height, Uint32 format) {
    const std::string bytes = read_picture_file(path);
    if (const auto problem = jpeg_problem(bytes)) throw std::runtime_error(path + ": " + *problem);
    // SDL reads straight from `bytes`, which must outlive the decoding; the 1 hands the stream to
    // SDL_image to close, also on failure. The size cap keeps the cast to int in range.
    SurfacePtr picture(IMG_LoadTyped_RW(SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size())), 1, "JPG"));
    if (!picture) throw std::runtime_error(path + ": " + IMG_GetError());
    return stretch_surface(std::move(picture), width, height, format);
}

FontPtr open_text_font() {
    const std::string file = find_font_file(text_family);
    FontPtr font(TTF_OpenFont(file.c_str(), text_size));
    if (!font) throw std::runtime_error("font " + file + ": " + TTF_GetError());
    return font;
}

void draw_background(State& state) {
    SDL_BlitSurface(state.bg.get(), nullptr, state.screen, nullptr);
    state.unshown = true;
}

void draw_text(State& state, const std::string& text, int x, int y) {
    SurfacePtr glyphs(TTF_RenderUTF8_Blended(state.pointFont.get(), text.c_str(), text_colour));
    if (!glyphs) throw std::runtime_error(std::string("font: cannot render text: ") + TTF_GetError());
    SDL_Rect at{x, y, 0, 0};
    SDL_BlitSurface(glyphs.get(), nullptr, state.screen, &at);
    state.unshown = true;
}

void menu(State& state) {
    for (const MenuLine& line : menu_lines) draw_text(state, line.text ? line.text : state.vocix_ven, line.x, line.y);
}

void present(State& state) {
    SDL_UpdateWindowSurface(state.window.get());
    state.unshown = false;
}

}  // namespace vocix
