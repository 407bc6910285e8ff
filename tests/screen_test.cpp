/*
 * Checks how a picture becomes a window-sized surface, which errors a bad picture file gives, and
 * which font the text is drawn in. The stretching test paints its own four-colour picture and
 * reads back the corners of the result. The loading tests go through load_background with real
 * files on disk and examine the text of the exception. The font test compares the opened font with
 * reference fonts of known size. Tests that use SDL or SDL_ttf through the loader or the font code
 * start the library first and shut it down at the end.
 */
#include "shell/screen.h"
#include "harness.h"
#include "platform/font.h"

#include <SDL_ttf.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <utility>

namespace vocix {
namespace {

// A picture whose four quadrants have four colours.
SurfacePtr quadrants(int width, int height) {
    SurfacePtr s(SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_RGB888));
    const Uint32 colours[4] = {SDL_MapRGB(s->format, 255, 0, 0), SDL_MapRGB(s->format, 0, 255, 0),
                               SDL_MapRGB(s->format, 0, 0, 255), SDL_MapRGB(s->format, 255, 255, 255)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Integer division makes each half 0 or 1, and row * 2 + column picks the colour: in
            // 600x400, x = 299 gives 0 and x = 300 gives 1, so (300, 0) is index 1, green. With an
            // odd width the extra column goes to the left half: of 601, x = 300 is still 0.
            const int quadrant = (y * 2 / height) * 2 + (x * 2 / width);
            // The pitch is in bytes and may include padding, so it is divided by the 4 bytes of a
            // pixel instead of using the width.
            static_cast<Uint32*>(s->pixels)[y * s->pitch / 4 + x] = colours[quadrant];
        }
    return s;
}

// Works only for surfaces of 32 bits per pixel, and does no bounds check.
SDL_Color pixel(SDL_Surface* s, int x, int y) {
    SDL_Color c{};
    SDL_GetRGB(static_cast<Uint32*>(s->pixels)[y * s->pitch / 4 + x], s->format, &c.r, &c.g, &c.b);
    return c;
}

TEST(screen, any_picture_is_stretched_over_exactly_the_whole_window) {
    const struct {
        int width, height;
    } sizes[] = {{2, 2}, {4, 1000}, {1000, 4}, {600, 400}, {601, 399}, {800, 450}, {3001, 17}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        SurfacePtr source = quadrants(size.width, size.height);
        // The source is handed over by the move, so each size paints a new one.
        SurfacePtr scaled = stretch_surface(std::move(source), 600, 400, SDL_PIXELFORMAT_RGB888);
        // The size must be exact before the corners are read, as pixel (599, 399) would otherwise
        // lie outside the buffer.
        ASSERT_EQ(scaled->w, 600);
        ASSERT_EQ(scaled->h, 400);
        // Each corner keeps its own quadrant's colour: nothing cropped, no bars.
        const struct {
            int x, y;
            Uint8 r, g, b;
        } corners[] = {{0, 0, 255, 0, 0}, {599, 0, 0, 255, 0}, {0, 399, 0, 0, 255}, {599, 399, 255, 255, 255}};
        for (const auto& corner : corners) {
            const SDL_Color c = pixel(scaled.get(), corner.x, corner.y);
            EXPECT_NEAR(c.r, corner.r, 8) << corner.x << "," << corner.y;
            EXPECT_NEAR(c.g, corner.g, 8) << corner.x << "," << corner.y;
            EXPECT_NEAR(c.b, corner.b, 8) << corner.x << "," << corner.y;
        }
    }
}

TEST(screen, an_unreadable_picture_is_an_error_naming_the_file) {
    ASSERT_EQ(SDL_Init(0), 0);
    try {
        load_background("no-such-dir/bg1.jpg", 600, 400, SDL_PIXELFORMAT_RGB888);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("no-such-dir/bg1.jpg: "), std::string::npos) << e.what();
    }
    SDL_Quit();
}

// At namespace scope, so the lambdas in the table below can use it without a capture.
const std::string background = test::read_file(VOCIX_ASSETS_DIR "/bg1.jpg");

TEST(screen, a_background_file_is_refused_with_one_line_naming_it_and_the_reason) {
    ASSERT_EQ(SDL_Init(0), 0);
    const std::filesystem::path dir = test::make_workdir("screen-pictures");
    const struct {
        const char* name;
        // Puts the case's file in place; for the missing file it does nothing.
        std::function<void(const std::filesystem::path&)> make;
        std::string reason;
    } cases[] = {
        {"a bomb", [](auto& f) { test::write_file(f, test::jpeg_declaring(background, 30000, 30000)); },
         "the picture is 30000x30000 pixels, over 8192 on a side"},
        {"cut short", [](auto& f) { test::write_file(f, background.substr(0, background.size() * 6 / 10)); },
         "the picture is cut short"},
        {"a huge file", [](auto& f) { test::write_file(f, background), std::filesystem::resize_file(f, 65ull << 20); },
         "65 MB, over 64 MB for a picture"},
        {"a folder", [](auto& f) { std::filesystem::create_directory(f); }, "s a directory"},
        {"missing", [](auto&) {}, "No such file or directory"},
    };
    for (const auto& c : cases) {
        const std::filesystem::path file = dir / (std::string(c.name) + ".jpg");
        c.make(file);
        try {
            load_background(file.string(), 600, 400, SDL_PIXELFORMAT_RGB888);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const std::runtime_error& e) {
            const std::string message = e.what();
            // Searching backwards from position 0 can match only at the start, so this demands the
            // path as a prefix.
            EXPECT_EQ(message.rfind(file.string() + ": ", 0), 0u) << message;
            EXPECT_NE(message.find(c.reason), std::string::npos) << message;
            EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        }
    }
    // An intact picture still loads, so the refusals above do not come from a loader that refuses
    // everything.
    const SurfacePtr shown = load_background((dir / "bg1.jpg").string(), 600, 400, SDL_PIXELFORMAT_RGB888);
    EXPECT_EQ(shown->w, 600);
    SDL_Quit();
}

// Under the tests' own fontconfig configuration, whatever fonts the machine has.
TEST(screen, the_text_font_is_the_monospace_family_at_size_30) {
    // Must come before the first font lookup, so that the lookups see this configuration.
    test::use_test_fonts();
    // The configuration has other families, so a lookup of the wrong one finds another font.
    ASSERT_NE(find_font_file("sans-serif"), find_font_file("monospace"));
    ASSERT_NE(find_font_file("serif"), find_font_file("monospace"));
    ASSERT_EQ(TTF_Init(), 0) << TTF_GetError();
    {
        // The enclosing block closes the fonts before TTF_Quit, which must not run while one is
        // still open.
        const FontPtr font = open_text_font();
        ASSERT_TRUE(font);
        EXPECT_STREQ(TTF_FontFaceFamilyName(font.get()), "DejaVu Sans Mono");
        EXPECT_STREQ(TTF_FontFaceStyleName(font.get()), "Book");
        EXPECT_TRUE(TTF_FontFaceIsFixedWidth(font.get()));
        // SDL_ttf does not say a font's size; its height and the width of the
        // banner tell 30 points from the sizes beside it.
        const auto measure = [](TTF_Font* f) {
            int width = 0, height = 0;
            TTF_SizeUTF8(f, "Vocix v1.0--vocix.example.org", &width, &height);
            return std::pair{width, TTF_FontHeight(f)};
        };
        for (const int size : {29, 30, 31}) {
            const FontPtr reference(TTF_OpenFont(VOCIX_TEST_FONT, size));
            ASSERT_TRUE(reference) << TTF_GetError();
            // Holds both ways: the measures must agree at 30 and differ at 29 and 31, where a
            // difference in either width or height is enough.
            EXPECT_EQ(measure(font.get()) == measure(reference.get()), size == 30)
                << "the text font measures like DejaVu Sans Mono at " << size << " points";
        }
    }
    TTF_Quit();
}

}  // namespace
}  // namespace vocix
