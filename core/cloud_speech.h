// Google Cloud's Speech-to-Text and Text-to-Speech (v1, REST): the request
// forms and the reading of the answers.
#pragma once

#include <string>
#include <string_view>

namespace vocix {

inline constexpr const char* default_cloud_asr_url = "https://speech.googleapis.com/v1/speech:recognize";
inline constexpr const char* default_cloud_tts_url = "https://texttospeech.googleapis.com/v1/text:synthesize";
inline constexpr const char* cloud_tts_language = "cmn-TW";

// speech:recognize for FLAC at 16 kHz in zh-TW, the audio inline as Base64.
std::string cloud_recognition_request(std::string_view flac);

// The text of a speech:recognize answer: the first alternative of each result,
// joined (each result is the next stretch of the audio). Throws NotUnderstood
// for an answer without results ({} is Cloud's "nothing heard") or with empty
// transcripts, RecognitionFailed when it is not a JSON object or its results
// are not a list.
std::string parse_cloud_recognition(std::string_view answer);

// text:synthesize of `text` in cmn-TW, as MP3.
std::string cloud_synthesis_request(std::string_view text);

// The MP3 audio of a text:synthesize answer {"audioContent": "<Base64>"}.
// Throws SynthesisFailed when there is none, or it is not MP3.
std::string parse_cloud_synthesis(std::string_view answer);

}  // namespace vocix
