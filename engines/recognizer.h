// Client of the online speech recognition service: FLAC in, text out.
#pragma once

#include "core/recognition.h"
#include "platform/http.h"
#include "platform/settings.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace vocix {

// A recognition answer is a few lines of JSON: one past this is refused.
inline constexpr std::size_t max_recognition_answer_bytes = 1u << 20;

// Sends FLAC audio at 16 kHz to the service in "zh-TW" and returns the text
// (possibly empty). Throws NotUnderstood or RecognitionFailed, whose messages
// never hold the key, or Stopped. Redirects are not followed and nothing is tried again.
std::string recognize(HttpClient& http, const Settings& settings, std::string_view flac);

}  // namespace vocix
