// openai=URL in VOCIX_CHAT: an OpenAI-compatible chat-completions endpoint
// (OpenAI, Ollama, llama.cpp's server, LocalAI, vLLM), asked for a streamed
// answer; one that answers whole instead is read as well.
#include "core/chat.h"
#include "core/event_stream.h"
#include "core/refusal.h"
#include "engines/backend_makers.h"
#include "engines/chat_engines.h"

#include <algorithm>
#include <cctype>
#include <chrono>

namespace vocix {
namespace {

// Why a chat server answered with `status`, in its own words when it gave some.
std::string chat_refusal(long status, const std::string& body, const std::string& content_type,
                         const std::string& redirect) {
    std::string reason;
    if (status >= 300 && status < 400 && !redirect.empty())
        return "HTTP " + std::to_string(status) + ": the server sends it to " + redirect +
               "; put that URL in VOCIX_CHAT";
    if (status == 401 || status == 403)
        reason = "key rejected (HTTP " + std::to_string(status) + "); set VOCIX_OPENAI_KEY";
    else if (status == 429)
        reason = "too many requests, or the quota is used up (HTTP 429); try again later";
    else if (status == 503)
        reason = "the server is busy or down (HTTP 503); try again later";
    else if (status == 404)
        reason = "no such endpoint or model (HTTP 404); check the URL in VOCIX_CHAT and VOCIX_CHAT_MODEL";
    else
        reason = "HTTP " + std::to_string(status);
    // The chat API's own error, else a plain text's first line (a proxy's, say).
    std::string words = chat_error_message(body);
    if (words.empty()) words = server_message(body, content_type);
    if (!words.empty()) reason += " (the server says: " + words + ")";
    return reason;
}

// Thrown out of the transfer at "[DONE]": the answer is whole, whether or not
// the server (or a proxy) closes the response after it.
struct AnswerEnded {};

// Reads a streamed answer as it comes, or keeps a whole one (its first byte
// is "{", not an event's field) to read at the end.
class AnswerReader {
public:
    // An answer may send only keep-alive comments for the client's stall
    // limit, and before its first piece for twice that more, or for the
    // client's wait for a first byte (a local server loads its model first).
    AnswerReader(const std::function<void(std::string_view)>& on_text, std::string site, const HttpTimeouts& limits)
        : on_text_(on_text),
          site_(std::move(site)),
          stall_limit_(limits.stall_ms),
          last_progress_(std::chrono::steady_clock::now() +
                         std::chrono::milliseconds(std::max(2 * limits.stall_ms, limits.first_byte_ms))) {}

    void feed(std::string_view bytes) {
        const auto now = std::chrono::steady_clock::now();
        if (form_ == Form::unknown) {
            const auto first = bytes.find_first_not_of(" \t\r\n");
            if (first == std::string_view::npos) return;
            form_ = bytes[first] == '{' ? Form::whole : Form::events;
        }
        if (form_ == Form::whole) {
            whole_ += bytes;
            return;
        }
        for (const std::string& data : events_.feed(bytes)) {
            if (done_) return;  // what follows the end is not the answer's
            ++events_read_;
            const ChatEvent event = read_chat_event(data);
            done_ = event.done;
            if (event.progress) last_progress_ = now;
            if (!event.text.empty()) on_text_(event.text);
            if (done_) throw AnswerEnded{};
        }
        // Keep-alive comments and empty events are bytes, but no answer: the
        // stall limit counts the answer's own pieces.
        if (now - last_progress_ > stall_limit_)
            throw ChatFailed(site_ + " sent nothing of the answer for " + std::to_string(stall_limit_.count()) +
                             " ms, only keep-alive comments (stalled); try again later");
    }

    // After the last byte.
    void finish() {
        if (form_ == Form::whole) {
            if (const std::string text = read_chat_answer(whole_); !text.empty()) on_text_(text);
            return;
        }
        if (events_read_ == 0) throw ChatFailed("the answer holds no event of the chat API (empty, or not a stream)");
    }

private:
    enum class Form { unknown, events, whole };
    const std::function<void(std::string_view)>& on_text_;
    Form form_ = Form::unknown;
    EventStreamReader events_;
    std::string site_;
    std::chrono::milliseconds stall_limit_;
    std::chrono::steady_clock::time_point last_progress_;
    std::string whole_;
    std::size_t events_read_ = 0;
    bool done_ = false;
};

class OpenAiChat final : public ChatEngine {
public:
    explicit OpenAiChat(std::string url) : url_(std::move(url)) {}
    std::string_view name() const override { return "openai"; }
    std::string url(const Settings&) const override { return url_; }

    void answer(HttpClient& http, const Settings& settings, const ChatMemory& memory, std::string_view heard,
                const std::function<void(std::string_view)>& on_text) override {
        std::vector<std::string> headers{"Accept: text/event-stream"};
        if (!settings.openai_key.empty()) headers.push_back("Authorization: Bearer " + settings.openai_key);
        AnswerReader reader(on_text, host_and_path(url_), http.timeouts());
        HttpResponse response;
        try {
            response = http.post_streaming(url_, chat_request(settings.chat_model, settings.chat_prompt, memory, heard),
                                           "application/json", max_chat_answer_bytes, headers,
                                           [&reader](std::string_view bytes) { reader.feed(bytes); });
        } catch (const HttpError& failure) {
            // No connection at all: name the setting, and what may be wrong.
            std::string reason = failure.what();
            if (failure.cost_a_wait() && reason.find("stalled") == std::string::npos &&
                reason.find("had not ended") == std::string::npos)
                reason += " (VOCIX_CHAT: is the chat server running, and is this its address?)";
            throw ChatFailed(reason);
        } catch (const AnswerEnded&) {
            reader.finish();
            return;
        }
        if (response.status < 200 || response.status >= 300)
            throw ChatFailed(
                chat_refusal(response.status, response.body, response.content_type, response.redirect_url));
        try {
            reader.finish();
        } catch (const ChatFailed& failure) {
            // Ollama's own API answers in its own form: the OpenAI one is beside it.
            if (url_.find("/api/chat") != std::string::npos || url_.find("/api/generate") != std::string::npos)
                throw ChatFailed(std::string(failure.what()) +
                                 "; that is Ollama's own API: use its OpenAI endpoint, /v1/chat/completions");
            throw;
        }
    }

private:
    std::string url_;
};

}  // namespace

std::unique_ptr<ChatEngine> make_openai_chat(const std::string& url) { return std::make_unique<OpenAiChat>(url); }

}  // namespace vocix
