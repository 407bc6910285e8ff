#include "http.h"

#include <dlfcn.h>

#include <utility>

namespace vocix {

// The libcurl functions the client calls, each found as curl_<name>.
#define VOCIX_CURL_FUNCTIONS(X)                                                                          \
    X(global_init) X(global_cleanup) X(easy_init) X(easy_setopt) X(easy_perform) X(easy_getinfo)         \
    X(easy_strerror) X(easy_escape) X(easy_cleanup) X(free) X(slist_append) X(slist_free_all)

struct CurlLibrary {
    CurlLibrary();
    ~CurlLibrary();
    CurlLibrary(const CurlLibrary&) = delete;
    CurlLibrary& operator=(const CurlLibrary&) = delete;

    void* library = nullptr;

#define VOCIX_CURL_POINTER(name) decltype(&curl_##name) name = nullptr;
    VOCIX_CURL_FUNCTIONS(VOCIX_CURL_POINTER)
#undef VOCIX_CURL_POINTER

private:
    template <class Function>
    void find(Function& function, const char* name) {
        function = reinterpret_cast<Function>(dlsym(library, name));
        if (function == nullptr) throw HttpError(std::string("libcurl: ") + dlerror());
    }
};

CurlLibrary::CurlLibrary() {
    // NODELETE: the TLS libraries that come with libcurl register exit
    // handlers, so they stay mapped however the handles are closed.
    library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (library == nullptr) throw HttpError(std::string("libcurl: cannot load: ") + dlerror());
    try {
#define VOCIX_CURL_FIND(name) find(name, "curl_" #name);
        VOCIX_CURL_FUNCTIONS(VOCIX_CURL_FIND)
#undef VOCIX_CURL_FIND
        if (global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw HttpError("libcurl: global set-up failed");
    } catch (...) {
        dlclose(library);
        throw;
    }
}

CurlLibrary::~CurlLibrary() {
    global_cleanup();
    dlclose(library);
}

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
      curl_(std::move(other.curl_)),
      headers_(std::exchange(other.headers_, nullptr)),
      handle_(std::exchange(other.handle_, nullptr)),
      error_(std::move(other.error_)) {}

HttpClient& HttpClient::operator=(HttpClient&& other) noexcept {
    if (this != &other) {
        release();
        timeouts_ = other.timeouts_;
        curl_ = std::move(other.curl_);
        headers_ = std::exchange(other.headers_, nullptr);
        handle_ = std::exchange(other.handle_, nullptr);
        error_ = std::move(other.error_);
    }
    return *this;
}

// The handle first, then the header list it points to, then libcurl itself.
void HttpClient::release() noexcept {
    if (handle_) curl_->easy_cleanup(std::exchange(handle_, nullptr));
    if (headers_) curl_->slist_free_all(std::exchange(headers_, nullptr));
    curl_.reset();
}

CURL* HttpClient::handle() {
    if (handle_) return handle_;
    if (!curl_) curl_ = std::make_unique<CurlLibrary>();
    CURL* curl = curl_->easy_init();
    if (curl == nullptr) throw HttpError("libcurl: cannot create a handle");
    handle_ = curl;
    error_ = std::make_unique<char[]>(CURL_ERROR_SIZE);
    const auto set = curl_->easy_setopt;
    set(curl, CURLOPT_ERRORBUFFER, error_.get());
    set(curl, CURLOPT_CONNECTTIMEOUT_MS, timeouts_.connect_ms);
    set(curl, CURLOPT_TIMEOUT_MS, timeouts_.total_ms);
    set(curl, CURLOPT_NOSIGNAL, 1L);
    // https is verified (libcurl's default, said again); plain http is there for loopback tests.
    set(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    set(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    set(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    set(curl, CURLOPT_USERAGENT, "Mozilla/5.0 (X11; Linux x86_64) Vocix/1.0");
    set(curl, CURLOPT_WRITEFUNCTION, append_body);
    return curl;
}

HttpResponse HttpClient::get(const std::string& url) {
    CURL* curl = handle();
    curl_->easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_->easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    return perform(url);
}

HttpResponse HttpClient::post(const std::string& url, std::string_view body, const std::string& content_type) {
    CURL* curl = handle();
    curl_slist* headers = curl_->slist_append(nullptr, ("Content-Type: " + content_type).c_str());
    if (headers == nullptr) throw HttpError("libcurl: out of memory");
    curl_->easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (headers_) curl_->slist_free_all(headers_);
    headers_ = headers;
    curl_->easy_setopt(curl, CURLOPT_POST, 1L);
    curl_->easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    // A binary body: its size, not strlen.
    curl_->easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    return perform(url);
}

std::string HttpClient::escape(std::string_view text) {
    CURL* curl = handle();
    const std::unique_ptr<char, decltype(curl_->free)> escaped(
        curl_->easy_escape(curl, text.data(), static_cast<int>(text.size())), curl_->free);
    if (!escaped) throw HttpError("libcurl: cannot encode text for a URL");
    return escaped.get();
}

HttpResponse HttpClient::perform(const std::string& url) {
    CURL* curl = handle();
    const CurlLibrary& c = *curl_;
    HttpResponse response;
    c.easy_setopt(curl, CURLOPT_URL, url.c_str());
    c.easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);
    error_[0] = '\0';
    const CURLcode code = c.easy_perform(curl);
    c.easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
    if (code != CURLE_OK) throw HttpError(error_[0] != '\0' ? error_.get() : c.easy_strerror(code));
    c.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    long connects = 0;
    c.easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &connects);
    response.new_connection = connects > 0;
    char* content_type = nullptr;
    if (c.easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK && content_type)
        response.content_type = content_type;
    return response;
}

}  // namespace vocix
