#include "engines/speech_backends.h"

#include "core/backend_list.h"
#include "core/refusal.h"

#include <algorithm>

namespace vocix {

// Each backend's maker, in the backend's own file. `url` is the entry's URL,
// empty when it gave none.
std::unique_ptr<Recognizer> make_google_recognizer(const std::string& url);
std::unique_ptr<Recognizer> make_openai_recognizer(const std::string& url);
std::unique_ptr<Recognizer> make_cloud_recognizer(const std::string& url);
std::unique_ptr<Synthesizer> make_google_synthesizer(const std::string& url);
std::unique_ptr<Synthesizer> make_openai_synthesizer(const std::string& url);
std::unique_ptr<Synthesizer> make_cloud_synthesizer(const std::string& url);
std::unique_ptr<Synthesizer> make_espeak_synthesizer(const std::string& url);

namespace {

template <class Backend>
struct BackendRow {
    std::string_view name;
    UrlRule url;
    std::unique_ptr<Backend> (*make)(const std::string& url);
};

// The backends that the lists may name: a new one is a file and a row.
constexpr BackendRow<Recognizer> recognizer_rows[] = {
    {"google", UrlRule::none, make_google_recognizer},
    {"openai", UrlRule::required, make_openai_recognizer},
    {"cloud", UrlRule::optional, make_cloud_recognizer},
};
constexpr BackendRow<Synthesizer> synthesizer_rows[] = {
    {"google", UrlRule::none, make_google_synthesizer},
    {"openai", UrlRule::required, make_openai_synthesizer},
    {"cloud", UrlRule::optional, make_cloud_synthesizer},
    {"espeak", UrlRule::none, make_espeak_synthesizer},
};

template <class Backend, std::size_t rows>
std::vector<std::unique_ptr<Backend>> make_list(const std::string& list, const BackendRow<Backend> (&table)[rows],
                                                const char* setting, const Report& report) {
    std::vector<std::unique_ptr<Backend>> backends;
    for (const BackendEntry& entry : split_backend_list(list)) {
        const auto row = std::find_if(std::begin(table), std::end(table),
                                      [&](const BackendRow<Backend>& r) { return r.name == entry.name; });
        if (row == std::end(table)) {
            std::string known;
            for (const BackendRow<Backend>& r : table) known += (known.empty() ? "" : ", ") + std::string(r.name);
            report(std::string(setting) + ": unknown entry '" + entry.name + "' skipped (known: " + known + ")");
            continue;
        }
        if (const std::string problem = entry_problem(entry, row->url); !problem.empty()) {
            report(std::string(setting) + ": " + problem + "; entry skipped");
            continue;
        }
        backends.push_back(row->make(entry.url));
    }
    return backends;
}

}  // namespace

Recognizers make_recognizers(const Settings& settings, const Report& report) {
    return make_list(settings.asr, recognizer_rows, "VOCIX_ASR", report);
}

Synthesizers make_synthesizers(const Settings& settings, const Report& report) {
    return make_list(settings.tts, synthesizer_rows, "VOCIX_TTS", report);
}

std::string recognize_in_turn(const Recognizers& recognizers, HttpClient& http, const Settings& settings,
                              std::span<const std::int16_t> phrase, const Report& report) {
    return ask_in_turn(
        recognizers, [&](Recognizer& recognizer) { return recognizer.recognize(http, settings, phrase); }, report,
        [&](std::string_view name, const BackendFailed* failure) {
            if (failure == nullptr) throw RecognitionFailed("no recognizer: VOCIX_ASR names none that Vocix knows");
            // With one recognizer, its reason as it always was.
            if (recognizers.size() == 1) throw RecognitionFailed(failure->what());
            throw RecognitionFailed(std::string(name) + ": " + failure->what());
        });
}

std::string synthesize_in_turn(const Synthesizers& synthesizers, HttpClient& http, const Settings& settings,
                               std::string_view text, const std::function<void(const std::string&)>& check,
                               const Report& report) {
    return ask_in_turn(
        synthesizers,
        [&](Synthesizer& synthesizer) {
            std::string audio = synthesizer.synthesize(http, settings, text);
            check(audio);
            return audio;
        },
        report,
        [&](std::string_view name, const BackendFailed* failure) {
            if (failure == nullptr) throw SynthesisFailed("no synthesizer: VOCIX_TTS names none that Vocix knows");
            throw SynthesisFailed(std::string(name) + ": " + failure->what() + "; no other synthesizer is left");
        });
}

std::string post_for_answer(HttpClient& http, const std::string& url, std::string_view body,
                            const std::string& content_type, std::size_t max_answer_bytes,
                            const std::vector<std::string>& headers, std::string_view key_setting) {
    HttpResponse answer;
    try {
        answer = http.post(url, body, content_type, max_answer_bytes, headers);
    } catch (const HttpError& failure) {
        throw BackendFailed(failure.what());
    }
    if (answer.status == 401 || answer.status == 403)
        throw BackendFailed("key rejected (HTTP " + std::to_string(answer.status) + "); set " +
                            std::string(key_setting));
    if (answer.status != 200) throw BackendFailed(refusal_reason(answer.status, answer.redirect_url));
    return std::move(answer.body);
}

}  // namespace vocix
