#include "core/recognition.h"

#include "core/url.h"

#include <nlohmann/json.hpp>

namespace vocix {
namespace {

using nlohmann::json;

// The transcript of one result, or nothing when it has no alternatives.
const json* chosen_alternative(const json& result) {
    const auto alternatives = result.find("alternative");
    if (alternatives == result.end() || !alternatives->is_array() || alternatives->empty()) return nullptr;
    for (const json& alternative : *alternatives)
        if (alternative.is_object() && alternative.contains("confidence")) return &alternative;
    return &alternatives->front();
}

}  // namespace

std::string parse_recognition(std::string_view answer) {
    bool any_object = false, any_garbage = false;  // among the lines read
    for (std::size_t start = 0; start < answer.size();) {
        std::size_t end = answer.find('\n', start);
        if (end == std::string_view::npos) end = answer.size();
        const std::string_view line = answer.substr(start, end - start);
        start = end + 1;
        if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
        const json object = json::parse(line, nullptr, false);
        if (object.is_discarded() || !object.is_object()) {
            // Passed over: it spoils the answer only when no line is an object.
            any_garbage = true;
            continue;
        }
        any_object = true;
        const auto results = object.find("result");
        if (results == object.end() || !results->is_array() || results->empty()) continue;
        const json* alternative = chosen_alternative(results->front());
        if (alternative == nullptr) throw NotUnderstood();
        const auto transcript = alternative->find("transcript");
        if (transcript == alternative->end() || !transcript->is_string()) throw NotUnderstood();
        return transcript->get<std::string>();
    }
    if (any_garbage && !any_object) throw RecognitionFailed("recognition answer is not valid JSON");
    // No result at all, an empty answer too: the service's answer to audio too short to make out.
    throw NotUnderstood();
}

std::string recognition_url(const std::string& service_url, std::string_view key) {
    return with_query(service_url, std::string("client=chromium&lang=") + recognition_language +
                                       "&key=" + url_escape(key) + "&pFilter=0");
}

std::string recognition_content_type() { return "audio/x-flac; rate=" + std::to_string(recognition_rate); }

}  // namespace vocix
