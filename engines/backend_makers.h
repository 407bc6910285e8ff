// The makers of every backend, and the table shape that the lists are made
// from. A list (VOCIX_ASR, VOCIX_TTS, VOCIX_CHAT) is one table of rows: a name as the
// setting writes it, whether it takes a URL, and the maker in the backend's
// own file. Another kind of engine is one more interface, its makers declared
// here and one more table of the same rows.
#pragma once

#include "core/backend_list.h"
#include "engines/speech_backends.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace vocix {

// Each maker is in its backend's file. `url` is the entry's URL, empty when it
// gave none.
std::unique_ptr<Recognizer> make_google_recognizer(const std::string& url);
std::unique_ptr<Recognizer> make_openai_recognizer(const std::string& url);
std::unique_ptr<Recognizer> make_cloud_recognizer(const std::string& url);
std::unique_ptr<Recognizer> make_whisper_recognizer(const std::string& url);
std::unique_ptr<Synthesizer> make_google_synthesizer(const std::string& url);
std::unique_ptr<Synthesizer> make_openai_synthesizer(const std::string& url);
std::unique_ptr<Synthesizer> make_cloud_synthesizer(const std::string& url);
std::unique_ptr<Synthesizer> make_espeak_synthesizer(const std::string& url);
class ChatEngine;  // engines/chat_engines.h
std::unique_ptr<ChatEngine> make_openai_chat(const std::string& url);

// One backend that a list may name.
template <class Backend>
struct BackendRow {
    std::string_view name;
    UrlRule url;
    std::unique_ptr<Backend> (*make)(const std::string& url);
    // The setting that holds its URL when its entry gives none; empty: the entry.
    std::string_view url_setting = {};
};

// The backends of `list` (the value of `setting`), in order, made by the rows
// of `table`, each knowing the setting that holds its URL ("VOCIX_ASR entry
// 2", or its row's url_setting). An entry that names no row, or gives a URL
// against its row's rule, is one line through `report`, naming the setting as
// `shown_setting` (with the settings file's line, say) when given, and left out.
template <class Backend, std::size_t rows>
std::vector<std::unique_ptr<Backend>> make_from_table(const std::string& list, const BackendRow<Backend> (&table)[rows],
                                                      std::string_view setting, const Report& report,
                                                      std::string_view shown_setting = {}) {
    std::vector<std::unique_ptr<Backend>> backends;
    const std::string shown(shown_setting.empty() ? setting : shown_setting);
    std::size_t number = 0;
    for (const BackendEntry& entry : split_backend_list(list)) {
        ++number;
        const auto row = std::find_if(std::begin(table), std::end(table),
                                      [&](const BackendRow<Backend>& r) { return r.name == entry.name; });
        if (row == std::end(table)) {
            std::string known;
            for (const BackendRow<Backend>& r : table) known += (known.empty() ? "" : ", ") + std::string(r.name);
            // A bare URL: the entry that takes one, written before it.
            std::string hint;
            if (entry.name.starts_with("http://") || entry.name.starts_with("https://"))
                for (const BackendRow<Backend>& r : table)
                    if (r.url == UrlRule::required) {
                        hint = "; write " + std::string(r.name) + "=" + entry.name;
                        break;
                    }
            report(shown + ": unknown entry '" + entry.name + "' skipped (known: " + known + ")" + hint);
            continue;
        }
        if (const std::string problem = entry_problem(entry, row->url); !problem.empty()) {
            report(shown + ": " + problem + "; entry skipped");
            continue;
        }
        std::unique_ptr<Backend> backend = row->make(entry.url);
        if constexpr (std::is_base_of_v<ListedBackend, Backend>) {
            if (!entry.has_url && !row->url_setting.empty())
                backend->place = row->url_setting;
            else if (entry.has_url || row->url != UrlRule::none)
                backend->place = std::string(setting) + " entry " + std::to_string(number);
        }
        backends.push_back(std::move(backend));
    }
    return backends;
}

}  // namespace vocix
