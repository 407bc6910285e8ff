// One HTTP client for both online services, over one libcurl handle that is kept
// for the program's life so that consecutive requests reuse the connection.
//
// libcurl is loaded and set up at the first request. It brings some thirty
// libraries (two TLS stacks, Kerberos, LDAP, SSH) that a session which never
// speaks does not need: loaded at start-up they cost a fifth of the program's
// memory and part of its start-up time.
#pragma once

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
    bool new_connection = false;  // false: an earlier request's connection served this one
};

struct HttpTimeouts {
    long connect_ms = 10'000;
    long total_ms = 30'000;
};

// libcurl, loaded and globally set up; unloaded when the last owner goes.
struct CurlLibrary;

class HttpClient {
public:
    explicit HttpClient(HttpTimeouts timeouts = {});
    ~HttpClient();
    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;

    // Any HTTP status is an answer; only a transport failure throws HttpError.
    HttpResponse get(const std::string& url);
    HttpResponse post(const std::string& url, std::string_view body, const std::string& content_type);

    // Percent-encodes everything but the unreserved characters of a URL.
    std::string escape(std::string_view text);

private:
    CURL* handle();
    HttpResponse perform(const std::string& url);
    void release() noexcept;

    HttpTimeouts timeouts_;
    std::unique_ptr<CurlLibrary> curl_;
    curl_slist* headers_ = nullptr;  // the POST's headers, which the handle points to
    CURL* handle_ = nullptr;
    std::unique_ptr<char[]> error_;  // libcurl's error buffer, which the handle points to
};

}  // namespace vocix
