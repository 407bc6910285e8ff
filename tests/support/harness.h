// Runs the real vocix binary under a private Xvfb with SDL's disk audio driver,
// holds keys with xdotool and reads back the window's picture and the sound.
#pragma once

#include "files.h"
#include "subprocess.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vocix::test {

namespace fs = std::filesystem;

// One Xvfb for the whole test program, started on first use.
const std::string& x_display();

struct Rgb {
    int r, g, b;
};

struct Picture {
    int width = 0, height = 0;
    std::vector<Rgb> pixels;
    const Rgb& at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
    // Pixels in [x0,x1) x [y0,y1) that are plainly the menu's red.
    int red_pixels(int x0, int y0, int x1, int y1) const;
};

inline bool is_red(const Rgb& p) { return p.r > 180 && p.g < 90 && p.b < 90; }
// The menu shows: its three lines are red.
inline bool menu_shown(const Picture& p) { return p.red_pixels(0, 0, 600, 95) > 300; }
// Red anywhere in the window: the menu or the voice command's prompt.
inline int red_anywhere(const Picture& p) { return p.red_pixels(0, 0, 600, 400); }

class App {
public:
    // Starts vocix in `workdir` with the disk audio driver and extra environment;
    // `binary` is another program to start in its place, such as an installed launcher.
    explicit App(fs::path workdir, std::map<std::string, std::string> env = {}, fs::path binary = {});
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Waits until the window is mapped and the menu has been presented.
    bool wait_ready(std::chrono::milliseconds limit = std::chrono::seconds(20),
                    std::chrono::milliseconds poll = std::chrono::milliseconds(20));
    // Waits until the window is mapped and its title is `title` (the talking
    // window names what Vocix does there).
    bool wait_titled(const std::string& title, std::chrono::milliseconds limit = std::chrono::seconds(20));
    std::string title();  // the window's, empty before it is mapped
    // Holds a key (an xdotool key name) down for `held`, then lets it go.
    void hold(const std::string& key, std::chrono::milliseconds held = std::chrono::milliseconds(150));
    // The two halves of hold(), for callers that wait for an effect in between.
    // Several key names separated by spaces go down (or up) at the same instant.
    void key_down(const std::string& key);
    void key_up(const std::string& key);
    Picture picture();
    void close_window();  // the window manager's close request
    // Exit status, or nothing if the program still runs after `limit`.
    std::optional<int> wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(10));
    bool running();

    std::string out() const;  // standard output so far
    std::string err() const;  // standard error so far
    fs::path audio_out() const { return workdir_ / "audio-out.raw"; }
    std::uintmax_t audio_bytes() const;
    const fs::path& workdir() const { return workdir_; }
    pid_t pid() const { return process_.pid(); }
    unsigned long window() const { return window_; }

private:
    fs::path workdir_;
    Process process_;
    unsigned long window_ = 0;
};

// Runs vocix (or `binary`) to its end (it must fail at start-up) and returns exit
// status and stderr.
struct Outcome {
    int status;
    std::string err;
};
Outcome run_to_exit(const fs::path& workdir, std::map<std::string, std::string> env,
                    std::chrono::milliseconds limit = std::chrono::seconds(10), const fs::path& binary = {});

}  // namespace vocix::test
