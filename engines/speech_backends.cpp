/*
 * Builds the recognizer and synthesizer lists from the settings through two tables, asks a list's
 * backends in order, and turns each HTTP outcome into either a 200 answer or a BackendFailed with
 * a printable reason. A backend sends through post_for_answer or get_for_answer, or hands over an
 * answer it already has through body_of_answer; these three share answer_of, so the same status
 * reads the same whichever backend met it. The failure thrown there reaches ask_in_turn, whose
 * last callback here turns the final one into RecognitionFailed or SynthesisFailed.
 */
#include "engines/speech_backends.h"

#include "core/backend_list.h"
#include "core/refusal.h"
#include "engines/backend_makers.h"
#include "engines/whisper_model.h"

#include <algorithm>
#include <cctype>

namespace vocix {
namespace {

// The backends that the lists may name: a new one is a file and a row.
constexpr BackendRow<Recognizer> recognizer_rows[] = {
    {"google", UrlRule::none, make_google_recognizer, "VOCIX_ASR_URL"},
    {"openai", UrlRule::required, make_openai_recognizer},
    {"cloud", UrlRule::optional, make_cloud_recognizer},
    {"whisper", UrlRule::none, make_whisper_recognizer},
};
// openai must come with a URL because its synthesizer posts to whatever it was given, while cloud
// replaces an empty one by its default address, and google reads settings.tts_url at each request.
constexpr BackendRow<Synthesizer> synthesizer_rows[] = {
    {"google", UrlRule::none, make_google_synthesizer, "VOCIX_TTS_URL"},
    {"openai", UrlRule::required, make_openai_synthesizer},
    {"cloud", UrlRule::optional, make_cloud_synthesizer},
    {"espeak", UrlRule::none, make_espeak_synthesizer},
};

// Whether a request carried a key: a header "Authorization: Bearer <key>" or
// "<...>-Key: <key>" with something in it, or a key= in the URL's query.
bool key_was_sent(const std::string& url, const std::vector<std::string>& headers) {
    // Header names are compared in lower case, as HTTP does not distinguish case. In
    // "Authorization: Bearer abc" the value is cut to "Bearer abc", then to " abc", which holds a
    // key; "X-Goog-Api-Key: " with an empty setting leaves one space, which does not.
    for (const std::string& header : headers) {
        const std::size_t colon = header.find(':');
        if (colon == std::string::npos) continue;
        std::string name = header.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        std::string_view value = std::string_view(header).substr(colon + 1);
        if (name == "authorization") {  // "Bearer <key>": the scheme, then the key
            // find_first_not_of and find give npos when nothing matches, and substr throws for a
            // start past the end; std::min turns that case into an empty value.
            value = value.substr(std::min(value.find_first_not_of(' '), value.size()));
            value = value.substr(std::min(value.find(' '), value.size()));
        } else if (!name.ends_with("key")) {
            continue;
        }
        if (value.find_first_not_of(' ') != std::string_view::npos) return true;
    }
    const std::size_t query = url.find('?');
    if (query == std::string::npos) return false;
    for (const char* lead : {"?key=", "&key="})
        if (const std::size_t at = url.find(lead, query); at != std::string::npos) {
            // Both leads are five characters long, so at + 5 is the first character of the value.
            // In "?key=&x=1" that is '&': the parameter is there but empty, and no key counts as
            // sent.
            const std::size_t value = at + 5;
            if (value < url.size() && url[value] != '&' && url[value] != '#') return true;
        }
    return false;
}

// `message` without the keys that `headers` carry: a server may quote the key it refused.
std::string without_keys(std::string message, const std::vector<std::string>& headers) {
    for (const std::string& header : headers) {
        const std::size_t space = header.rfind(' ');
        // size - space is the key's length plus one, so keys under four characters are left in:
        // replacing so short a string could blank out ordinary parts of the message.
        if (space == std::string::npos || header.size() - space < 5) continue;  // no key worth the name
        const std::string key = header.substr(space + 1);
        // The loop ends because the mark put in is three bytes long and so cannot contain a key of
        // four or more.
        for (std::size_t at; (at = message.find(key)) != std::string::npos;) message.replace(at, key.size(), "…");
    }
    return message;
}

// The answer of `send`, when it is a 200; every other outcome is the reason
// the fall-through reports, the same for every backend.
template <class Send>
HttpResponse answer_of(Send send, const std::string& url, std::string_view key_setting,
                       const std::vector<std::string>& headers) {
    // Decides between the two wordings for a 401 or 403 below: a refused key is to be corrected, a
    // missing one is to be set.
    const bool key_sent = key_was_sent(url, headers);
    HttpResponse answer;
    try {
        answer = send();
    } catch (const HttpError& failure) {
        // The second argument tells whether the backend should rest, here when the failure cost
        // the user a wait. Exceptions other than HttpError pass through unchanged.
        throw BackendFailed(failure.what(), failure.cost_a_wait());
    }
    if (answer.status == 200) return answer;
    // The keys are taken out before the message goes into any of the reasons below, since those
    // are printed.
    const std::string message = without_keys(server_message(answer.body, answer.content_type), headers);
    const std::string status = "HTTP " + std::to_string(answer.status);
    const std::string server_says = message.empty() ? "" : " (server: " + message + ")";
    // A backend without a key setting skips this branch, and its 401 or 403 falls through to the
    // plain refusal below.
    if ((answer.status == 401 || answer.status == 403) && !key_setting.empty()) {
        if (key_sent)
            throw BackendFailed("the key " + std::string(key_setting) + " was refused (" + status +
                                (message.empty() ? "" : ": " + message) + "); correct it");
        throw BackendFailed("a key is needed (" + status + (message.empty() ? "" : ": " + message) + "); set " +
                            std::string(key_setting));
    }
    if (answer.status == 404)
        throw BackendFailed(status + ": nothing at " + host_and_path(url) +
                            (message.empty() ? "" : " (" + message + ")") + "; check the URL");
    // When refusal_reason gives no more than the status, the server's message follows a colon, as
    // in "HTTP 500: out of memory"; a fuller reason gets it in brackets.
    std::string reason = refusal_reason(answer.status, answer.redirect_url);
    reason += reason == status && !message.empty() ? ": " + message : server_says;
    throw BackendFailed(reason, asks_for_a_rest(answer.status));
}

}  // namespace

std::string body_of_answer(HttpResponse answer, const std::string& url, std::string_view key_setting,
                           const std::vector<std::string>& headers) {
    // The answer is already here, so `send` only hands it over; moving it out is possible because
    // answer_of calls `send` once.
    return answer_of([&] { return std::move(answer); }, url, key_setting, headers).body;
}

Recognizers make_recognizers(const Settings& settings, const Report& report) {
    // Left as it is, the list hears offline too once the built-in
    // recognizer's model is on disk: after Google, when that cannot be reached.
    std::string list = settings.asr;
    // An empty origin means that the user did not set the list; one they set is left alone. The
    // check for the model answers false for an unreadable model name instead of throwing, so a bad
    // name cannot stop the list from being made.
    if (settings.origin_of("VOCIX_ASR").empty() && whisper_model_on_disk(settings)) list += " whisper";
    return make_from_table(list, recognizer_rows, "VOCIX_ASR", report, settings.named("VOCIX_ASR"));
}

Synthesizers make_synthesizers(const Settings& settings, const Report& report) {
    return make_from_table(settings.tts, synthesizer_rows, "VOCIX_TTS", report, settings.named("VOCIX_TTS"));
}

std::string recognize_in_turn(const Recognizers& recognizers, HttpClient& http, const Settings& settings,
                              std::span<const std::int16_t> phrase, const Report& report, const RestRule& rest) {
    return ask_in_turn(
        recognizers, [&](Recognizer& recognizer) { return recognizer.recognize(http, settings, phrase); }, report,
        [&](std::string_view name, const BackendFailed* failure) {
            // A null failure means that no backend was there to ask, so there is no reason to pass
            // on. This callback has to throw on every path, as it has no text to return.
            if (failure == nullptr) throw RecognitionFailed("no recognizer: VOCIX_ASR names none that Vocix knows");
            // With one recognizer, its reason as it always was.
            if (recognizers.size() == 1) throw RecognitionFailed(failure->what());
            throw RecognitionFailed(std::string(name) + ": " + failure->what());
        },
        rest);
}

std::string synthesize_in_turn(const Synthesizers& synthesizers, HttpClient& http, const Settings& settings,
                               std::string_view text, const std::function<void(const std::string&)>& check,
                               const Report& report, const RestRule& rest) {
    return ask_in_turn(
        synthesizers,
        [&](Synthesizer& synthesizer) {
            std::string audio = synthesizer.synthesize(http, settings, text);
            // Checked inside the callback, so that audio refused by `check` counts as this
            // backend's failure and the next one is asked.
            check(audio);
            return audio;
        },
        report,
        [&](std::string_view name, const BackendFailed* failure) {
            if (failure == nullptr) throw SynthesisFailed("no synthesizer: VOCIX_TTS names none that Vocix knows");
            throw SynthesisFailed(std::string(name) + ": " + failure->what() + "; no other synthesizer is left");
        },
        rest);
}

std::string post_for_answer(HttpClient& http, const std::string& url, std::string_view body,
                            const std::string& content_type, std::size_t max_answer_bytes,
                            const std::vector<std::string>& headers, std::string_view key_setting) {
    return answer_of([&] { return http.post(url, body, content_type, max_answer_bytes, headers); }, url, key_setting,
                     headers)
        .body;
}

HttpResponse get_for_answer(HttpClient& http, const std::string& url, std::size_t max_answer_bytes,
                            std::string_view key_setting) {
    // No headers are sent, so a key can only be noticed in the URL's query.
    return answer_of([&] { return http.get(url, max_answer_bytes); }, url, key_setting, {});
}

}  // namespace vocix
