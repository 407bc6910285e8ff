/*
 * Builds the JSON body of a streaming chat request and reads the reply, either event by event or
 * as one whole body. Both readers pass through parsed_object, which turns bad JSON and server
 * errors into ChatFailed, then first_choice_part and content_of. Error bodies go through the same
 * error_words, but without throwing.
 */
#include "core/chat.h"

#include "core/synthesis.h"

#include <nlohmann/json.hpp>

namespace vocix {
namespace {

using nlohmann::json;

constexpr std::size_t max_message_chars = 200;

// The replace handler puts a substitute character where the text is not valid UTF-8; the default
// handler would throw from dump.
std::string json_text(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// What the user reads of a server's words: one line, bounded.
std::string one_line(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    const std::string_view kept = leading_chars(text, max_message_chars);
    return kept.size() < text.size() ? std::string(kept) + "…" : text;
}

// Empty means no error was found. An "error" that is neither string nor object, such as null,
// falls through to a top-level "message".
std::string error_words(const json& object) {
    if (!object.is_object()) return {};
    const auto error = object.find("error");
    if (error != object.end()) {
        if (error->is_string()) return one_line(error->get<std::string>());
        if (error->is_object()) {
            const auto message = error->find("message");
            if (message != error->end() && message->is_string()) return one_line(message->get<std::string>());
            return one_line(json_text(*error));
        }
    }
    const auto message = object.find("message");
    if (message != object.end() && message->is_string()) return one_line(message->get<std::string>());
    return {};
}

json parsed_object(std::string_view text) {
    // With exceptions off, a parse failure comes back as a discarded value, so callers see
    // ChatFailed and not the library's exception.
    json object = json::parse(text, nullptr, false);
    if (object.is_discarded() || !object.is_object()) throw ChatFailed("the answer is not the chat API's JSON");
    if (const std::string error = error_words(object); !error.empty()) throw ChatFailed("the server says: " + error);
    return object;
}

// choices[0][part], when it is an object.
const json* first_choice_part(const json& object, const char* part) {
    // Three outcomes: the part itself, nullptr for a malformed shape, or &object as a marker for a
    // well-formed reply without the part. Callers compare addresses, so they must pass the same
    // object they keep.
    const auto choices = object.find("choices");
    if (choices == object.end() || !choices->is_array()) return nullptr;
    if (choices->empty()) return &object;  // a usage-only event: nothing to read, but well-formed
    const json& choice = choices->front();
    if (!choice.is_object()) return nullptr;
    const auto found = choice.find(part);
    if (found == choice.end() || found->is_null()) return &object;
    return found->is_object() ? &*found : nullptr;
}

std::string content_of(const json& part) {
    const auto content = part.find("content");
    if (content == part.end() || content->is_null()) return {};
    if (!content->is_string()) throw ChatFailed("the answer's content is not text");
    return content->get<std::string>();
}

}  // namespace

void ChatMemory::remember(ChatTurn turn) {
    // Counted before the move below empties the turn. chars_ must stay the sum over turns_, or the
    // trimming goes wrong.
    const std::size_t chars = count_chars(turn.heard) + count_chars(turn.answer);
    chars_ += chars;
    turns_.push_back(std::move(turn));
    // Whole turns go, oldest first: with a limit of 100, turns of 60 and 30 plus a new 40 make
    // 130, so the 60 is dropped and 70 stay. A turn over the limit by itself empties the memory,
    // itself included.
    while (chars_ > max_chars_ && !turns_.empty()) {
        chars_ -= count_chars(turns_.front().heard) + count_chars(turns_.front().answer);
        turns_.pop_front();
    }
}

std::string chat_request(std::string_view model, std::string_view prompt, const ChatMemory& memory,
                         std::string_view heard) {
    json messages = json::array();
    if (!prompt.empty()) messages.push_back({{"role", "system"}, {"content", prompt}});
    for (const ChatTurn& turn : memory.turns()) {
        messages.push_back({{"role", "user"}, {"content", turn.heard}});
        messages.push_back({{"role", "assistant"}, {"content", turn.answer}});
    }
    messages.push_back({{"role", "user"}, {"content", heard}});
    return json_text({{"model", model}, {"messages", std::move(messages)}, {"stream", true}});
}

ChatEvent read_chat_event(std::string_view data) {
    // The end marker is not JSON, so it has to be caught before parsing.
    if (data == "[DONE]") return {.text = {}, .done = true};
    const json object = parsed_object(data);
    const json* delta = first_choice_part(object, "delta");
    if (delta == nullptr) throw ChatFailed("an event of the answer is not the chat API's JSON");
    ChatEvent event{.text = delta == &object ? std::string() : content_of(*delta), .done = false};
    event.progress = !event.text.empty();
    // Reasoning counts as progress although its words never enter the event's text.
    if (delta != &object && delta->is_object())
        for (const char* reasoning : {"reasoning_content", "reasoning"})
            if (const auto part = delta->find(reasoning);
                part != delta->end() && part->is_string() && !part->get<std::string>().empty())
                event.progress = true;
    return event;
}

std::string read_chat_answer(std::string_view body) {
    const json object = parsed_object(body);
    const json* message = first_choice_part(object, "message");
    // Unlike a stream event, a whole answer without a message is a failure; a message with null
    // content still reads as empty text.
    if (message == nullptr || message == &object) throw ChatFailed("the answer holds no message");
    return content_of(*message);
}

// A body that is not JSON, such as an HTML error page, gives an empty string.
std::string chat_error_message(std::string_view body) {
    const json object = json::parse(body, nullptr, false);
    return object.is_discarded() ? std::string() : error_words(object);
}

}  // namespace vocix
