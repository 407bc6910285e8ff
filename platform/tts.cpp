/*
 * Splits the text, fetches the pieces one after another through the caller's HttpClient and
 * appends each checked answer to one string. The first failure throws, and the audio gathered so
 * far is dropped with it.
 */
#include "platform/tts.h"

#include "core/mp3.h"
#include "core/refusal.h"
#include "core/synthesis.h"

#include <stdexcept>
#include <vector>

namespace vocix {

std::string synthesize(HttpClient& http, const std::string& service_url, std::string_view text) {
    const std::vector<std::string_view> pieces = split_text(text);
    if (pieces.empty()) throw std::runtime_error("speech synthesis failed: no text to speak");
    std::string audio;
    for (std::size_t index = 0; index < pieces.size(); ++index) {
        HttpResponse answer;
        try {
            // Three pieces are asked for with index 0, 1 and 2 and a total of 3. The byte limit is
            // given to each request, so it does not bound the joined audio.
            answer = http.get(synthesis_url(service_url, pieces[index], index, pieces.size()), max_speech_bytes);
        } catch (const HttpError& failure) {
            throw std::runtime_error(std::string("speech synthesis failed: ") + failure.what());
        }
        // Tested before the body, so that an error page is reported by its status and not as
        // something other than MP3.
        if (answer.status != 200)
            throw std::runtime_error("speech synthesis failed: " + refusal_reason(answer.status, answer.redirect_url));
        if (answer.body.empty()) throw std::runtime_error("speech synthesis failed: empty answer");
        if (!is_mp3(answer.body))
            throw std::runtime_error("speech synthesis failed: the answer is not MP3 audio" +
                                     (answer.content_type.empty() ? "" : " (" + answer.content_type + ")"));
        // Joined, each piece's own length tag would be wrong for the whole.
        audio += pieces.size() == 1 ? answer.body : without_length_tag(answer.body);
    }
    return audio;
}

}  // namespace vocix
