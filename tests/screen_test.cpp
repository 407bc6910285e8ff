#include "shell/screen.h"
#include "core/picture_header.h"
#include "harness.h"

#include <SDL_ttf.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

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

const std::string background = test::read_file(VOCIX_ASSETS_DIR "/bg1.jpg");

std::string cut(const std::string& bytes, std::size_t size) { return bytes.substr(0, size); }

// The picture's first scan begins after its header, FF DA and the header's length.
std::size_t scan_data_start(const std::string& jpeg) {
    const std::size_t sos = jpeg.find("\xFF\xDA");
    return sos + 2 +
           (std::size_t(static_cast<unsigned char>(jpeg[sos + 2])) << 8 | static_cast<unsigned char>(jpeg[sos + 3]));
}

// An APP1 segment holding a thumbnail's last bytes, its own end marker included.
const std::string thumbnail_segment("\xFF\xE1\x00\x08\x12\x34\xFF\xD9", 8);

TEST(picture_check, refuses_a_picture_too_large_cut_short_or_not_jpeg_before_decoding) {
    const std::string too_large = "the picture is 30000x30000 pixels, over 8192 on a side";
    const std::string cut_short = "the picture is cut short (no end-of-image marker)";
    const std::string broken = "broken JPEG marker structure";
    const std::size_t scan = scan_data_start(background);
    const struct {
        const char* name;
        std::string bytes;
        std::optional<std::string> problem;
    } cases[] = {
        {"the data file", background, std::nullopt},
        {"bytes after its end", background + "trailing", std::nullopt},
        {"8192 on each side", test::jpeg_declaring(background, 8192, 8192), std::nullopt},
        {"a thumbnail inside", background.substr(0, 2) + thumbnail_segment + background.substr(2), std::nullopt},
        {"fill, stuffed and restart bytes",
         background.substr(0, scan) + std::string("\xFF\x00\xFF\xD3", 4) +
             background.substr(scan, background.size() - scan - 2) + std::string("\xFF\xFF\xFF\xD9", 4),
         std::nullopt},
        {"30000 on each side", test::jpeg_declaring(background, 30000, 30000), too_large},
        {"one too wide", test::jpeg_declaring(background, 8193, 1),
         "the picture is 8193x1 pixels, over 8192 on a side"},
        {"one too high", test::jpeg_declaring(background, 1, 8193),
         "the picture is 1x8193 pixels, over 8192 on a side"},
        {"the largest size declared", test::jpeg_declaring(background, 65535, 65535),
         "the picture is 65535x65535 pixels, over 8192 on a side"},
        {"too large and cut short", cut(test::jpeg_declaring(background, 30000, 30000), scan + 10), too_large},
        {"no height", test::jpeg_declaring(background, 800, 0), "the picture is 800x0 pixels: empty"},
        {"cut in the scan", cut(background, background.size() / 2), cut_short},
        {"cut before the scan", cut(background, scan - 20), cut_short},
        {"cut in the end marker", cut(background, background.size() - 1), cut_short},
        {"cut before the end marker", cut(background, background.size() - 2), cut_short},
        {"only the start marker", cut(background, 2), cut_short},
        {"cut after a thumbnail's end marker", background.substr(0, 2) + thumbnail_segment, cut_short},
        {"an end marker and no scan", std::string("\xFF\xD8\xFF\xD9", 4), broken},
        {"a segment length under 2", std::string("\xFF\xD8\xFF\xE0\x00\x01", 6) + background.substr(2), broken},
        {"a second start marker", std::string("\xFF\xD8", 2) + background, broken},
        {"a second frame header",
         background.substr(0, scan - 14) + background.substr(background.find("\xFF\xC0"), 19) +
             background.substr(scan - 14),
         broken},
        {"a PNG", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "not a JPEG picture"},
        {"text", "this is not what the name says\n", "not a JPEG picture"},
        {"nothing", "", "not a JPEG picture"},
    };
    for (const auto& c : cases) EXPECT_EQ(jpeg_problem(c.bytes), c.problem) << c.name;
}

// The whole load: the file is refused before the decoder sees it.
TEST(screen, a_background_file_is_refused_with_one_line_naming_it_and_the_reason) {
    ASSERT_EQ(SDL_Init(0), 0);
    const std::filesystem::path dir = test::make_workdir("screen-pictures");
    const struct {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
        std::string reason;
    } cases[] = {
        {"a bomb", [](auto& f) { test::write_file(f, test::jpeg_declaring(background, 30000, 30000)); },
         "the picture is 30000x30000 pixels, over 8192 on a side"},
        {"cut short", [](auto& f) { test::write_file(f, cut(background, background.size() * 6 / 10)); },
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
            EXPECT_EQ(message.rfind(file.string() + ": ", 0), 0u) << message;
            EXPECT_NE(message.find(c.reason), std::string::npos) << message;
            EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        }
    }
    const SurfacePtr shown = load_background((dir / "bg1.jpg").string(), 600, 400, SDL_PIXELFORMAT_RGB888);
    EXPECT_EQ(shown->w, 600);
    SDL_Quit();
}

// Under the tests' own fontconfig configuration, whatever fonts the machine has.
TEST(screen, the_text_font_is_the_monospace_family_at_size_30) {
    test::use_test_fonts();
    ASSERT_EQ(TTF_Init(), 0) << TTF_GetError();
    {
        const FontPtr font = open_text_font();
        EXPECT_STREQ(TTF_FontFaceFamilyName(font.get()), "DejaVu Sans Mono");
        EXPECT_TRUE(TTF_FontFaceIsFixedWidth(font.get()));
    }
    TTF_Quit();
}

}  // namespace
}  // namespace vocix
