// One HTTP client for both online services, over one libcurl handle that is kept
// for the program's life so that consecutive requests reuse the connection.
#pragma once

#include "platform/free_with.h"

#include <curl/curl.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vocix {

// A request that got no HTTP answer; the message is libcurl's own reason.
class HttpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct HttpResponse {
    long status = 0;
    std::string content_type;
    std::string body;
    std::string redirect_url;     // where a redirect points, as an absolute URL; never followed
    bool new_connection = false;  // false: an earlier request's connection served this one
};

struct HttpTimeouts {
    long connect_ms = 10'000;
    long total_ms = 30'000;
};

class HttpClient {
public:
    explicit HttpClient(HttpTimeouts timeouts = {});
    ~HttpClient();
    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;

    // Any HTTP status is an answer; only a transport failure throws HttpError.
    HttpResponse get(const std::string& url);
    HttpResponse post(const std::string& url, std::string_view body, const std::string& content_type);

private:
    using EasyPtr = std::unique_ptr<CURL, FreeWith<curl_easy_cleanup>>;
    using HeadersPtr = std::unique_ptr<curl_slist, FreeWith<curl_slist_free_all>>;

    CURL* handle();
    HttpResponse perform(const std::string& url);
    void release() noexcept;

    HttpTimeouts timeouts_;
    Session curl_global_;                // libcurl's global set-up, made at the first request
    std::unique_ptr<char[]> error_;      // libcurl's error buffer, which the handle points to
    HeadersPtr headers_;                 // the POST's headers, which the handle points to
    EasyPtr handle_;
};

}  // namespace vocix
