/*
 * Builds the form and JSON requests of the speech API and reads the transcription answer. The
 * recording goes out as raw bytes inside a multipart form, so the boundary between parts has to be
 * chosen against the content. A speech request is plain JSON and needs no such search.
 */
#include "core/openai_speech.h"

#include "core/recognition.h"

#include <nlohmann/json.hpp>

namespace vocix {
namespace {

using nlohmann::json;

// The text must be valid UTF-8 for the JSON writer; bytes that are not become U+FFFD.
std::string json_text(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

FormBody openai_transcription_request(std::string_view wav, std::string_view model) {
    const std::pair<std::string_view, std::string_view> fields[] = {
        {"model", model},
        {"language", openai_transcription_language},
        {"response_format", "json"},
        {"prompt", openai_transcription_prompt},
    };
    // A boundary that occurs nowhere in the parts: audio may hold any bytes.
    std::string boundary = "vocix-form-boundary-7MA4YWxkTrZu0gW";
    // Looks for the mark without its leading dashes, which is stricter than needed, and in the
    // field values as well as the audio.
    const auto occurs = [&](const std::string& mark) {
        if (wav.find(mark) != std::string_view::npos) return true;
        for (const auto& [name, value] : fields)
            if (value.find(mark) != std::string_view::npos) return true;
        return false;
    };
    // Tries the suffixes 0, 1, 2 and so on until one is absent; the parts are finite, so the
    // search ends.
    for (int n = 0; occurs(boundary); ++n) boundary = "vocix-form-boundary-" + std::to_string(n);

    std::string body;
    // The extra 1024 bytes are room for headers and short fields; longer ones only cost a
    // reallocation.
    body.reserve(wav.size() + 1024);
    for (const auto& [name, value] : fields) {
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"";
        body += name;
        body += "\"\r\n\r\n";
        body += value;
        body += "\r\n";
    }
    body += "--" + boundary +
            "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"speech.wav\"\r\n"
            "Content-Type: audio/wav\r\n\r\n";
    body += wav;
    // The two dashes after the boundary mark the end of the form; without them a reader would
    // expect another part.
    body += "\r\n--" + boundary + "--\r\n";
    return {"multipart/form-data; boundary=" + boundary, std::move(body)};
}

std::string parse_openai_transcription(std::string_view answer) {
    const json object = json::parse(answer, nullptr, false);
    if (object.is_discarded() || !object.is_object()) throw RecognitionFailed("the answer is not JSON");
    const auto text = object.find("text");
    if (text == object.end() || !text->is_string()) throw RecognitionFailed("the answer has no \"text\"");
    std::string heard = text->get<std::string>();
    // White space only decides whether anything was heard; text that passes is returned with its
    // spaces untrimmed.
    if (heard.find_first_not_of(" \t\r\n") == std::string::npos) throw NotUnderstood();
    return heard;
}

std::string openai_speech_request(std::string_view text, std::string_view model, std::string_view voice) {
    const json request = {
        {"model", std::string(model)},
        {"input", std::string(text)},
        {"voice", std::string(voice)},
        {"response_format", "mp3"},
    };
    return json_text(request);
}

}  // namespace vocix
