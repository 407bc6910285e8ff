/*
 * Turns a text into one MP3 by cutting it into pieces, sending a GET for each in order and
 * appending the checked answers. A piece that fails throws, so the caller gets the whole speech or
 * none of it. GoogleSynthesizer puts the Synthesizer interface over that function and reads the
 * service's URL from the settings at each call.
 */
#include "engines/tts.h"

#include "core/mp3.h"
#include "core/refusal.h"
#include "core/synthesis.h"
#include "engines/speech_backends.h"

#include <stdexcept>
#include <vector>

namespace vocix {

std::string synthesize(HttpClient& http, const std::string& service_url, std::string_view text) {
    // The pieces are views into `text`, which must stay alive until the last request is formed.
    const std::vector<std::string_view> pieces = split_text(text);
    if (pieces.empty()) throw SynthesisFailed("speech synthesis failed: no text to speak");
    std::string audio;
    for (std::size_t index = 0; index < pieces.size(); ++index) {
        HttpResponse answer;
        try {
            answer = http.get(synthesis_url(service_url, pieces[index], index, pieces.size()), max_speech_bytes);
        } catch (const HttpError& failure) {
            throw SynthesisFailed(std::string("speech synthesis failed: ") + failure.what());
        }
        // A redirect ends here too, as it is not a 200; its target goes to refusal_reason for the
        // message.
        if (answer.status != 200)
            throw SynthesisFailed("speech synthesis failed: " + refusal_reason(answer.status, answer.redirect_url));
        if (answer.body.empty()) throw SynthesisFailed("speech synthesis failed: empty answer");
        if (!is_mp3(answer.body))
            throw SynthesisFailed("speech synthesis failed: the answer is not MP3 audio" +
                                  (answer.content_type.empty() ? "" : " (" + answer.content_type + ")"));
        // Joined, each piece's own length tag would be wrong for the whole.
        audio += pieces.size() == 1 ? answer.body : without_length_tag(answer.body);
    }
    return audio;
}

namespace {

// google in VOCIX_TTS: the free endpoint at VOCIX_TTS_URL, one request a piece.
class GoogleSynthesizer final : public Synthesizer {
public:
    std::string_view name() const override { return "google"; }
    std::string url(const Settings& settings) const override { return settings.tts_url; }
    std::string synthesize(HttpClient& http, const Settings& settings, std::string_view text) override {
        // The qualification is needed: inside the class, the plain name finds this member and
        // hides the function above.
        return vocix::synthesize(http, settings.tts_url, text);
    }
};

}  // namespace

std::unique_ptr<Synthesizer> make_google_synthesizer(const std::string&) {
    return std::make_unique<GoogleSynthesizer>();
}

}  // namespace vocix
