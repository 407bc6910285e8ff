#include "http.h"

namespace vocix {
namespace {

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* body) {
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
}

}  // namespace

CurlGlobal::CurlGlobal() {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw HttpError("libcurl: global initialisation failed");
}

CurlGlobal::~CurlGlobal() { curl_global_cleanup(); }

CURL* HttpClient::handle() {
    if (handle_) return handle_.get();
    if (!global_) global_ = std::make_unique<CurlGlobal>();
    handle_.reset(curl_easy_init());
    if (!handle_) throw HttpError("libcurl: cannot create a handle");
    CURL* curl = handle_.get();
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, timeouts_.connect_ms);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeouts_.total_ms);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // https is verified (libcurl's default); plain http is there for loopback tests.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Mozilla/5.0 (X11; Linux x86_64) Vocix/1.0");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
    return curl;
}

HttpResponse HttpClient::get(const std::string& url) {
    curl_easy_setopt(handle(), CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(handle(), CURLOPT_HTTPHEADER, nullptr);
    return perform(url);
}

HttpResponse HttpClient::post(const std::string& url, std::string_view body, const std::string& content_type) {
    CURL* curl = handle();
    headers_.reset(curl_slist_append(nullptr, ("Content-Type: " + content_type).c_str()));
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    // A binary body: its size, not strlen.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers_.get());
    return perform(url);
}

std::string HttpClient::escape(std::string_view text) {
    const std::unique_ptr<char, FreeWith<curl_free>> escaped(
        curl_easy_escape(handle(), text.data(), static_cast<int>(text.size())));
    if (!escaped) throw HttpError("libcurl: cannot encode text for a URL");
    return escaped.get();
}

HttpResponse HttpClient::perform(const std::string& url) {
    CURL* curl = handle();
    HttpResponse response;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_);  // here, as the client may have moved
    error_[0] = '\0';
    const CURLcode code = curl_easy_perform(curl);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
    if (code != CURLE_OK) throw HttpError(error_[0] != '\0' ? error_ : curl_easy_strerror(code));
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    long connects = 0;
    curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &connects);
    response.new_connection = connects > 0;
    char* content_type = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK && content_type)
        response.content_type = content_type;
    return response;
}

}  // namespace vocix
