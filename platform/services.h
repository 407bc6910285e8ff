// What the commands that speak or listen need from outside: the settings, the
// speech backends of their lists, the one HTTP client, whose connection every
// request reuses, and the script converter for the replies.
#pragma once

#include "platform/chinese_script.h"
#include "platform/http.h"
#include "platform/settings.h"
#include "platform/speech_backends.h"

namespace vocix {

struct Services {
    Settings settings;
    HttpClient http;
    // Made from settings.asr and settings.tts at start-up, or at first use.
    Recognizers recognizers;
    Synthesizers synthesizers;
    bool backends_made = false;
    ChineseScript script;  // OpenCC, loaded when a reply is first looked up
};

// Makes the backend lists from the settings, once; each entry left out is one
// line through `report`.
inline void make_backends(Services& services, const Report& report) {
    if (services.backends_made) return;
    services.recognizers = make_recognizers(services.settings, report);
    services.synthesizers = make_synthesizers(services.settings, report);
    services.backends_made = true;
}

}  // namespace vocix
