/*
 * Plays recordings through SDL_mixer without a sound card and checks that vocix_mp3 blocks until
 * the sound is over, lets go of the file and throws on input it cannot play. The fixture opens the
 * audio device afresh for each test, on SDL's disk driver. Open files are looked up in
 * /proc/self/fd, so this needs Linux.
 */
#include "sound/playback.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace vocix {
namespace {

namespace fs = std::filesystem;

class playback : public testing::Test {
protected:
    void SetUp() override {
        // SDL chooses its audio driver during SDL_Init, so both variables must be set before it;
        // the samples then go to /dev/null.
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_AUDIO), 0) << SDL_GetError();
        ASSERT_EQ(Mix_OpenAudio(MIX_DEFAULT_FREQUENCY, MIX_DEFAULT_FORMAT, MIX_DEFAULT_CHANNELS, 1024), 0)
            << Mix_GetError();
        dir = test::make_workdir("playback");
    }
    void TearDown() override {
        Mix_CloseAudio();
        SDL_Quit();
    }

    // Is any descriptor of this process open on `file`?
    static bool held_open(const fs::path& file) {
        for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            // A descriptor may be gone by the time its link is read; the error code makes that a
            // mere mismatch. canonical, though, throws if `file` does not exist.
            if (fs::read_symlink(fd.path(), error) == fs::canonical(file)) return true;
        }
        return false;
    }

    fs::path dir;
};

TEST_F(playback, plays_to_the_end_and_leaves_the_file_closed_each_time) {
    const fs::path file = dir / "vocix.mp3";
    // The second round shows that the first left the mixer usable.
    for (int round = 0; round < 2; ++round) {
        const auto start = std::chrono::steady_clock::now();
        vocix_mp3(file.string());
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        EXPECT_GT(took.count(), 2.0) << "returned before the recording (about 2.6 s) was heard";
        EXPECT_FALSE(Mix_PlayingMusic());
        EXPECT_FALSE(held_open(file));
    }
}

TEST_F(playback, a_file_that_cannot_be_played_is_an_error_naming_it) {
    test::write_file(dir / "garbage.mp3", "<html>not sound</html>");
    for (const fs::path& file : {dir / "missing.mp3", dir / "garbage.mp3"}) {
        try {
            vocix_mp3(file.string());
            ADD_FAILURE() << "no error for " << file;
        } catch (const std::runtime_error& e) {
            // rfind from position 0 can match only there, so the path must open the message.
            EXPECT_EQ(std::string(e.what()).rfind(file.string() + ": ", 0), 0u) << e.what();
        }
        EXPECT_FALSE(Mix_PlayingMusic());
    }
}

}  // namespace
}  // namespace vocix
