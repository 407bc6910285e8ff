// One HTTP client for both online services, over one libcurl handle that is kept
// for the program's life so that consecutive requests reuse the connection.
// libcurl (and with it TLS) is set up at the first request: a session that never
// speaks does not pay for it.
#pragma once

#include "free_with.h"

#include <curl/curl.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vocix {

// libcurl's global set-up; libcurl counts, so each client holds one.
class CurlGlobal {
public:
    CurlGlobal();
    ~CurlGlobal();
    CurlGlobal(const CurlGlobal&) = delete;
    CurlGlobal& operator=(const CurlGlobal&) = delete;
};

// A request that got no HTTP answer; the message is libcurl's own reason.
class HttpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct HttpResponse {
    long status = 0;
    std::string content_type;
    std::string body;
    bool new_connection = false;  // false: an earlier request's connection served this one
};

struct HttpTimeouts {
    long connect_ms = 10'000;
    long total_ms = 30'000;
};

class HttpClient {
public:
    explicit HttpClient(HttpTimeouts timeouts = {}) : timeouts_(timeouts) {}

    // Any HTTP status is an answer; only a transport failure throws HttpError.
    HttpResponse get(const std::string& url);
    HttpResponse post(const std::string& url, std::string_view body, const std::string& content_type);

    // Percent-encodes everything but the unreserved characters of a URL.
    std::string escape(std::string_view text);

private:
    CURL* handle();
    HttpResponse perform(const std::string& url);

    // Declared before the handle, so that they outlive it: the set-up, and the
    // header list and error buffer that the handle points to.
    HttpTimeouts timeouts_;
    std::unique_ptr<CurlGlobal> global_;
    std::unique_ptr<curl_slist, FreeWith<curl_slist_free_all>> headers_;
    char error_[CURL_ERROR_SIZE] = {};
    std::unique_ptr<CURL, FreeWith<curl_easy_cleanup>> handle_;
};

}  // namespace vocix
