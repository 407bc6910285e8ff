/*
 * Starts a program as a child process on a private X display and watches it from outside, through
 * its window's pixels and title and the files it writes. Starting a program asks for the display,
 * which brings up the server on first use. The waiting calls and title() look the window up by
 * process id and keep it in window_; key_down(), picture() and close_window() rely on that id, so
 * one of the former has to succeed first. Each operation opens its own X connection, and since X
 * errors are ignored, failures show up as null images, zero statuses or empty results.
 */
#include "harness.h"

#include "subprocess.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace vocix::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The server picks a free display itself and reports it through the pipe. The constructor blocks
// until that number arrives, so display() names a server that is already up.
class Xvfb {
public:
    Xvfb() {
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
        // Xvfb writes its display number to the pipe's end that it inherits.
        fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        // The destructor does not run for a constructor that throws, so both pipe ends are closed
        // here before the error is reworded.
        try {
            server_.emplace(std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                                     "1024x768x24", "-nolisten", "tcp", "-noreset"},
                            ProcessOptions{.output = "/dev/null", .error = "/dev/null"});
        } catch (const std::runtime_error&) {
            close(fds[0]);
            close(fds[1]);
            throw std::runtime_error("Xvfb did not start (is the xvfb package installed?)");
        }
        // The parent's copy of the write end must go before reading: while it stayed open, a
        // server that died early would never produce end of file and the loop below would hang.
        close(fds[1]);
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        // End of file without a digit means that the server quit before it was ready. Otherwise
        // the digits up to the newline form the name: "99" gives ":99".
        if (number.empty()) throw std::runtime_error("Xvfb did not start (is the xvfb package installed?)");
        display_ = ":" + number;
    }
    ~Xvfb() { server_->stop(SIGTERM); }
    const std::string& display() const { return display_; }

private:
    // Optional because the process can only be started once the pipe exists, inside the
    // constructor's try block.
    std::optional<Process> server_;
    std::string display_;
};

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Calling x_display() first also installs the error handler, so it is in place before any
// connection is used.
DisplayPtr open_display() {
    DisplayPtr display(XOpenDisplay(x_display().c_str()));
    if (!display) throw std::runtime_error("cannot open X display " + x_display());
    return display;
}

// The top-level window that belongs to `pid`, or 0.
Window find_window(Display* display, pid_t pid) {
    // With only-if-exists set, None means that no client of this server has ever used the
    // property, so no window can match yet.
    const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", True);
    if (pid_atom == None) return 0;
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    // Only direct children of the root are searched, which is where top-level windows sit as long
    // as no window manager reparents them.
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        Atom type;
        int format;
        unsigned long items, after;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                               &data) == Success &&
            data != nullptr) {
            // Xlib hands back 32-bit property items as unsigned long, eight bytes wide on 64-bit
            // Linux, so the data is read through that type.
            if (items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid) {
                XWindowAttributes attributes;
                // A window that exists but is not mapped counts as not found, so callers keep
                // polling until its content can be read.
                if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable)
                    found = children[i];
            }
            XFree(data);
        }
    }
    if (children) XFree(children);
    return found;
}

// Starts `program` (the vocix built here if empty) in `workdir`, its output in
// files there. An `extra` value of "<unset>" removes the variable.
Process spawn(const fs::path& workdir, const std::map<std::string, std::string>& extra, const fs::path& program) {
    ProcessOptions options{.workdir = workdir, .output = workdir / "stdout.txt", .error = workdir / "stderr.txt"};
    options.environment = {{"DISPLAY", x_display()},
                           {"FONTCONFIG_FILE", test_fonts_conf().string()},
                           {"SDL_AUDIODRIVER", "disk"},
                           {"SDL_DISKAUDIOFILE", (workdir / "audio-out.raw").string()},
                           {"SDL_DISKAUDIOFILEIN", (workdir / "audio-in.raw").string()},
                           // No user's settings file: the working folder's own, empty unless a test writes one.
                           {"XDG_CONFIG_HOME", (workdir / "config").string()}};
#ifdef VOCIX_TEST_OWN_CACHE
    // Nor the user's models: a model on disk changes the default recognizer list.
    options.environment["XDG_CACHE_HOME"] = (workdir / "cache").string();
#endif
    // Applied after the defaults, so a test can replace or remove each of them, DISPLAY included.
    for (const auto& [name, value] : extra) {
        if (value == "<unset>")
            options.environment[name] = std::nullopt;
        else
            options.environment[name] = value;
    }
    const std::string binary = program.empty() ? std::string(VOCIX_BINARY) : program.string();
    return Process({binary}, options);
}

}  // namespace

namespace {
// Windows come and go while the tests look at them: an X error is a miss, not a reason to abort.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// xdotool's `action` ("keydown", "keyup") on the key names in `keys`, separated by spaces.
int xdotool(const std::string& action, const std::string& keys) {
    // Keys "a b" become "xdotool keydown --delay 0 a b"; the zero delay keeps several keys from
    // being spread out in time.
    std::vector<std::string> command{"xdotool", action, "--delay", "0"};
    std::istringstream names(keys);
    for (std::string name; names >> name;) command.push_back(name);
    return run(command, {.environment = {{"DISPLAY", x_display()}}});
}
}  // namespace

// Both statics are set up once, on the first call, and the server is stopped when statics are
// destroyed at program exit. The handler applies to the whole process and replaces Xlib's default,
// which would end the test program.
const std::string& x_display() {
    static Xvfb server;
    static const auto previous_handler = XSetErrorHandler(ignore_x_error);
    (void)previous_handler;
    return server.display();
}

// The rectangle must lie within the picture, because at() indexes without a bounds check. The
// upper bounds are excluded: 0, 0, 600, 95 looks at 57,000 pixels.
int Picture::red_pixels(int x0, int y0, int x1, int y1) const {
    int count = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) count += is_red(at(x, y));
    return count;
}

// workdir_ is declared before process_ and so is initialised first; spawn() must use the member,
// as the parameter has been moved from.
App::App(fs::path workdir, std::map<std::string, std::string> env, fs::path binary)
    : workdir_(std::move(workdir)), process_(spawn(workdir_, env, binary)) {}

App::~App() = default;

namespace {

// Red pixels in a strip of the window, read through an open connection: cheap
// enough to poll every few milliseconds.
int red_in_strip(Display* display, Window window, int x, int y, int width, int height) {
    XImage* image = XGetImage(display, window, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height),
                              AllPlanes, ZPixmap);
    // XGetImage fails when the window is gone, unmapped or smaller than the strip. -1 keeps that
    // apart from a strip without red.
    if (!image) return -1;
    int red = 0;
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column) {
            // The 24-bit screen packs a pixel as 0xRRGGBB: 0xC81E14 splits into 200, 30, 20, which
            // is_red() accepts.
            const unsigned long p = XGetPixel(image, column, row);
            red += is_red(
                {static_cast<int>((p >> 16) & 0xff), static_cast<int>((p >> 8) & 0xff), static_cast<int>(p & 0xff)});
        }
    XDestroyImage(image);
    return red;
}

}  // namespace

// One connection serves the whole wait, so a short poll interval stays cheap. The loop also ends
// as soon as the program exits, and the message then tells the cases apart: window 0 was never
// found, and red -1 means nothing could be read.
bool App::wait_ready(std::chrono::milliseconds limit, std::chrono::milliseconds poll) {
    const auto deadline = Clock::now() + limit;
    DisplayPtr display = open_display();
    int red = -1;
    while (Clock::now() < deadline && running()) {
        if (window_ == 0) window_ = find_window(display.get(), pid());
        // The menu's last line is drawn last: once it shows, the whole menu does.
        if (window_ != 0 && (red = red_in_strip(display.get(), window_, 5, 65, 400, 30)) > 50) return true;
        std::this_thread::sleep_for(poll);
    }
    std::cerr << "not ready: window " << window_ << ", red pixels in the menu's last line " << red
              << (running() ? ", still running" : ", exited") << std::endl;
    return false;
}

std::string App::title() {
    DisplayPtr display = open_display();
    if (window_ == 0) window_ = find_window(display.get(), pid());
    if (window_ == 0) return {};
    // SDL sets _NET_WM_NAME in UTF-8 (WM_NAME holds only Latin-1).
    const Atom name = XInternAtom(display.get(), "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display.get(), "UTF8_STRING", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* bytes = nullptr;
    // The length counts 32-bit units, so at most 4096 bytes of title are read. A window without
    // the property still gives Success, but with null data, hence both tests.
    if (XGetWindowProperty(display.get(), window_, name, 0, 1024, False, utf8, &type, &format, &count, &left, &bytes) !=
            Success ||
        bytes == nullptr)
        return {};
    std::string title(reinterpret_cast<const char*>(bytes), count);
    XFree(bytes);
    return title;
}

// title() also looks up and stores the window, so after success key_down() can be used without
// wait_ready().
bool App::wait_titled(const std::string& title, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    std::string seen;
    while (Clock::now() < deadline && running()) {
        if ((seen = this->title()) == title) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::cerr << "not titled \"" << title << "\": the title is \"" << seen << "\"" << std::endl;
    return false;
}

void App::hold(const std::string& key, std::chrono::milliseconds held) {
    key_down(key);
    std::this_thread::sleep_for(held);
    key_up(key);
}

// xdotool's keys go to the focused window, so focus is set first. XSync waits until the server has
// handled that, because the keys arrive over a different connection. While window_ is 0 the focus
// would be None and the server would discard the keys.
void App::key_down(const std::string& key) {
    {
        DisplayPtr display = open_display();
        XSetInputFocus(display.get(), window_, RevertToPointerRoot, CurrentTime);
        XSync(display.get(), False);
    }
    if (xdotool("keydown", key) != 0) throw std::runtime_error("xdotool keydown failed");
}

// Focus is left as it is, so the release goes to whichever window has it now.
void App::key_up(const std::string& key) {
    if (xdotool("keyup", key) != 0) throw std::runtime_error("xdotool keyup failed");
}

Picture App::picture() {
    DisplayPtr display = open_display();
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display.get(), window_, &attributes)) throw std::runtime_error("no window");
    XImage* image = XGetImage(display.get(), window_, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!image) throw std::runtime_error("XGetImage failed");
    Picture picture{attributes.width, attributes.height, {}};
    picture.pixels.reserve(static_cast<std::size_t>(attributes.width * attributes.height));
    // Row by row, the order at() expects: in a window 600 wide, pixel (5, 2) is number 1205.
    for (int y = 0; y < attributes.height; ++y)
        for (int x = 0; x < attributes.width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            picture.pixels.push_back(
                {static_cast<int>((p >> 16) & 0xff), static_cast<int>((p >> 8) & 0xff), static_cast<int>(p & 0xff)});
        }
    XDestroyImage(image);
    return picture;
}

// Sends the message a window manager would send for a close button, so the program can shut down
// in its own way. With an empty event mask the server delivers it to the client that created the
// window.
void App::close_window() {
    DisplayPtr display = open_display();
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window_;
    event.xclient.message_type = XInternAtom(display.get(), "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display.get(), "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display.get(), window_, False, NoEventMask, &event);
    XSync(display.get(), False);
}

std::optional<int> App::wait_exit(std::chrono::milliseconds limit) { return process_.wait(limit); }

bool App::running() { return process_.running(); }

std::string App::out() const { return read_file(workdir_ / "stdout.txt"); }
std::string App::err() const { return read_file(workdir_ / "stderr.txt"); }

// The error_code overload turns a file that does not exist yet into 0 bytes, so callers can poll
// before the driver has written anything.
std::uintmax_t App::audio_bytes() const {
    std::error_code error;
    const auto size = fs::file_size(audio_out(), error);
    return error ? 0 : size;
}

// A status of -1 stands for a program that was still running at the limit. stderr is read only
// after the wait, so the output of a program that ended is complete.
Outcome run_to_exit(const fs::path& workdir, std::map<std::string, std::string> env, std::chrono::milliseconds limit,
                    const fs::path& binary) {
    Process process = spawn(workdir, env, binary);
    const int status = process.wait(limit).value_or(-1);  // a program still running is killed here
    return {status, read_file(workdir / "stderr.txt")};
}

}  // namespace vocix::test
