#include "harness.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace vocix::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class Xvfb {
public:
    Xvfb() {
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            const int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, 1);
            dup2(devnull, 2);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                   "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (number.empty()) throw std::runtime_error("Xvfb did not start (is the xvfb package installed?)");
        display_ = ":" + number;
    }
    ~Xvfb() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

DisplayPtr open_display() {
    DisplayPtr display(XOpenDisplay(x_display().c_str()));
    if (!display) throw std::runtime_error("cannot open X display " + x_display());
    return display;
}

// The top-level window that belongs to `pid`, or 0.
Window find_window(Display* display, pid_t pid) {
    const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", True);
    if (pid_atom == None) return 0;
    Window root, parent, *children = nullptr;
    unsigned count = 0;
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
            if (items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid) {
                XWindowAttributes attributes;
                if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable)
                    found = children[i];
            }
            XFree(data);
        }
    }
    if (children) XFree(children);
    return found;
}

std::vector<std::string> environment(const fs::path& workdir, const std::map<std::string, std::string>& extra) {
    std::map<std::string, std::string> env;
    for (char** entry = environ; *entry; ++entry) {
        const std::string item = *entry;
        const auto eq = item.find('=');
        if (eq != std::string::npos) env[item.substr(0, eq)] = item.substr(eq + 1);
    }
    env["DISPLAY"] = x_display();
    env["FONTCONFIG_FILE"] = test_fonts_conf().string();
    env["SDL_AUDIODRIVER"] = "disk";
    env["SDL_DISKAUDIOFILE"] = (workdir / "audio-out.raw").string();
    env["SDL_DISKAUDIOFILEIN"] = (workdir / "audio-in.raw").string();
    // No user's settings file: the working directory's own folder, empty unless a test writes one.
    env["XDG_CONFIG_HOME"] = (workdir / "config").string();
    for (const auto& [name, value] : extra) {
        if (value == "<unset>")
            env.erase(name);
        else
            env[name] = value;
    }
    std::vector<std::string> result;
    for (const auto& [name, value] : env) result.push_back(name + "=" + value);
    return result;
}

// Starts `program` (the vocix built here if empty) in `workdir`.
pid_t spawn(const fs::path& workdir, const std::map<std::string, std::string>& extra, const fs::path& program) {
    const std::vector<std::string> env = environment(workdir, extra);
    std::vector<char*> envp;
    for (const auto& item : env) envp.push_back(const_cast<char*>(item.c_str()));
    envp.push_back(nullptr);
    const std::string binary = program.empty() ? std::string(VOCIX_BINARY) : program.string();
    const std::string out = (workdir / "stdout.txt").string();
    const std::string err = (workdir / "stderr.txt").string();
    const std::string dir = workdir.string();

    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in_fd = open("/dev/null", O_RDONLY);
        dup2(in_fd, 0);
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        char* argv[] = {const_cast<char*>(binary.c_str()), nullptr};
        execve(binary.c_str(), argv, envp.data());
        _exit(127);
    }
    if (pid < 0) throw std::runtime_error("fork failed");
    return pid;
}

std::optional<int> reap(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(20ms);
    }
}

}  // namespace

namespace {
// Windows come and go while the tests look at them: an X error is a miss, not a reason to abort.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }
}  // namespace

const std::string& x_display() {
    static Xvfb server;
    static const auto previous_handler = XSetErrorHandler(ignore_x_error);
    (void)previous_handler;
    return server.display();
}

int Picture::red_pixels(int x0, int y0, int x1, int y1) const {
    int count = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) count += is_red(at(x, y));
    return count;
}

App::App(fs::path workdir, std::map<std::string, std::string> env, fs::path binary) : workdir_(std::move(workdir)) {
    pid_ = spawn(workdir_, env, binary);
}

App::~App() {
    if (!status_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

namespace {

// Red pixels in a strip of the window, read through an open connection: cheap
// enough to poll every few milliseconds.
int red_in_strip(Display* display, Window window, int x, int y, int width, int height) {
    XImage* image = XGetImage(display, window, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height),
                              AllPlanes, ZPixmap);
    if (!image) return -1;
    int red = 0;
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column) {
            const unsigned long p = XGetPixel(image, column, row);
            red += is_red(
                {static_cast<int>((p >> 16) & 0xff), static_cast<int>((p >> 8) & 0xff), static_cast<int>(p & 0xff)});
        }
    XDestroyImage(image);
    return red;
}

}  // namespace

bool App::wait_ready(std::chrono::milliseconds limit, std::chrono::milliseconds poll) {
    const auto deadline = Clock::now() + limit;
    DisplayPtr display = open_display();
    int red = -1;
    while (Clock::now() < deadline && running()) {
        if (window_ == 0) window_ = find_window(display.get(), pid_);
        // The menu's last line is drawn last: once it shows, the whole menu does.
        if (window_ != 0 && (red = red_in_strip(display.get(), window_, 5, 65, 400, 30)) > 50) return true;
        std::this_thread::sleep_for(poll);
    }
    std::cerr << "not ready: window " << window_ << ", red pixels in the menu's last line " << red
              << (running() ? ", still running" : ", exited") << std::endl;
    return false;
}

void App::hold(const std::string& key, std::chrono::milliseconds held) {
    key_down(key);
    std::this_thread::sleep_for(held);
    key_up(key);
}

void App::key_down(const std::string& key) {
    {
        DisplayPtr display = open_display();
        XSetInputFocus(display.get(), window_, RevertToPointerRoot, CurrentTime);
        XSync(display.get(), False);
    }
    const std::string command = "DISPLAY=" + x_display() + " xdotool keydown --delay 0 " + key;
    if (std::system(command.c_str()) != 0) throw std::runtime_error("xdotool keydown failed");
}

void App::key_up(const std::string& key) {
    const std::string command = "DISPLAY=" + x_display() + " xdotool keyup --delay 0 " + key;
    if (std::system(command.c_str()) != 0) throw std::runtime_error("xdotool keyup failed");
}

Picture App::picture() {
    DisplayPtr display = open_display();
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display.get(), window_, &attributes)) throw std::runtime_error("no window");
    XImage* image = XGetImage(display.get(), window_, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!image) throw std::runtime_error("XGetImage failed");
    Picture picture{attributes.width, attributes.height, {}};
    picture.pixels.reserve(static_cast<std::size_t>(attributes.width * attributes.height));
    for (int y = 0; y < attributes.height; ++y)
        for (int x = 0; x < attributes.width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            picture.pixels.push_back(
                {static_cast<int>((p >> 16) & 0xff), static_cast<int>((p >> 8) & 0xff), static_cast<int>(p & 0xff)});
        }
    XDestroyImage(image);
    return picture;
}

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

std::optional<int> App::wait_exit(std::chrono::milliseconds limit) {
    if (!status_) status_ = reap(pid_, limit);
    return status_;
}

bool App::running() {
    if (status_) return false;
    status_ = reap(pid_, 0ms);
    return !status_;
}

std::string App::out() const { return read_file(workdir_ / "stdout.txt"); }
std::string App::err() const { return read_file(workdir_ / "stderr.txt"); }

std::uintmax_t App::audio_bytes() const {
    std::error_code error;
    const auto size = fs::file_size(audio_out(), error);
    return error ? 0 : size;
}

Outcome run_to_exit(const fs::path& workdir, std::map<std::string, std::string> env, std::chrono::milliseconds limit,
                    const fs::path& binary) {
    const pid_t pid = spawn(workdir, env, binary);
    std::optional<int> status = reap(pid, limit);
    if (!status) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        status = -1;
    }
    return {*status, read_file(workdir / "stderr.txt")};
}

}  // namespace vocix::test
