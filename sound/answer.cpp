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
        HttpClient http;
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
        put(Item::Kind::end, {});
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

void speak_answer(Services& services, AnswerStream& stream, const std::optional<std::string>& first,
                  std::string& said) {
    std::optional<PlayingSpeech> current;
    std::optional<std::string> ready;  // the next speech, made while `current` plays
    std::deque<std::string> unspoken;  // sentences printed, their speech not made yet
    if (first) unspoken.push_back(*first);
    std::size_t spoken_chars = 0;
    bool ended = false;
    auto next_stop_check = Clock::now();
    for (;;) {
        while (!ended) {
            auto item = stream.take();
            if (!item) break;
            if (item->kind == AnswerStream::Item::Kind::report) {
                report_line(item->text);
                continue;
            }
            if (item->kind == AnswerStream::Item::Kind::end) {
                if (!item->text.empty()) report_line(item->text);
                ended = true;
                break;
            }
            std::cout << console_line(item->text) << std::endl;
            said += (said.empty() ? "" : "\n") + item->text;
            std::string speech = spoken_text(item->text);
            if (speech.empty()) continue;
            const std::size_t chars = count_chars(speech);
            if (spoken_chars + chars > max_answer_chars) {
                const std::string_view part = leading_chars(speech, max_answer_chars - spoken_chars);
                if (!part.empty()) unspoken.emplace_back(part);
                const std::size_t left = chars - count_chars(part) + stream.untaken_chars();
                stream.close();
                report_line("chat: the answer's speech stops at " + std::to_string(max_answer_chars) + " characters; " +
                            std::to_string(left) +
                            " more characters that had come were left unspoken, and the rest was not asked for");
                ended = true;
                break;
            }
            spoken_chars += chars;
            unspoken.push_back(std::move(speech));
        }
        if (!ready && !unspoken.empty()) {
            // While `current` plays on: its end is not waited for.
            ready = speak(services, unspoken.front());
            unspoken.pop_front();
            continue;
        }
        if (!current || !current->playing()) {
            if (ready) {
                current.reset();
                current.emplace(std::move(*ready), "speech");
                ready.reset();
                // Written while it plays, not before: the file is the latest speech, as sayx leaves it.
                write_file_atomically(speech_file, current->mp3());
                continue;
            }
            if (ended && unspoken.empty()) return;
        }
        if (const auto now = Clock::now(); now >= next_stop_check) {
            if (stop_requested() || (services.should_stop && services.should_stop())) throw Stopped();
            next_stop_check = now + std::chrono::milliseconds(stop_check_ms);
        }
        if (ended)
            SDL_Delay(static_cast<Uint32>(end_check.count()));
        else
            stream.wait(end_check);
    }
}

void converse(Services& services, const std::string& heard, const std::optional<std::string>& echo) {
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
}

}  // namespace vocix
