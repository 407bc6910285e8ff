#include "engines/speech_backends.h"

#include "core/backend_list.h"
#include "core/refusal.h"
#include "engines/backend_makers.h"

namespace vocix {
namespace {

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

// The answer of `send`, when it is a 200; every other outcome is the reason
// the fall-through reports, the same for every backend.
template <class Send>
HttpResponse answer_of(Send send, std::string_view key_setting) {
    HttpResponse answer;
    try {
        answer = send();
    } catch (const HttpError& failure) {
        throw BackendFailed(failure.what());
    }
    if ((answer.status == 401 || answer.status == 403) && !key_setting.empty())
        throw BackendFailed("key rejected (HTTP " + std::to_string(answer.status) + "); set " +
                            std::string(key_setting));
    if (answer.status != 200) throw BackendFailed(refusal_reason(answer.status, answer.redirect_url));
    return answer;
}

}  // namespace

std::string body_of_answer(HttpResponse answer, std::string_view key_setting) {
    return answer_of([&] { return std::move(answer); }, key_setting).body;
}

Recognizers make_recognizers(const Settings& settings, const Report& report) {
    return make_from_table(settings.asr, recognizer_rows, settings.named("VOCIX_ASR"), report);
}

Synthesizers make_synthesizers(const Settings& settings, const Report& report) {
    return make_from_table(settings.tts, synthesizer_rows, settings.named("VOCIX_TTS"), report);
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
    return answer_of([&] { return http.post(url, body, content_type, max_answer_bytes, headers); }, key_setting).body;
}

HttpResponse get_for_answer(HttpClient& http, const std::string& url, std::size_t max_answer_bytes,
                            std::string_view key_setting) {
    return answer_of([&] { return http.get(url, max_answer_bytes); }, key_setting);
}

}  // namespace vocix
