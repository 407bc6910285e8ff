// openai=URL in VOCIX_ASR: an OpenAI-compatible transcription endpoint, such as
// a local whisper.cpp server, given the phrase as WAV.
#include "core/openai_speech.h"
#include "core/wav.h"
#include "engines/backend_makers.h"
#include "engines/speech_backends.h"

namespace vocix {
namespace {

// Holds nothing but its endpoint, so phrases share no state; each goes out whole, in one request
// made by recognize().
class OpenAiRecognizer final : public Recognizer {
public:
    // An empty URL stays empty: unlike the cloud recognizer, there is no default to fall back on.
    explicit OpenAiRecognizer(std::string url) : url_(std::move(url)) {}
    std::string_view name() const override { return "openai"; }
    std::string url(const Settings&) const override { return url_; }
    std::string recognize(HttpClient& http, const Settings& settings, std::span<const std::int16_t> phrase) override {
        // Body and content type must come from the same form, as a multipart type names the
        // boundary that divides its body.
        const FormBody form =
            openai_transcription_request(wav_bytes(phrase, recognition_rate), settings.openai_asr_model);
        std::vector<std::string> headers;
        // Without a key the header is left out altogether, not sent with an empty token.
        if (!settings.openai_key.empty()) headers.push_back("Authorization: Bearer " + settings.openai_key);
        return parse_openai_transcription(post_for_answer(http, url_, form.body, form.content_type,
                                                          max_recognition_answer_bytes, headers, "VOCIX_OPENAI_KEY"));
    }

private:
    std::string url_;
};

}  // namespace

std::unique_ptr<Recognizer> make_openai_recognizer(const std::string& url) {
    return std::make_unique<OpenAiRecognizer>(url);
}

}  // namespace vocix
