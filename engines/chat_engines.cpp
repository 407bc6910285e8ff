#include "engines/chat_engines.h"

#include "core/backend_list.h"

#include <algorithm>
#include <iterator>

namespace vocix {

std::unique_ptr<ChatEngine> make_openai_chat(const std::string& url);

namespace {

struct ChatRow {
    std::string_view name;
    UrlRule url;
    std::unique_ptr<ChatEngine> (*make)(const std::string& url);
};

// The engines that VOCIX_CHAT may name: a new one is a file and a row.
constexpr ChatRow chat_rows[] = {
    {"openai", UrlRule::required, make_openai_chat},
};

}  // namespace

ChatEngines make_chat_engines(const Settings& settings, const Report& report) {
    ChatEngines engines;
    for (const BackendEntry& entry : split_backend_list(settings.chat)) {
        const auto row = std::find_if(std::begin(chat_rows), std::end(chat_rows),
                                      [&](const ChatRow& r) { return r.name == entry.name; });
        if (row == std::end(chat_rows)) {
            std::string known;
            for (const ChatRow& r : chat_rows) known += (known.empty() ? "" : ", ") + std::string(r.name);
            report("VOCIX_CHAT: unknown entry '" + entry.name + "' skipped (known: " + known + ")");
            continue;
        }
        if (const std::string problem = entry_problem(entry, row->url); !problem.empty()) {
            report("VOCIX_CHAT: " + problem + "; entry skipped");
            continue;
        }
        engines.push_back(row->make(entry.url));
    }
    return engines;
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
