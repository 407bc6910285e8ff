// One HTTP client for both online services, over one libcurl handle that is kept
// for the program's life so that consecutive requests reuse the connection.
#pragma once

#include "platform/free_with.h"

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vocix {

// A request that got no HTTP answer: libcurl's own reason, or an answer that
// could not be kept (over its size limit, or memory ran out).
class HttpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct HttpResponse {
    long status = 0;
    std::string content_type;
    std::string body;
    std::string redirect_url;     // where a redirect points, as an absolute URL; never followed
    bool new_connection = false;  // false: an earlier connection served this one
};

struct HttpTimeouts {
    long connect_ms = 10'000;
    long total_ms = 30'000;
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

    // Any HTTP status is an answer. A transport failure, or a body of more than
    // `max_answer_bytes`, throws HttpError; the same client serves the next
    // request as usual. A stop signal gives the transfer up: Stopped. A POST
    // sends `headers` ("Name: value", such as a key) besides its content type.
    HttpResponse get(const std::string& url, std::size_t max_answer_bytes);
    HttpResponse post(const std::string& url, std::string_view body, const std::string& content_type,
                      std::size_t max_answer_bytes, const std::vector<std::string>& headers = {});

    // Connections made ready ahead of the requests, while the program waits for
    // something else: for each URL's site, a connection (TCP, TLS) and a HEAD of
    // its root, which the next request to that site then reuses. Nothing
    // happens until preconnect_step() drives it; a request to a site whose
    // connection is still being made waits for it instead of opening another.
    // Failures are silent: the request that follows meets them itself.
    void preconnect(const std::vector<std::string>& urls);
    // Gets on with the connections, waiting at most `longest` for the network;
    // false once none is left in progress.
    bool preconnect_step(std::chrono::milliseconds longest);
    // Ends the wait of a preconnect_step() now or the next one early; safe to
    // call from any thread while the client exists.
    void wake_preconnect() noexcept;

private:
    using EasyPtr = std::unique_ptr<CURL, FreeWith<curl_easy_cleanup>>;
    using HeadersPtr = std::unique_ptr<curl_slist, FreeWith<curl_slist_free_all>>;
    struct Connections;

    CURL* handle();
    Connections& connections();
    void finish_preconnect(const std::string& url);
    HttpResponse perform(const std::string& url, std::size_t max_answer_bytes);
    void release() noexcept;

    HttpTimeouts timeouts_;
    Session curl_global_;                       // libcurl's global set-up, made at first use
    std::unique_ptr<Connections> connections_;  // the connection cache that the handle shares
    std::unique_ptr<char[]> error_;             // libcurl's error buffer, which the handle points to
    HeadersPtr headers_;                        // the POST's headers, which the handle points to
    EasyPtr handle_;
};

}  // namespace vocix
