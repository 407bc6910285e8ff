#include "recognizer.h"

#include <nlohmann/json.hpp>

#include <vector>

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

// Takes a secret out of a message that might quote the request.
std::string without(std::string message, const std::string& secret) {
    if (secret.empty()) return message;
    for (std::size_t at; (at = message.find(secret)) != std::string::npos;) message.replace(at, secret.size(), "…");
    return message;
}

}  // namespace

std::string parse_recognition(std::string_view answer) {
    std::vector<json> objects;
    for (std::size_t start = 0; start < answer.size();) {
        std::size_t end = answer.find('\n', start);
        if (end == std::string_view::npos) end = answer.size();
        const std::string_view line = answer.substr(start, end - start);
        start = end + 1;
        if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
        json object = json::parse(line, nullptr, false);
        if (object.is_discarded() || !object.is_object())
            throw RecognitionFailed("recognition answer is not valid JSON");
        objects.push_back(std::move(object));
    }
    if (objects.empty()) throw RecognitionFailed("recognition answer is empty");
    for (const json& object : objects) {
        const auto results = object.find("result");
        if (results == object.end() || !results->is_array() || results->empty()) continue;
        const json* alternative = chosen_alternative(results->front());
        if (alternative == nullptr) throw NotUnderstood();
        const auto transcript = alternative->find("transcript");
        if (transcript == alternative->end() || !transcript->is_string()) throw NotUnderstood();
        return transcript->get<std::string>();
    }
    throw NotUnderstood();
}

std::string recognize(HttpClient& http, const Settings& settings, std::string_view flac) {
    const char separator = settings.asr_url.find('?') == std::string::npos ? '?' : '&';
    const std::string url = settings.asr_url + separator + "client=chromium&lang=" + recognition_language +
                            "&key=" + http.escape(settings.asr_key);
    HttpResponse answer;
    try {
        answer = http.post(url, flac, "audio/x-flac; rate=" + std::to_string(recognition_rate));
    } catch (const HttpError& failure) {
        // libcurl's reasons name hosts, not queries; the key is taken out all the same.
        const std::string reason = without(without(failure.what(), settings.asr_key), http.escape(settings.asr_key));
        throw RecognitionFailed("recognition request failed: " + reason);
    }
    if (answer.status != 200)
        throw RecognitionFailed("recognition request failed: HTTP " + std::to_string(answer.status));
    return parse_recognition(answer.body);
}

}  // namespace vocix
