#include "sound/answer.h"

#include "core/console_line.h"
#include "core/sentences.h"
#include "core/synthesis.h"
#include "platform/atomic_file.h"
#include "platform/stop_request.h"
#include "sound/playback.h"
#include "sound/speech.h"

#include <SDL.h>

#include <iostream>
#include <utility>

namespace vocix {
namespace {

using Clock = std::chrono::steady_clock;

// How often the playback's end is asked about: the gap it may leave between
// two sentences. The ways out are asked every stop_check_ms.
constexpr std::chrono::milliseconds end_check(5);
// How long an answer may keep Vocix waiting for its first sentence before a line says so.
constexpr std::chrono::milliseconds waiting_notice(5000);

}  // namespace

AnswerStream::AnswerStream(const ChatEngines& engines, const Settings& settings, const ChatMemory& memory,
                           std::string heard)
    : thread_([this, &engines, settings, memory, heard = std::move(heard)] { run(engines, settings, memory, heard); }) {
}

AnswerStream::~AnswerStream() {
    close();
    if (thread_.joinable()) thread_.join();
}

void AnswerStream::close() {
    closed_ = true;
    const std::lock_guard lock(mutex_);
    items_.clear();
}

std::optional<AnswerStream::Item> AnswerStream::take() {
    const std::lock_guard lock(mutex_);
    if (items_.empty()) return std::nullopt;
    Item item = std::move(items_.front());
    items_.pop_front();
    return item;
}

void AnswerStream::wait(std::chrono::milliseconds longest) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, longest, [this] { return !items_.empty(); });
}

std::size_t AnswerStream::untaken_chars() {
    const std::lock_guard lock(mutex_);
    std::size_t chars = 0;
    for (const Item& item : items_)
        if (item.kind == Item::Kind::sentence) chars += count_chars(item.text);
    return chars;
}

void AnswerStream::put(Item::Kind kind, std::string text) {
    if (closed_) return;
    {
        const std::lock_guard lock(mutex_);
        items_.push_back({kind, std::move(text)});
    }
    if (kind == Item::Kind::sentence) said_any_ = true;
    arrived_.notify_one();
}

// On the stream's own thread, with its own HTTP client: the main thread's
// client is busy with the echo and the sentences' speech meanwhile.
void AnswerStream::run(const ChatEngines& engines, const Settings& settings, const ChatMemory& memory,
                       const std::string& heard) {
    try {
        // An answer is bounded by its length (max_answer_chars closes the stream)
        // and by the stall limit; a slow local model writes a few characters a
        // second, so its whole answer may well take minutes: the time bound is
        // only the last resort against one that trickles on below both.
        // A local server loads its model at its first request: tens of seconds
        // on a processor before the first byte (VOCIX_CHAT_WAIT; ten minutes in all).
        HttpClient http(HttpTimeouts{.answer_ms = 600'000, .first_byte_ms = chat_wait_seconds(settings) * 1000});
        http.stop_when([this] { return closed_.load(); });
        SentenceCutter cutter;
        const AnswerListener listener{
            .start = [&cutter] { cutter = SentenceCutter{}; },
            .on_text =
                [&](std::string_view piece) {
                    for (std::string& sentence : cutter.feed(piece)) put(Item::Kind::sentence, std::move(sentence));
                },
            .said_any = [this] { return said_any_.load(); },
        };
        answer_in_turn(engines, http, settings, memory, heard, listener,
                       [this](const std::string& line) { put(Item::Kind::report, line); });
        if (auto rest = cutter.finish()) put(Item::Kind::sentence, std::move(*rest));
        // Only tool calls, an empty content or a content filter: say so rather than nothing.
        put(Item::Kind::end, said_any_ ? std::string()
                                       : "chat: the answer held no text to say (empty, only thinking, or tool "
                                         "calls); ask again, or try another VOCIX_CHAT_MODEL");
    } catch (const Stopped&) {
        put(Item::Kind::end, {});  // closed, or a signal: the main thread sees to it
    } catch (const std::exception& failure) {
        // AnswerCut and ChatFailed carry their line; anything else is named here.
        const std::string line = failure.what();
        put(Item::Kind::end, line.starts_with("chat: ") ? line : "chat: " + line);
    } catch (...) {
        put(Item::Kind::end, "chat: the answer failed");
    }
}

namespace {

// The main thread's half of the pipeline: what the stream gave, printed; the
// speech of the next sentence, made ahead; the one that plays.
class Speaker {
    // A speech to make, and how many sentences are printed once it plays (0: the echo).
    struct Pending {
        std::string speech;
        std::size_t printed = 0;
    };

public:
    Speaker(Services& services, AnswerStream& stream, std::string& said)
        : services_(services), stream_(stream), said_(said), muted_(services.silent) {}

    void queue(std::string text) { unspoken_.push_back({std::move(text), 0}); }

    void run() {
        for (;;) {
            take_from_stream();
            if (speak_ahead() || start_next()) continue;
            if (ended_ && unspoken_.empty() && !ready_ && (!current_ || !current_->playing())) {
                heard_sentences(printed_.size());  // the whole answer, spoken or printed only
                return;
            }
            say_when_waiting();
            show_waiting();
            check_stop();
            if (ended_)
                SDL_Delay(static_cast<Uint32>(end_check.count()));
            else
                stream_.wait(end_check);
        }
    }

private:
    void take_from_stream() {
        while (!ended_) {
            auto item = stream_.take();
            if (!item) return;
            if (item->kind == AnswerStream::Item::Kind::sentence) {
                take(item->text);
                continue;
            }
            if (!item->text.empty()) report_line(item->text);
            ended_ = item->kind == AnswerStream::Item::Kind::end;
        }
    }

    void take(const std::string& sentence) {
        std::cout << console_line(sentence) << std::endl;
        printed_.push_back(sentence);
        // A code block is printed, not read out: its fences (```python) neither.
        if (sentence.starts_with("```") || sentence.starts_with("~~~")) {
            in_code_ = !in_code_;
            return;
        }
        if (in_code_) return;
        std::string speech = spoken_text(sentence);
        if (speech.empty()) return;
        const std::size_t chars = count_chars(speech);
        if (spoken_chars_ + chars <= max_answer_chars) {
            spoken_chars_ += chars;
            unspoken_.push_back({std::move(speech), printed_.size()});
            return;
        }
        const std::string_view part = leading_chars(speech, max_answer_chars - spoken_chars_);
        if (!part.empty()) unspoken_.push_back({std::string(part), printed_.size()});
        const std::size_t left = chars - count_chars(part) + stream_.untaken_chars();
        stream_.close();
        report_line("chat: the answer's speech stops at " + std::to_string(max_answer_chars) + " characters; " +
                    std::to_string(left) +
                    " more characters that had come were left unspoken, and the rest was not asked for");
        ended_ = true;
    }

    // The next sentence's speech, while the one before plays on: its end is not waited for.
    // A sentence whose speech fails is one line and skipped, and the answer goes
    // on; once every synthesizer rests, the rest is printed, not spoken.
    bool speak_ahead() {
        if (ready_ || unspoken_.empty()) return false;
        const Pending next = std::move(unspoken_.front());
        const std::string& sentence = next.speech;
        unspoken_.pop_front();
        if (muted_) {
            if (next.printed > 0) services_.said(sentence);
            return true;
        }
        try {
            ready_ = speak(services_, sentence);
            ready_for_ = next;
        } catch (const SynthesisFailed& failure) {
            muted_ = all_resting(services_.synthesizers);
            report_line(std::string(failure.what()) + "; the sentence \"" + std::string(leading_chars(sentence, 20)) +
                        (count_chars(sentence) > 20 ? "…" : "") + "\" was skipped" +
                        (muted_ ? ", and the rest of the answer is printed but not spoken" : ""));
        }
        return true;
    }

    bool start_next() {
        if (!ready_ || (current_ && current_->playing())) return false;
        current_.reset();
        current_.emplace(std::move(*ready_), "speech");
        ready_.reset();
        show_speaking(ready_for_);
        heard_sentences(ready_for_.printed);
        // Written while it plays, not before: the file is the latest speech, as sayx leaves it.
        // The speech plays from memory whether or not the file can be written;
        // one line an answer says that it could not.
        try {
            write_file_atomically(speech_file, current_->mp3());
        } catch (const std::runtime_error& failure) {
            if (!unwritten_) report_line(unwritable_speech_line(failure.what()));
            unwritten_ = true;
        }
        return true;
    }

    // The answer as the user has it: the first `count` sentences printed (the
    // one playing among them). Cut short, the memory keeps only these.
    void heard_sentences(std::size_t count) {
        if (count <= heard_) return;
        heard_ = count;
        said_.clear();
        for (std::size_t i = 0; i < heard_; ++i) said_ += (i == 0 ? "" : "\n") + printed_[i];
    }

    // Nothing plays and nothing is ready while the answer is still to come: the
    // window shows that Vocix waits for it.
    void show_waiting() {
        if (shown_waiting_ || ended_ || ready_ || !unspoken_.empty() || (current_ && current_->playing())) return;
        shown_waiting_ = true;
        services_.doing(Activity::waiting);
    }

    // The speech that starts now: the echo, or a sentence of the answer.
    void show_speaking(const Pending& starting) {
        shown_waiting_ = false;
        if (starting.printed == 0)
            services_.doing(Activity::speaking);
        else
            services_.said(starting.speech);
    }

    // A server still loading its model sends nothing for a while: one line
    // says that Vocix waits, how long, and the way out.
    void say_when_waiting() {
        if (waiting_said_ || ended_ || !printed_.empty() || Clock::now() - started_ < waiting_notice) return;
        waiting_said_ = true;
        const long seconds = chat_wait_seconds(services_.settings);
        report_line(
            "chat: no answer yet after " + std::to_string(waiting_notice.count() / 1000) + " s; waiting up to " +
            std::to_string(seconds) +
            " s in all for the chat server (a model may still be loading, or thinking; VOCIX_CHAT_WAIT sets how long); "
            "Space or Esc stops waiting");
    }

    void check_stop() {
        const auto now = Clock::now();
        if (now < next_stop_check_) return;
        if (stop_requested() || (services_.should_stop && services_.should_stop())) throw Stopped();
        next_stop_check_ = now + std::chrono::milliseconds(stop_check_ms);
    }

    Services& services_;
    AnswerStream& stream_;
    std::string& said_;
    std::vector<std::string> printed_;  // the answer's sentences, as printed
    std::size_t heard_ = 0;             // of them, those the user has heard (or saw, unspoken)
    std::deque<Pending> unspoken_;      // sentences printed, their speech not made yet
    std::optional<std::string> ready_;  // the next speech, made while `current_` plays
    Pending ready_for_;                 // what `ready_` says
    std::optional<PlayingSpeech> current_;
    std::size_t spoken_chars_ = 0;
    bool in_code_ = false;    // between the fences of a code block
    bool muted_ = false;      // every synthesizer rests: the rest is printed only
    bool unwritten_ = false;  // temp.mp3 could not be written (said once)
    bool ended_ = false;
    bool waiting_said_ = false;
    bool shown_waiting_ = false;  // the window was told that Vocix waits for the answer
    const Clock::time_point started_ = Clock::now();
    Clock::time_point next_stop_check_ = Clock::now();
};

}  // namespace

void speak_answer(Services& services, AnswerStream& stream, const std::optional<std::string>& first,
                  std::string& said) {
    Speaker speaker(services, stream, said);
    if (first) speaker.queue(*first);
    speaker.run();
}

bool answer_aloud(Services& services, const std::string& heard, const std::optional<std::string>& echo) {
    std::string said;
    const auto remember = [&] {
        if (!said.empty()) services.memory.remember({heard, said});
    };
    try {
        AnswerStream stream(services.chats, services.settings, services.memory, heard);
        speak_answer(services, stream, echo, said);
    } catch (...) {
        remember();
        throw;
    }
    remember();
    return !said.empty();
}

}  // namespace vocix
