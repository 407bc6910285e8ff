// Spoken while written: the chat engines' answer to what was heard, cut into
// sentences as it arrives, each printed as it completes and spoken as soon as
// the one before it has played, its speech made while that one plays.
//
//   stream (its own thread and HTTP client) -> sentences -> synthesis, one
//   ahead -> playback
//
// Every stage owns what it holds, so that leaving at any point (Esc, a
// signal, anything thrown) closes the stream, drops the queued sentences and
// halts the playback on the way out.
#pragma once

#include "engines/services.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace vocix {

// The answer's speech stops after this many characters, with one line saying
// how much was left unspoken.
inline constexpr std::size_t max_answer_chars = 2'000;

// The chat engines of VOCIX_CHAT, in turn, asked on a thread of their own for
// the answer to `heard`; their answer comes out as sentences.
class AnswerStream {
public:
    struct Item {
        enum class Kind { sentence, report, end };
        Kind kind;
        std::string text;  // the sentence; the line to report; for the end, its line if it failed
    };

    // Asks at once. `engines` must outlive the stream; the rest is copied.
    AnswerStream(const ChatEngines& engines, const Settings& settings, const ChatMemory& memory, std::string heard);
    // Closes the stream and waits for its thread (within about 100 ms).
    ~AnswerStream();
    AnswerStream(const AnswerStream&) = delete;
    AnswerStream& operator=(const AnswerStream&) = delete;

    // What has come, in order, one at a time; nothing when nothing new has.
    std::optional<Item> take();
    // Waits at most `longest` for something to take.
    void wait(std::chrono::milliseconds longest);
    // Characters of the sentences come but not taken yet.
    std::size_t untaken_chars();
    // Gives the answer up: the transfer ends, what has not been taken is dropped.
    void close();

private:
    void run(const ChatEngines& engines, const Settings& settings, const ChatMemory& memory, const std::string& heard);
    void put(Item::Kind kind, std::string text);

    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<Item> items_;
    std::atomic<bool> closed_ = false;
    std::atomic<bool> said_any_ = false;  // a sentence has come out
    std::thread thread_;                  // last: started once the rest is there
};

// Speaks `first` (the echo, if any) and then the stream's answer: each
// sentence printed as it is taken, spoken through VOCIX_TTS's synthesizers in
// turn once complete, while the one before it plays. Returns when the last
// has played; every sentence printed is appended to `said` as it is, also
// when something thrown ends it early. Leaving (services.should_stop, a
// signal) throws Stopped; a failure of synthesis or playback is thrown.
void speak_answer(Services& services, AnswerStream& stream, const std::optional<std::string>& first, std::string& said);

// Asks the chat engines for the answer to `heard`, speaks `echo` (if any)
// and then the answer; the turn is remembered for the next, also when it was
// cut short. A failure of the chat engines is one line on stderr, and the
// command ends as usual. Whether any of the answer was printed.
bool answer_aloud(Services& services, const std::string& heard, const std::optional<std::string>& echo);

}  // namespace vocix
