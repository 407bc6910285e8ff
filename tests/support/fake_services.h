// A loopback stand-in for the online speech services: records every request
// and answers as the test says. Google's two free endpoints have routes of
// their own; any other POST (OpenAI-compatible, Cloud) is answered by the
// handler set for its path.
#pragma once

#include "bytes.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace vocix::test {

// One part of a multipart/form-data body.
struct FormPart {
    std::string filename, content_type, content;
};

struct Recorded {
    std::string target;                              // path and query as sent
    std::multimap<std::string, std::string> params;  // query, decoded
    std::map<std::string, std::string> headers;
    std::string body;                      // empty for multipart/form-data: see `form`
    std::map<std::string, FormPart> form;  // multipart/form-data parts by name
    std::chrono::steady_clock::time_point arrived;
    std::string param(const std::string& name) const;
};

// One piece of an answer sent as it is written: after `after`, these bytes.
struct Piece {
    std::chrono::milliseconds after{0};
    std::string bytes;
};

struct Answer {
    int status = 200;
    std::string content_type = "audio/mpeg";
    std::string body;
    std::chrono::milliseconds delay{0};  // hold the answer back this long
    std::string location{};              // sent as the Location header when not empty
    std::size_t repeat = 1;              // `body` this many times over; 0: without end
    bool chunked = false;                // no length declared up front (always so without end)
    std::chrono::milliseconds pace{0};   // a pause before each `body` of the answer: slow but steady
    std::size_t stall_after = 0;         // when not 0: after this many bodies nothing more, the connection open
    std::vector<Piece> pieces{};         // when not empty: sent in place of `body`, one after another, chunked
};

// A certificate authority made for one run by openssl's command, and a server
// certificate that it signed for 127.0.0.1 and localhost.
struct TestCa {
    std::filesystem::path ca_file, cert_file, key_file;
};
// Writes them into `dir`; throws when openssl fails.
TestCa make_test_ca(const std::filesystem::path& dir);

class FakeServices {
public:
    using Handler = std::function<Answer(const Recorded&)>;

    FakeServices();                            // listening on 127.0.0.1 at a free port
    explicit FakeServices(const TestCa& tls);  // the same over HTTPS
    ~FakeServices();
    FakeServices(const FakeServices&) = delete;
    FakeServices& operator=(const FakeServices&) = delete;

    std::string tts_url() const;  // http://127.0.0.1:PORT/translate_tts (https:// over TLS)
    std::string asr_url() const;  // http://127.0.0.1:PORT/recognize
    int port() const { return port_; }
    // A URL on which nothing listens.
    static std::string closed_url();

    // A HEAD of the site's root (what a connection made ahead sends) gets no
    // answer at all, as from many local servers and proxies; by default a 404.
    void ignore_head(bool ignore);
    // While held, such a HEAD gets its answer only once let go. heads_seen()
    // counts those that came, heads_answered() those whose answer has gone out.
    void hold_head(bool hold);
    std::size_t heads_seen() const;
    std::size_t heads_answered() const;
    void answer_tts(Handler handler);
    void answer_asr(Handler handler);
    std::vector<Recorded> tts_requests() const;
    std::vector<Recorded> asr_requests() const;

    // Any other POST path, such as "/v1/audio/transcriptions": its URL, its
    // handler (404 until one is set) and its requests.
    std::string url(const std::string& path) const;
    void answer_post(const std::string& path, Handler handler);
    std::vector<Recorded> post_requests(const std::string& path) const;
    // When each Piece of the answers to that path went out, in order.
    std::vector<std::chrono::steady_clock::time_point> pieces_sent(const std::string& path) const;

private:
    void start();
    void wait_until_serving();
    Answer serve(Handler& handler, std::vector<Recorded>& log, Recorded request);
    bool stopping() const;
    void pause(std::chrono::milliseconds length) const;  // cut short when the fake stops

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    std::string scheme_ = "http";
    mutable std::mutex mutex_;
    Handler tts_, asr_;
    std::vector<Recorded> tts_log_, asr_log_;
    std::map<std::string, Handler> post_handlers_;
    std::map<std::string, std::vector<Recorded>> post_logs_;
    std::map<std::string, std::vector<std::chrono::steady_clock::time_point>> pieces_sent_;
    bool stopping_ = false;
    bool ignore_head_ = false;
    bool hold_head_ = false;
    std::size_t heads_seen_ = 0, heads_answered_ = 0;
};

// Answers in the formats of the other backends: OpenAI's transcription
// {"text": ...}, Cloud's recognition and synthesis (the audio as Base64).
std::string openai_heard(const std::string& text);
std::string cloud_heard(const std::string& text);
std::string cloud_spoken(const std::string& mp3);

// A chat server's answers (the OpenAI-compatible chat completions): the text
// as server-sent events, one piece an event after its delay, ending with
// "data: [DONE]"; the whole answer as one JSON object; an error body.
Answer chat_streamed(const std::vector<std::string>& pieces, std::chrono::milliseconds between = {});
std::string chat_event(const std::string& piece);
std::string chat_whole(const std::string& text);
std::string chat_error(const std::string& message);

// The recognition service's answer for `text`: an empty result line first, as
// the service sends it, then `text` as the final transcript.
std::string recognised(const std::string& text);

// A row of a failure table: how a service fails (the fake's answer, or a
// closed port in the fake's place) and words the failure's one line must hold.
struct ServiceFailure {
    const char* name;
    Answer answer;
    bool closed_port;
    std::string reason;
};

// What the program says of a service that turns this network away.
inline const std::string limiting_reason =
    "the service is limiting requests from this network (unusual traffic); try again later";

// The failures every service client names alike, each reason after `prefix`:
// no connection, 429 and 503 (limiting), 500. A table adds its service's own
// rows after these.
inline std::vector<ServiceFailure> failures_named_alike(const std::string& prefix) {
    return {
        {"refused", {}, true, prefix + "Failed to connect to 127.0.0.1"},
        {"429", {429, "text/html", "<html>unusual traffic</html>"}, false, prefix + limiting_reason},
        {"503", {503, "text/plain", "busy"}, false, prefix + limiting_reason},
        {"500", {500, "text/plain", "oops"}, false, prefix + "HTTP 500"},
    };
}

}  // namespace vocix::test
