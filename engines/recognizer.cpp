#include "engines/recognizer.h"

#include "core/refusal.h"
#include "core/url.h"
#include "platform/flac.h"
#include "engines/speech_backends.h"

namespace vocix {
namespace {

// Takes a secret out of a message that might quote the request.
std::string without(std::string message, const std::string& secret) {
    if (secret.empty()) return message;
    for (std::size_t at; (at = message.find(secret)) != std::string::npos;) message.replace(at, secret.size(), "…");
    return message;
}

}  // namespace

std::string recognize(HttpClient& http, const Settings& settings, std::string_view flac) {
    HttpResponse answer;
    try {
        answer = http.post(recognition_url(settings.asr_url, settings.asr_key), flac, recognition_content_type(),
                           max_recognition_answer_bytes);
    } catch (const HttpError& failure) {
        // libcurl's reasons name hosts, not queries; the key is taken out all the same.
        const std::string reason = without(without(failure.what(), settings.asr_key), url_escape(settings.asr_key));
        throw RecognitionFailed("recognition request failed: " + reason);
    }
    // The service's answer to a key it does not take (or no longer takes).
    if (answer.status == 403) throw RecognitionFailed("recognition key rejected (HTTP 403); set VOCIX_ASR_KEY");
    if (answer.status != 200)
        throw RecognitionFailed("recognition request failed: " + refusal_reason(answer.status, answer.redirect_url));
    return parse_recognition(answer.body);
}

namespace {

// google in VOCIX_ASR: the free endpoint at VOCIX_ASR_URL, FLAC in the body.
class GoogleRecognizer final : public Recognizer {
public:
    std::string_view name() const override { return "google"; }
    std::string url(const Settings& settings) const override { return settings.asr_url; }
    std::string recognize(HttpClient& http, const Settings& settings, std::span<const std::int16_t> phrase) override {
        return vocix::recognize(http, settings, encode_flac(phrase, recognition_rate));
    }
};

}  // namespace

std::unique_ptr<Recognizer> make_google_recognizer(const std::string&) { return std::make_unique<GoogleRecognizer>(); }

}  // namespace vocix
