// What the soak watches while the program runs: the sound it plays
// (audio_watch.h), and the speech files it writes.
#pragma once

#include "audio_watch.h"
#include "harness.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vocix::soak {

namespace fs = std::filesystem;

using test::AudioWatch;  // the disk driver's output, read as it grows

// Reads temp.mp3 and t1.mp3 every 5 ms on a thread of its own: each, whenever
// it exists, must be one of the `whole` answers of the fake.
class FileSampler {
public:
    FileSampler(fs::path dir, std::set<std::string> whole);
    ~FileSampler();
    FileSampler(const FileSampler&) = delete;
    FileSampler& operator=(const FileSampler&) = delete;

    long samples() const { return samples_; }
    std::vector<std::string> faults() const;  // the first ten

private:
    void run();

    fs::path dir_;
    std::set<std::string> whole_;
    std::atomic<bool> stopping_{false};
    std::atomic<long> samples_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> faults_;
    std::thread thread_;
};

}  // namespace vocix::soak
