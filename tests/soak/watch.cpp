#include "watch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace vocix::soak {

using namespace std::chrono_literals;

AudioWatch::~AudioWatch() {
    if (fd_ >= 0) close(fd_);
}

void AudioWatch::update() {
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
        if (whole == 0) break;
    }
}

double AudioWatch::quiet_seconds() const {
    const std::uint64_t since = last_audible_ == none ? 0 : last_audible_;
    return double(size_ - since) / bytes_per_second;
}

FileSampler::FileSampler(fs::path dir, std::set<std::string> whole) : dir_(std::move(dir)), whole_(std::move(whole)) {
    thread_ = std::thread([this] { run(); });
}

FileSampler::~FileSampler() {
    stopping_ = true;
    thread_.join();
}

std::vector<std::string> FileSampler::faults() const {
    std::lock_guard lock(mutex_);
    return faults_;
}

void FileSampler::run() {
    while (!stopping_) {
        for (const char* name : {"temp.mp3", "t1.mp3"}) {
            std::ifstream in(dir_ / name, std::ios::binary);
            if (!in) continue;  // not written yet
            const std::string bytes{std::istreambuf_iterator<char>(in), {}};
            ++samples_;
            if (!whole_.contains(bytes)) {
                std::lock_guard lock(mutex_);
                if (faults_.size() < 10)
                    faults_.push_back(std::string(name) + " seen with " + std::to_string(bytes.size()) +
                                      " bytes that the fake never served whole");
            }
        }
        std::this_thread::sleep_for(5ms);
    }
}

}  // namespace vocix::soak
