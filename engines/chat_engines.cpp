/*
 * Turns the VOCIX_CHAT list into engines, reads the wait for a first byte, and puts the heard text
 * to the engines one after another. Whether a failed engine is followed by the next hangs on the
 * listener: while nothing was said its failure is passed on, and afterwards it becomes AnswerCut,
 * which ends the turn.
 */
#include "engines/chat_engines.h"

#include "core/backend_list.h"
#include "core/console_line.h"
#include "engines/backend_makers.h"

#include <charconv>

namespace vocix {
namespace {

// The engines that VOCIX_CHAT may name: a new one is a file and a row.
constexpr BackendRow<ChatEngine> chat_rows[] = {
    {"openai", UrlRule::required, make_openai_chat},
};

}  // namespace

ChatEngines make_chat_engines(const Settings& settings, const Report& report) {
    // Called for its report alone, the value being dropped: a bad VOCIX_CHAT_WAIT is told when the
    // list is made.
    chat_wait_seconds(settings, report);
    return make_from_table(settings.chat, chat_rows, "VOCIX_CHAT", report);
}

long chat_wait_seconds(const Settings& settings, const Report& report) {
    const std::string& text = settings.chat_wait;
    long seconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    // from_chars stops at the first character that is no digit, so "30s" leaves `end` short of the
    // text's end and is turned away; empty or overflowing text sets `error`.
    if (error == std::errc() && end == text.data() + text.size() && seconds >= 1 &&
        seconds <= longest_chat_wait_seconds)
        return seconds;
    if (report)
        report(settings.named("VOCIX_CHAT_WAIT") + "=" + console_line(text) + ": not a number of seconds from 1 to " +
               std::to_string(longest_chat_wait_seconds) + "; the chat server gets " +
               std::to_string(default_chat_wait_seconds) + " s for its first byte");
    return default_chat_wait_seconds;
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
                // AnswerCut is no BackendFailed, so the two ways of failing stay apart for whoever
                // catches them.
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
