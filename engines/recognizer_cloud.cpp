// cloud or cloud=URL in VOCIX_ASR: Google Cloud Speech-to-Text v1, the phrase
// as FLAC in the JSON request, the key VOCIX_CLOUD_KEY in a header.
#include "core/cloud_speech.h"
#include "engines/backend_makers.h"
#include "engines/speech_backends.h"
#include "platform/flac.h"

namespace vocix {
namespace {

class CloudRecognizer final : public Recognizer {
public:
    explicit CloudRecognizer(std::string url) : url_(url.empty() ? default_cloud_asr_url : std::move(url)) {}
    std::string_view name() const override { return "cloud"; }
    std::string url(const Settings&) const override { return url_; }
    std::string recognize(HttpClient& http, const Settings& settings, std::span<const std::int16_t> phrase) override {
        const std::string request = cloud_recognition_request(encode_flac(phrase, recognition_rate));
        return parse_cloud_recognition(post_for_answer(http, url_, request, "application/json; charset=utf-8",
                                                       max_recognition_answer_bytes,
                                                       {"X-Goog-Api-Key: " + settings.cloud_key}, "VOCIX_CLOUD_KEY"));
    }

private:
    std::string url_;
};

}  // namespace

std::unique_ptr<Recognizer> make_cloud_recognizer(const std::string& url) {
    return std::make_unique<CloudRecognizer>(url);
}

}  // namespace vocix
