// google in VOCIX_TTS: the free endpoint at VOCIX_TTS_URL in "zh", no key; one
// GET a piece of at most 100 characters, the MP3 answers joined in order.
#include "core/mp3.h"
#include "core/synthesis.h"
#include "engines/backend_makers.h"
#include "engines/speech_backends.h"

#include <vector>

namespace vocix {
namespace {

class GoogleSynthesizer final : public Synthesizer {
public:
    std::string_view name() const override { return "google"; }
    std::string url(const Settings& settings) const override { return settings.tts_url; }
    // Nothing is asked when the text holds nothing but spaces and punctuation.
    std::string synthesize(HttpClient& http, const Settings& settings, std::string_view text) override {
        const std::vector<std::string_view> pieces = split_text(text);
        if (pieces.empty()) throw SynthesisFailed("speech synthesis failed: no text to speak");
        std::string audio;
        for (std::size_t index = 0; index < pieces.size(); ++index) {
            HttpResponse answer;
            try {
                answer = get_for_answer(http, synthesis_url(settings.tts_url, pieces[index], index, pieces.size()),
                                        max_speech_bytes, {});
            } catch (const BackendFailed& failure) {
                throw SynthesisFailed(std::string("speech synthesis failed: ") + failure.what(), failure.rest());
            }
            if (answer.body.empty()) throw SynthesisFailed("speech synthesis failed: empty answer");
            if (!is_mp3(answer.body))
                throw SynthesisFailed("speech synthesis failed: the answer is not MP3 audio" +
                                      (answer.content_type.empty() ? "" : " (" + answer.content_type + ")"));
            // Joined, each piece's own length tag would be wrong for the whole.
            audio += pieces.size() == 1 ? answer.body : without_length_tag(answer.body);
        }
        return audio;
    }
};

}  // namespace

std::unique_ptr<Synthesizer> make_google_synthesizer(const std::string&) {
    return std::make_unique<GoogleSynthesizer>();
}

}  // namespace vocix
