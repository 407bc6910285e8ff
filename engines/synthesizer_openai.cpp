// openai=URL in VOCIX_TTS: an OpenAI-compatible speech endpoint (Kokoro-FastAPI,
// openedai-speech, LocalAI), which answers with the MP3 bytes themselves.
#include "core/mp3.h"
#include "core/openai_speech.h"
#include "engines/backend_makers.h"
#include "engines/speech_backends.h"

namespace vocix {
namespace {

class OpenAiSynthesizer final : public Synthesizer {
public:
    explicit OpenAiSynthesizer(std::string url) : url_(std::move(url)) {}
    std::string_view name() const override { return "openai"; }
    std::string url(const Settings&) const override { return url_; }
    std::string synthesize(HttpClient& http, const Settings& settings, std::string_view text) override {
        std::vector<std::string> headers;
        if (!settings.openai_key.empty()) headers.push_back("Authorization: Bearer " + settings.openai_key);
        std::string audio =
            post_for_answer(http, url_, openai_speech_request(text, settings.openai_tts_model, settings.openai_voice),
                            "application/json", max_speech_bytes, headers, "VOCIX_OPENAI_KEY");
        if (audio.empty()) throw SynthesisFailed("empty answer");
        // A streaming server's answer is several encoders' outputs joined.
        audio = joined_stream(audio);
        if (!is_mp3(audio)) throw SynthesisFailed("the answer is not MP3 audio");
        return audio;
    }

private:
    std::string url_;
};

}  // namespace

std::unique_ptr<Synthesizer> make_openai_synthesizer(const std::string& url) {
    return std::make_unique<OpenAiSynthesizer>(url);
}

}  // namespace vocix
