#include "engines/chat_engines.h"

#include "core/backend_list.h"
#include "engines/backend_makers.h"

namespace vocix {
namespace {

// The engines that VOCIX_CHAT may name: a new one is a file and a row.
constexpr BackendRow<ChatEngine> chat_rows[] = {
    {"openai", UrlRule::required, make_openai_chat},
};

}  // namespace

ChatEngines make_chat_engines(const Settings& settings, const Report& report) {
    return make_from_table(settings.chat, chat_rows, "VOCIX_CHAT", report);
}

void answer_in_turn(const ChatEngines& engines, HttpClient& http, const Settings& settings, const ChatMemory& memory,
                    std::string_view heard, const AnswerListener& listener, const Report& report) {
    ask_in_turn(
        engines,
        [&](ChatEngine& engine) {
            listener.start();
            try {
                engine.answer(http, settings, memory, heard, listener.on_text);
            } catch (const BackendFailed& failure) {
                if (!listener.said_any()) throw;
                throw AnswerCut("chat: " + std::string(engine.name()) + ": " + failure.what() +
                                "; the rest of the answer is dropped");
            }
        },
        report,
        [&](std::string_view name, const BackendFailed* failure) {
            if (failure == nullptr) throw ChatFailed("chat: VOCIX_CHAT names no chat engine that Vocix knows");
            throw ChatFailed("chat: " + std::string(name) + ": " + failure->what() + "; no other chat engine is left");
        });
}

}  // namespace vocix
