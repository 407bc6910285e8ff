// Runs the real vocix binary under a private Xvfb with SDL's disk audio driver,
// holds keys with xdotool and reads back the window's picture and the sound.
#pragma once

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

// A fresh working directory holding copies of the data files.
fs::path make_workdir(const std::string& name);

// A fontconfig configuration that knows one font, DejaVu Sans Mono (the font
// the package depends on), so that "Monospace" is that font whatever fonts
// the machine has. Every program the harness starts gets it as FONTCONFIG_FILE;
// a test that opens the font in its own process calls use_test_fonts() before
// anything asks fontconfig.
const fs::path& test_fonts_conf();
void use_test_fonts();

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
    pid_t pid() const { return pid_; }
    unsigned long window() const { return window_; }

private:
    fs::path workdir_;
    pid_t pid_ = -1;
    unsigned long window_ = 0;
    std::optional<int> status_;
};

// Runs vocix (or `binary`) to its end (it must fail at start-up) and returns exit
// status and stderr.
struct Outcome {
    int status;
    std::string err;
};
Outcome run_to_exit(const fs::path& workdir, std::map<std::string, std::string> env,
                    std::chrono::milliseconds limit = std::chrono::seconds(10), const fs::path& binary = {});

// The disk driver's output: signed 16-bit stereo at 44100 Hz.
inline constexpr int output_rate = 44100;
// Seconds between the first and the last audible sample after `from_byte`
// (0 if nothing is audible).
double audible_span_seconds(const fs::path& raw, std::uintmax_t from_byte);

// Microphone input for the disk driver: a second of silence, `phrase` spoken in
// Mandarin by espeak-ng, a second of silence (raw S16LE, 16 kHz, mono). The
// driver reads it from its start each time the microphone opens. Returns the
// phrase's length in seconds.
double write_spoken_input(const fs::path& raw, const std::string& phrase = "生日快樂");

// Polls `condition` until it holds or `limit` has passed; returns its last value.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(10));

std::string read_file(const fs::path& path);
void write_file(const fs::path& path, const std::string& bytes);
std::vector<std::string> lines_of(const std::string& text);

// SDL's disk audio driver announces itself on stderr each time a device opens;
// these lines are not the program's.
bool disk_driver_notice(const std::string& line);

// A field of /proc/PID/status that is given in kB ("VmRSS", "VmHWM",
// "RssAnon"), in MB; -1 when there is no such field.
double status_mb(pid_t pid, const std::string& field);

// `jpeg` with its frame header patched to declare width x height: the pixels
// stay those of the smaller picture, the way a picture bomb is made.
std::string jpeg_declaring(std::string jpeg, int width, int height);

}  // namespace vocix::test
