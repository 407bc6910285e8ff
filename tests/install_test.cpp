// Vocix installed like a desktop program: make install under PREFIX and DESTDIR,
// the launcher and the user's working directory, the menu entry, the Debian package.
#include "harness.h"
#include "platform/sdl_handles.h"

#include <SDL_image.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <vector>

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

TEST(menu_entry, passes_its_validators_and_names_the_installed_launcher_and_icon) {
    const Installation& installed = installation();
    ASSERT_EQ(installed.make.status, 0) << installed.make.output;
    const fs::path desktop = installed.prefix / "share/applications/org.example.vocix.desktop";
    const fs::path metainfo = installed.prefix / "share/metainfo/org.example.vocix.metainfo.xml";
    for (const std::string& validate :
         {"desktop-file-validate " + quoted(desktop), "appstreamcli validate --no-net " + quoted(metainfo)}) {
        const Command result = run(validate);
        EXPECT_EQ(result.status, 0) << validate << "\n" << result.output;
        for (const char* complaint : {"error:", "warning:", "\nE:", "\nW:"})
            EXPECT_EQ(("\n" + result.output).find(complaint), std::string::npos) << validate << "\n" << result.output;
    }
    std::map<std::string, std::string> keys;
    std::istringstream lines(read_file(desktop));
    for (std::string line; std::getline(lines, line);)
        if (const auto eq = line.find('='); eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
    EXPECT_EQ(keys["Categories"], "AudioVideo;Utility;");
    EXPECT_EQ(keys["Exec"], "vocix");
    EXPECT_TRUE(fs::exists(installed.prefix / "bin" / keys["Exec"]));
    EXPECT_TRUE(fs::exists(installed.prefix / "share/icons/hicolor/128x128/apps" / (keys["Icon"] + ".png")));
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
        workdir = home / ".local/share/vocix";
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
        {"XDG_DATA_HOME set", {{"HOME", home.string()}, {"XDG_DATA_HOME", data_home.string()}}, data_home / "vocix"},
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
    std::set<std::string> depends;
    std::istringstream items(run("dpkg-deb --field " + deb_file + " Depends").output);
    for (std::string item; std::getline(items, item, ',');) {
        std::istringstream words(item);
        std::string name;
        words >> name;
        depends.insert(name);
    }
    for (const char* needed : {"libsdl2-2.0-0", "libsdl2-image-2.0-0", "libsdl2-mixer-2.0-0", "libsdl2-ttf-2.0-0",
                               "libcurl4", "libflac12", "libfontconfig1", "fonts-dejavu-core", "ca-certificates"})
        EXPECT_TRUE(depends.count(needed)) << needed;
}

}  // namespace
}  // namespace vocix::test
