#include "platform/settings.h"

#include <cstdlib>

namespace vocix {
namespace {

void override_from(const char* name, std::string& value) {
    const char* set = std::getenv(name);
    if (set != nullptr && *set != '\0') value = set;
}

}  // namespace

Settings Settings::from_environment() {
    Settings settings;
    override_from("VOCIX_TTS_URL", settings.tts_url);
    override_from("VOCIX_ASR_URL", settings.asr_url);
    override_from("VOCIX_ASR_KEY", settings.asr_key);
    override_from("VOCIX_MIC", settings.mic);
    return settings;
}

}  // namespace vocix
