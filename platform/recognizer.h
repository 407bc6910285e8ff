// Client of the online speech recognition service: FLAC in, text out.
#pragma once

#include "http.h"
#include "settings.h"

#include <stdexcept>
#include <string>
#include <string_view>

namespace vocix {

inline constexpr const char* recognition_language = "zh-TW";
inline constexpr unsigned recognition_rate = 16'000;

// The service answered, but made nothing out of the speech.
class NotUnderstood : public std::runtime_error {
public:
    NotUnderstood() : std::runtime_error("speech not understood") {}
};

// No usable answer: transport failure, HTTP error, or an answer that is not JSON.
class RecognitionFailed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The text in the service's answer: one JSON object a line; the first whose
// "result" is not empty counts, and of its first result's alternatives the one
// that carries "confidence", else the first. May be empty. Throws NotUnderstood
// or RecognitionFailed.
std::string parse_recognition(std::string_view answer);

// Sends FLAC audio at 16 kHz to the service in "zh-TW" and returns the text.
// Messages never hold the key.
std::string recognize(HttpClient& http, const Settings& settings, std::string_view flac);

}  // namespace vocix
