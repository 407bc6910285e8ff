/*
 * Follows a growing file of raw 16-bit stereo sound and remembers where the last audible sample
 * was. The two wait functions poll such a watch until a sound has ended or enough output has been
 * written.
 */
#include "audio_watch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace vocix::test {

AudioWatch::~AudioWatch() {
    if (fd_ >= 0) close(fd_);
}

void AudioWatch::update() {
    // Tried again on each call, as the file may not exist yet.
    if (fd_ < 0) fd_ = open(raw_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = pread(fd_, buffer, sizeof buffer, static_cast<off_t>(size_));
        if (n <= 0) break;
        // Whole samples only; a torn one is read again next time.
        const std::size_t whole = static_cast<std::size_t>(n) & ~std::size_t{1};
        for (std::size_t i = 0; i < whole; i += 2) {
            std::int16_t sample;
            std::memcpy(&sample, buffer + i, 2);
            if (std::abs(sample) > audible_level) last_audible_ = size_ + i;
        }
        size_ += whole;
        // A single odd byte leaves size_ where it was, so another turn would read the same byte
        // again.
        if (whole == 0) break;
    }
}

double AudioWatch::quiet_seconds() const {
    // With nothing heard, silence counts from the start of the file, so wait_played() also asks
    // heard_since().
    const std::uint64_t since = last_audible_ == none ? 0 : last_audible_;
    return double(size_ - since) / bytes_per_second;
}

bool wait_played(const fs::path& raw, std::uint64_t from_byte, double quiet_seconds, std::chrono::milliseconds limit) {
    // A stereo frame is 4 bytes: 1030 becomes 1028.
    const std::uint64_t start = from_byte & ~std::uint64_t{3};
    AudioWatch audio(raw, start);
    return wait_until(
        [&] {
            audio.update();
            return audio.heard_since(start) && audio.quiet_seconds() > quiet_seconds;
        },
        limit);
}

bool wait_output(const fs::path& raw, std::uint64_t from_byte, double seconds, std::chrono::milliseconds limit) {
    const std::uint64_t start = from_byte & ~std::uint64_t{3};
    AudioWatch audio(raw, start);
    return wait_until([&] { return audio.seconds_between(start, audio.mark()) >= seconds; }, limit);
}

}  // namespace vocix::test
