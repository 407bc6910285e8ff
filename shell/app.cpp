#include "shell/app.h"

#include "platform/atomic_file.h"
#include "platform/replies.h"
#include "platform/stop_request.h"
#include "platform/system.h"
#include "shell/screen.h"
#include "shell/talk.h"
#include "shell/window_icon.h"
#include "sound/playback.h"
#include "sound/speech.h"
#include "sound/voice.h"

#include <SDL_image.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <vector>

namespace vocix {
namespace {

constexpr int frames_per_second = 60;
constexpr const char* background_file = "bg1.jpg";

// The window's class, which desktops match with the menu entry's StartupWMClass.
constexpr const char* window_class = "vocix";

[[noreturn]] void fail(const std::string& what, const char* reason) { throw std::runtime_error(what + ": " + reason); }

// One line for the display: the variables that name it, `reason`, and what to do.
[[noreturn]] void no_display(const std::string& reason) {
    throw std::runtime_error("display (" + display_variables() + "): " + reason +
                             "; start Vocix in a desktop session, or set DISPLAY (X11) or WAYLAND_DISPLAY (Wayland) "
                             "to a running one");
}

// One line for the sound device: SDL's reason, and how to run without one.
[[noreturn]] void no_audio_output(const char* reason) {
    throw std::runtime_error(std::string("audio output: ") + reason +
                             "; without a sound device set SDL_AUDIODRIVER=dummy (no sound) or SDL_AUDIODRIVER=disk "
                             "(the sound goes into the file SDL_DISKAUDIOFILE names)");
}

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

// A key press that cuts the voice command short, if one came after `since`
// and after the last one that did: Space while it speaks, Return while
// hands-free turns go on. Key repeats are not presses.
std::optional<Interrupted::Next> cut_requested(State& state, const std::vector<SDL_Event>& pressed) {
    const auto fresh = [&state](const SDL_Event& e, const std::optional<Uint32>& since) {
        return since && e.key.repeat == 0 && SDL_TICKS_PASSED(e.key.timestamp, *since) &&
               !SDL_TICKS_PASSED(state.cut_at_ticks, e.key.timestamp);  // after the last cut, not at it
    };
    for (const SDL_Event& e : pressed) {
        const SDL_Scancode key = e.key.keysym.scancode;
        std::optional<Interrupted::Next> next;
        if (key == SDL_SCANCODE_SPACE && fresh(e, state.services.speaking_since_ticks))
            next = Interrupted::Next::listen_again;
        else if (key == SDL_SCANCODE_RETURN && fresh(e, state.conversation_since_ticks))
            next = Interrupted::Next::end_conversation;
        if (next) {
            state.cut_at_ticks = e.key.timestamp;
            return next;
        }
    }
    return std::nullopt;
}

// The user's way out of every wait of a command (a request, a playback, the
// microphone, a program): Esc, down now or pressed since the last drain, or
// the window's close request. The events are only looked at, never taken:
// they stay in SDL's queue for the frame's drain. Once one is seen, the
// program ends after this frame, whatever the key table's walk still had to
// do. Short of leaving, a key press that cuts the voice command short throws
// Interrupted.
bool leave_requested(State& state) {
    SDL_PumpEvents();
    const Uint8* keyboard = SDL_GetKeyboardState(nullptr);
    bool leave =
        keyboard[SDL_SCANCODE_ESCAPE] != 0 || SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_QUIT, SDL_QUIT) > 0;
    const int pressed = leave ? 0 : SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_KEYDOWN, SDL_KEYDOWN);
    std::vector<SDL_Event> events;
    if (pressed > 0) {
        events.resize(static_cast<std::size_t>(pressed));
        const int seen = SDL_PeepEvents(events.data(), pressed, SDL_PEEKEVENT, SDL_KEYDOWN, SDL_KEYDOWN);
        events.resize(static_cast<std::size_t>(std::max(seen, 0)));
        leave = std::any_of(events.begin(), events.end(),
                            [](const SDL_Event& e) { return e.key.keysym.scancode == SDL_SCANCODE_ESCAPE; });
    }
    if (leave) {
        state.done = true;
        return true;
    }
    if (const auto next = cut_requested(state, events)) throw Interrupted(*next);
    return false;
}

// A close request ends the loop; a window whose picture was lost (uncovered,
// shown again) is presented anew; every other event is dropped. So does a
// stop signal, at once, even while idle.
void drain_events(State& state) {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        if (event.type == SDL_QUIT) state.done = true;
        if (event.type == SDL_WINDOWEVENT &&
            (event.window.event == SDL_WINDOWEVENT_EXPOSED || event.window.event == SDL_WINDOWEVENT_SHOWN))
            state.unshown = true;
    }
    if (stop_requested()) state.done = true;
}

// The plain window, or the talking one (VOCIX_WINDOW=talk); another value is
// one line, and the plain window.
void open_window_kind(State& state) {
    const std::string& kind = state.services.settings.window;
    if (kind == "talk") {
        state.talk = open_talk_view(report_line);
        state.services.activity = talk_listener(state);
    } else if (kind != "plain") {
        report_line(state.services.settings.named("VOCIX_WINDOW") + "=" + kind +
                    ": neither plain nor talk; the plain window");
    }
}

// The window's still picture between commands: the menu, or the talking view.
void draw_still(State& state) {
    if (state.talk) {
        draw_talk(state);
    } else {
        draw_background(state);
        menu(state);
    }
}

}  // namespace

void start_up(State& state) {
    // SIGINT, SIGTERM and SIGHUP are only asked about (stop_request.h): held pending
    // before SDL starts any thread, so every thread inherits the mask, and SDL
    // does not turn them into a quit event that would wait for the command.
    hold_stop_signals();
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // Settings first: a bad line of the settings file, or an entry of a backend
    // list that names nothing known, is one line on stderr, and start-up goes on.
    state.services.settings = Settings::load(report_line);
    make_backends(state.services, report_line);
    state.services.replies = load_replies(replies_file_path(), report_line);
    state.services.stop_when([&state] { return leave_requested(state); });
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
    // Vocix reads keys, never typed text: X's table of compose sequences, which
    // its input method reads line by line at every start (some 15 ms, a tenth of
    // the start-up), is not wanted. A table the user names stays.
    SDL_setenv("XCOMPOSEFILE", "/dev/null", 0);
    quiet_sound_library();
    // Without a display (over ssh, say) the environment tells before SDL tries.
    const DisplayRoute display = display_route();
    if (!display.none.empty()) no_display(display.none);
    if (!display.drivers.empty()) SDL_SetHint(SDL_HINT_VIDEODRIVER, display.drivers.c_str());
    if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_EVENTS) != 0) fail("SDL", SDL_GetError());
    state.sdl = Session(SDL_Quit);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) no_display(std::string("cannot open it: ") + SDL_GetError());
    // With no display at all SDL settles for an invisible offscreen window.
    const std::string video_driver = SDL_GetCurrentVideoDriver();
    if (SDL_getenv("SDL_VIDEODRIVER") == nullptr && (video_driver == "offscreen" || video_driver == "dummy"))
        no_display("it leads nowhere");
    if (IMG_Init(IMG_INIT_JPG) != IMG_INIT_JPG) fail("SDL_image: JPEG support", IMG_GetError());
    state.image = Session(IMG_Quit);
    if (TTF_Init() != 0) fail("SDL_ttf", TTF_GetError());
    state.fonts = Session(TTF_Quit);
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) no_audio_output(SDL_GetError());
    if ((Mix_Init(MIX_INIT_MP3) & MIX_INIT_MP3) == 0) fail("SDL_mixer: MP3 support", Mix_GetError());
    state.mixer = Session(Mix_Quit);
    if (Mix_OpenAudio(MIX_DEFAULT_FREQUENCY, MIX_DEFAULT_FORMAT, MIX_DEFAULT_CHANNELS, mixer_buffer_frames) != 0)
        no_audio_output(Mix_GetError());
    state.audio = Session(Mix_CloseAudio);
    state.mixer_device = mixer_device();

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
    open_window_kind(state);
    // Start-up freed many small blocks (font configuration, picture decoding):
    // hand their pages back rather than keep them for the whole run.
    release_free_memory();
}

void play_recording(State& state) { vocix_mp3(recorded_speech_file, state.services.should_stop); }
void draw_menu(State& state) {
    if (state.talk)
        draw_talk(state);
    else
        menu(state);
}
void speak_test_sentence(State& state) { speak_test(state.services); }
void write_test_sentence(State& state) { create_t1(state.services); }
void speak_longer_sentence(State& state) { speak_test1(state.services); }
void quit(State& state) { state.done = true; }

std::string key_help_lines() {
    std::string lines;
    for (const KeyRow<State>& row : key_table) {
        const std::string name = row.name;
        lines += "  " + name + std::string(name.size() < 7 ? 7 - name.size() : 1, ' ') + row.description + "\n";
    }
    return lines;
}

namespace {

void click(State& state) { start_click(*state.hit); }

Prompt say_prompt(State& state) {
    if (state.talk)
        return {
            .show =
                [&state] {
                    state.talk->activity = Activity::listening;
                    draw_talk(state);
                    present(state);
                },
            .clear =
                [&state] {
                    state.talk->activity = Activity::idle;
                    draw_talk(state);
                },
        };
    return {
        .show =
            [&state] {
                draw_background(state);
                draw_text(state, "say?", 80, 100);
                present(state);
            },
        .clear = [&state] { draw_background(state); },
    };
}

}  // namespace

void listen(State& state) {
    const Prompt prompt = say_prompt(state);
    for (;;) {
        try {
            // Leaving while it listened ends the program (leave_requested() has already
            // said so); a close request is still in the queue, for this frame's drain.
            if (voice_command(state.services, prompt).leave) state.done = true;
            return;
        } catch (const Interrupted&) {
            // Space while it spoke: listen again, as a new press of Space would.
            click(state);
        }
    }
}

void converse(State& state) {
    const Prompt prompt = say_prompt(state);
    state.conversation_since_ticks = SDL_GetTicks();
    struct Ended {
        State& state;
        ~Ended() { state.conversation_since_ticks.reset(); }
    } ended{state};
    for (;;) {
        try {
            const Heard heard = voice_command(state.services, prompt, turn_start_limit);
            if (heard.leave) {
                state.done = true;
                return;
            }
            if (heard.nothing_said) return;
        } catch (const Interrupted& cut) {
            if (cut.next == Interrupted::Next::end_conversation) {
                // The press that ended it starts nothing more until Return is let go.
                state.failed_keys.set(SDL_SCANCODE_RETURN);
                return;
            }
        }
        click(state);  // the next turn
    }
}

void run(State& state) {
    draw_still(state);
    click(state);
    while (!state.done) {
        state.keys = take_key_snapshot();
        run_key_rows<State>(key_table, state.keys, state, click, state.failed_keys);
        pause_when_quiet(state.mixer_device);
        // The picture is still between commands: an idle frame sends nothing to the display.
        if (state.unshown) present(state);
        drain_events(state);
        state.clock.tick(frames_per_second);
    }
}

}  // namespace vocix
