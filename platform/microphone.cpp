#include "platform/microphone.h"

#include "core/phrase_detector.h"
#include "platform/sdl_handles.h"
#include "platform/stop_request.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

namespace vocix {
namespace {

// Samples handed over by SDL's audio thread, waiting for the listening loop.
class Inbox {
public:
    explicit Inbox(std::function<void()> wake) : wake_(std::move(wake)), waking_(static_cast<bool>(wake_)) {}

    // Runs on SDL's audio thread: the lock is held only while copying.
    static void receive(void* inbox, Uint8* stream, int length) {
        auto& self = *static_cast<Inbox*>(inbox);
        const std::size_t count = static_cast<std::size_t>(length) / sizeof(std::int16_t);
        {
            std::lock_guard lock(self.mutex_);
            const std::size_t old_size = self.pending_.size();
            self.pending_.resize(old_size + count);
            std::memcpy(self.pending_.data() + old_size, stream, count * sizeof(std::int16_t));
        }
        self.arrived_.notify_one();
        if (self.waking_) self.wake_();
    }

    // No one waits elsewhere any more.
    void stop_waking() { waking_ = false; }

    bool empty() {
        std::lock_guard lock(mutex_);
        return pending_.empty();
    }

    // Waits up to `limit` for samples and moves them into `out` (emptied first).
    void take(std::vector<std::int16_t>& out, std::chrono::milliseconds limit) {
        out.clear();
        std::unique_lock lock(mutex_);
        arrived_.wait_for(lock, limit, [this] { return !pending_.empty(); });
        out.swap(pending_);
    }

private:
    const std::function<void()> wake_;  // called on the audio thread
    std::atomic<bool> waking_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::int16_t> pending_;
};

constexpr std::size_t silence_report_samples = std::size_t{3} * PhraseDetector::sample_rate;

// Whether the user has asked to leave: a quit request or Esc pressed, in SDL's
// queue. Peeked at, so that every event stays there for the frame loop.
bool leave_requested() {
    SDL_PumpEvents();
    if (SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_QUIT, SDL_QUIT) > 0) return true;
    const int pressed = SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_KEYDOWN, SDL_KEYDOWN);
    if (pressed <= 0) return false;
    std::vector<SDL_Event> events(static_cast<std::size_t>(pressed));
    const int seen = SDL_PeepEvents(events.data(), pressed, SDL_PEEKEVENT, SDL_KEYDOWN, SDL_KEYDOWN);
    for (int i = 0; i < seen; ++i)
        if (events[static_cast<std::size_t>(i)].key.keysym.scancode == SDL_SCANCODE_ESCAPE) return true;
    return false;
}

}  // namespace

std::optional<std::vector<std::int16_t>> capture_phrase(const std::function<void()>& opened,
                                                        const WhileWaiting& while_waiting) {
    // Also how long Esc or a close request may wait to be seen.
    constexpr std::chrono::milliseconds longest_wait(100);
    Inbox inbox(while_waiting.wake);
    SDL_AudioSpec wanted{};
    wanted.freq = PhraseDetector::sample_rate;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = 1;
    wanted.samples = capture_buffer_samples;
    wanted.callback = Inbox::receive;
    wanted.userdata = &inbox;
    SDL_AudioSpec got{};
    // Declared after the inbox, so the device (and its callbacks) are gone before it.
    AudioDevice microphone(SDL_OpenAudioDevice(nullptr, 1, &wanted, &got, 0));
    if (microphone.id() == 0) throw std::runtime_error(std::string("microphone: cannot open: ") + SDL_GetError());
    SDL_PauseAudioDevice(microphone.id(), 0);
    opened();

    PhraseDetector detector;
    std::vector<std::int16_t> samples;
    std::size_t silent_samples = 0;  // digital zeros in a row
    bool silence_reported = false;
    bool errands = static_cast<bool>(while_waiting.step);
    while (!detector.complete()) {
        if (leave_requested()) return std::nullopt;
        // The errand's wait ends as soon as samples arrive; once it is done, the inbox's does.
        if (errands && inbox.empty()) {
            errands = while_waiting.step(longest_wait);
            if (!errands) inbox.stop_waking();
        }
        inbox.take(samples, errands ? std::chrono::milliseconds(0) : longest_wait);
        if (stop_requested()) throw Stopped();
        // A lost device goes on delivering silence, which must not end a phrase.
        if (SDL_GetAudioDeviceStatus(microphone.id()) == SDL_AUDIO_STOPPED)
            throw std::runtime_error("microphone: capture stopped (device lost)");
        detector.feed(samples);
        for (const std::int16_t s : samples) {
            if (s != 0) {
                silent_samples = 0;
            } else if (++silent_samples == silence_report_samples && !silence_reported) {
                std::cerr << "microphone: delivers only digital silence for 3 s (muted?); still listening" << std::endl;
                silence_reported = true;
            }
        }
    }
    return detector.phrase();
}

}  // namespace vocix
