// The OpenAI-compatible chat API (OpenAI, Ollama, llama.cpp's server, LocalAI,
// vLLM): the request, the reading of a streamed or a whole answer, and the
// conversation's memory.
#pragma once

#include "core/backend_list.h"

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace vocix {

// A chat engine gave no answer, or stopped giving one.
class ChatFailed : public BackendFailed {
public:
    using BackendFailed::BackendFailed;
};

struct ChatTurn {
    std::string heard;   // the user's message
    std::string answer;  // the assistant's
};

// The turns of this run, oldest first, their characters together at most
// `max_chars`: the oldest go first when a new one would pass that.
class ChatMemory {
public:
    static constexpr std::size_t default_max_chars = 4'000;
    explicit ChatMemory(std::size_t max_chars = default_max_chars) : max_chars_(max_chars) {}

    void remember(ChatTurn turn);
    const std::deque<ChatTurn>& turns() const { return turns_; }
    std::size_t chars() const { return chars_; }

private:
    std::size_t max_chars_;
    std::size_t chars_ = 0;
    std::deque<ChatTurn> turns_;
};

// The request's JSON: the model, a system message with `prompt`, each turn
// remembered as a user and an assistant message, `heard` as the last user
// message, and "stream": true. Bytes that are not UTF-8 become U+FFFD.
std::string chat_request(std::string_view model, std::string_view prompt, const ChatMemory& memory,
                         std::string_view heard);

// What one event of a streamed answer says: a piece of the text (maybe empty,
// as in the first event, which names the role), or the end ("[DONE]").
struct ChatEvent {
    std::string text;
    bool done = false;
    // The event carries some of the answer or of its reasoning
    // (reasoning_content, reasoning): the answer is under way, whatever its
    // text. A role alone, an empty delta, a comment: not.
    bool progress = false;
};

// Reads one event's data: {"choices":[{"delta":{"content":"..."}}]}, or
// "[DONE]". Throws ChatFailed with the server's own message for an error event
// ({"error": ...}) and for data that is not such an object.
ChatEvent read_chat_event(std::string_view data);

// The text of an answer given whole, by a server that ignores "stream":
// {"choices":[{"message":{"content":"..."}}]}. Throws ChatFailed as read_chat_event.
std::string read_chat_answer(std::string_view body);

// The server's own words in an error body ({"error": {"message": ...}},
// {"error": "..."}, {"message": ...}), one line, at most 200 characters; empty
// when it has none.
std::string chat_error_message(std::string_view body);

}  // namespace vocix
