// Vocix installed like a desktop program: make install under PREFIX and DESTDIR,
// the launcher and the user's working directory, the menu entry, the manual page,
// make uninstall, the Debian package.
#include "core/version.h"
#include "fake_services.h"
#include "harness.h"
#include "platform/sdl_handles.h"

#include <SDL_image.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <vector>

// After GoogleTest, whose names Xlib's macros (None, Bool) would replace.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vocix::test {
namespace {

const char* const data_files[] = {"bg1.jpg", "vocix.wav", "vocix.mp3"};

// Every file an installation holds, relative to its prefix.
const struct {
    const char* path;
    bool executable;
} installed_files[] = {
    {"bin/vocix", true},
    {"libexec/vocix/vocix", true},
    {"share/vocix/bg1.jpg", false},
    {"share/vocix/vocix.wav", false},
    {"share/vocix/vocix.mp3", false},
    {"share/applications/org.example.vocix.desktop", false},
    {"share/metainfo/org.example.vocix.metainfo.xml", false},
    {"share/icons/hicolor/128x128/apps/org.example.vocix.png", false},
    {"share/man/man1/vocix.1.gz", false},
    {"share/doc/vocix/changelog.gz", false},
    {"share/doc/vocix/copyright", false},
};

std::set<std::string> installed_paths(const std::string& prefix) {
    std::set<std::string> paths;
    for (const auto& file : installed_files) paths.insert(prefix + file.path);
    return paths;
}

struct Command {
    int status;
    std::string output;  // standard output and standard error
};

// Runs a shell command line; its standard error joins its standard output.
Command run(const std::string& command_line) {
    FILE* pipe = popen((command_line + " 2>&1").c_str(), "r");
    if (!pipe) return {-1, "popen failed: " + command_line};
    std::string output;
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// Data files are binary: compared here so that a failure prints their names, not their bytes.
bool same_bytes(const fs::path& a, const fs::path& b) { return read_file(a) == read_file(b); }

std::string quoted(const fs::path& path) {
    std::string text = "'";
    for (const char c : path.string()) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return text + "'";
}

// The project's Makefile on this build directory. Without MAKEFLAGS and
// MAKELEVEL, `make test`'s own make does not take this one for a part of itself.
Command make(const std::string& arguments) {
    return run("env -u MAKEFLAGS -u MAKELEVEL -u MFLAGS make --no-print-directory -C " + quoted(VOCIX_SOURCE_DIR) +
               " BUILD=" + quoted(VOCIX_BUILD_DIR) + " " + arguments);
}

// One `make install PREFIX=/opt/vocix DESTDIR=...` shared by every test here.
struct Installation {
    Command make;
    fs::path destdir;
    fs::path prefix;  // where the files are: the prefix under DESTDIR
};

const Installation& installation() {
    static const Installation installed = [] {
        const fs::path destdir = fs::path(VOCIX_TEST_TMP) / "install" / "destdir";
        fs::remove_all(destdir);
        return Installation{make("install PREFIX=/opt/vocix DESTDIR=" + quoted(destdir)), destdir,
                            destdir / "opt/vocix"};
    }();
    return installed;
}

TEST(make_install, puts_the_program_its_data_launcher_and_menu_entry_under_destdir_and_prefix) {
    const Installation& installed = installation();
    ASSERT_EQ(installed.make.status, 0) << installed.make.output;
    std::set<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(installed.destdir))
        if (!entry.is_directory()) found.insert(entry.path().lexically_relative(installed.destdir).string());
    EXPECT_EQ(found, installed_paths("opt/vocix/"));
    for (const auto& file : installed_files) {
        const bool executable =
            (fs::status(installed.prefix / file.path).permissions() & fs::perms::others_exec) != fs::perms::none;
        EXPECT_EQ(executable, file.executable) << file.path;
    }
    for (const char* file : data_files)
        EXPECT_TRUE(same_bytes(installed.prefix / "share/vocix" / file, fs::path(VOCIX_ASSETS_DIR) / file)) << file;
}

// The keys of a desktop entry, by name.
std::map<std::string, std::string> desktop_entry(const fs::path& file) {
    std::map<std::string, std::string> keys;
    std::istringstream lines(read_file(file));
    for (std::string line; std::getline(lines, line);)
        if (const auto eq = line.find('='); eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
    return keys;
}

TEST(menu_entry, passes_its_validators_and_names_the_installed_launcher_and_icon) {
    const Installation& installed = installation();
    ASSERT_EQ(installed.make.status, 0) << installed.make.output;
    const fs::path desktop = installed.prefix / "share/applications/org.example.vocix.desktop";
    const fs::path metainfo = installed.prefix / "share/metainfo/org.example.vocix.metainfo.xml";
    for (const std::string& validate :
         {"desktop-file-validate " + quoted(desktop), "appstreamcli validate --no-net " + quoted(metainfo)}) {
        const Command result = run(validate);
        EXPECT_EQ(result.status, 0) << validate << "\n" << result.output;
        for (const char* complaint : {"error:", "warning:", "hint:", "\nE:", "\nW:"})
            EXPECT_EQ(("\n" + result.output).find(complaint), std::string::npos) << validate << "\n" << result.output;
    }
    std::map<std::string, std::string> keys = desktop_entry(desktop);
    EXPECT_EQ(keys["Categories"], "AudioVideo;");
    EXPECT_EQ(keys["Terminal"], "true");  // the console is the program's output
    EXPECT_EQ(keys["StartupWMClass"], "vocix");
    EXPECT_EQ(keys["Exec"], "vocix");
    EXPECT_TRUE(fs::exists(installed.prefix / "bin" / keys["Exec"]));
    EXPECT_TRUE(fs::exists(installed.prefix / "share/icons/hicolor/128x128/apps" / (keys["Icon"] + ".png")));
}

TEST(manual_page, renders_without_warnings_in_any_locale_and_tells_keys_files_settings_services_and_exit_status) {
    const Installation& installed = installation();
    ASSERT_EQ(installed.make.status, 0) << installed.make.output;
    const std::string page = quoted(installed.prefix / "share/man/man1/vocix.1.gz");
    for (const char* locale : {"C", "C.UTF-8"}) {
        SCOPED_TRACE(locale);
        // man's warnings and troff's go to standard error; the page itself is dropped.
        const Command checked =
            run(std::string("{ LC_ALL=") + locale + " MANWIDTH=80 man --warnings -l " + page + " >/dev/null; }");
        EXPECT_EQ(checked.status, 0) << checked.output;
        EXPECT_EQ(checked.output, "");
    }
    // Wide, so that no name is broken across lines.
    const Command shown = run("LC_ALL=C MANWIDTH=400 man -l " + page);
    ASSERT_EQ(shown.status, 0) << shown.output;
    for (const char* text : {"KEYS",
                             "FILES",
                             "ENVIRONMENT",
                             "SERVICES",
                             "EXIT STATUS",
                             "Space",
                             "Esc",
                             "~/.local/share/vocix-user/",
                             "VOCIX_TTS_URL",
                             "VOCIX_ASR_URL",
                             "VOCIX_ASR_KEY",
                             "VOCIX_ASR",
                             "VOCIX_TTS",
                             "VOCIX_CLOUD_KEY",
                             "vocix.conf",
                             "VOCIX_MIC",
                             "--list-microphones",
                             "CURL_CA_BUNDLE",
                             "https_proxy",
                             "translate.google.com",
                             "www.google.com",
                             "Vocix " VOCIX_VERSION})
        EXPECT_NE(shown.output.find(text), std::string::npos) << text << "\n" << shown.output;
}

// A user of the installed program: a home of their own, and the launcher started
// from it as a desktop menu would.
class launcher : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(installation().make.status, 0) << installation().make.output;
        home = fs::path(VOCIX_TEST_TMP) / "install" / testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(home);
        fs::create_directories(home);
        workdir = home / ".local/share/vocix-user";
    }
    std::map<std::string, std::string> user_env() const {
        return {{"HOME", home.string()}, {"XDG_DATA_HOME", "<unset>"}};
    }
    static fs::path launcher_path() { return installation().prefix / "bin/vocix"; }

    // Starts the launcher, waits for the start-up picture, checks that the program
    // itself runs in the working directory, and returns the picture.
    Picture start(const std::map<std::string, std::string>& env, const fs::path& expected_workdir) {
        App app(home, env, launcher_path());
        if (!app.wait_ready()) {
            ADD_FAILURE() << "no start-up picture: " << app.err();
            return {};
        }
        const Picture shown = app.picture();
        // The launcher hands its process over to the program, in the working directory.
        const fs::path process = fs::path("/proc") / std::to_string(app.pid());
        EXPECT_EQ(fs::read_symlink(process / "cwd"), fs::weakly_canonical(expected_workdir));
        const fs::path program = installation().prefix / "libexec/vocix/vocix";
        EXPECT_EQ(fs::read_symlink(process / "exe"), fs::weakly_canonical(program));
        app.hold("Escape");
        EXPECT_EQ(app.wait_exit(), 0) << app.err();
        return shown;
    }
    void expect_installed_copy(const fs::path& dir, const char* file) const {
        EXPECT_TRUE(same_bytes(dir / file, installation().prefix / "share/vocix" / file))
            << dir / file << " is not the installed one";
    }

    fs::path home, workdir;
};

TEST_F(launcher, prepares_the_working_directory_and_starts_the_program_in_it) {
    const fs::path data_home = home / "data";
    const struct {
        const char* name;
        std::map<std::string, std::string> env;
        fs::path workdir;
    } cases[] = {
        {"XDG_DATA_HOME unset", user_env(), workdir},
        {"XDG_DATA_HOME set",
         {{"HOME", home.string()}, {"XDG_DATA_HOME", data_home.string()}},
         data_home / "vocix-user"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Picture shown = start(c.env, c.workdir);
        ASSERT_EQ(shown.width, 600);
        ASSERT_EQ(shown.height, 400);
        EXPECT_GT(shown.red_pixels(5, 5, 600, 95), 900);
        for (const char* file : data_files) expect_installed_copy(c.workdir, file);
    }
}

TEST_F(launcher, keeps_the_users_own_files_and_restores_missing_ones_on_a_second_launch) {
    start(user_env(), workdir);

    // The user's own background: plain green, and no click file.
    constexpr SDL_Color green{40, 160, 60, 255};
    SurfacePtr own(SDL_CreateRGBSurfaceWithFormat(0, 300, 200, 24, SDL_PIXELFORMAT_RGB24));
    ASSERT_TRUE(own) << SDL_GetError();
    SDL_FillRect(own.get(), nullptr, SDL_MapRGB(own->format, green.r, green.g, green.b));
    ASSERT_EQ(IMG_SaveJPG(own.get(), (workdir / "bg1.jpg").c_str(), 95), 0) << IMG_GetError();
    const std::string own_background = read_file(workdir / "bg1.jpg");
    fs::remove(workdir / "vocix.wav");

    const Picture shown = start(user_env(), workdir);
    ASSERT_EQ(shown.width, 600);
    ASSERT_EQ(shown.height, 400);
    const Rgb& below_menu = shown.at(300, 300);
    EXPECT_NEAR(below_menu.r, green.r, 12);
    EXPECT_NEAR(below_menu.g, green.g, 12);
    EXPECT_NEAR(below_menu.b, green.b, 12);
    EXPECT_TRUE(read_file(workdir / "bg1.jpg") == own_background) << "the user's bg1.jpg was replaced";
    expect_installed_copy(workdir, "vocix.wav");
    expect_installed_copy(workdir, "vocix.mp3");
}

TEST_F(launcher, passes_the_programs_exit_status_through) {
    fs::create_directories(workdir);
    write_file(workdir / "vocix.mp3", "the user's own, and broken\n");
    auto env = user_env();
    env["SDL_AUDIODRIVER"] = "dummy";
    const Outcome outcome = run_to_exit(home, env, std::chrono::seconds(10), launcher_path());
    EXPECT_EQ(outcome.status, 1);
    EXPECT_NE(outcome.err.find("vocix.mp3"), std::string::npos) << outcome.err;
    EXPECT_EQ(read_file(workdir / "vocix.mp3"), "the user's own, and broken\n");
}

// A program run in a pseudo-terminal, as a terminal emulator runs the menu
// entry's command: the terminal is its input and output.
class InTerminal {
public:
    InTerminal(const fs::path& program, const std::map<std::string, std::string>& env) {
        std::vector<std::string> entries;
        for (char** entry = environ; *entry; ++entry) {
            const std::string item = *entry;
            if (!env.contains(item.substr(0, item.find('=')))) entries.push_back(item);
        }
        for (const auto& [name, value] : env)
            if (value != "<unset>") entries.push_back(name + "=" + value);
        std::vector<char*> envp;
        for (std::string& item : entries) envp.push_back(item.data());
        envp.push_back(nullptr);
        const std::string path = program.string();
        pid_ = forkpty(&terminal_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
            execve(path.c_str(), argv, envp.data());
            _exit(127);
        }
    }
    ~InTerminal() {
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (terminal_ >= 0) close(terminal_);
    }
    InTerminal(const InTerminal&) = delete;
    InTerminal& operator=(const InTerminal&) = delete;

    pid_t pid() const { return pid_; }
    // Reads what the terminal shows until `text` appears or `limit` passes.
    bool shows(const std::string& text, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (shown_.find(text) == std::string::npos) {
            pollfd ready{terminal_, POLLIN, 0};
            if (poll(&ready, 1, 20) > 0) {
                char buffer[1024];
                const ssize_t n = read(terminal_, buffer, sizeof buffer);
                if (n <= 0) break;  // the terminal's far side is closed
                shown_.append(buffer, static_cast<std::size_t>(n));
            } else if (std::chrono::steady_clock::now() >= deadline) {
                break;
            }
        }
        return shown_.find(text) != std::string::npos;
    }
    // Takes in what is there to read, so that the program never waits to write.
    void drain() { shows(std::string(1, '\0'), std::chrono::milliseconds(0)); }
    const std::string& shown() const { return shown_; }
    void type(const std::string& keys) { ASSERT_EQ(write(terminal_, keys.data(), keys.size()), ssize_t(keys.size())); }
    // The exit status, or nothing while it still runs after `limit`; the
    // terminal is kept drained meanwhile.
    std::optional<int> exited(std::chrono::milliseconds limit) {
        wait_until(
            [&] {
                drain();
                int raw = 0;
                if (waitpid(pid_, &raw, WNOHANG) == pid_) status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
                return status_.has_value();
            },
            limit);
        return status_;
    }

private:
    int terminal_ = -1;
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::string shown_;
};

// Started from the menu, the launcher runs in a terminal that closes when it
// ends: after a failure it waits for Enter, so the line can be read; after a
// success it waits for nothing. With input that is no terminal it returns at
// once with the program's status.
TEST_F(launcher, after_a_failure_keeps_its_terminal_until_enter_and_without_one_waits_for_nothing) {
    auto failing = user_env();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"}) failing[name] = "<unset>";
    failing["SDL_AUDIODRIVER"] = "dummy";
    {
        InTerminal terminal(launcher_path(), failing);
        ASSERT_GT(terminal.pid(), 0);
        EXPECT_TRUE(terminal.shows("press Enter to close", std::chrono::seconds(10))) << terminal.shown();
        EXPECT_NE(terminal.shown().find("display (DISPLAY unset, WAYLAND_DISPLAY unset)"), std::string::npos)
            << terminal.shown();
        EXPECT_FALSE(terminal.exited(std::chrono::milliseconds(500))) << "the terminal closed without waiting";
        terminal.type("\n");
        EXPECT_EQ(terminal.exited(std::chrono::seconds(5)), 1) << terminal.shown();
    }
    {  // A run that ends well (here by SIGTERM, status 0): the terminal closes at once.
        auto working = user_env();
        working["SDL_VIDEODRIVER"] = "dummy";
        working["SDL_AUDIODRIVER"] = "dummy";
        InTerminal terminal(launcher_path(), working);
        ASSERT_GT(terminal.pid(), 0);
        const fs::path children =
            fs::path("/proc") / std::to_string(terminal.pid()) / "task" / std::to_string(terminal.pid()) / "children";
        // The program, once it holds SIGTERM for its own ending (SigBlk has bit 15).
        std::string program;
        const auto holding_sigterm = [&] {
            program.clear();
            std::istringstream(read_file(children)) >> program;
            if (program.empty()) return false;
            const fs::path process = fs::path("/proc") / program;
            std::error_code gone;
            if (fs::read_symlink(process / "exe", gone) !=
                fs::weakly_canonical(installation().prefix / "libexec/vocix/vocix"))
                return false;
            std::istringstream status(read_file(process / "status"));
            for (std::string line; std::getline(status, line);)
                if (line.rfind("SigBlk:", 0) == 0)
                    return (std::stoull(line.substr(7), nullptr, 16) & (1ull << 14)) != 0;
            return false;
        };
        ASSERT_TRUE(wait_until([&] {
            terminal.drain();
            return holding_sigterm();
        })) << terminal.shown();
        kill(std::stoi(program), SIGTERM);
        EXPECT_EQ(terminal.exited(std::chrono::seconds(5)), 0) << terminal.shown();
        EXPECT_EQ(terminal.shown().find("press Enter"), std::string::npos) << terminal.shown();
    }

    const Outcome scripted = run_to_exit(home, failing, std::chrono::seconds(10), launcher_path());
    EXPECT_EQ(scripted.status, 1);
    EXPECT_EQ(lines_of(scripted.err).size(), 1u) << scripted.err;
    EXPECT_EQ(scripted.err.find("press Enter"), std::string::npos) << scripted.err;
}

TEST_F(launcher, answers_help_and_version_without_a_display_and_refuses_any_other_argument) {
    const struct {
        const char* arguments;
        int status;
        const char* out;  // the start of standard output
    } cases[] = {
        {"--help", 0,
         "Usage: vocix [--help | --version | --settings | --replies | --list-microphones | --get-model [MODEL]\n"
         "             | --ask [--quiet] TEXT]\n"},
        {"--version", 0, "vocix " VOCIX_VERSION "\n"},
        {"--settings", 0, "# settings file: "},
        {"--replies", 0, "# replies file: "},
        {"--verbose", 2, ""},
        {"--help --version", 2, ""},
        {"''", 2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const fs::path err = home / "stderr.txt";
        const Command result = run("{ env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_DATA_HOME HOME=" + quoted(home) + " " +
                                   quoted(launcher_path()) + " " + c.arguments + " 2>" + quoted(err) + "; }");
        EXPECT_EQ(result.status, c.status) << result.output << read_file(err);
        EXPECT_EQ(result.output.rfind(c.out, 0), 0u) << result.output;
        if (c.status == 0) {
            EXPECT_EQ(read_file(err), "");
        } else {
            EXPECT_EQ(result.output, "");
            const std::string line = read_file(err);
            EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
        }
    }
    const Command help = run("env -u DISPLAY " + quoted(launcher_path()) + " --help");
    for (const char* key : {"T ", "F1 ", "Space ", "1 ", "2 ", "3 ", "Esc "})
        EXPECT_NE(help.output.find(std::string("\n  ") + key), std::string::npos) << key << "\n" << help.output;
    EXPECT_FALSE(fs::exists(workdir)) << "an option made the working folder";
}

// The task bar finds the menu entry by the window's class, and shows the icon.
TEST_F(launcher, gives_the_window_the_menu_entrys_class_and_icon) {
    const std::string startup_class =
        desktop_entry(installation().prefix / "share/applications/org.example.vocix.desktop")["StartupWMClass"];
    App app(home, user_env(), launcher_path());
    ASSERT_TRUE(app.wait_ready()) << app.err();
    std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(x_display().c_str()), XCloseDisplay);
    ASSERT_TRUE(display);

    XClassHint hint{};
    ASSERT_TRUE(XGetClassHint(display.get(), app.window(), &hint));
    const std::string name = hint.res_name, klass = hint.res_class;
    XFree(hint.res_name);
    XFree(hint.res_class);
    EXPECT_EQ(klass, startup_class);
    EXPECT_EQ(name, startup_class);

    // _NET_WM_ICON: width, height, then one ARGB pixel in each long, which Xlib
    // hands over sign-extended: only the low 32 bits count.
    Atom type = None;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    ASSERT_EQ(XGetWindowProperty(display.get(), app.window(), XInternAtom(display.get(), "_NET_WM_ICON", False), 0,
                                 1 << 20, False, XA_CARDINAL, &type, &format, &count, &left, &data),
              Success);
    const std::unique_ptr<unsigned char, int (*)(void*)> owned(data, XFree);
    ASSERT_EQ(type, XA_CARDINAL);
    ASSERT_GE(count, 2u);
    const unsigned long* icon = reinterpret_cast<const unsigned long*>(data);
    SurfacePtr png(
        IMG_Load((installation().prefix / "share/icons/hicolor/128x128/apps/org.example.vocix.png").c_str()));
    ASSERT_TRUE(png) << IMG_GetError();
    SurfacePtr expected(SDL_ConvertSurfaceFormat(png.get(), SDL_PIXELFORMAT_ARGB8888, 0));
    ASSERT_EQ(icon[0], static_cast<unsigned long>(expected->w));
    ASSERT_EQ(icon[1], static_cast<unsigned long>(expected->h));
    ASSERT_EQ(count, 2u + static_cast<unsigned long>(expected->w * expected->h));
    int different = 0;
    for (int y = 0; y < expected->h; ++y)
        for (int x = 0; x < expected->w; ++x)
            different += static_cast<Uint32>(icon[2 + y * expected->w + x]) !=
                         static_cast<const Uint32*>(expected->pixels)[y * expected->pitch / 4 + x];
    EXPECT_EQ(different, 0) << "pixels of the window's icon that are not the installed icon's";

    app.hold("Escape");
    EXPECT_EQ(app.wait_exit(), 0) << app.err();
}

// Regular files under `dir` with their bytes, by path relative to it; `skip` and
// what it holds left out.
std::map<std::string, std::string> files_under(const fs::path& dir, const fs::path& skip = {}) {
    std::map<std::string, std::string> files;
    for (auto entry = fs::recursive_directory_iterator(dir); entry != fs::recursive_directory_iterator(); ++entry) {
        if (entry->path() == skip)
            entry.disable_recursion_pending();
        else if (entry->is_regular_file())
            files[entry->path().lexically_relative(dir).string()] = read_file(entry->path());
    }
    return files;
}

// `make install PREFIX=~/.local`, as the README suggests, by a user who then uses
// the program, deletes and replaces their files, installs again and uninstalls.
// The installed data folder is ~/.local/share/vocix, the user's ~/.local/share/vocix-user.
TEST(home_installation, keeps_the_users_folder_apart_from_the_installed_files_through_runs_reinstall_and_uninstall) {
    const fs::path home = fs::path(VOCIX_TEST_TMP) / "install" / "home";
    fs::remove_all(home);
    fs::create_directories(home);
    const fs::path prefix = home / ".local";
    const fs::path workdir = prefix / "share/vocix-user";
    const fs::path launcher = prefix / "bin/vocix";
    const std::string at_prefix = " PREFIX=" + quoted(prefix);

    const Command install = make("install" + at_prefix);
    ASSERT_EQ(install.status, 0) << install.output;
    const std::map<std::string, std::string> installed = files_under(prefix);
    std::set<std::string> installed_names;
    for (const auto& [path, bytes] : installed) installed_names.insert(path);
    ASSERT_EQ(installed_names, installed_paths(""));

    FakeServices fake;
    const std::string beep = read_file(VOCIX_FIXTURES_DIR "/beep.mp3");  // 0.5 s
    fake.answer_tts([&](const Recorded&) { return Answer{200, "audio/mpeg", beep}; });
    const std::map<std::string, std::string> env = {
        {"HOME", home.string()}, {"XDG_DATA_HOME", "<unset>"}, {"VOCIX_TTS_URL", fake.tts_url()}};

    {  // Key 1 writes temp.mp3 into the user's folder.
        App app(home, env, launcher);
        ASSERT_TRUE(app.wait_ready()) << app.err();
        app.hold("1");
        EXPECT_TRUE(wait_until([&] { return fs::exists(workdir / "temp.mp3"); })) << app.err();
        app.hold("Escape", std::chrono::milliseconds(1500));  // outlasts the speech, which holds the loop
        EXPECT_EQ(app.wait_exit(), 0) << app.err();
    }
    EXPECT_TRUE(read_file(workdir / "temp.mp3") == beep) << "temp.mp3 is not what the service answered";
    EXPECT_TRUE(files_under(prefix, workdir) == installed) << "a run changed the installed files";

    // The user deletes bg1.jpg: the next start brings the installed one back.
    fs::remove(workdir / "bg1.jpg");
    {
        App app(home, env, launcher);
        ASSERT_TRUE(app.wait_ready()) << app.err();
        EXPECT_GT(app.picture().red_pixels(5, 5, 600, 95), 900);
        app.hold("Escape");
        EXPECT_EQ(app.wait_exit(), 0) << app.err();
    }
    EXPECT_TRUE(same_bytes(workdir / "bg1.jpg", prefix / "share/vocix/bg1.jpg"));

    // A picture of the user's own survives a second make install, which leaves the
    // installed files as they were.
    const std::string own = "the user's own picture\n";
    write_file(workdir / "bg1.jpg", own);
    const Command again = make("install" + at_prefix);
    ASSERT_EQ(again.status, 0) << again.output;
    EXPECT_TRUE(read_file(workdir / "bg1.jpg") == own) << "make install replaced the user's bg1.jpg";
    EXPECT_TRUE(files_under(prefix, workdir) == installed) << "the second make install changed what it installs";

    // make uninstall takes every installed file and Vocix's own folders, and leaves
    // the user's folder as it was.
    const std::map<std::string, std::string> users = files_under(workdir);
    const Command uninstall = make("uninstall" + at_prefix);
    ASSERT_EQ(uninstall.status, 0) << uninstall.output;
    EXPECT_TRUE(files_under(prefix, workdir).empty()) << uninstall.output;
    for (const char* folder : {"libexec/vocix", "share/vocix", "share/doc/vocix"})
        EXPECT_FALSE(fs::exists(prefix / folder)) << folder;
    EXPECT_TRUE(files_under(workdir) == users) << "make uninstall changed the user's folder";
    const Command twice = make("uninstall" + at_prefix);
    EXPECT_EQ(twice.status, 0) << twice.output;
    EXPECT_NE(twice.output.find("make uninstall: nothing to remove"), std::string::npos) << twice.output;
    EXPECT_EQ(twice.output.find("removed "), std::string::npos) << twice.output;
}

// `make run` on a fresh clone: only what building and running need, and the
// tests stay unconfigured, so none of their packages is looked for.
TEST(make_run, installs_only_what_building_and_running_need_and_configures_without_the_tests) {
    const auto packages = [](const std::string& set) {
        std::set<std::string> names;
        std::istringstream listed(
            run("sh " + quoted(VOCIX_SOURCE_DIR "/scripts/install-deps.sh") + " --list " + set).output);
        for (std::string name; listed >> name;) names.insert(name);
        return names;
    };
    const std::set<std::string> running = packages(""), testing = packages("test");
    for (const char* needed : {"cmake", "g++", "make", "pkg-config", "libsdl2-dev", "libsdl2-image-dev",
                               "libsdl2-mixer-dev", "libsdl2-ttf-dev", "libasound2-dev", "libfontconfig-dev",
                               "fonts-dejavu-core", "libcurl4-openssl-dev", "ca-certificates", "libflac-dev",
                               "nlohmann-json3-dev", "libespeak-ng-dev", "espeak-ng-data", "libmp3lame-dev"})
        EXPECT_TRUE(running.contains(needed)) << needed;
    for (const char* test_only : {"libgtest-dev", "libcpp-httplib-dev", "clang-format", "clang-tidy", "xvfb", "xdotool",
                                  "lintian", "appstream", "desktop-file-utils", "espeak-ng", "sox", "lame",
                                  "asterisk-core-sounds-en-gsm", "libwebrtc-audio-processing-dev"}) {
        EXPECT_FALSE(running.contains(test_only)) << test_only;
        EXPECT_TRUE(testing.contains(test_only)) << test_only;
    }
    for (const std::string& name : running) EXPECT_TRUE(testing.contains(name)) << name << " missing from make test's";

    // What make run does in a fresh build directory: the run set, then CMake without the tests.
    const fs::path fresh = fs::path(VOCIX_TEST_TMP) / "fresh-build";
    fs::remove_all(fresh);
    const Command planned = make("-n run BUILD=" + quoted(fresh));
    EXPECT_NE(planned.output.find("sh scripts/install-deps.sh\n"), std::string::npos) << planned.output;
    EXPECT_EQ(planned.output.find("install-deps.sh test"), std::string::npos) << planned.output;
    EXPECT_NE(planned.output.find("-DBUILD_TESTING=OFF"), std::string::npos) << planned.output;
    // And that configuration stands without GoogleTest or Xlib.
    const Command configured =
        run("cmake -S " + quoted(VOCIX_SOURCE_DIR) + " -B " + quoted(fresh) +
            " -DBUILD_TESTING=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_X11=ON");
    ASSERT_EQ(configured.status, 0) << configured.output;
    const Command listed = run("cd " + quoted(fresh) + " && ctest -N");
    EXPECT_NE(listed.output.find("Total Tests: 0"), std::string::npos) << listed.output;
    fs::remove_all(fresh);
}

TEST(make_package, builds_a_deb_with_the_installed_files_and_the_declared_dependencies) {
    const fs::path dir = fs::path(VOCIX_TEST_TMP) / "package";
    fs::remove_all(dir);
    const Command package = make("package PACKAGE_DIR=" + quoted(dir));
    ASSERT_EQ(package.status, 0) << package.output;
    std::vector<fs::path> debs;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().extension() == ".deb") debs.push_back(entry.path());
    ASSERT_EQ(debs.size(), 1u) << package.output;
    EXPECT_EQ(debs[0].filename().string().rfind("vocix_" VOCIX_VERSION "_", 0), 0u) << debs[0];
    const std::string deb_file = quoted(debs[0]);

    std::map<std::string, bool> contents;  // path: executable
    std::istringstream listing(run("dpkg-deb --contents " + deb_file).output);
    for (std::string mode, owner, size, date, time, path; listing >> mode >> owner >> size >> date >> time >> path;)
        if (mode[0] != 'd') contents[path] = mode[3] == 'x';
    std::set<std::string> paths;
    for (const auto& [path, executable] : contents) paths.insert(path);
    EXPECT_EQ(paths, installed_paths("./usr/"));
    for (const auto& file : installed_files)
        EXPECT_EQ(contents[std::string("./usr/") + file.path], file.executable) << file.path;

    EXPECT_EQ(run("dpkg-deb --field " + deb_file + " Package Version").output,
              "Package: vocix\nVersion: " VOCIX_VERSION "\n");
    std::multiset<std::string> depends;
    const std::string depends_field = run("dpkg-deb --field " + deb_file + " Depends").output;
    std::istringstream items(depends_field);
    for (std::string item; std::getline(items, item, ',');) {
        std::istringstream words(item);
        std::string name;
        words >> name;
        depends.insert(name);
    }
    for (const char* needed : {"libsdl2-2.0-0", "libsdl2-image-2.0-0", "libsdl2-mixer-2.0-0", "libsdl2-ttf-2.0-0",
                               "libcurl4", "libflac12", "libfontconfig1", "libopencc1.1", "libopencc-data",
                               "libespeak-ng1", "libmp3lame0", "fonts-dejavu-core", "ca-certificates"})
        EXPECT_EQ(depends.count(needed), 1u) << needed << " in " << depends_field;
    for (const std::string& name : depends) EXPECT_EQ(depends.count(name), 1u) << name << " in " << depends_field;
    // The menu entry runs Vocix in a terminal: any the desktop has, else xterm.
    EXPECT_EQ(run("dpkg-deb --field " + deb_file + " Recommends").output,
              "xterm | x-terminal-emulator, fonts-noto-cjk | fonts-wqy-microhei\n");

    // Debian's own checks: no error, no warning.
    const Command lint = run("lintian " + deb_file);
    EXPECT_EQ(lint.status, 0) << lint.output;
    std::istringstream lines(lint.output);
    for (std::string line; std::getline(lines, line);)
        EXPECT_TRUE(line.rfind("E:", 0) != 0 && line.rfind("W:", 0) != 0) << lint.output;
}

}  // namespace
}  // namespace vocix::test
