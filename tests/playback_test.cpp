/*
 * Plays sounds through a mixer whose output goes to a raw file, then reads that file back as
 * samples to check what was heard. Each test starts with a fresh folder and mixer. The sample
 * tests note how long the output is before they play, and search only from there, so earlier
 * silence is not taken for part of the sound. The other tests check that playback blocks until the
 * end, leaves the file closed, and reports a file it cannot play by name.
 */
#include "sound/playback.h"
#include "disk_mixer.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

namespace vocix {
namespace {

namespace fs = std::filesystem;

class playback : public testing::Test {
protected:
    void SetUp() override {
        dir = test::make_workdir("playback");
        // The folder has to be set first, because output() is built from it. A mixer that cannot
        // open is a fatal failure here, so the test body does not run without one.
        ASSERT_NO_THROW(mixer.emplace(output()));
    }
    void TearDown() override { mixer.reset(); }

    // Is any descriptor of this process open on `file`?
    static bool held_open(const fs::path& file) {
        // Each entry is a link to what the descriptor has open. One that vanishes during the walk
        // gives an error and an empty path, which matches nothing. The file itself must exist, or
        // fs::canonical throws.
        for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            if (fs::read_symlink(fd.path(), error) == fs::canonical(file)) return true;
        }
        return false;
    }

    fs::path output() const { return dir / "audio-out.raw"; }

    // The disk driver's output so far, as interleaved 16-bit stereo samples.
    std::vector<std::int16_t> played() const {
        const std::string bytes = test::read_file(output());
        // The division rounds down, so a half-written sample at the end is dropped: 7 bytes give 3
        // samples.
        std::vector<std::int16_t> samples(bytes.size() / sizeof(std::int16_t));
        std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(std::int16_t));
        return samples;
    }

    // Gives the index of a sample, not of a stereo frame; the size of the vector means that
    // nothing audible was found.
    static std::size_t first_audible(const std::vector<std::int16_t>& samples, std::size_t from = 0) {
        for (std::size_t i = from; i < samples.size(); ++i)
            if (std::abs(samples[i]) > audible) return i;
        return samples.size();
    }

    // A sample counts as heard only above this level, on either side of zero: 300 is still quiet,
    // 301 is not.
    static constexpr int audible = 300;
    std::optional<test::DiskMixer> mixer;
    fs::path dir;
};

// Idle, the device is paused; the click resumes it, and is heard from its very
// first sample, not from wherever it would have got to meanwhile.
TEST_F(playback, a_paused_device_resumes_for_the_click_from_its_first_sample) {
    const SDL_AudioDeviceID device = mixer_device();
    ASSERT_NE(device, 0u);
    pause_when_quiet(device);
    ASSERT_EQ(SDL_GetAudioDeviceStatus(device), SDL_AUDIO_PAUSED);
    const ChunkPtr hit = load_click((dir / click_file).string());
    // alen is in bytes and a sample takes two, hence the half.
    const std::vector<std::int16_t> click(reinterpret_cast<const std::int16_t*>(hit->abuf),
                                          reinterpret_cast<const std::int16_t*>(hit->abuf) + hit->alen / 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // paused, the device goes on with silence
    const std::size_t before = played().size();
    EXPECT_EQ(first_audible(played()), played().size()) << "something was heard while paused";

    start_click(*hit);
    EXPECT_EQ(SDL_GetAudioDeviceStatus(device), SDL_AUDIO_PLAYING);
    ASSERT_TRUE(test::wait_until([&] { return !Mix_Playing(-1); }, std::chrono::seconds(5)));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the last buffer reaches the file
    const std::vector<std::int16_t> out = played();
    const std::size_t heard = first_audible(out, before), start = first_audible(click);
    ASSERT_LT(heard, out.size()) << "the click was not heard";
    // A click with no audible sample would leave nothing to compare, and the check below would
    // pass on an empty range.
    ASSERT_LT(start, click.size());
    // Samples alternate between the two channels, so an even index is one channel and an odd index
    // the other.
    ASSERT_EQ(heard % 2, start % 2) << "the click's first sound came out on the other channel";
    const std::size_t compared = std::min<std::size_t>(click.size() - start, 2 * 441);  // its first 10 ms
    ASSERT_LE(heard + compared, out.size());
    EXPECT_TRUE(std::equal(click.begin() + static_cast<std::ptrdiff_t>(start),
                           click.begin() + static_cast<std::ptrdiff_t>(start + compared),
                           out.begin() + static_cast<std::ptrdiff_t>(heard)))
        << "the click's start was lost or changed";

    pause_when_quiet(device);
    EXPECT_EQ(SDL_GetAudioDeviceStatus(device), SDL_AUDIO_PAUSED);
}

// A long sound played from a paused device while other threads keep the
// machine busy: once it has started, it plays on without a gap until it ends.
TEST_F(playback, a_long_playback_on_a_busy_machine_has_no_gap) {
    const fs::path tone = dir / "tone.mp3";
    const std::string make_tone = "cd '" + dir.string() +
                                  "' && sox -n -r 44100 -c 1 -b 16 tone.wav synth 4 sine 440 vol 0.5 && "
                                  "lame --quiet -b 64 tone.wav tone.mp3";
    ASSERT_EQ(std::system(make_tone.c_str()), 0);
    const SDL_AudioDeviceID device = mixer_device();
    pause_when_quiet(device);
    ASSERT_EQ(SDL_GetAudioDeviceStatus(device), SDL_AUDIO_PAUSED);

    std::atomic<bool> busy = true;
    std::vector<std::thread> spinners;
    // hardware_concurrency() may return 0, so there are at least two spinners; 16 threads give 4.
    for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency() / 4); ++i)
        spinners.emplace_back([&busy] {
            volatile std::uint64_t n = 0;
            while (busy) n = n + 1;
        });
    const std::size_t before = played().size();
    vocix_mp3(tone.string());
    busy = false;
    for (std::thread& spinner : spinners) spinner.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    const std::vector<std::int16_t> out = played();
    const std::size_t first = first_audible(out, before);
    std::size_t last = first;
    for (std::size_t i = first; i < out.size(); ++i)
        if (std::abs(out[i]) > audible) last = i;
    // If nothing was heard, first and last are both the output's size, and the difference of 0
    // fails here.
    ASSERT_GT(last - first, std::size_t{2 * 44100 * 35 / 10}) << "less than 3.5 s of the 4 s tone was heard";
    // A 440 Hz tone at half scale is under the audible level for a few samples
    // around each zero crossing; a millisecond of it is a gap.
    constexpr std::size_t gap = 2 * 44;
    std::size_t quiet = 0, longest = 0;
    for (std::size_t i = first; i <= last; ++i) {
        // Both channels count, so 44 quiet frames in a row make 88 and fail. Stopping at the last
        // audible sample keeps the silence after the tone out of it.
        quiet = std::abs(out[i]) > audible ? 0 : quiet + 1;
        longest = std::max(longest, quiet);
    }
    EXPECT_LT(longest, gap) << "a gap of " << longest / 2 << " frames in the tone";
}

// The second round shows that the first left the mixer able to play the same file again.
TEST_F(playback, plays_to_the_end_and_leaves_the_file_closed_each_time) {
    const fs::path file = dir / "vocix.mp3";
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
            // Searching backwards from position 0 can match only at the very start, so the message
            // must begin with the path.
            EXPECT_EQ(std::string(e.what()).rfind(file.string() + ": ", 0), 0u) << e.what();
        }
        EXPECT_FALSE(Mix_PlayingMusic());
    }
}

}  // namespace
}  // namespace vocix
