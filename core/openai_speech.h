// The OpenAI-compatible speech API, as local servers serve it (whisper.cpp's
// server, faster-whisper and Kokoro servers, LocalAI): the request forms and
// the reading of the answers.
#pragma once

#include <string>
#include <string_view>

namespace vocix {

inline constexpr const char* openai_transcription_language = "zh";
// Whisper writes in the script of the text it is prompted with: Traditional, as zh-TW.
inline constexpr const char* openai_transcription_prompt = "以下是國語的句子，使用繁體中文。";

struct FormBody {
    std::string content_type;  // multipart/form-data with its boundary
    std::string body;
};

// The transcription request: `wav` as the file "speech.wav", the model, the
// language, a JSON answer and the prompt, as multipart/form-data.
FormBody openai_transcription_request(std::string_view wav, std::string_view model);

// The text of a transcription answer {"text": "..."}. Throws NotUnderstood when
// it holds nothing but white space, RecognitionFailed when it is not such an object.
std::string parse_openai_transcription(std::string_view answer);

// The speech request: JSON with the model, the text, the voice and "mp3"; the
// answer is the MP3 bytes themselves.
std::string openai_speech_request(std::string_view text, std::string_view model, std::string_view voice);

}  // namespace vocix
