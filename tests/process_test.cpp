// Programs the replies file runs, and the file's safety rule: the output, the
// failures in one line each, the time limit and the user's way out, each
// ending the program (and what it started) for good; run rows kept only from
// a file that no one else can change.
#include "platform/process.h"
#include "files.h"
#include "platform/replies.h"
#include "platform/stop_request.h"
#include "platform/system.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

namespace vocix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path test_dir() {
    return test::make_workdir(std::string("process-") + testing::UnitTest::GetInstance()->current_test_info()->name());
}

// Whether the process whose id a program wrote into `pid_file` has ended: gone,
// or a zombie that only waits for whoever adopted it to reap it.
bool gone(const fs::path& pid_file) {
    const std::string text = test::read_file(pid_file);
    if (text.empty()) return false;
    const pid_t pid = std::stoi(text);
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    const std::string stat = test::read_file("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t name_end = stat.rfind(')');
    return name_end != std::string::npos && stat.compare(name_end, 4, ") Z ") == 0;
}

// The signals of `mask` set in a /proc/PID/status line's hexadecimal mask.
std::vector<int> signals_in(const std::string& status, const std::string& field, const std::vector<int>& mask) {
    const std::size_t at = status.find(field + ":\t");
    if (at == std::string::npos) return {-1};
    const unsigned long long bits = std::stoull(status.substr(at + field.size() + 2, 16), nullptr, 16);
    std::vector<int> set;
    for (const int signal : mask)
        if ((bits >> (signal - 1) & 1) != 0) set.push_back(signal);
    return set;
}

TEST(run_program, gives_the_output_of_a_program_that_succeeds_each_argument_as_it_is) {
    const struct {
        std::vector<std::string> command;
        std::string output;
    } cases[] = {
        {{"/bin/echo", "你好", "a  b", ""}, "你好 a  b \n"},
        {{"printf", "%s|", "x y", "$HOME", "*"}, "x y|$HOME|*|"},  // found on PATH; no shell expands anything
        {{"sh", "-c", "read line; echo \"[$line]\""}, "[]\n"},     // nothing on its standard input
        {{"true"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command.front());
        EXPECT_EQ(run_program(c.command, 10s), c.output);
    }
    // A flood of output is read to its end, but only its beginning kept.
    const std::string flood = run_program({"sh", "-c", "head -c 1000000 /dev/zero | tr '\\0' x"}, 10s);
    EXPECT_EQ(flood, std::string(max_program_output_bytes, 'x'));
}

TEST(run_program, a_failure_is_one_line_with_the_status_and_the_first_line_of_standard_error) {
    const struct {
        std::vector<std::string> command;
        std::string line;
    } cases[] = {
        {{"sh", "-c", "echo partial; echo '  no such city' >&2; echo more >&2; exit 3"},
         "sh: exit status 3: no such city"},
        {{"false"}, "false: exit status 1"},
        {{"sh", "-c", "kill -TERM $$"}, "sh: ended by signal 15"},
        {{"/nonexistent/weather", "台北"},
         "/nonexistent/weather: cannot start: No such file or directory; check the run row's program in the "
         "replies file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command.front());
        try {
            run_program(c.command, 10s);
            ADD_FAILURE() << "no failure";
        } catch (const ProgramFailed& failure) {
            EXPECT_EQ(std::string(failure.what()), c.line);
        }
    }
}

// Vocix holds the stop signals blocked in every thread; the program must not
// inherit that, or SIGTERM would never reach it.
TEST(run_program, starts_the_program_with_no_signal_blocked_or_ignored_whatever_vocix_holds) {
    sigset_t held, before;
    sigemptyset(&held);
    sigaddset(&held, SIGTERM);
    sigaddset(&held, SIGINT);
    sigaddset(&held, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &held, &before);
    struct sigaction ignore {
    }, old_pipe{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old_pipe);
    const std::string status = run_program({"grep", "-E", "^Sig(Blk|Ign)", "/proc/self/status"}, 10s);
    sigaction(SIGPIPE, &old_pipe, nullptr);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    const std::vector<int> managed{SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};
    EXPECT_EQ(signals_in(status, "SigBlk", managed), std::vector<int>{}) << status;
    EXPECT_EQ(signals_in(status, "SigIgn", managed), std::vector<int>{}) << status;
}

TEST(run_program, the_time_limit_or_the_way_out_ends_the_program_and_what_it_started) {
    const fs::path dir = test_dir();
    // The shell starts a sleep in the background, notes both, and waits for it.
    const auto command = [&](const std::string& name) {
        return std::vector<std::string>{"sh", "-c",
                                        "sleep 60 & echo $! > '" + (dir / (name + ".child")).string() +
                                            "'; echo $$ > '" + (dir / (name + ".pid")).string() + "'; wait"};
    };
    const auto wait_started = [&](const std::string& name) {
        return test::wait_until([&] {
            return fs::exists(dir / (name + ".child")) && fs::exists(dir / (name + ".pid")) &&
                   !test::read_file(dir / (name + ".child")).empty();
        });
    };
    try {
        run_program(command("slow"), 500ms);
        ADD_FAILURE() << "not ended";
    } catch (const ProgramFailed& failure) {
        EXPECT_EQ(std::string(failure.what()),
                  "sh: still running after 500 ms; ended it (a command of the replies file must finish sooner)");
    }
    EXPECT_TRUE(gone(dir / "slow.pid"));
    EXPECT_TRUE(test::wait_until([&] { return gone(dir / "slow.child"); }));

    const struct {
        const char* name;
        std::function<bool()> should_stop;
        bool interrupted;
    } ways[] = {
        {"leave", [] { return true; }, false},
        {"Space", []() -> bool { throw Interrupted(Interrupted::Next::listen_again); }, true},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        bool started = false;
        const ShouldStop should_stop = [&] {
            if (!started) started = wait_started(way.name);  // asked first when it runs
            return way.should_stop();
        };
        bool interrupted = false;
        try {
            run_program(command(way.name), 60s, should_stop);
            ADD_FAILURE() << "not ended";
        } catch (const Interrupted&) {
            interrupted = true;
        } catch (const Stopped&) {}
        EXPECT_EQ(interrupted, way.interrupted);
        ASSERT_TRUE(started);
        EXPECT_TRUE(gone(dir / (std::string(way.name) + ".pid")));
        EXPECT_TRUE(test::wait_until([&] { return gone(dir / (std::string(way.name) + ".child")); }));
    }
}

// A program that exits while something it started still holds its output open
// is not waited for beyond its own end.
TEST(run_program, returns_when_the_program_exits_though_its_child_keeps_the_output_open) {
    const fs::path dir = test_dir();
    const fs::path child = dir / "child";
    EXPECT_EQ(run_program({"sh", "-c", "sleep 60 & echo $! > '" + child.string() + "'; echo done"}, 30s), "done\n");
    ::kill(std::stoi(test::read_file(child)), SIGKILL);
}

// A started program is left running on its own: not Vocix's child, in a
// session of its own, with no signal blocked; a name that is no program is
// one line.
TEST(start_program, leaves_the_program_running_in_a_session_of_its_own) {
    const fs::path dir = test_dir();
    const fs::path pid_file = dir / "started.pid";
    start_program({"sh", "-c",
                   "echo $$ > '" + pid_file.string() + ".part' && mv '" + pid_file.string() + ".part' '" +
                       pid_file.string() + "' && exec sleep 60"});
    ASSERT_TRUE(test::wait_until([&] { return fs::exists(pid_file); }, 10s));
    const pid_t pid = std::stoi(test::read_file(pid_file));
    EXPECT_NE(::getpgid(pid), ::getpgid(0));
    EXPECT_EQ(::getsid(pid), ::getpgid(pid)) << "a session of its own";
    const std::string status = test::read_file("/proc/" + std::to_string(pid) + "/status");
    const std::size_t parent_at = status.find("PPid:\t");
    ASSERT_NE(parent_at, std::string::npos);
    EXPECT_NE(std::stoi(status.substr(parent_at + 6)), ::getpid()) << "not our child";
    EXPECT_EQ(signals_in(status, "SigBlk", {SIGINT, SIGTERM, SIGHUP}), std::vector<int>{}) << status;
    EXPECT_FALSE(gone(pid_file));
    ::kill(pid, SIGKILL);

    try {
        start_program({"no-such-program-vocix"});
        ADD_FAILURE() << "no exception";
    } catch (const ProgramFailed& failure) {
        EXPECT_EQ(std::string(failure.what()),
                  "no-such-program-vocix: cannot start: No such file or directory; check the start row's program in "
                  "the replies file");
    }
    EXPECT_THROW(start_program({(dir / "started.pid").string()}), ProgramFailed);  // not executable
}

TEST(replies_file, run_and_start_rows_are_refused_from_a_file_someone_else_could_change) {
    const fs::path dir = test_dir() / "vocix";
    fs::create_directories(dir);
    const fs::path file = dir / "replies.conf";
    test::write_file(file, "你好 = 你好啊\n時間 = run date\n天氣* = run weather {}\n瀏覽器 = start firefox ; 好\n");
    const struct {
        const char* name;
        fs::perms file_mode, folder_mode;
        std::string line;  // empty: the run rows are kept
    } cases[] = {
        {"the user's own", fs::perms(0600), fs::perms(0700), ""},
        {"readable by all", fs::perms(0644), fs::perms(0755), ""},
        {"group-writable", fs::perms(0664), fs::perms(0755), "it may be written by its group (mode 0664)"},
        {"world-writable", fs::perms(0646), fs::perms(0755), "it may be written by anyone (mode 0646)"},
        {"in a folder others write in", fs::perms(0600), fs::perms(0777),
         "its folder may be written by anyone (mode 0777)"},
        {"in a sticky folder", fs::perms(0600), fs::perms(01777), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::permissions(file, c.file_mode);
        fs::permissions(dir, c.folder_mode);
        std::vector<std::string> lines;
        const std::vector<ReplyRow> rows = load_replies(file, [&](const std::string& line) { lines.push_back(line); });
        if (c.line.empty()) {
            EXPECT_EQ(rows.size(), 4u);
            EXPECT_TRUE(lines.empty());
            continue;
        }
        ASSERT_EQ(rows.size(), 1u);  // the spoken row stays
        EXPECT_EQ(rows[0].heard, "你好");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0],
                  file.string() + ": " + c.line +
                      ", so its 3 run or start rows are not used; make the file and its folder yours and writable "
                      "by you alone (chmod go-w)");
    }
    fs::permissions(dir, fs::perms(0700));
    if (::geteuid() == 0) {  // only root can give the file away
        fs::permissions(file, fs::perms(0600));
        ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
        EXPECT_EQ(others_may_change(file), "it belongs to another user (uid 65534)");
    }
}

TEST(replies_file, bad_lines_are_named_by_file_and_line_and_a_missing_file_says_nothing) {
    const fs::path dir = test_dir();
    const fs::path file = dir / "replies.conf";
    test::write_file(
        file, "# mine\n好 = 好的\nwhat\n壞 = run {}\n好！ = 另一個\n好* = 開頭\n生日快樂 = 謝謝\n生日快乐 = 谢谢\n");
    fs::permissions(file, fs::perms(0600));
    std::vector<std::string> lines;
    const auto report = [&](const std::string& line) { lines.push_back(line); };
    EXPECT_EQ(load_replies(file, report).size(), 5u);
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  file.string() + ":3: not HEARD = REPLY, a comment (#) or blank; line skipped",
                  file.string() + ":4: {} may stand among the arguments only, never as the program; line skipped",
                  // The same phrase again (punctuation or script aside): the later row never answers.
                  file.string() + ":5: the same phrase as line 2, which answers first; this row is never used "
                                  "(remove one)",
                  file.string() + ":8: the same phrase as line 7, which answers first; this row is never used "
                                  "(remove one)",
              }));
    lines.clear();
    EXPECT_TRUE(load_replies(dir / "none.conf", report).empty());
    EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace vocix
