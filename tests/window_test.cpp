// The real program in a window: start-up picture, F1, T, quitting, start-up failures.
#include "harness.h"
#include "phases.h"
#include "shell/screen.h"

#include <SDL_image.h>
#include <gtest/gtest.h>

#include <cmath>

namespace vocix::test {
namespace {

using namespace std::chrono_literals;

constexpr int menu_bottom = 95;  // three lines of 30 pixels from y = 5

// Mean difference per channel between the window and the background picture
// stretched to 600x400, over the rows below the menu.
double difference_from_background(const Picture& window) {
    SurfacePtr picture(IMG_Load(VOCIX_ASSETS_DIR "/bg1.jpg"));
    SurfacePtr expected = stretch_surface(std::move(picture), 600, 400, SDL_PIXELFORMAT_RGB888);
    double total = 0;
    int count = 0;
    for (int y = menu_bottom + 5; y < 400; y += 3)
        for (int x = 0; x < 600; x += 3) {
            SDL_Color c{};
            SDL_GetRGB(static_cast<Uint32*>(expected->pixels)[y * expected->pitch / 4 + x], expected->format, &c.r,
                       &c.g, &c.b);
            const Rgb& p = window.at(x, y);
            total += std::abs(p.r - c.r) + std::abs(p.g - c.g) + std::abs(p.b - c.b);
            count += 3;
        }
    return total / count;
}

// Sum of how much redder than green the menu rows are: grows when the antialiased
// text is drawn over itself again.
long menu_redness(const Picture& p) {
    long sum = 0;
    for (int y = 5; y < menu_bottom; ++y)
        for (int x = 0; x < 600; ++x) sum += std::max(0, p.at(x, y).r - p.at(x, y).g);
    return sum;
}

class window : public testing::Test {
protected:
    void start(const std::string& name) {
        app = std::make_unique<App>(make_workdir(name));
        ASSERT_TRUE(app->wait_ready()) << app->err();
    }
    // Waits until the program's sound output has run `seconds` past `from_byte`:
    // the disk driver writes in real time, silence included.
    void let_sound_run(double seconds, std::uintmax_t from_byte = 0) {
        const auto bytes = from_byte + static_cast<std::uintmax_t>(seconds * output_rate) * 4;
        ASSERT_TRUE(wait_until([&] { return app->audio_bytes() >= bytes; })) << "the sound output stalled";
    }
    void TearDown() override {
        if (app && app->running()) {
            app->hold("Escape");
            EXPECT_EQ(app->wait_exit(), 0);
        }
    }
    std::unique_ptr<App> app;
};

TEST_F(window, start_up_shows_the_stretched_background_the_red_menu_and_clicks) {
    start("startup");
    const Picture shown = app->picture();
    ASSERT_EQ(shown.width, 600);
    ASSERT_EQ(shown.height, 400);
    for (int line = 0; line < 3; ++line)
        EXPECT_GT(shown.red_pixels(5, 5 + 30 * line, 600, 35 + 30 * line), 300) << "menu line " << line + 1;
    EXPECT_EQ(shown.red_pixels(0, menu_bottom + 5, 600, 400), 0);
    EXPECT_LT(difference_from_background(shown), 3.0);
    let_sound_run(0.3);
    const double click = audible_span_seconds(app->audio_out(), 0);
    EXPECT_GT(click, 0.005);
    EXPECT_LT(click, 0.2);
    EXPECT_EQ(app->out(), "");
}

TEST_F(window, f1_clicks_and_draws_the_menu_over_itself) {
    start("f1");
    const Picture before = app->picture();
    let_sound_run(0.3);  // let the start-up click pass
    const auto audio_mark = app->audio_bytes();
    app->hold("F1");
    EXPECT_TRUE(wait_until([&] { return menu_redness(app->picture()) > menu_redness(before); }));
    let_sound_run(0.2, audio_mark);
    const Picture after = app->picture();
    EXPECT_LT(difference_from_background(after), 3.0);
    EXPECT_GT(audible_span_seconds(app->audio_out(), audio_mark), 0.0);
}

TEST_F(window, t_plays_the_recording_to_its_end_after_a_click) {
    start("t");
    let_sound_run(0.3);
    const auto audio_mark = app->audio_bytes();
    app->hold("t");
    let_sound_run(3.5, audio_mark);
    const double heard = audible_span_seconds(app->audio_out(), audio_mark);
    EXPECT_GT(heard, 2.2);  // the recording lasts about 2.6 s
    EXPECT_LT(heard, 3.2);
    EXPECT_TRUE(app->running());
}

// Both keys are seen in one frame: F1 still runs after the playback, although it
// was let go while the recording played.
TEST_F(window, t_and_f1_together_play_then_draw_the_menu_in_the_same_frame) {
    start("t-and-f1");
    let_sound_run(0.3);
    const Picture before = app->picture();
    const auto audio_mark = app->audio_bytes();
    app->hold("t F1");
    let_sound_run(3.5, audio_mark);
    // The keys were let go long before the playback ended: only that frame's snapshot can run F1.
    EXPECT_TRUE(wait_until([&] { return menu_redness(app->picture()) > menu_redness(before); }));
    EXPECT_GT(audible_span_seconds(app->audio_out(), audio_mark), 2.2);
}

// A close request made while the recording plays ends the program at once:
// nobody has to sit through the rest of a playback to leave.
TEST_F(window, closing_during_playback_ends_the_program_at_once) {
    start("close-during-t");
    let_sound_run(0.3);
    const auto audio_mark = app->audio_bytes();
    app->hold("t");
    let_sound_run(0.4, audio_mark);
    app->close_window();
    EXPECT_EQ(app->wait_exit(1500ms), 0) << "still running: the close request waited for the recording";
    EXPECT_LT(audible_span_seconds(app->audio_out(), audio_mark), 2.2);  // the recording lasts about 2.6 s
}

TEST_F(window, keypad_digits_do_nothing) {
    start("keypad");
    let_sound_run(0.3);
    const Picture before = app->picture();
    const auto audio_mark = app->audio_bytes();
    for (const char* key : {"KP_1", "KP_2", "KP_3"}) app->hold(key);
    let_sound_run(0.3, audio_mark);
    EXPECT_EQ(audible_span_seconds(app->audio_out(), audio_mark), 0.0);
    EXPECT_EQ(menu_redness(app->picture()), menu_redness(before));
    EXPECT_EQ(app->out(), "");
    EXPECT_TRUE(app->running());
}

TEST_F(window, escape_and_the_close_request_end_the_program_with_status_0) {
    for (const bool by_escape : {true, false}) {
        phase(by_escape ? "Esc" : "close request", [&] {
            start(by_escape ? "escape" : "close");
            if (by_escape)
                app->hold("Escape");
            else
                app->close_window();
            EXPECT_EQ(app->wait_exit(5s), 0);
            app.reset();
        });
    }
}

// What a run killed mid-write left behind goes at the next start; a link stays.
TEST(start_up, removes_the_temporary_files_of_a_killed_run) {
    const fs::path dir = make_workdir("stale-temporaries");
    const std::string gone = "99999999";  // above any pid the kernel hands out
    write_file(dir / ("temp.mp3." + gone + ".part"), std::string(4096, 'x'));
    write_file(dir / ("t1.mp3." + gone + ".Ab3dE9.part"), std::string(4096, 'x'));
    fs::create_symlink("bg1.jpg", dir / ("temp.mp3." + gone + ".LinkAb.part"));
    App app(dir);
    ASSERT_TRUE(app.wait_ready()) << app.err();
    EXPECT_FALSE(fs::exists(dir / ("temp.mp3." + gone + ".part")));
    EXPECT_FALSE(fs::exists(dir / ("t1.mp3." + gone + ".Ab3dE9.part")));
    EXPECT_TRUE(fs::is_symlink(dir / ("temp.mp3." + gone + ".LinkAb.part")));
    EXPECT_EQ(read_file(dir / "bg1.jpg"), read_file(VOCIX_ASSETS_DIR "/bg1.jpg"));
    app.hold("Escape");
    EXPECT_EQ(app.wait_exit(), 0);
}

// Each failure at start-up: one line on stderr naming what failed, status 1. A data
// file that cannot be read is named with the reason and the folder it was looked for in.
// No display and no sound device are named with the variables that choose them,
// and no library adds lines of its own.
TEST(start_up, a_missing_or_broken_data_file_display_audio_output_or_font_ends_with_status_1) {
    const fs::path empty_fonts = fs::path(VOCIX_TEST_TMP) / "no-fonts.conf";
    fs::create_directories(empty_fonts.parent_path());
    write_file(empty_fonts, "<?xml version=\"1.0\"?><fontconfig><cachedir>/nonexistent</cachedir></fontconfig>\n");
    const fs::path no_devices = fs::path(VOCIX_TEST_TMP) / "no-devices-alsa.conf";
    write_file(no_devices, "");
    const std::map<std::string, std::string> no_session = {
        {"DISPLAY", "<unset>"}, {"WAYLAND_DISPLAY", "<unset>"}, {"XDG_RUNTIME_DIR", "<unset>"}};
    const auto with = [](std::map<std::string, std::string> env, const std::map<std::string, std::string>& more) {
        for (const auto& [name, value] : more) env[name] = value;
        return env;
    };
    const char* const no_sound_hint =
        "; without a sound device set SDL_AUDIODRIVER=dummy (no sound) or "
        "SDL_AUDIODRIVER=disk";
    enum class Break { remove, garbage, directory };
    const struct {
        const char* name;
        const char* file;  // data file to break, or nullptr
        Break how;
        std::map<std::string, std::string> env;
        const char* named;   // what stderr must name
        const char* reason;  // for a file that cannot be read: the reason given before the folder
        std::string contents = "this is not what the name says\n";  // what a garbage file holds
    } cases[] = {
        {"missing-bg", "bg1.jpg", Break::remove, {}, "bg1.jpg", "No such file or directory"},
        {"broken-bg", "bg1.jpg", Break::garbage, {}, "bg1.jpg", nullptr},
        // Refused before decoding, which would take about 6 GB.
        {"bomb-bg",
         "bg1.jpg",
         Break::garbage,
         {},
         "bg1.jpg: the picture is 30000x30000 pixels, over 8192 on a side",
         nullptr,
         jpeg_declaring(read_file(VOCIX_ASSETS_DIR "/bg1.jpg"), 30000, 30000)},
        {"cut-bg",
         "bg1.jpg",
         Break::garbage,
         {},
         "bg1.jpg: the picture is cut short",
         nullptr,
         read_file(VOCIX_ASSETS_DIR "/bg1.jpg").substr(0, 4000)},
        {"missing-wav", "vocix.wav", Break::remove, {}, "vocix.wav", "No such file or directory"},
        {"unreadable-wav", "vocix.wav", Break::directory, {}, "vocix.wav", "Is a directory"},
        {"broken-wav", "vocix.wav", Break::garbage, {}, "vocix.wav", nullptr},
        {"missing-mp3", "vocix.mp3", Break::remove, {}, "vocix.mp3", "No such file or directory"},
        {"broken-mp3", "vocix.mp3", Break::garbage, {}, "vocix.mp3", nullptr},
        {"no-display", nullptr, {}, {{"DISPLAY", "<unset>"}, {"XDG_RUNTIME_DIR", VOCIX_TEST_TMP}}, "display", nullptr},
        // Over ssh: neither variable, and no XDG_RUNTIME_DIR, without which
        // libwayland would add a complaint of its own.
        {"no-session", nullptr, {}, no_session, "display (DISPLAY unset, WAYLAND_DISPLAY unset)", nullptr},
        {"display-nowhere",
         nullptr,
         {},
         with(no_session, {{"DISPLAY", ":9999"}}),
         "display (DISPLAY=:9999, WAYLAND_DISPLAY unset): cannot open it",
         nullptr},
        {"wayland-without-runtime-dir",
         nullptr,
         {},
         with(no_session, {{"WAYLAND_DISPLAY", "wayland-0"}}),
         "WAYLAND_DISPLAY cannot be found without XDG_RUNTIME_DIR",
         nullptr},
        {"no-audio", nullptr, {}, {{"SDL_AUDIODRIVER", "no-such-driver"}}, no_sound_hint, nullptr},
        // ALSA without a device: its own error printing stays off stderr.
        {"no-sound-device",
         nullptr,
         {},
         {{"SDL_AUDIODRIVER", "alsa"}, {"ALSA_CONFIG_PATH", no_devices.string()}},
         no_sound_hint,
         nullptr},
        {"no-font", nullptr, {}, {{"FONTCONFIG_FILE", empty_fonts.string()}}, "Monospace", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = make_workdir(std::string("fail-") + c.name);
        if (c.file) {
            switch (c.how) {
                case Break::remove: fs::remove(dir / c.file); break;
                case Break::garbage: write_file(dir / c.file, c.contents); break;
                case Break::directory:  // there, but not a file that can be read
                    fs::remove(dir / c.file);
                    fs::create_directory(dir / c.file);
                    break;
            }
        }
        auto env = c.env;
        env.emplace("SDL_AUDIODRIVER", "dummy");  // keeps SDL's disk-driver banner off stderr
        const Outcome outcome = run_to_exit(dir, env);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_NE(outcome.err.find(c.named), std::string::npos) << outcome.err;
        EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
        if (c.reason) {
            const std::string where = std::string(c.file) + ": " + c.reason + " (looked in " +
                                      fs::canonical(dir).string() + "); start Vocix with the vocix launcher";
            EXPECT_EQ(outcome.err.rfind(where, 0), 0u) << outcome.err;
        }
    }
}

}  // namespace
}  // namespace vocix::test
