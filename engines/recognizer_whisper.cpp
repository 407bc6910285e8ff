// whisper in VOCIX_ASR: the built-in recognizer. whisper.cpp runs in this
// process, on a thread of its own, on the model VOCIX_WHISPER_MODEL names;
// nothing goes over the network. The model is loaded at the first phrase and
// kept. While the user pauses, the phrase as it stands is recognised ahead:
// when the pause turns out to end it, the text is there (or nearly) by the
// time the phrase is complete.
#include "core/heard_text.h"
#include "core/recognition.h"
#include "engines/backend_makers.h"
#include "engines/chinese_script.h"
#include "engines/speech_backends.h"
#include "engines/whisper_model.h"
#include "platform/stop_request.h"
#include "platform/system.h"

#include <whisper.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>

namespace vocix {
namespace {

// Steers the model towards Taiwan's characters, with punctuation.
constexpr const char* initial_prompt = "以下是台灣的國語句子，用繁體中文和標點符號寫成。";

// A phrase of up to 14.5 s is encoded as 15 s (750 of the encoder's 1500
// positions, 20 ms each), the rest of the window left out.
constexpr std::size_t short_phrase_samples = 16'000 * 29 / 2;
constexpr int short_audio_ctx = 750;

// The threads of a model run: the machine's cores, at most 4.
int run_threads() { return static_cast<int>(std::min(usable_cores(), 4u)); }

// whisper.cpp's own lines go nowhere: its failures come back as results.
void quiet_log(ggml_log_level, const char*, void*) {}

bool processor_fits() {
#if defined(__x86_64__) || defined(_M_X64)
    __builtin_cpu_init();
    // Every processor with AVX2 and FMA has F16C too (Haswell, Piledriver on).
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
    return true;
#endif
}

struct ContextFree {
    void operator()(whisper_context* context) const { whisper_free(context); }
};

// The outcome of a run: the segments heard, or why there are none.
struct RunOutcome {
    std::vector<HeardSegment> segments;
    std::string failure;
};

// The model and the thread that runs it, one run at a time: a new run
// replaces the one waiting or in progress, which whisper.cpp gives up at its
// next step.
class ModelRunner {
public:
    explicit ModelRunner(std::filesystem::path file) : file_(std::move(file)), thread_([this] { work(); }) {}
    ModelRunner(const ModelRunner&) = delete;
    ModelRunner& operator=(const ModelRunner&) = delete;
    ~ModelRunner() {
        {
            const std::lock_guard lock(mutex_);
            leaving_ = true;
            wanted_ = ++ticket_;  // whatever runs is given up
        }
        wake_.notify_all();
        thread_.join();
    }

    // Starts a run of `samples`, giving up the one before; its ticket.
    std::uint64_t start(std::span<const std::int16_t> samples) {
        std::vector<float> audio(samples.size());
        std::transform(samples.begin(), samples.end(), audio.begin(),
                       [](std::int16_t s) { return static_cast<float>(s) / 32768.0f; });
        std::uint64_t ticket = 0;
        {
            const std::lock_guard lock(mutex_);
            ticket = wanted_ = ++ticket_;
            audio_ = std::move(audio);
            done_.reset();
        }
        wake_.notify_all();
        return ticket;
    }

    void cancel() {
        {
            const std::lock_guard lock(mutex_);
            wanted_ = ++ticket_;
            audio_.clear();
            done_.reset();
        }
        wake_.notify_all();
    }

    // The outcome of run `ticket`, waiting for it; nothing once `give_up`
    // says so (asked every 20 ms), the run then given up.
    std::optional<RunOutcome> wait(std::uint64_t ticket, const std::function<bool()>& give_up) {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (done_ && done_->first == ticket) return done_->second;
            if (wanted_ != ticket) return std::nullopt;
            finished_.wait_for(lock, std::chrono::milliseconds(20));
            if (done_ && done_->first == ticket) return done_->second;
            lock.unlock();
            const bool leave = give_up();
            lock.lock();
            if (leave) {
                if (wanted_ == ticket) wanted_ = ++ticket_, done_.reset();
                return std::nullopt;
            }
        }
    }

private:
    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return leaving_ || (!audio_.empty() && running_ != wanted_); });
            if (leaving_) return;
            const std::uint64_t ticket = wanted_;
            running_ = ticket;
            std::vector<float> audio = std::move(audio_);
            audio_.clear();
            lock.unlock();
            RunOutcome outcome = run(audio, ticket);
            lock.lock();
            if (wanted_ == ticket) done_.emplace(ticket, std::move(outcome));
            finished_.notify_all();
        }
    }

    static bool abandoned(void* self) {
        auto& runner = *static_cast<ModelRunner*>(self);
        return runner.wanted_.load() != runner.running_.load();
    }

    RunOutcome run(const std::vector<float>& audio, std::uint64_t ticket) {
        if (!context_) {
            whisper_log_set(quiet_log, nullptr);
            std::ifstream in(file_, std::ios::binary);
            if (!in) return {{}, "cannot read the model " + file_.string()};
            whisper_model_loader loader{
                .context = &in,
                .read = [](void* context, void* output, size_t bytes) -> size_t {
                    auto& stream = *static_cast<std::ifstream*>(context);
                    stream.read(static_cast<char*>(output), static_cast<std::streamsize>(bytes));
                    return static_cast<size_t>(stream.gcount());
                },
                .eof = [](void* context) -> bool { return static_cast<std::ifstream*>(context)->eof(); },
                .close = [](void*) {},
            };
            whisper_context_params params = whisper_context_default_params();
            params.use_gpu = false;
            params.flash_attn = true;
            context_.reset(whisper_init_with_params(&loader, params));
            if (!context_)
                return {{},
                        "the model " + file_.string() +
                            " cannot be loaded (not a whisper.cpp model, or cut short); get it again"};
        }
        if (wanted_ != ticket) return {};
        whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
        // One pass, greedy: no retries at higher temperatures, whose guesses
        // are what a capture without speech brings out; its time known.
        params.greedy.best_of = 1;
        params.temperature_inc = 0;
        // The encoder over 15 s of audio, not the model's 30, for a phrase
        // that fits: half the run, the same text (docs/speech-backends.md).
        if (audio.size() <= short_phrase_samples) params.audio_ctx = short_audio_ctx;
        params.n_threads = run_threads();
        params.language = "zh";
        params.translate = false;
        params.no_context = true;
        params.no_timestamps = true;
        params.single_segment = true;
        params.print_progress = params.print_realtime = params.print_special = params.print_timestamps = false;
        params.suppress_blank = true;
        params.suppress_nst = true;
        // A phrase is seconds long: a run writing far more than it could hold is in a loop.
        params.max_tokens = static_cast<int>(audio.size() / 16'000 * 12 + 16);
        params.initial_prompt = initial_prompt;
        params.abort_callback = abandoned;
        params.abort_callback_user_data = this;
        whisper_context* context = context_.get();
        if (whisper_full(context, params, audio.data(), static_cast<int>(audio.size())) != 0)
            return {{}, wanted_ == ticket ? "the model run failed" : ""};
        RunOutcome outcome;
        const whisper_token first_special = whisper_token_eot(context);
        for (int i = 0; i < whisper_full_n_segments(context); ++i) {
            HeardSegment segment{whisper_full_get_segment_text(context, i),
                                 whisper_full_get_segment_no_speech_prob(context, i), 0};
            double sum = 0;
            int tokens = 0;
            for (int j = 0; j < whisper_full_n_tokens(context, i); ++j) {
                const whisper_token_data token = whisper_full_get_token_data(context, i, j);
                if (token.id >= first_special) continue;
                sum += token.plog;
                ++tokens;
            }
            segment.mean_logprob = tokens > 0 ? static_cast<float>(sum / tokens) : 0;
            outcome.segments.push_back(std::move(segment));
        }
        return outcome;
    }

    std::filesystem::path file_;
    std::unique_ptr<whisper_context, ContextFree> context_;  // the worker's alone
    std::mutex mutex_;
    std::condition_variable wake_, finished_;
    std::vector<float> audio_;
    std::atomic<std::uint64_t> ticket_{0}, wanted_{0}, running_{0};
    std::optional<std::pair<std::uint64_t, RunOutcome>> done_;
    bool leaving_ = false;
    std::thread thread_;  // last: started once all the above is there
};

// The level of each 10 ms of the phrase as it is heard, for the pause that
// may end it: 200 ms at least 20 dB under its loudest 10 ms.
class PauseWatch {
public:
    static constexpr std::size_t frame = 160;
    static constexpr double pause_db = 20;
    static constexpr std::size_t pause_frames = 15;

    // Takes in the phrase from `from` on; whether it now ends in a pause.
    bool feed(std::span<const std::int16_t> phrase) {
        for (; (frames_ + 1) * frame <= phrase.size(); ++frames_) {
            const double db = level(phrase.subspan(frames_ * frame, frame));
            loudest_ = std::max(loudest_, db);
            quiet_ = db < loudest_ - pause_db ? quiet_ + 1 : 0;
        }
        return frames_ >= 30 && quiet_ >= pause_frames;
    }
    // Whether `rest` holds nothing but the pause.
    bool quiet(std::span<const std::int16_t> rest) const {
        for (std::size_t at = 0; at + frame <= rest.size(); at += frame)
            if (level(rest.subspan(at, frame)) >= loudest_ - pause_db) return false;
        return true;
    }
    void reset() { *this = {}; }

private:
    static double level(std::span<const std::int16_t> samples) {
        double power = 1e-3;
        for (const std::int16_t s : samples) power += static_cast<double>(s) * s;
        return 10 * std::log10(power / static_cast<double>(samples.size()));
    }

    std::size_t frames_ = 0, quiet_ = 0;
    double loudest_ = -100;
};

class WhisperRecognizer final : public Recognizer {
public:
    std::string_view name() const override { return "whisper"; }
    std::string url(const Settings&) const override { return {}; }

    void hear(HttpClient&, const Settings& settings, std::span<const std::int16_t> more) override {
        heard_.insert(heard_.end(), more.begin(), more.end());
        if (!ready(settings)) return;
        if (!runner_) runner_ = std::make_unique<ModelRunner>(whisper_model(settings.whisper_model).file);
        const bool paused = pause_.feed(heard_);
        if (paused && !ahead_) {
            ahead_ = Ahead{runner_->start(heard_), heard_.size()};
        } else if (!paused && ahead_ && !pause_.quiet(std::span(heard_).subspan(ahead_->samples))) {
            runner_->cancel();  // the user speaks on
            ahead_.reset();
        }
    }

    void forget(HttpClient&) noexcept override {
        heard_.clear();
        pause_.reset();
        if (ahead_ && runner_) runner_->cancel();
        ahead_.reset();
    }

    std::string recognize(HttpClient& http, const Settings& settings, std::span<const std::int16_t> phrase) override {
        const WhisperModel model = ready_model(http, settings);
        if (!runner_) runner_ = std::make_unique<ModelRunner>(model.file);
        std::optional<std::uint64_t> ticket;
        if (ahead_ && same_phrase(phrase)) ticket = ahead_->ticket;
        ahead_.reset();
        heard_.clear();
        pause_.reset();
        std::optional<RunOutcome> outcome;
        if (ticket) outcome = runner_->wait(*ticket, [&http] { return http.should_stop(); });
        if (!outcome) {
            if (http.should_stop()) throw Stopped();
            outcome = runner_->wait(runner_->start(phrase), [&http] { return http.should_stop(); });
        }
        if (!outcome) throw Stopped();
        if (!outcome->failure.empty()) throw RecognitionFailed(outcome->failure);
        const std::string text = heard_text(outcome->segments, initial_prompt);
        if (text.empty()) throw NotUnderstood();
        return script_.to_taiwanese(text);
    }

private:
    struct Ahead {
        std::uint64_t ticket;
        std::size_t samples;  // of the phrase as it was heard
    };

    // Whether the model can run ahead: its file is there.
    bool ready(const Settings& settings) {
        if (!checked_) {
            checked_ = true;
            try {
                ready_ = processor_fits() && whisper_model(settings.whisper_model).on_disk();
            } catch (const ModelUnavailable&) {
                ready_ = false;
            }
        }
        return ready_;
    }

    // The model, on disk: a checkpoint folder of the user's is converted
    // once; a model still to download says which command gets it.
    WhisperModel ready_model(HttpClient& http, const Settings& settings) {
        if (!processor_fits())
            throw RecognitionFailed(
                "this processor lacks AVX2, FMA or F16C, which the built-in recognizer needs; "
                "use an online recognizer (VOCIX_ASR)");
        WhisperModel model;
        try {
            model = whisper_model(settings.whisper_model);
            if (!model.on_disk() && !model.checkpoint.empty())
                get_model(model, http, settings,
                          [](const std::string& line, int, bool) { std::cerr << "whisper: " << line << std::endl; });
        } catch (const ModelUnavailable& failure) {
            throw RecognitionFailed(failure.what());
        }
        if (!model.on_disk())
            throw RecognitionFailed("the model " + model.setting + " is not on disk (" + model.file.string() +
                                    "); get it once with: " + model.get_command());
        return model;
    }

    // Whether `phrase` is what was recognised ahead, give or take a pause at its end.
    bool same_phrase(std::span<const std::int16_t> phrase) const {
        const std::size_t ahead = ahead_->samples;
        const std::size_t common = std::min(ahead, phrase.size());
        if (heard_.size() < ahead ||
            !std::equal(phrase.begin(), phrase.begin() + static_cast<std::ptrdiff_t>(common), heard_.begin()))
            return false;
        return ahead <= phrase.size() ? pause_.quiet(phrase.subspan(ahead))
                                      : pause_.quiet(std::span(heard_).subspan(phrase.size(), ahead - phrase.size()));
    }

    std::vector<std::int16_t> heard_;  // the phrase as it is heard
    PauseWatch pause_;
    std::optional<Ahead> ahead_;
    bool checked_ = false, ready_ = false;
    ChineseScript script_;
    std::unique_ptr<ModelRunner> runner_;  // made at the first phrase
};

}  // namespace

std::unique_ptr<Recognizer> make_whisper_recognizer(const std::string&) {
    return std::make_unique<WhisperRecognizer>();
}

}  // namespace vocix
