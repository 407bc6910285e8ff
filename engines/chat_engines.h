// The chat engines of VOCIX_CHAT, behind one narrow interface, and their
// ordered list: the heard text (with the turns before it) in, the answer's
// text out, piece by piece as the engine writes it.
#pragma once

#include "core/chat.h"
#include "engines/speech_backends.h"
#include "platform/http.h"
#include "platform/settings.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vocix {

// A streamed answer is text: one past this is not an answer to speak.
inline constexpr std::size_t max_chat_answer_bytes = 4u << 20;

class ChatEngine {
public:
    virtual ~ChatEngine() = default;
    virtual std::string_view name() const = 0;  // as in VOCIX_CHAT
    virtual std::string url(const Settings& settings) const = 0;
    // Hands the answer to `heard` to `on_text` piece by piece as it arrives.
    // Throws ChatFailed (or another BackendFailed) with the reason, whatever
    // `on_text` throws, or Stopped.
    virtual void answer(HttpClient& http, const Settings& settings, const ChatMemory& memory, std::string_view heard,
                        const std::function<void(std::string_view)>& on_text) = 0;
};

using ChatEngines = std::vector<std::unique_ptr<ChatEngine>>;

// The list of settings.chat, in order; each entry left out is one line through
// `report`, and so is a VOCIX_CHAT_WAIT that is no number of seconds.
ChatEngines make_chat_engines(const Settings& settings, const Report& report);

// VOCIX_CHAT_WAIT in seconds: a whole number from 1 to longest_chat_wait_seconds,
// else the default (and one line through `report`, when it is given).
long chat_wait_seconds(const Settings& settings, const Report& report = {});

// An answer that failed after some of it was said: the rest is dropped, and
// no other engine is asked (it would say the first part again).
class AnswerCut : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where an answer goes, and what has been made of it.
struct AnswerListener {
    std::function<void()> start;                    // an engine is asked: what came before is dropped
    std::function<void(std::string_view)> on_text;  // a piece of its answer
    std::function<bool()> said_any;                 // whether any of it has been said yet
};

// Asks the engines in order: one that fails before any of its answer was said
// is one line through `report` and the next is asked; one that fails after
// throws AnswerCut with the one line to report. When all fail, throws
// ChatFailed naming the last one, its reason and that no other is left.
void answer_in_turn(const ChatEngines& engines, HttpClient& http, const Settings& settings, const ChatMemory& memory,
                    std::string_view heard, const AnswerListener& listener, const Report& report);

}  // namespace vocix
