#include "platform/http.h"

#include <utility>

namespace vocix {
namespace {

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* body) {
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
}

}  // namespace

HttpClient::HttpClient(HttpTimeouts timeouts) : timeouts_(timeouts) {}

HttpClient::~HttpClient() { release(); }

HttpClient::HttpClient(HttpClient&& other) noexcept
    : timeouts_(other.timeouts_),
      curl_global_(std::move(other.curl_global_)),
      error_(std::move(other.error_)),
      headers_(std::move(other.headers_)),
      handle_(std::move(other.handle_)) {}

HttpClient& HttpClient::operator=(HttpClient&& other) noexcept {
    if (this != &other) {
        release();
        timeouts_ = other.timeouts_;
        curl_global_ = std::move(other.curl_global_);
        error_ = std::move(other.error_);
        headers_ = std::move(other.headers_);
        handle_ = std::move(other.handle_);
    }
    return *this;
}

// The handle first, then the header list it points to, then libcurl's global state.
void HttpClient::release() noexcept {
    handle_.reset();
    headers_.reset();
    curl_global_.reset();
}

CURL* HttpClient::handle() {
    if (handle_) return handle_.get();
    if (!curl_global_) {
        // Counted by libcurl: every client holds one set-up, the last one out cleans up.
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw HttpError("libcurl: global set-up failed");
        curl_global_ = Session(curl_global_cleanup);
    }
    EasyPtr curl(curl_easy_init());
    if (!curl) throw HttpError("libcurl: cannot create a handle");
    error_ = std::make_unique<char[]>(CURL_ERROR_SIZE);
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_.get());
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, timeouts_.connect_ms);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeouts_.total_ms);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // https is verified (libcurl's default, said again); plain http is there for loopback tests.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // A redirect is an answer of its own (the services redirect to refuse), never followed.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "Mozilla/5.0 (X11; Linux x86_64) Vocix/1.0");
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, append_body);
    handle_ = std::move(curl);
    return c;
}

HttpResponse HttpClient::get(const std::string& url) {
    CURL* curl = handle();
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    return perform(url);
}

HttpResponse HttpClient::post(const std::string& url, std::string_view body, const std::string& content_type) {
    CURL* curl = handle();
    HeadersPtr headers(curl_slist_append(nullptr, ("Content-Type: " + content_type).c_str()));
    if (!headers) throw HttpError("libcurl: out of memory");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    headers_ = std::move(headers);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    // A binary body: its size, not strlen.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    return perform(url);
}

HttpResponse HttpClient::perform(const std::string& url) {
    CURL* curl = handle();
    HttpResponse response;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);
    error_[0] = '\0';
    const CURLcode code = curl_easy_perform(curl);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
    if (code != CURLE_OK) throw HttpError(error_[0] != '\0' ? error_.get() : curl_easy_strerror(code));
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    long connects = 0;
    curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &connects);
    response.new_connection = connects > 0;
    char* content_type = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK && content_type)
        response.content_type = content_type;
    char* redirect_url = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &redirect_url) == CURLE_OK && redirect_url)
        response.redirect_url = redirect_url;
    return response;
}

}  // namespace vocix
