// Client of the online speech recognition service: FLAC in, text out.
#pragma once

#include "core/recognition.h"
#include "platform/http.h"
#include "platform/settings.h"

#include <string>
#include <string_view>

namespace vocix {

// Sends FLAC audio at 16 kHz to the service in "zh-TW" and returns the text
// (possibly empty). Throws NotUnderstood or RecognitionFailed, whose messages
// never hold the key. Redirects are not followed and nothing is tried again.
std::string recognize(HttpClient& http, const Settings& settings, std::string_view flac);

}  // namespace vocix
