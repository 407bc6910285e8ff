// The disk audio driver's output, read as it grows: when was something last
// audible? What the tests wait on when they wait for a sound to end.
#pragma once

#include "files.h"

#include <chrono>
#include <cstdint>
#include <filesystem>

namespace vocix::test {

class AudioWatch {
public:
    // Watches `raw` from byte `from_byte` on (rounded down to a whole frame).
    explicit AudioWatch(fs::path raw, std::uint64_t from_byte = 0)
        : raw_(std::move(raw)), size_(from_byte & ~std::uint64_t{3}) {}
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
    static constexpr double bytes_per_second = 4.0 * output_rate;  // 16-bit stereo
    static constexpr std::uint64_t none = ~std::uint64_t{0};
    fs::path raw_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::uint64_t last_audible_ = none;
};

// Waits until a sound that begins after byte `from_byte` of the disk driver's
// output `raw` has played and `quiet_seconds` of silence have followed it;
// false if that did not happen within `limit`.
bool wait_played(const fs::path& raw, std::uint64_t from_byte, double quiet_seconds = 0.3,
                 std::chrono::milliseconds limit = std::chrono::seconds(15));

// Waits until the disk driver has written `seconds` of output after byte
// `from_byte`: time enough for a sound to be heard, for checks that none was.
bool wait_output(const fs::path& raw, std::uint64_t from_byte, double seconds,
                 std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace vocix::test
