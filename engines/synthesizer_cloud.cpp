// cloud or cloud=URL in VOCIX_TTS: Google Cloud Text-to-Speech v1 in cmn-TW,
// the MP3 in the JSON answer, the key VOCIX_CLOUD_KEY in a header.
#include "core/cloud_speech.h"
#include "engines/backend_makers.h"
#include "engines/speech_backends.h"

namespace vocix {
namespace {

class CloudSynthesizer final : public Synthesizer {
public:
    explicit CloudSynthesizer(std::string url) : url_(url.empty() ? default_cloud_tts_url : std::move(url)) {}
    std::string_view name() const override { return "cloud"; }
    std::string url(const Settings&) const override { return url_; }
    std::string synthesize(HttpClient& http, const Settings& settings, std::string_view text) override {
        // Base64 makes the audio a third larger in the answer.
        return parse_cloud_synthesis(post_for_answer(http, url_, cloud_synthesis_request(text),
                                                     "application/json; charset=utf-8", max_speech_bytes / 3 * 4,
                                                     {"X-Goog-Api-Key: " + settings.cloud_key}, "VOCIX_CLOUD_KEY"));
    }

private:
    std::string url_;
};

}  // namespace

std::unique_ptr<Synthesizer> make_cloud_synthesizer(const std::string& url) {
    return std::make_unique<CloudSynthesizer>(url);
}

}  // namespace vocix
