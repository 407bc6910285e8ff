// The speech backends behind one narrow interface each, and the ordered lists
// of VOCIX_ASR and VOCIX_TTS that the voice command and the speaking keys ask.
//
// A backend is one small class in a file of its own, made by one row of the
// table in speech_backends.cpp (its maker declared in backend_makers.h): its
// request forming and answer reading are pure (core/), the transport is the
// one HttpClient through post_for_answer or get_for_answer.
#pragma once

#include "core/backend_list.h"
#include "core/recognition.h"
#include "core/synthesis.h"
#include "platform/http.h"
#include "platform/settings.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vocix {

using Report = std::function<void(const std::string&)>;

// A recognition answer is a few lines of JSON: one past this is refused.
inline constexpr std::size_t max_recognition_answer_bytes = 1u << 20;

// The speech of one piece of text (at most 100 characters, some seconds) is
// tens of kilobytes: an answer past this is not speech, and is refused before
// it fills memory.
inline constexpr std::size_t max_speech_bytes = 8u << 20;

// Hears the phrase: 16 kHz mono samples in, text out. Its name() is the
// entry's name in VOCIX_ASR: google, openai, cloud.
class Recognizer : public ListedBackend {
public:
    // Where it sends its request, for a connection made ahead; empty for none.
    virtual std::string url(const Settings& settings) const = 0;
    // The text heard. Throws NotUnderstood when it heard nothing (an answer),
    // RecognitionFailed (or another BackendFailed) when it gave no answer, with
    // a message that never holds a key; or Stopped.
    virtual std::string recognize(HttpClient& http, const Settings& settings, std::span<const std::int16_t> phrase) = 0;

    // The phrase while the user speaks, for a backend whose protocol takes a
    // body sent as it is made: `more` of it as it is heard (from its pre-roll
    // on), so that recognize() only has the end to send; forget() gives up
    // what was heard (no phrase after all). Neither throws: a request that
    // cannot be streamed waits for recognize(). By default nothing is sent early.
    virtual void hear(HttpClient& http, const Settings& settings, std::span<const std::int16_t> more) {
        static_cast<void>(http), static_cast<void>(settings), static_cast<void>(more);
    }
    virtual void forget(HttpClient& http) noexcept { static_cast<void>(http); }
};

// Speaks a text: MP3 bytes out. Its name() is as in VOCIX_TTS.
class Synthesizer : public ListedBackend {
public:
    virtual std::string url(const Settings& settings) const = 0;
    // The speech of `text` as MP3 bytes. Throws SynthesisFailed (or another
    // BackendFailed) with the reason, or Stopped.
    virtual std::string synthesize(HttpClient& http, const Settings& settings, std::string_view text) = 0;
};

using Recognizers = std::vector<std::unique_ptr<Recognizer>>;
using Synthesizers = std::vector<std::unique_ptr<Synthesizer>>;

// The lists of settings.asr and settings.tts, in order. An entry that names no
// known backend, or gives a URL wrongly, is one line through `report` and left out.
Recognizers make_recognizers(const Settings& settings, const Report& report);
Synthesizers make_synthesizers(const Settings& settings, const Report& report);

// Asks the recognizers in order (see ask_in_turn): each failure but the last is
// one line through `report`; NotUnderstood and Stopped go out at once. When all
// fail, throws RecognitionFailed with the last one's reason (named by its
// backend when the list has more than one).
std::string recognize_in_turn(const Recognizers& recognizers, HttpClient& http, const Settings& settings,
                              std::span<const std::int16_t> phrase, const Report& report, const RestRule& rest = {});

// Asks the synthesizers in order, each answer checked by `check` (which throws
// SynthesisFailed to refuse it); each failure but the last is one line through
// `report`. When all fail, throws SynthesisFailed naming the last one, its
// reason and that no other is left: the one line to report.
std::string synthesize_in_turn(const Synthesizers& synthesizers, HttpClient& http, const Settings& settings,
                               std::string_view text, const std::function<void(const std::string&)>& check,
                               const Report& report, const RestRule& rest = {});

// What a backend's 200 answer holds, to a request to `url` with `headers`; any
// other status throws BackendFailed as post_for_answer does.
std::string body_of_answer(HttpResponse answer, const std::string& url, std::string_view key_setting,
                           const std::vector<std::string>& headers = {});

// What a backend's 200 answer to a POST holds; any other outcome throws
// BackendFailed with the reason: cannot connect, a stall, an answer not ended
// in time (these three rest the backend), the service limiting requests (429,
// 503: a rest too), a key refused (401 or 403): "the key `key_setting` was
// refused" when the request carried one (an Authorization or *-Key header, a
// key= in the query), "set `key_setting`" when it did not; a 404 with the host
// and path that have nothing; any other status. Each carries the server's own
// reason when its body gives one (server_message). A backend without a key
// gives an empty `key_setting`, and a 401 or 403 is named by its status.
// Redirects are not followed.
std::string post_for_answer(HttpClient& http, const std::string& url, std::string_view body,
                            const std::string& content_type, std::size_t max_answer_bytes,
                            const std::vector<std::string>& headers, std::string_view key_setting);

// The same for a GET: its 200 answer whole (the body and its content type).
HttpResponse get_for_answer(HttpClient& http, const std::string& url, std::size_t max_answer_bytes,
                            std::string_view key_setting);

}  // namespace vocix
