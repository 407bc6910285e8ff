// google in VOCIX_ASR: the free endpoint at VOCIX_ASR_URL, the phrase as FLAC in
// the body, "zh-TW", the key VOCIX_ASR_KEY in the query.
#include "core/recognition.h"
#include "core/url.h"
#include "engines/backend_makers.h"
#include "engines/speech_backends.h"
#include "platform/flac.h"

#include <memory>

namespace vocix {
namespace {

// Takes a secret out of a message that might quote the request.
std::string without(std::string message, const std::string& secret) {
    if (secret.empty()) return message;
    for (std::size_t at; (at = message.find(secret)) != std::string::npos;) message.replace(at, secret.size(), "…");
    return message;
}

// HTTP statuses of a server that takes no body sent in chunks.
bool refuses_streamed_body(long status) { return status == 400 || status == 411 || status == 501; }

// The endpoint's front end takes a chunked HTTP/1.1 body: the phrase goes out
// as FLAC frames while the user speaks. A server that refuses that gets the
// same phrase again at once in a plain body, and only plain ones from then on.
class GoogleRecognizer final : public Recognizer {
public:
    std::string_view name() const override { return "google"; }
    std::string url(const Settings& settings) const override { return settings.asr_url; }

    void hear(HttpClient& http, const Settings& settings, std::span<const std::int16_t> more) override {
        if (plain_only_ || given_up_) return;
        try {
            if (!stream_) {
                stream_ = std::make_unique<FlacStream>(recognition_rate);
                http.begin_upload(recognition_url(settings.asr_url, settings.asr_key), recognition_content_type(),
                                  max_recognition_answer_bytes);
            }
            http.upload_more(stream_->add(more));
        } catch (const std::exception&) {
            // Memory or the encoder failed: this phrase goes in a plain body,
            // and recognize() meets the failure itself if it lasts.
            forget(http);
            given_up_ = true;
        }
    }

    void forget(HttpClient& http) noexcept override {
        if (stream_) http.abort_upload();
        stream_.reset();
        given_up_ = false;
    }

    std::string recognize(HttpClient& http, const Settings& settings, std::span<const std::int16_t> phrase) override {
        std::string answer;
        bool answered = false;
        try {
            if (stream_ && http.uploading()) {
                const std::unique_ptr<FlacStream> stream = std::move(stream_);
                HttpResponse response;
                try {
                    http.upload_more(stream->finish());
                    response = http.finish_upload();
                } catch (const HttpError& failure) {
                    throw BackendFailed(failure.what(), failure.cost_a_wait());
                }
                if (refuses_streamed_body(response.status)) {
                    plain_only_ = true;
                } else {
                    answer = body_of_answer(std::move(response), recognition_url(settings.asr_url, settings.asr_key),
                                            "VOCIX_ASR_KEY");
                    answered = true;
                }
            }
            forget(http);
            if (!answered)
                answer = post_for_answer(http, recognition_url(settings.asr_url, settings.asr_key),
                                         encode_flac(phrase, recognition_rate), recognition_content_type(),
                                         max_recognition_answer_bytes, {}, "VOCIX_ASR_KEY");
        } catch (const BackendFailed& failure) {
            // The key is in the query: libcurl's reasons name hosts, not queries,
            // but it is taken out all the same.
            const std::string& key = settings.asr_key;
            throw RecognitionFailed(
                "recognition request failed: " + without(without(failure.what(), key), url_escape(key)),
                failure.rest());
        }
        return parse_recognition(answer);
    }

private:
    std::unique_ptr<FlacStream> stream_;  // the phrase being sent, while it is
    bool plain_only_ = false;             // the server refused a streamed body: none more in this run
    bool given_up_ = false;               // this phrase's stream failed: it goes in a plain body
};

}  // namespace

std::unique_ptr<Recognizer> make_google_recognizer(const std::string&) { return std::make_unique<GoogleRecognizer>(); }

}  // namespace vocix
