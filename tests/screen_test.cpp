#include "shell/screen.h"

#include <gtest/gtest.h>

namespace vocix {
namespace {

// A picture whose four quadrants have four colours.
SurfacePtr quadrants(int width, int height) {
    SurfacePtr s(SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_RGB888));
    const Uint32 colours[4] = {SDL_MapRGB(s->format, 255, 0, 0), SDL_MapRGB(s->format, 0, 255, 0),
                               SDL_MapRGB(s->format, 0, 0, 255), SDL_MapRGB(s->format, 255, 255, 255)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int quadrant = (y * 2 / height) * 2 + (x * 2 / width);
            static_cast<Uint32*>(s->pixels)[y * s->pitch / 4 + x] = colours[quadrant];
        }
    return s;
}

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
        SurfacePtr scaled = stretch_surface(std::move(source), 600, 400, SDL_PIXELFORMAT_RGB888);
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

}  // namespace
}  // namespace vocix
