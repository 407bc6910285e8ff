/*
 * Polls two speech files from a background thread and notes any content that matches none of the
 * complete answers it was given; the tallies can be read while it runs, and destruction stops and
 * joins the thread.
 */
#include "watch.h"

#include <fstream>
#include <iterator>

namespace vocix::soak {

using namespace std::chrono_literals;

FileSampler::FileSampler(fs::path dir, std::set<std::string> whole) : dir_(std::move(dir)), whole_(std::move(whole)) {
    thread_ = std::thread([this] { run(); });
}

FileSampler::~FileSampler() {
    stopping_ = true;
    // run() uses the other members, so it must have ended before they are destroyed; the wait
    // lasts for the pass under way and its sleep.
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
