// What the soak watches while the program runs: the sound it plays, and the
// speech files it writes.
#pragma once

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

// The disk driver's output, read as it grows: when was something last audible?
class AudioWatch {
public:
    explicit AudioWatch(fs::path raw) : raw_(std::move(raw)) {}
    ~AudioWatch();
    AudioWatch(const AudioWatch&) = delete;
    AudioWatch& operator=(const AudioWatch&) = delete;

    void update();  // reads what has been written since the last call
    std::uint64_t mark() {
        update();
        return size_;
    }
    bool heard_since(std::uint64_t mark) const { return last_audible_ >= mark && last_audible_ != none; }
    double quiet_seconds() const;
    double seconds_between(std::uint64_t from, std::uint64_t to) const { return double(to - from) / bytes_per_second; }
    std::uint64_t last_audible() const { return last_audible_; }

private:
    static constexpr int audible_level = 300;
    static constexpr double bytes_per_second = 4.0 * test::output_rate;  // 16-bit stereo
    static constexpr std::uint64_t none = ~std::uint64_t{0};
    fs::path raw_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::uint64_t last_audible_ = none;
};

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
