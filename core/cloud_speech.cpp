/*
 * Builds the JSON requests for recognition and synthesis and reads their answers. Audio crosses as
 * Base64 text in both directions, through the functions of core/base64.h. Parsing is done without
 * JSON exceptions, so malformed input leaves as the recognition or synthesis exception that the
 * caller handles, not as an error of the JSON library.
 */
#include "core/cloud_speech.h"

#include "core/base64.h"
#include "core/mp3.h"
#include "core/recognition.h"
#include "core/synthesis.h"

#include <nlohmann/json.hpp>

namespace vocix {
namespace {

using nlohmann::json;

// Invalid UTF-8 is replaced with U+FFFD; the strict default of dump would throw on it.
std::string json_text(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

std::string cloud_recognition_request(std::string_view flac) {
    const json request = {
        {"config",
         {{"encoding", "FLAC"}, {"sampleRateHertz", recognition_rate}, {"languageCode", recognition_language}}},
        {"audio", {{"content", base64_encode(flac)}}},
    };
    return json_text(request);
}

std::string parse_cloud_recognition(std::string_view answer) {
    // With exceptions switched off, a syntax error gives a discarded value, tested next.
    const json object = json::parse(answer, nullptr, false);
    if (object.is_discarded() || !object.is_object()) throw RecognitionFailed("the answer is not JSON");
    const auto results = object.find("results");
    if (results == object.end()) throw NotUnderstood();
    if (!results->is_array()) throw RecognitionFailed("the answer's \"results\" is not a list");
    std::string heard;
    for (const json& result : *results) {
        // An entry of an unexpected shape is passed over, so the transcripts around it still
        // count; if none gives text, the result is NotUnderstood.
        if (!result.is_object()) continue;
        const auto alternatives = result.find("alternatives");
        if (alternatives == result.end() || !alternatives->is_array() || alternatives->empty()) continue;
        const json& first = alternatives->front();
        if (!first.is_object()) continue;
        const auto transcript = first.find("transcript");
        if (transcript != first.end() && transcript->is_string()) heard += transcript->get<std::string>();
    }
    if (heard.empty()) throw NotUnderstood();
    return heard;
}

std::string cloud_synthesis_request(std::string_view text) {
    const json request = {
        {"input", {{"text", std::string(text)}}},
        {"voice", {{"languageCode", cloud_tts_language}}},
        {"audioConfig", {{"audioEncoding", "MP3"}}},
    };
    return json_text(request);
}

std::string parse_cloud_synthesis(std::string_view answer) {
    const json object = json::parse(answer, nullptr, false);
    if (object.is_discarded() || !object.is_object()) throw SynthesisFailed("the answer is not JSON");
    const auto content = object.find("audioContent");
    // The checks run in order: get_ref needs a string, and an empty one would decode successfully
    // to no bytes.
    if (content == object.end() || !content->is_string() || content->get_ref<const std::string&>().empty())
        throw SynthesisFailed("the answer has no \"audioContent\"");
    auto audio = base64_decode(content->get_ref<const std::string&>());
    if (!audio) throw SynthesisFailed("the answer's \"audioContent\" is not Base64");
    if (!is_mp3(*audio)) throw SynthesisFailed("the answer's \"audioContent\" is not MP3 audio");
    // Moves the audio out of the optional, which a plain return of *audio would copy.
    return std::move(*audio);
}

}  // namespace vocix
