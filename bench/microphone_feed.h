// The microphone of SDL's disk driver fed through a FIFO, one device buffer at a
// time and a little slower than real time: the driver always waits for the next
// piece, so each piece reaches the program the moment it is written, and the
// moment a phrase's closing pause is complete is known to the microsecond.
// (Closing the device waits for the piece being read: up to 6 ms here, where a
// real device's buffer takes 5.)
#pragma once

#include "core/phrase_detector.h"
#include "platform/microphone.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <span>
#include <stdexcept>
#include <thread>
#include <vector>

namespace bench {

class MicrophoneFeed {
public:
    using Clock = std::chrono::steady_clock;

    // Makes the FIFO at `fifo` (point SDL_DISKAUDIOFILEIN at it) and plays
    // `samples` into it from the start each time the microphone opens, until it
    // closes. The samples must hold a whole phrase and its closing pause.
    MicrophoneFeed(std::filesystem::path fifo, std::vector<std::int16_t> samples)
        : fifo_(std::move(fifo)), samples_(std::move(samples)) {
        std::filesystem::remove(fifo_);
        if (mkfifo(fifo_.c_str(), 0600) != 0) throw std::runtime_error("cannot make " + fifo_.string());
        vocix::PhraseDetector detector;
        for (std::size_t at = 0; at + piece <= samples_.size() && closing_piece_ == 0; at += piece)
            if (detector.feed(std::span(samples_).subspan(at, piece))) closing_piece_ = at / piece;
        if (closing_piece_ == 0) throw std::runtime_error("microphone feed: no whole phrase in the samples");
        thread_ = std::thread([this] { run(); });
    }
    ~MicrophoneFeed() {
        stopping_ = true;  // seen before the next piece, so this reader is never written full
        // A capture that never came leaves the writer waiting in open(): meet it.
        const int fd = open(fifo_.c_str(), O_RDONLY | O_NONBLOCK);
        thread_.join();
        if (fd >= 0) close(fd);
    }
    MicrophoneFeed(const MicrophoneFeed&) = delete;
    MicrophoneFeed& operator=(const MicrophoneFeed&) = delete;

    // When the closing pause of capture `index` (from 0) was complete.
    Clock::time_point pause_end(std::size_t index) {
        std::lock_guard lock(mutex_);
        return index < pause_ends_.size() ? pause_ends_[index] : Clock::time_point{};
    }

private:
    static constexpr std::size_t piece = vocix::capture_buffer_samples;
    static constexpr auto pace =
        std::chrono::microseconds(1'000'000 * piece / vocix::PhraseDetector::sample_rate * 6 / 5);

    void run() {
        // A write after the microphone closed fails with EPIPE instead of ending the program.
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        while (!stopping_) {
            const int fd = open(fifo_.c_str(), O_WRONLY);  // waits for the microphone to open
            if (fd < 0 || stopping_) {
                if (fd >= 0) close(fd);
                break;
            }
            const Clock::time_point start = Clock::now();
            for (std::size_t at = 0, index = 0; at + piece <= samples_.size() && !stopping_; at += piece, ++index) {
                std::this_thread::sleep_until(start + index * pace);
                if (write(fd, samples_.data() + at, piece * 2) != static_cast<ssize_t>(piece * 2)) break;  // closed
                if (index == closing_piece_) {
                    std::lock_guard lock(mutex_);
                    pause_ends_.push_back(Clock::now());
                }
            }
            close(fd);
        }
    }

    std::filesystem::path fifo_;
    std::vector<std::int16_t> samples_;
    std::size_t closing_piece_ = 0;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::vector<Clock::time_point> pause_ends_;
    std::thread thread_;
};

}  // namespace bench
