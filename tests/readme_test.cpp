// What the README promises a newcomer, where a program can check it: every
// flag it tells them to run exists, needs no display, and ends as the manual
// page's EXIT STATUS says; the first commands it shows are make run, then make test.
#include "files.h"
#include "subprocess.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

namespace vocix::test {
namespace {

const fs::path source_dir = VOCIX_SOURCE_DIR;

std::string readme() { return read_file(source_dir / "README.md"); }

// The flags the README shows after "vocix " or "build/vocix ".
std::set<std::string> flags_in_readme() {
    const std::string text = readme();
    const std::regex flag(R"(vocix (--[a-z][a-z-]*))");
    std::set<std::string> flags;
    for (auto at = std::sregex_iterator(text.begin(), text.end(), flag); at != std::sregex_iterator(); ++at)
        flags.insert((*at)[1]);
    return flags;
}

// The paragraph of the manual page's EXIT STATUS that follows ".B <status>".
std::string exit_status_paragraph(int status) {
    const std::string page = read_file(source_dir / "packaging/vocix.1.in");
    const std::size_t section = page.find(".SH EXIT STATUS");
    if (section == std::string::npos) return "";
    const std::size_t end = page.find("\n.SH ", section + 1);
    const std::string exit_status = page.substr(section, end - section);
    const std::string head = "\n.B " + std::to_string(status) + "\n";
    const std::size_t start = exit_status.find(head);
    if (start == std::string::npos) return "";
    const std::size_t next = exit_status.find("\n.TP", start);
    return exit_status.substr(start + head.size(), next == std::string::npos ? next : next - start - head.size());
}

// How groff source writes a flag: each hyphen escaped.
std::string in_groff(const std::string& flag) { return std::regex_replace(flag, std::regex("-"), "\\-"); }

struct Outcome {
    int status;
    std::string out, err;
};

// The real binary with `argument`, no display, an empty home, the disk audio driver.
Outcome run_vocix(const std::string& argument, const std::vector<std::string>& more = {}) {
    const fs::path home = fs::path(VOCIX_TEST_TMP) / "readme_home";
    fs::remove_all(home);
    fs::create_directories(home);
    ProcessOptions options{
        .workdir = home,
        .environment = {{"DISPLAY", std::nullopt},
                        {"WAYLAND_DISPLAY", std::nullopt},
                        {"HOME", home.string()},
                        {"XDG_CONFIG_HOME", (home / "config").string()},
                        {"SDL_AUDIODRIVER", "disk"},
                        {"SDL_DISKAUDIOFILEIN", (home / "in.raw").string()}},
        .output = home / "out.txt",
        .error = home / "err.txt",
    };
    write_file(home / "in.raw", std::string(3200, '\0'));
    // A model already on disk: --get-model finds it there and downloads nothing.
    write_file(home / "model.bin", "ggml");
    options.environment["VOCIX_WHISPER_MODEL"] = (home / "model.bin").string();
    std::vector<std::string> command{VOCIX_BINARY, argument};
    command.insert(command.end(), more.begin(), more.end());
    const int status = run(command, options, std::chrono::seconds(20));
    return {status, read_file(home / "out.txt"), read_file(home / "err.txt")};
}

TEST(readme, every_flag_it_names_exists_and_exits_as_the_manual_page_says) {
    const std::set<std::string> flags = flags_in_readme();
    ASSERT_GE(flags.size(), 4u) << "the README names fewer flags than --help, --version, --settings and "
                                   "--list-microphones";
    const std::string success = exit_status_paragraph(0), refusal = exit_status_paragraph(2);
    ASSERT_FALSE(success.empty()) << "no '.B 0' paragraph under EXIT STATUS in vocix.1.in";
    ASSERT_FALSE(refusal.empty()) << "no '.B 2' paragraph under EXIT STATUS in vocix.1.in";
    for (const std::string& flag : flags) {
        SCOPED_TRACE(flag);
        EXPECT_NE(success.find(in_groff(flag)), std::string::npos) << "EXIT STATUS 0 leaves out " << flag;
        EXPECT_NE(refusal.find(in_groff(flag)), std::string::npos) << "EXIT STATUS 2 leaves out " << flag;
        // --ask needs its text: a built-in reply's, answered in print only.
        const Outcome outcome = flag == "--ask" ? run_vocix(flag, {"--quiet", "123"}) : run_vocix(flag);
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_FALSE(outcome.out.empty());
    }
    const Outcome unknown = run_vocix("--no-such-flag");
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.out, "");
    EXPECT_EQ(lines_of(unknown.err).size(), 1u) << unknown.err;
}

TEST(readme, starts_with_make_run_then_make_test_and_names_the_built_program) {
    const std::string text = readme();
    const std::size_t run = text.find("make run"), test = text.find("make test");
    ASSERT_NE(run, std::string::npos);
    ASSERT_NE(test, std::string::npos);
    EXPECT_LT(run, test);
    EXPECT_NE(text.find("build/vocix --help"), std::string::npos)
        << "after make run, vocix is not on the PATH: the README must say where the program is";
}

}  // namespace
}  // namespace vocix::test
