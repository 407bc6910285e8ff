#include "platform/microphone.h"

#include "core/console_line.h"
#include "core/phrase_detector.h"
#include "platform/sdl_handles.h"
#include "platform/stop_request.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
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

    // No one waits elsewhere any more, or again.
    void stop_waking() { waking_ = false; }
    void start_waking() { waking_ = static_cast<bool>(wake_); }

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

// Whether the listening has heard `limit` of sound (counted in samples, not
// time passed) with no phrase under way; a zero limit never passes.
class StartLimit {
public:
    explicit StartLimit(std::chrono::milliseconds limit)
        : limit_samples_(static_cast<std::size_t>(limit.count()) * PhraseDetector::sample_rate / 1000) {}

    bool passed(const PhraseDetector& detector, std::size_t new_samples) {
        heard_samples_ += new_samples;
        return limit_samples_ > 0 && heard_samples_ >= limit_samples_ && !detector.in_phrase() && !detector.complete();
    }

private:
    std::size_t limit_samples_;
    std::size_t heard_samples_ = 0;
};

constexpr std::size_t silence_report_samples = std::size_t{3} * PhraseDetector::sample_rate;

// After 3 s of nothing but digital silence, one line says so, once.
class SilenceWatch {
public:
    void watch(std::span<const std::int16_t> samples) {
        for (const std::int16_t s : samples) {
            if (s != 0) {
                silent_samples_ = 0;
            } else if (++silent_samples_ == silence_report_samples && !reported_) {
                std::cerr << "microphone: delivers only digital silence for 3 s (muted?); still listening" << std::endl;
                reported_ = true;
            }
        }
    }

private:
    std::size_t silent_samples_ = 0;  // digital zeros in a row
    bool reported_ = false;
};

// Tells the phrase as it is heard (see WhileWaiting): from the start of the
// voice in sight on, each piece once it is sure to belong.
class Teller {
public:
    explicit Teller(const WhileWaiting& to) : to_(to) {}
    Teller(const Teller&) = delete;
    Teller& operator=(const Teller&) = delete;
    // Whatever was told is forgotten unless the phrase was told whole.
    ~Teller() {
        if (telling_ && !whole_ && to_.forget) to_.forget();
    }

    // True when it told something new.
    bool tell(const PhraseDetector& detector) {
        if (!to_.heard) return false;
        const std::optional<std::size_t> start = detector.start_sample();
        // What was told begins after the phrase, or well before it (its first voice went by).
        if (telling_ && (!start || *start < from_ || *start > from_ + PhraseDetector::preroll_samples)) {
            if (to_.forget) to_.forget();
            telling_ = false;
        }
        if (!start) return false;
        if (!telling_) {
            telling_ = true;
            from_ = told_ = *start;
        }
        const std::size_t sure = detector.sure_sample();
        whole_ = detector.complete();
        if (sure <= told_) return false;
        to_.heard(detector.samples(told_, sure));
        told_ = sure;
        return true;
    }

private:
    const WhileWaiting& to_;
    bool telling_ = false;
    std::size_t from_ = 0, told_ = 0;
    bool whole_ = false;
};

// Opens the capture device called `device`, or the default one. A name that no
// device has is refused here, with the names there are: SDL would only say "No
// such device", or let some drivers take any name.
AudioDevice open_microphone(const std::string& device, const SDL_AudioSpec& wanted) {
    if (!device.empty()) {
        const std::vector<std::string> names = microphone_names();
        if (std::find(names.begin(), names.end(), device) == names.end()) {
            std::string there;
            for (const std::string& name : names) there += (there.empty() ? "\"" : ", \"") + console_line(name) + "\"";
            throw std::runtime_error(
                "microphone: VOCIX_MIC=\"" + console_line(device) + "\" is not a capture device here " +
                (there.empty()
                     ? std::string("(there are none); plug one in, or unset VOCIX_MIC for the default")
                     : "(there are " + there + "); set VOCIX_MIC to one of them, or unset it for the default"));
        }
    }
    SDL_AudioSpec got{};
    AudioDevice microphone(SDL_OpenAudioDevice(device.empty() ? nullptr : device.c_str(), 1, &wanted, &got, 0));
    if (microphone.id() == 0) {
        const std::string reason = SDL_GetError();
        // SDL's disk driver (for tests and recordings) reads the microphone from
        // a file, which it names only by the file's default name.
        if (const char* driver = SDL_GetCurrentAudioDriver(); driver && std::string_view(driver) == "disk") {
            const char* named = SDL_getenv("SDL_DISKAUDIOFILEIN");
            throw std::runtime_error(std::string("microphone: SDL's disk audio driver reads it from ") +
                                     (named && *named
                                          ? "SDL_DISKAUDIOFILEIN=" + console_line(named)
                                          : std::string("sdlaudio-in.raw, as SDL_DISKAUDIOFILEIN is not set")) +
                                     ", which cannot be opened (" + reason +
                                     "); set SDL_DISKAUDIOFILEIN to a raw file of 16 kHz mono S16LE samples");
        }
        throw std::runtime_error("microphone: cannot open: " + reason);
    }
    return microphone;
}

}  // namespace

std::vector<std::string> microphone_names() {
    std::vector<std::string> names;
    const int count = SDL_GetNumAudioDevices(1);
    for (int i = 0; i < count; ++i)
        if (const char* name = SDL_GetAudioDeviceName(i, 1)) names.emplace_back(name);
    return names;
}

std::optional<std::vector<std::int16_t>> capture_phrase(const std::function<void()>& opened,
                                                        const WhileWaiting& while_waiting,
                                                        const ShouldStop& should_stop, const std::string& device,
                                                        std::chrono::milliseconds start_limit) {
    // Also how long the user's way out may wait to be seen.
    constexpr std::chrono::milliseconds longest_wait(100);
    Inbox inbox(while_waiting.wake);
    SDL_AudioSpec wanted{};
    wanted.freq = PhraseDetector::sample_rate;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = 1;
    wanted.samples = capture_buffer_samples;
    wanted.callback = Inbox::receive;
    wanted.userdata = &inbox;
    // Declared after the inbox, so the device (and its callbacks) are gone before it.
    const AudioDevice microphone = open_microphone(device, wanted);
    SDL_PauseAudioDevice(microphone.id(), 0);
    opened();

    PhraseDetector detector;
    Teller teller(while_waiting);
    std::vector<std::int16_t> samples;
    SilenceWatch silence;
    bool errands = static_cast<bool>(while_waiting.step);
    StartLimit no_phrase_yet(start_limit);
    while (!detector.complete()) {
        if (should_stop && should_stop()) return std::nullopt;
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
        if (no_phrase_yet.passed(detector, samples.size())) return std::vector<std::int16_t>();
        if (teller.tell(detector) && while_waiting.step && !errands) {
            errands = true;
            inbox.start_waking();
        }
        silence.watch(samples);
    }
    if (detector.cut())
        std::cerr << "microphone: phrase cut after 30 s (music or voices behind the speaker?); sending those 30 s"
                  << std::endl;
    return detector.phrase();
}

}  // namespace vocix
