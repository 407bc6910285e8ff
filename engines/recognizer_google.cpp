// google in VOCIX_ASR: the free endpoint at VOCIX_ASR_URL, the phrase as FLAC in
// the body, "zh-TW", the key VOCIX_ASR_KEY in the query.
#include "core/recognition.h"
#include "core/url.h"
#include "engines/backend_makers.h"
#include "engines/speech_backends.h"
#include "platform/flac.h"

namespace vocix {
namespace {

// Takes a secret out of a message that might quote the request.
std::string without(std::string message, const std::string& secret) {
    if (secret.empty()) return message;
    for (std::size_t at; (at = message.find(secret)) != std::string::npos;) message.replace(at, secret.size(), "…");
    return message;
}

class GoogleRecognizer final : public Recognizer {
public:
    std::string_view name() const override { return "google"; }
    std::string url(const Settings& settings) const override { return settings.asr_url; }
    std::string recognize(HttpClient& http, const Settings& settings, std::span<const std::int16_t> phrase) override {
        std::string answer;
        try {
            answer = post_for_answer(http, recognition_url(settings.asr_url, settings.asr_key),
                                     encode_flac(phrase, recognition_rate), recognition_content_type(),
                                     max_recognition_answer_bytes, {}, "VOCIX_ASR_KEY");
        } catch (const BackendFailed& failure) {
            // The key is in the query: libcurl's reasons name hosts, not queries,
            // but it is taken out all the same.
            const std::string& key = settings.asr_key;
            throw RecognitionFailed("recognition request failed: " +
                                    without(without(failure.what(), key), url_escape(key)));
        }
        return parse_recognition(answer);
    }
};

}  // namespace

std::unique_ptr<Recognizer> make_google_recognizer(const std::string&) { return std::make_unique<GoogleRecognizer>(); }

}  // namespace vocix
