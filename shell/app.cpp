#include "shell/app.h"

#include "platform/atomic_file.h"
#include "platform/stop_request.h"
#include "platform/system.h"
#include "shell/screen.h"
#include "shell/window_icon.h"
#include "sound/playback.h"
#include "sound/speech.h"
#include "sound/voice.h"

#include <SDL_image.h>

#include <array>
#include <filesystem>
#include <iostream>
#include <stdexcept>

namespace vocix {
namespace {

constexpr int frames_per_second = 60;
constexpr const char* background_file = "bg1.jpg";

// The window's class, which desktops match with the menu entry's StartupWMClass.
constexpr const char* window_class = "vocix";

[[noreturn]] void fail(const std::string& what, const char* reason) { throw std::runtime_error(what + ": " + reason); }

// Whether `file` can be read in the working directory, checked before SDL gets
// the name: SDL's own messages say neither why nor where. Throws a line that
// tells both, and how to start the program so that the files are there.
void require_data_file(const char* file) {
    const std::string reason = unreadable_reason(file);
    if (reason.empty()) return;
    std::error_code no_cwd;
    const std::u8string here = std::filesystem::current_path(no_cwd).u8string();
    throw std::runtime_error(std::string(file) + ": " + reason + " (looked in " +
                             (no_cwd ? std::string("the working directory") : std::string(here.begin(), here.end())) +
                             "); " + how_to_start + ", or put " + background_file + ", " + click_file + " and " +
                             recorded_speech_file + " here");
}

// The icon that the task bar shows beside the window's title. A picture that
// does not decode costs the window its icon, not the program its start.
void set_window_icon(SDL_Window* window) {
    const std::span<const unsigned char> png = window_icon_png();
    SurfacePtr icon(IMG_Load_RW(SDL_RWFromConstMem(png.data(), static_cast<int>(png.size())), 1));
    if (!icon) {
        std::cerr << "window icon: " << IMG_GetError() << std::endl;
        return;
    }
    SDL_SetWindowIcon(window, icon.get());
}

// A close request ends the loop; every other event is dropped. So does a
// stop signal, at once, even while idle.
void drain_events(State& state) {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        if (event.type == SDL_QUIT) state.done = true;
    }
    if (stop_requested()) state.done = true;
}

}  // namespace

void start_up(State& state) {
    // SIGINT and SIGTERM are only asked about (stop_request.h): held pending
    // before SDL starts any thread, so every thread inherits the mask, and SDL
    // does not turn them into a quit event that would wait for the command.
    hold_stop_signals();
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // Settings first: a bad line of the settings file, or an entry of a backend
    // list that names nothing known, is one line on stderr, and start-up goes on.
    state.services.settings = Settings::load(report_line);
    make_backends(state.services, report_line);
    // A run killed while it wrote leaves its temporary file; nothing else removes it.
    for (const char* written : {speech_file, created_file}) remove_stale_temporaries(written);
    // The picture is static: presenting it straight through X (shared memory) is
    // far cheaper than SDL's default of a GL texture per present, which also loads
    // a whole GL driver. The environment variable still overrides this.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // SDL takes the window's class from these (X11, Wayland), else from the
    // binary's name; set here so that a renamed binary keeps matching its menu
    // entry. A class already set in the environment stays.
    SDL_setenv("SDL_VIDEO_X11_WMCLASS", window_class, 0);
    SDL_setenv("SDL_VIDEO_WAYLAND_WMCLASS", window_class, 0);
    if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_EVENTS) != 0) fail("SDL", SDL_GetError());
    state.sdl = Session(SDL_Quit);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) fail("display", SDL_GetError());
    // With no display at all SDL settles for an invisible offscreen window.
    const std::string video_driver = SDL_GetCurrentVideoDriver();
    if (SDL_getenv("SDL_VIDEODRIVER") == nullptr && (video_driver == "offscreen" || video_driver == "dummy"))
        fail("display", "no display found (DISPLAY and WAYLAND_DISPLAY lead nowhere)");
    if (IMG_Init(IMG_INIT_JPG) != IMG_INIT_JPG) fail("SDL_image: JPEG support", IMG_GetError());
    state.image = Session(IMG_Quit);
    if (TTF_Init() != 0) fail("SDL_ttf", TTF_GetError());
    state.fonts = Session(TTF_Quit);
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) fail("audio output", SDL_GetError());
    if ((Mix_Init(MIX_INIT_MP3) & MIX_INIT_MP3) == 0) fail("SDL_mixer: MP3 support", Mix_GetError());
    state.mixer = Session(Mix_Quit);
    if (Mix_OpenAudio(MIX_DEFAULT_FREQUENCY, MIX_DEFAULT_FORMAT, MIX_DEFAULT_CHANNELS, 1024) != 0)
        fail("audio output", Mix_GetError());
    state.audio = Session(Mix_CloseAudio);

    require_data_file(click_file);
    state.hit = load_click(click_file);
    require_data_file(recorded_speech_file);
    check_music_file(recorded_speech_file);

    const auto [width, height] = state.windowSize;
    state.window.reset(SDL_CreateWindow("Vocix", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height, 0));
    if (!state.window) fail("window", SDL_GetError());
    set_window_icon(state.window.get());
    state.screen = SDL_GetWindowSurface(state.window.get());
    if (state.screen == nullptr) fail("window surface", SDL_GetError());

    require_data_file(background_file);
    state.bg = load_background(background_file, width, height, state.screen->format->format);
    state.pointFont = open_text_font();
    // Start-up freed many small blocks (font configuration, picture decoding):
    // hand their pages back rather than keep them for the whole run.
    release_free_memory();
}

void play_recording(State&) { vocix_mp3(recorded_speech_file); }
void draw_menu(State& state) { menu(state); }
void quit(State& state) { state.done = true; }

void listen(State& state) {
    const Prompt prompt{
        .show =
            [&state] {
                draw_background(state);
                draw_text(state, "say?", 80, 100);
                present(state);
            },
        .clear = [&state] { draw_background(state); },
    };
    // Esc while listening ends the program as Esc does; a close request is
    // still in the queue, for this frame's drain.
    if (voice_command(state.services, prompt)) state.done = true;
}

namespace {

void click(State& state) { start_click(*state.hit); }

}  // namespace

void run(State& state) {
    draw_background(state);
    menu(state);
    click(state);
    while (!state.done) {
        state.keys = take_key_snapshot();
        run_key_rows<State>(key_table, state.keys, state, click);
        present(state);
        drain_events(state);
        state.clock.tick(frames_per_second);
    }
}

}  // namespace vocix
