// espeak in VOCIX_TTS: the built-in offline voice, in-process, no network.
#include "engines/backend_makers.h"
#include "engines/espeak_voice.h"
#include "engines/speech_backends.h"

namespace vocix {
namespace {

class EspeakSynthesizer final : public Synthesizer {
public:
    std::string_view name() const override { return "espeak"; }
    // Empty, as there is no connection to make ahead.
    std::string url(const Settings&) const override { return {}; }
    std::string synthesize(HttpClient&, const Settings&, std::string_view text) override {
        try {
            // The voice's runtime_error becomes SynthesisFailed, the kind of failure that
            // synthesize_in_turn's list moves on from; otherwise a fault in the voice would not be
            // reported as this backend's.
            return espeak_mp3(text);
        } catch (const std::runtime_error& failure) {
            throw SynthesisFailed(failure.what());
        }
    }
};

}  // namespace

std::unique_ptr<Synthesizer> make_espeak_synthesizer(const std::string&) {
    return std::make_unique<EspeakSynthesizer>();
}

}  // namespace vocix
