// Files replaced whole: never through a link or a file already at a temporary
// name, and nothing left behind by a writer that was killed.
#include "platform/atomic_file.h"
#include "harness.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <set>

namespace vocix {
namespace {

namespace fs = std::filesystem;

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

// Suffixes handed out in order, the last one again and again.
std::function<std::string()> suffixes(std::vector<std::string> list) {
    return [list, next = std::size_t{0}]() mutable { return list[std::min(next++, list.size() - 1)]; };
}

class atomic_file : public testing::Test {
protected:
    void SetUp() override {
        root = test::make_workdir(testing::UnitTest::GetInstance()->current_test_info()->name());
        dir = root / "folder";
        fs::create_directory(dir);
        // Outside the folder: what a link would make the writer overwrite.
        victim = root / "victim";
        test::write_file(victim, "victim");
    }
    std::string temporary(const std::string& suffix) const {
        return (dir / ("temp.mp3." + std::to_string(getpid()) + "." + suffix + ".part")).string();
    }
    fs::path root, dir, victim;
};

TEST_F(atomic_file, whatever_holds_a_temporary_name_is_passed_over_never_followed_or_reused) {
    const fs::path target = dir / "temp.mp3";
    const struct {
        const char* name;
        std::function<void(const fs::path&)> occupy;
    } holders[] = {
        {"a link to a file outside", [&](const fs::path& at) { fs::create_symlink(victim, at); }},
        {"a dangling link", [&](const fs::path& at) { fs::create_symlink(root / "nowhere", at); }},
        {"a file", [](const fs::path& at) { test::write_file(at, "earlier"); }},
        {"a folder", [](const fs::path& at) { fs::create_directory(at); }},
    };
    for (const auto& holder : holders) {
        SCOPED_TRACE(holder.name);
        fs::remove_all(dir);
        fs::create_directory(dir);
        // The name it would have used before it picked random ones, and the first two it tries.
        holder.occupy(dir / ("temp.mp3." + std::to_string(getpid()) + ".part"));
        holder.occupy(temporary("taken1"));
        holder.occupy(temporary("taken2"));
        const std::set<std::string> before = names_in(dir);

        write_file_atomically(target.string(), "new", suffixes({"taken1", "taken2", "fresh1"}));
        EXPECT_EQ(test::read_file(target), "new");
        EXPECT_FALSE(fs::is_symlink(target));
        std::set<std::string> after = before;
        after.insert("temp.mp3");
        EXPECT_EQ(names_in(dir), after);  // the holders all still there, no temporary left
        EXPECT_EQ(test::read_file(victim), "victim");
        EXPECT_FALSE(fs::exists(root / "nowhere"));

        // Every name it tries is held: it gives up, and the file stays as it was.
        try {
            write_file_atomically(target.string(), "newer", suffixes({"taken1"}));
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            const std::string message = e.what();
            EXPECT_EQ(message.rfind(target.string() + ": cannot create ", 0), 0u) << message;
            EXPECT_NE(message.find("File exists"), std::string::npos) << message;
        }
        EXPECT_EQ(test::read_file(target), "new");
        EXPECT_EQ(names_in(dir), after);
        EXPECT_EQ(test::read_file(victim), "victim");
    }
}

TEST_F(atomic_file, a_link_at_the_name_itself_is_replaced_not_followed) {
    const fs::path target = dir / "t1.mp3";
    fs::create_symlink(victim, target);
    write_file_atomically(target.string(), "new");
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(test::read_file(target), "new");
    EXPECT_EQ(test::read_file(victim), "victim");
    EXPECT_EQ(names_in(dir), std::set<std::string>{"t1.mp3"});
}

TEST_F(atomic_file, stale_temporaries_of_gone_writers_are_removed_and_nothing_else) {
    const std::string gone = "99999999";  // above any pid the kernel hands out
    const std::string own = std::to_string(getpid()), alive = std::to_string(getppid());
    const std::set<std::string> stale = {
        "temp.mp3." + gone + ".part",  // as written before the names had a random part
        "temp.mp3." + gone + ".Ab3dE9.part",
        "temp.mp3." + own + ".Xy12Z0.part",  // this process has written nothing yet
    };
    const std::set<std::string> kept_files = {
        "temp.mp3",
        "temp.mp3." + alive + ".Ab3dE9.part",  // a writer still at work
        "temp.mp3.part",
        "temp.mp3." + gone + ".part.bak",
        "temp.mp3." + gone + ".abc.part",
        "temp.mp3." + gone + ".Ab3dE!.part",
        "temp.mp3.-5.part",
        "temp.mp3.x1.part",
        "other.mp3." + gone + ".part",
        "xtemp.mp3." + gone + ".part",
    };
    const std::string link = "temp.mp3." + gone + ".LinkAb.part", folder = "temp.mp3." + gone + ".Folder.part";
    for (const auto& name : stale) test::write_file(dir / name, "stale");
    for (const auto& name : kept_files) test::write_file(dir / name, "kept");
    fs::create_symlink(victim, dir / link);
    fs::create_directory(dir / folder);

    // As at start-up: a name relative to the working folder.
    const fs::path previous = fs::current_path();
    fs::current_path(dir);
    remove_stale_temporaries("temp.mp3");
    fs::current_path(previous);

    std::set<std::string> kept = kept_files;
    kept.insert({link, folder});
    EXPECT_EQ(names_in(dir), kept);
    EXPECT_EQ(test::read_file(victim), "victim");

    // A path with its folder, and a folder that is not there.
    test::write_file(dir / ("t1.mp3." + gone + ".AAAAAA.part"), "stale");
    remove_stale_temporaries((dir / "t1.mp3").string());
    EXPECT_EQ(names_in(dir), kept);
    remove_stale_temporaries((root / "missing" / "t1.mp3").string());
}

// A folder it cannot write in is named, with the reason: the temporary name,
// which the user never sees, is not.
TEST_F(atomic_file, a_folder_it_cannot_write_in_is_named_with_the_reason) {
    const fs::path target = dir / "missing" / "temp.mp3";
    try {
        write_file_atomically(target.string(), "new");
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  target.string() + ": cannot write in " + (dir / "missing").string() + ": no such file or directory");
    }
}

}  // namespace
}  // namespace vocix
