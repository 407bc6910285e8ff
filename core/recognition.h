// The recognition service's request form and the reading of its answer.
#pragma once

#include "core/backend_list.h"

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
// The next recognizer in the list is asked.
class RecognitionFailed : public BackendFailed {
public:
    using BackendFailed::BackendFailed;
};

// The request for "zh-TW" with `key`, which is escaped into the query, and with
// the profanity filter off (pFilter=0), so that no word comes back masked.
std::string recognition_url(const std::string& service_url, std::string_view key);

// The content type of the audio sent: FLAC at recognition_rate.
std::string recognition_content_type();

// The text in the service's answer: one JSON object a line; the first whose
// "result" is not empty counts, and of its first result's alternatives the one
// that carries "confidence", else the first. May be empty. Lines after that one
// are not read, and a line that is not a JSON object is passed over. Throws
// NotUnderstood when no line has a result (an empty answer included), and
// RecognitionFailed only when there are lines but none is a JSON object.
std::string parse_recognition(std::string_view answer);

}  // namespace vocix
