// One HTTP client for both online services. Its libcurl handles live as long as
// the client, so that consecutive requests reuse the connection; libcurl itself
// stays out of sight of every file that includes this one.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vocix {

// A request that got no HTTP answer: the reason, in words that name the
// setting or the site at fault, or an answer that could not be kept (over its
// size limit, or memory ran out).
class HttpError : public std::runtime_error {
public:
    // `cost_a_wait`: no connection could be made, or the answer stalled or
    // did not end in time; the user sat through it.
    explicit HttpError(const std::string& reason, bool cost_a_wait = false)
        : std::runtime_error(reason), cost_a_wait_(cost_a_wait) {}
    bool cost_a_wait() const { return cost_a_wait_; }

private:
    bool cost_a_wait_;
};

struct HttpResponse {
    long status = 0;
    std::string content_type;
    std::string body;
    std::string redirect_url;     // where a redirect points, as an absolute URL; never followed
    bool new_connection = false;  // false: an earlier connection served this one
    // fetch() alone: every answer's headers, the redirects' first, as "Name", "value".
    std::vector<std::pair<std::string, std::string>> headers;
};

// A connection must be made within `connect_ms`; after that a transfer ends
// once no byte has moved, either way, for `stall_ms`, and in any case once
// `answer_ms` have passed since the request began: a stuck answer does not hold
// the user long, nor one that trickles and never ends.
// `first_byte_ms`, when longer, is the stall limit before the answer's first
// byte: a local server may load its model first.
struct HttpTimeouts {
    long connect_ms = 10'000;
    long stall_ms = 10'000;
    long answer_ms = 30'000;
    long first_byte_ms = 0;
};

// Every connection trusts the CA file named by CURL_CA_BUNDLE in place of the
// system's, as curl's own command does; libcurl itself follows http_proxy,
// https_proxy, all_proxy and no_proxy.
class HttpClient {
public:
    explicit HttpClient(HttpTimeouts timeouts = {});
    ~HttpClient();
    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;

    // Any HTTP status is an answer. A transport failure, a stall, an answer
    // not ended in time, or a body of more than `max_answer_bytes`, throws HttpError; the same client serves the
    // next request as usual. A stop signal, or `should_stop` saying so, gives the
    // transfer up within about 100 ms: Stopped. A POST sends `headers` ("Name:
    // value", such as a key) besides its content type.
    HttpResponse get(const std::string& url, std::size_t max_answer_bytes);
    HttpResponse post(const std::string& url, std::string_view body, const std::string& content_type,
                      std::size_t max_answer_bytes, const std::vector<std::string>& headers = {});

    // A POST as above whose answer, when its status is 2xx, is handed to
    // `on_piece` piece by piece as the network delivers it, on this thread,
    // and not kept: the response's body stays empty. Any other status keeps
    // its body, for the reason it gives. The limits are those of post(): the
    // stall limit, the way out and `max_answer_bytes` over the whole answer.
    // Whatever `on_piece` throws ends the transfer and comes out of here.
    HttpResponse post_streaming(const std::string& url, std::string_view body, const std::string& content_type,
                                std::size_t max_answer_bytes, const std::vector<std::string>& headers,
                                const std::function<void(std::string_view)>& on_piece);

    // A GET of a file: redirects followed (at most 5, to http or https),
    // `headers` sent, a 2xx answer's body handed to `on_piece` as it comes,
    // with that answer's status (200, or 206 for a range), and not kept (any
    // other status keeps its body). Only the stall limit and the
    // way out bound it, not the answer's time limit: a file may take minutes.
    // `head_only`: a HEAD, for what the answer's headers say.
    HttpResponse fetch(const std::string& url, const std::vector<std::string>& headers,
                       const std::function<void(long, std::string_view)>& on_piece, bool head_only = false);

    const HttpTimeouts& timeouts() const { return timeouts_; }

    // Whether the user's wait should end now: a stop signal, or the answer of
    // stop_when(), which may throw Interrupted. For work that is not a
    // transfer but waits like one (a model run), asked as often.
    bool should_stop() const;

    // Asked about every 100 ms while a request waits for the network, on the
    // thread that made the request: true gives the request up (Stopped).
    void stop_when(std::function<bool()> should_stop);

    // Connections made ready ahead of the requests, while the program waits for
    // something else: for each URL's site, a connection (TCP, TLS) and a HEAD of
    // its root, which the next request to that site then reuses. Nothing
    // happens until preconnect_step() drives it. A request to a site whose
    // connection is still being made waits for it rather than open another, but
    // only until the HEAD is out: one the site leaves unanswered is given up and
    // the request opens its own. Failures are silent: the request that follows
    // meets them itself, if at all.
    void preconnect(const std::vector<std::string>& urls);
    // Gets on with the connections, and with the upload (below), waiting at
    // most `longest` for the network; false once neither is left in progress.
    bool preconnect_step(std::chrono::milliseconds longest);
    // Ends the wait of a preconnect_step() now or the next one early; safe to
    // call from any thread while the client exists.
    void wake_preconnect() noexcept;

    // A POST whose body is sent while it is being made, in HTTP/1.1 chunks
    // ("Transfer-Encoding: chunked"): the request goes out at the first
    // preconnect_step() (after a connection being made ahead to its site, which
    // it then reuses), each piece given to upload_more() follows as it comes,
    // and finish_upload() ends the body and waits for the answer as post()
    // does. One upload at a time; a request made meanwhile goes on a
    // connection of its own.
    void begin_upload(const std::string& url, const std::string& content_type, std::size_t max_answer_bytes,
                      const std::vector<std::string>& headers = {});
    void upload_more(std::string_view bytes);
    HttpResponse finish_upload();
    // Gives the upload up: its connection is closed, so the request never
    // completes. Nothing happens when there is none.
    void abort_upload() noexcept;
    bool uploading() const;

private:
    struct Impl;
    Impl& impl();
    HttpResponse post_with(const std::string& url, std::string_view body, const std::string& content_type,
                           std::size_t max_answer_bytes, const std::vector<std::string>& headers,
                           const std::function<void(std::string_view)>* on_piece);

    HttpTimeouts timeouts_;
    std::function<bool()> should_stop_;
    std::unique_ptr<Impl> impl_;  // made at the first use
};

}  // namespace vocix
