#include "platform/http.h"

#include "core/version.h"
#include "platform/free_with.h"
#include "platform/stop_request.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <limits>
#include <list>
#include <optional>
#include <system_error>
#include <utility>

namespace vocix {
namespace {

using Clock = std::chrono::steady_clock;
using EasyPtr = std::unique_ptr<CURL, FreeWith<curl_easy_cleanup>>;
using HeadersPtr = std::unique_ptr<curl_slist, FreeWith<curl_slist_free_all>>;
using SharePtr = std::unique_ptr<CURLSH, FreeWith<curl_share_cleanup>>;
using MultiPtr = std::unique_ptr<CURLM, FreeWith<curl_multi_cleanup>>;
using UrlPtr = std::unique_ptr<CURLU, FreeWith<curl_url_cleanup>>;
using CurlString = std::unique_ptr<char, FreeWith<curl_free>>;

// How long a request's wait for the network lasts before the stop checks are
// asked again: also how long a stop may wait to be seen.
constexpr std::chrono::milliseconds longest_unchecked_wait(100);

// Where the write callback puts an answer, and why it gave up on one. A
// streamed answer goes to `on_piece` instead, once its status says it is one.
struct Download {
    enum class Fault { none, too_large, out_of_memory, piece_refused };
    std::string& body;
    std::size_t max_bytes;
    const std::function<void(std::string_view)>* on_piece = nullptr;
    CURL* handle = nullptr;
    std::size_t received = 0;
    Fault fault = Fault::none;
    std::exception_ptr refusal{};  // what on_piece threw
};

bool streams(const Download& into) {
    if (into.on_piece == nullptr) return false;
    long status = 0;
    curl_easy_getinfo(into.handle, CURLINFO_RESPONSE_CODE, &status);
    return status >= 200 && status < 300;
}

// Runs inside libcurl, so nothing may be thrown from here: a failure is noted
// for perform() and the transfer aborted by a count other than the one given.
std::size_t append_body(char* data, std::size_t size, std::size_t count, void* download) noexcept {
    auto& into = *static_cast<Download*>(download);
    const std::size_t bytes = size * count;
    if (bytes > into.max_bytes - into.received) {
        into.fault = Download::Fault::too_large;
        return CURL_WRITEFUNC_ERROR;
    }
    into.received += bytes;
    try {
        if (streams(into))
            (*into.on_piece)(std::string_view(data, bytes));
        else
            into.body.append(data, bytes);
    } catch (...) {
        // std::bad_alloc from the append, or whatever the piece's reader threw.
        into.fault =
            into.on_piece != nullptr && streams(into) ? Download::Fault::piece_refused : Download::Fault::out_of_memory;
        into.refusal = std::current_exception();
        return CURL_WRITEFUNC_ERROR;
    }
    return bytes;
}

std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// When a transfer last moved a byte, either way. Its clock starts once the
// connection is there and the request about to go: before that, the connect
// timeout rules.
struct Progress {
    bool sending = false;
    curl_off_t moved = 0;
    curl_off_t received = 0;  // of the answer
    Clock::time_point last_moved{};
};

// A POST whose body is still being made. All of the body is kept (a phrase's
// FLAC is tens of KB): libcurl rewinds it when a reused connection turns out
// closed and the request goes again on a new one.
struct Upload {
    Upload(std::string to, std::size_t max_answer_bytes)
        : url(std::move(to)), download{response.body, max_answer_bytes} {}
    std::string url;
    std::string body;
    std::size_t sent = 0;  // the bytes libcurl has read
    bool ended = false;    // the body is whole
    bool paused = false;   // libcurl waits for more of it
    bool attached = false, done = false;
    CURLcode result = CURLE_OK;
    HttpResponse response;
    Download download;
    Progress progress;
    std::unique_ptr<char[]> error = std::make_unique<char[]>(CURL_ERROR_SIZE);
    HeadersPtr headers;
    EasyPtr handle;
};

std::size_t read_upload(char* buffer, std::size_t size, std::size_t count, void* upload) noexcept {
    auto& u = *static_cast<Upload*>(upload);
    const std::size_t bytes = std::min(size * count, u.body.size() - u.sent);
    if (bytes == 0) {
        if (u.ended) return 0;  // the last, empty chunk
        u.paused = true;
        return CURL_READFUNC_PAUSE;
    }
    std::copy_n(u.body.data() + u.sent, bytes, buffer);
    u.sent += bytes;
    return bytes;
}

int seek_upload(void* upload, curl_off_t offset, int origin) noexcept {
    auto& u = *static_cast<Upload*>(upload);
    if (origin != SEEK_SET || offset < 0 || static_cast<std::size_t>(offset) > u.body.size())
        return CURL_SEEKFUNC_CANTSEEK;
    u.sent = static_cast<std::size_t>(offset);
    return CURL_SEEKFUNC_OK;
}

int note_sending(void* progress, char*, char*, int, int) noexcept {
    auto& p = *static_cast<Progress*>(progress);
    p.sending = true;
    p.last_moved = Clock::now();
    return CURL_PREREQFUNC_OK;
}

int note_progress(void* progress, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) noexcept {
    auto& p = *static_cast<Progress*>(progress);
    if (received + sent != p.moved) {
        p.moved = received + sent;
        p.last_moved = Clock::now();
    }
    p.received = received;
    return 0;
}

std::string size_text(std::size_t bytes) {
    if (bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MB";
    if (bytes % (1u << 10) == 0) return std::to_string(bytes >> 10) + " KB";
    return std::to_string(bytes) + " bytes";
}

std::string seconds_text(long ms) {
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

const char* ca_bundle() {
    const char* bundle = std::getenv("CURL_CA_BUNDLE");
    return bundle != nullptr && *bundle != '\0' ? bundle : nullptr;
}

// Everything a request compares when it looks for a connection to reuse, so that
// the requests and the connections made ahead of them set it alike.
void set_connection_options(CURL* c, const HttpTimeouts& timeouts, CURLSH* share) {
    curl_easy_setopt(c, CURLOPT_SHARE, share);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, timeouts.connect_ms);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // https is verified (libcurl's default, said again); plain http is there for loopback tests.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // A redirect is an answer of its own (the services redirect to refuse), never followed.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // As curl's own command does: a CA file named here replaces the system's list,
    // for a company proxy's own authority or a test's.
    if (const char* bundle = ca_bundle()) curl_easy_setopt(c, CURLOPT_CAINFO, bundle);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "Mozilla/5.0 (X11; Linux x86_64) Vocix/" VOCIX_VERSION);
}

// A part of a URL read by libcurl's own parser; empty if it has none.
std::string url_part(const std::string& url, CURLUPart part, unsigned int flags = 0) {
    const UrlPtr parts(curl_url());
    if (!parts || curl_url_set(parts.get(), CURLUPART_URL, url.c_str(), flags) != CURLUE_OK) return {};
    char* value = nullptr;
    if (curl_url_get(parts.get(), part, &value, part == CURLUPART_PORT ? CURLU_DEFAULT_PORT : 0) != CURLUE_OK)
        return {};
    return CurlString(value).get();
}

// "scheme://host:port/" of a URL, without user, query or path; empty if it has none.
std::string site_of(const std::string& url, unsigned int flags = 0) {
    const std::string scheme = url_part(url, CURLUPART_SCHEME, flags), host = url_part(url, CURLUPART_HOST, flags);
    if (scheme.empty() || host.empty()) return {};
    return scheme + "://" + host + ":" + url_part(url, CURLUPART_PORT, flags) + "/";
}

// The proxy libcurl takes for `url` from the environment, as it reads it: the
// scheme's variable (https_proxy, then HTTPS_PROXY; http_proxy only in lower
// case), else all_proxy, then ALL_PROXY; none when no_proxy names the host.
struct ProxySetting {
    std::string variable, value;
};

bool no_proxy_for(const std::string& host) {
    const char* list = std::getenv("no_proxy");
    if (list == nullptr) list = std::getenv("NO_PROXY");
    if (list == nullptr) return false;
    const std::string names(list);
    for (std::size_t at = 0; at <= names.size();) {
        const std::size_t end = std::min(names.find_first_of(", \t", at), names.size());
        std::string name = names.substr(at, end - at);
        if (name.starts_with('.')) name.erase(0, 1);
        if (name == "*" || (!name.empty() && (host == name || host.ends_with("." + name)))) return true;
        at = end + 1;
    }
    return false;
}

std::optional<ProxySetting> proxy_for(const std::string& url) {
    const std::string scheme = url_part(url, CURLUPART_SCHEME);
    if (scheme.empty() || no_proxy_for(url_part(url, CURLUPART_HOST))) return std::nullopt;
    std::vector<std::string> variables{scheme + "_proxy"};
    if (scheme != "http") {
        std::string upper = variables.front();
        std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return std::toupper(c); });
        variables.push_back(upper);
    }
    variables.insert(variables.end(), {"all_proxy", "ALL_PROXY"});
    for (const std::string& variable : variables) {
        const char* value = std::getenv(variable.c_str());
        if (value == nullptr) continue;
        if (*value == '\0') return std::nullopt;
        return ProxySetting{variable, value};
    }
    return std::nullopt;
}

// The proxy's failure in words that name it and the variable it came from; no
// user name or password is ever shown. Nothing when the failure is not the proxy's.
std::optional<std::string> proxy_failure(CURL* c, CURLcode code, const std::string& detail, const std::string& url,
                                         long connect_ms) {
    const auto proxy = proxy_for(url);
    if (!proxy) return std::nullopt;
    const std::string host = url_part(proxy->value, CURLUPART_HOST, CURLU_GUESS_SCHEME);
    const std::string port = url_part(proxy->value, CURLUPART_PORT, CURLU_GUESS_SCHEME);
    std::string shown = site_of(proxy->value, CURLU_GUESS_SCHEME);
    if (!shown.empty()) shown.pop_back();  // the root's slash
    const std::string named =
        "proxy " + (shown.empty() ? std::string("(unreadable)") : shown) + " (from " + proxy->variable + ") ";
    const std::string fix = "; correct " + proxy->variable + " or unset it";
    if (code == CURLE_COULDNT_RESOLVE_PROXY) return named + "cannot be found: no such host" + fix;
    // libcurl names the address it failed to reach: the proxy's, or the site's past it.
    const bool at_proxy = detail.find(" " + host + " port " + port + " ") != std::string::npos;
    if (code == CURLE_COULDNT_CONNECT && at_proxy) {
        long error = 0;
        curl_easy_getinfo(c, CURLINFO_OS_ERRNO, &error);
        if (error == ECONNREFUSED || error == 10061)  // 10061: WSAECONNREFUSED, on Windows
            return named + "refused the connection" + fix;
        return named + "cannot be reached (" + std::generic_category().message(static_cast<int>(error)) + ")" + fix;
    }
    curl_off_t connected_us = 0;
    curl_easy_getinfo(c, CURLINFO_CONNECT_TIME_T, &connected_us);
    if (code == CURLE_OPERATION_TIMEDOUT && connected_us == 0)
        return named + "did not answer within " + seconds_text(connect_ms) + fix;
    return std::nullopt;
}

// The CA file's failure, naming the variable: unreadable, or not a CA list.
std::optional<std::string> ca_bundle_failure(CURLcode code, const std::string& detail) {
    const char* bundle = ca_bundle();
    if (bundle == nullptr) return std::nullopt;
    const std::string named = std::string("CURL_CA_BUNDLE=") + bundle + ": ";
    if (code == CURLE_SSL_CACERT_BADFILE) {
        errno = 0;
        if (!std::ifstream(bundle, std::ios::binary)) {
            const int error = errno;
            return named + "cannot read it" +
                   (error != 0 ? std::string(" (") + std::generic_category().message(error) + ")" : "") +
                   "; name a readable file of CA certificates, or unset it for the system's";
        }
        return named + "holds no CA certificate that can be used; name a PEM file of CA certificates, or unset it";
    }
    if (code == CURLE_PEER_FAILED_VERIFICATION)
        return detail + " (only the CAs of " + named.substr(0, named.size() - 2) + " are trusted)";
    return std::nullopt;
}

// A TLS handshake that met a server speaking plain HTTP: OpenSSL reads the
// start of an HTTP answer as a TLS record of a wrong version, or of a length
// too long; GnuTLS as a packet it did not expect.
bool plain_http_answered(CURLcode code, const std::string& detail) {
    if (code != CURLE_SSL_CONNECT_ERROR && code != CURLE_RECV_ERROR) return false;
    for (const char* sign : {"wrong version number", "packet length too long", "unexpected TLS packet"})
        if (detail.find(sign) != std::string::npos) return true;
    return false;
}

// Why a transfer failed, in words that name the setting at fault when one is.
std::string failure_reason(CURL* c, CURLcode code, const char* error_buffer, const std::string& url, long connect_ms) {
    std::string detail = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
    if (auto proxy = proxy_failure(c, code, detail, url, connect_ms)) return *proxy;
    if (auto bundle = ca_bundle_failure(code, detail)) return *bundle;
    if (plain_http_answered(code, detail)) {
        std::string site = site_of(url);
        if (!site.empty()) site.pop_back();
        return site + ": this server speaks plain HTTP: use http:// (" + detail + ")";
    }
    return detail;
}

// A failure that made the user wait: nothing answered, or too slowly.
bool cost_a_wait(CURLcode code) {
    return code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY ||
           code == CURLE_OPERATION_TIMEDOUT;
}

// How long a HEAD that is out may keep a request waiting for its answer: about
// what a site that answers HEAD takes, a few times the connection's round trip.
std::chrono::milliseconds head_answer_grace(CURL* head) {
    curl_off_t looked_up_us = 0, connected_us = 0;
    curl_easy_getinfo(head, CURLINFO_NAMELOOKUP_TIME_T, &looked_up_us);
    curl_easy_getinfo(head, CURLINFO_CONNECT_TIME_T, &connected_us);
    const auto round_trip = std::chrono::microseconds(std::max<curl_off_t>(0, connected_us - looked_up_us));
    return std::min(
        std::chrono::milliseconds(200),
        std::chrono::milliseconds(20) + std::chrono::duration_cast<std::chrono::milliseconds>(4 * round_trip));
}

// Throws HttpError for a transfer that got no answer, or one that could not
// be kept; what a streamed answer's reader threw comes out as it was.
void check_transfer(CURL* curl, CURLcode code, Download& download, const char* error, const std::string& url,
                    long connect_ms) {
    if (download.fault == Download::Fault::piece_refused) std::rethrow_exception(download.refusal);
    if (download.fault == Download::Fault::too_large || code == CURLE_FILESIZE_EXCEEDED)
        throw HttpError("the answer is larger than " + size_text(download.max_bytes));
    if (download.fault == Download::Fault::out_of_memory) {
        std::string{}.swap(download.body);  // what came so far goes before the report is made
        throw HttpError("out of memory while receiving the answer");
    }
    if (code != CURLE_OK) throw HttpError(failure_reason(curl, code, error, url, connect_ms), cost_a_wait(code));
}

// The answer of a finished transfer, its body read already.
HttpResponse answer_of(CURL* curl, std::string body) {
    HttpResponse response;
    response.body = std::move(body);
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

// An easy handle on a multi handle for as long as this lives.
class Attached {
public:
    Attached(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {
        if (curl_multi_add_handle(multi, easy) != CURLM_OK) throw HttpError("libcurl: cannot start a transfer");
    }
    ~Attached() { curl_multi_remove_handle(multi_, easy_); }
    Attached(const Attached&) = delete;
    Attached& operator=(const Attached&) = delete;

private:
    CURLM* multi_;
    CURL* easy_;
};

}  // namespace

// The handles: one for the requests, and those that make connections ahead of
// them on a multi handle of their own; all share one connection cache.
struct HttpClient::Impl {
    // A connection being made ahead, with a HEAD of its site's root.
    struct WarmUp {
        std::string site;
        std::unique_ptr<char[]> error;  // the handle's error buffer, which outlives it
        Progress progress;              // `sending` once the HEAD goes out
        EasyPtr handle;
    };

    explicit Impl(const HttpTimeouts& timeouts);
    ~Impl();
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    HttpResponse perform(const std::string& url, std::size_t max_answer_bytes, const std::function<bool()>& should_stop,
                         const std::function<void(std::string_view)>* on_piece = nullptr);
    CURLcode transfer(Progress& progress, const std::string& url, const std::function<bool()>& should_stop);
    void check_time(const Progress& progress, const std::string& url, Clock::duration taken) const;
    void finish_preconnect(const std::string& url, const std::function<bool()>& should_stop);
    void preconnect(const std::string& url);
    bool step(std::chrono::milliseconds longest);
    void collect_finished();
    void drop(std::list<WarmUp>::iterator warm_up);
    void start_upload_when_ready(bool just_read);
    void resume_upload();
    void end_upload() noexcept;
    // The HEAD went out at least a grace before the connections were last
    // read: the site keeps its answer back. One that came since is not held
    // against it, however long nothing drove the connection.
    bool unanswered(const WarmUp& w) const {
        return w.progress.sending && looked - w.progress.last_moved >= head_answer_grace(w.handle.get());
    }
    bool in_progress(const std::string& site) const {
        return std::any_of(warm_ups.begin(), warm_ups.end(), [&](const WarmUp& w) { return w.site == site; });
    }

    HttpTimeouts timeouts;
    Session curl_global;  // libcurl's global set-up, first made and last gone
    SharePtr share;
    MultiPtr warm_up_multi;
    MultiPtr request_multi;
    std::list<WarmUp> warm_ups;      // each one on `warm_up_multi`
    Clock::time_point looked{};      // when `warm_up_multi` was last read
    std::unique_ptr<Upload> upload;  // on `warm_up_multi` too, once its site's connection is ready
    std::unique_ptr<char[]> error;
    HeadersPtr headers;  // the POST's headers, which the handle points to
    EasyPtr handle;
};

HttpClient::Impl::Impl(const HttpTimeouts& limits) : timeouts(limits) {
    // Counted by libcurl: every client holds one set-up, the last one out cleans up.
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw HttpError("libcurl: global set-up failed");
    curl_global = Session(curl_global_cleanup);
    share.reset(curl_share_init());
    warm_up_multi.reset(curl_multi_init());
    request_multi.reset(curl_multi_init());
    if (!share || !warm_up_multi || !request_multi) throw HttpError("libcurl: cannot create a connection cache");
    for (const curl_lock_data shared : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION})
        curl_share_setopt(share.get(), CURLSHOPT_SHARE, shared);
    handle.reset(curl_easy_init());
    if (!handle) throw HttpError("libcurl: cannot create a handle");
    error = std::make_unique<char[]>(CURL_ERROR_SIZE);
    CURL* c = handle.get();
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error.get());
    set_connection_options(c, timeouts, share.get());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, note_progress);
    curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, note_sending);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
}

// The handles first, each off its multi handle, then the header list they
// point to, the multi handles, the connection cache they shared, and last
// libcurl's global state.
HttpClient::Impl::~Impl() {
    handle.reset();
    headers.reset();
    end_upload();
    for (const WarmUp& w : warm_ups) curl_multi_remove_handle(warm_up_multi.get(), w.handle.get());
    warm_ups.clear();
    request_multi.reset();
    warm_up_multi.reset();
    share.reset();
    curl_global.reset();
}

HttpClient::HttpClient(HttpTimeouts timeouts) : timeouts_(timeouts) {}
HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

HttpClient::Impl& HttpClient::impl() {
    if (!impl_) impl_ = std::make_unique<Impl>(timeouts_);
    return *impl_;
}

void HttpClient::stop_when(std::function<bool()> should_stop) { should_stop_ = std::move(should_stop); }

bool HttpClient::should_stop() const { return stop_requested() || (should_stop_ && should_stop_()); }

namespace {

// Each "Name: value" header line of every answer, into a list.
std::size_t keep_header(char* data, std::size_t size, std::size_t count, void* into) noexcept {
    const std::size_t bytes = size * count;
    try {
        std::string_view line(data, bytes);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos && colon > 0) {
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
            static_cast<std::vector<std::pair<std::string, std::string>>*>(into)->emplace_back(line.substr(0, colon),
                                                                                               value);
        }
    } catch (...) {
        return 0;  // out of memory: the transfer fails
    }
    return bytes;
}

}  // namespace

HttpResponse HttpClient::fetch(const std::string& url, const std::vector<std::string>& extra_headers,
                               const std::function<void(long, std::string_view)>& on_piece, bool head_only) {
    Impl& client = impl();
    CURL* curl = client.handle.get();
    HeadersPtr headers;
    for (const std::string& header : extra_headers) {
        curl_slist* appended = curl_slist_append(headers.get(), header.c_str());
        if (appended == nullptr) throw HttpError("libcurl: out of memory");
        if (!headers) headers.reset(appended);
    }
    std::vector<std::pair<std::string, std::string>> seen;
    // The handle serves every other request as before once this one is over.
    const long answer_ms = client.timeouts.answer_ms;
    const std::unique_ptr<CURL, std::function<void(CURL*)>> restore(curl, [&client, answer_ms](CURL* c) {
        client.timeouts.answer_ms = answer_ms;
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, nullptr);
        curl_easy_setopt(c, CURLOPT_HEADERDATA, nullptr);
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
        curl_easy_setopt(c, CURLOPT_NOBODY, 0L);
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    });
    client.timeouts.answer_ms = 7L * 24 * 3600 * 1000;  // a week: no limit that counts
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    if (head_only) curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    client.headers = std::move(headers);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, keep_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &seen);
    long status = 0;
    const std::function<void(std::string_view)> piece = [&](std::string_view bytes) {
        if (status == 0) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        on_piece(status, bytes);
    };
    HttpResponse response = client.perform(url, std::numeric_limits<std::size_t>::max() / 2, should_stop_, &piece);
    response.headers = std::move(seen);
    return response;
}

HttpResponse HttpClient::get(const std::string& url, std::size_t max_answer_bytes) {
    Impl& client = impl();
    curl_easy_setopt(client.handle.get(), CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(client.handle.get(), CURLOPT_HTTPHEADER, nullptr);
    return client.perform(url, max_answer_bytes, should_stop_);
}

HttpResponse HttpClient::post(const std::string& url, std::string_view body, const std::string& content_type,
                              std::size_t max_answer_bytes, const std::vector<std::string>& extra_headers) {
    return post_with(url, body, content_type, max_answer_bytes, extra_headers, nullptr);
}

HttpResponse HttpClient::post_streaming(const std::string& url, std::string_view body, const std::string& content_type,
                                        std::size_t max_answer_bytes, const std::vector<std::string>& headers,
                                        const std::function<void(std::string_view)>& on_piece) {
    return post_with(url, body, content_type, max_answer_bytes, headers, &on_piece);
}

HttpResponse HttpClient::post_with(const std::string& url, std::string_view body, const std::string& content_type,
                                   std::size_t max_answer_bytes, const std::vector<std::string>& extra_headers,
                                   const std::function<void(std::string_view)>* on_piece) {
    Impl& client = impl();
    CURL* curl = client.handle.get();
    HeadersPtr headers(curl_slist_append(nullptr, ("Content-Type: " + content_type).c_str()));
    if (!headers) throw HttpError("libcurl: out of memory");
    // Appended to a list, the list's head stays the same; on failure it is left as it was.
    for (const std::string& header : extra_headers)
        if (curl_slist_append(headers.get(), header.c_str()) == nullptr) throw HttpError("libcurl: out of memory");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    client.headers = std::move(headers);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    // A binary body: its size, not strlen.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    return client.perform(url, max_answer_bytes, should_stop_, on_piece);
}

HttpResponse HttpClient::Impl::perform(const std::string& url, std::size_t max_answer_bytes,
                                       const std::function<bool()>& should_stop,
                                       const std::function<void(std::string_view)>* on_piece) {
    if (stop_requested() || (should_stop && should_stop())) throw Stopped();  // not even sent
    finish_preconnect(url, should_stop);
    CURL* curl = handle.get();
    HttpResponse response;
    Download download{.body = response.body, .max_bytes = max_answer_bytes, .on_piece = on_piece, .handle = curl};
    Progress progress;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &download);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &progress);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, &progress);
    // A declared length over the limit is refused before any of the body comes.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_answer_bytes));
    error[0] = '\0';
    const CURLcode code = transfer(progress, url, should_stop);
    check_transfer(curl, code, download, error.get(), url, timeouts.connect_ms);
    return answer_of(curl, std::move(response.body));
}

// Throws HttpError when the transfer, `taken` into it, has stalled (before
// its answer's first byte a server may take longer: first_byte_ms) or has
// run past the answer's time limit.
void HttpClient::Impl::check_time(const Progress& progress, const std::string& url, Clock::duration taken) const {
    const bool waiting_first = progress.received == 0 && timeouts.first_byte_ms > timeouts.stall_ms;
    const long limit_ms = waiting_first ? timeouts.first_byte_ms : timeouts.stall_ms;
    const bool stalled = progress.sending && Clock::now() - progress.last_moved > std::chrono::milliseconds(limit_ms);
    if (!stalled && taken <= std::chrono::milliseconds(timeouts.answer_ms)) return;
    std::string site = site_of(url);
    if (!site.empty()) site.pop_back();
    if (stalled)
        throw HttpError(site + " sent nothing for " + seconds_text(limit_ms) + " (stalled); try again later", true);
    throw HttpError(
        site + " had not ended its answer " + seconds_text(timeouts.answer_ms) + " after the request began; given up",
        true);
}

// Runs the request to its end on a multi handle of its own, so that the stop
// checks are asked at least every 100 ms whatever the network does, and a
// transfer that moves no byte for the stall limit is given up.
CURLcode HttpClient::Impl::transfer(Progress& progress, const std::string& url,
                                    const std::function<bool()>& should_stop) {
    CURLM* multi = request_multi.get();
    const Attached attached(multi, handle.get());
    const auto began = Clock::now();
    auto next_check = began;
    for (int running = 1;;) {
        curl_multi_perform(multi, &running);
        if (running == 0) break;
        const auto now = Clock::now();
        if (now >= next_check) {  // a busy transfer wakes the loop often: the checks keep their pace
            if (stop_requested() || (should_stop && should_stop())) throw Stopped();
            next_check = now + longest_unchecked_wait / 2;
        }
        check_time(progress, url, now - began);
        curl_multi_poll(multi, nullptr, 0, static_cast<int>(longest_unchecked_wait.count()), nullptr);
    }
    int left = 0;
    while (const CURLMsg* message = curl_multi_info_read(multi, &left))
        if (message->msg == CURLMSG_DONE) return message->data.result;
    return CURLE_RECV_ERROR;  // not met: a finished transfer always leaves its message
}

void HttpClient::preconnect(const std::vector<std::string>& urls) {
    try {
        Impl& client = impl();
        for (const std::string& url : urls) client.preconnect(url);
    } catch (const HttpError&) {
        // the request will meet this itself, and report it
    }
}

void HttpClient::Impl::preconnect(const std::string& url) {
    const std::string site = site_of(url);
    if (site.empty() || in_progress(site)) return;
    WarmUp& w = warm_ups.emplace_back(
        WarmUp{site, std::make_unique<char[]>(CURL_ERROR_SIZE), Progress{}, EasyPtr(curl_easy_init())});
    CURL* head = w.handle.get();
    if (!head) {
        warm_ups.pop_back();
        return;
    }
    w.error[0] = '\0';
    set_connection_options(head, timeouts, share.get());
    curl_easy_setopt(head, CURLOPT_ERRORBUFFER, w.error.get());
    // Worth nothing if it takes longer than a request's own connection may.
    curl_easy_setopt(head, CURLOPT_TIMEOUT_MS, timeouts.connect_ms);
    curl_easy_setopt(head, CURLOPT_PREREQFUNCTION, note_sending);
    curl_easy_setopt(head, CURLOPT_PREREQDATA, &w.progress);
    // A HEAD of the root: a connection that only connects is never reused by
    // libcurl, and one whose transfer is cut short is closed.
    curl_easy_setopt(head, CURLOPT_URL, site.c_str());
    curl_easy_setopt(head, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(head, CURLOPT_WRITEFUNCTION, discard);
    if (curl_multi_add_handle(warm_up_multi.get(), head) != CURLM_OK) warm_ups.pop_back();
}

bool HttpClient::preconnect_step(std::chrono::milliseconds longest) { return impl_ && impl_->step(longest); }

bool HttpClient::Impl::step(std::chrono::milliseconds longest) {
    start_upload_when_ready(false);
    const auto upload_running = [this] { return upload && !upload->done; };
    if (warm_ups.empty() && !upload_running()) return false;
    CURLM* multi = warm_up_multi.get();
    int running = 0;
    looked = Clock::now();
    curl_multi_perform(multi, &running);
    if (running > 0 || (upload && !upload->attached)) {
        curl_multi_poll(multi, nullptr, 0, static_cast<int>(longest.count()), nullptr);
        looked = Clock::now();
        curl_multi_perform(multi, &running);
    }
    collect_finished();
    start_upload_when_ready(true);
    return !warm_ups.empty() || upload_running();
}

// The upload goes out once no connection to its site is being made ahead any
// more (or once that one's HEAD goes unanswered, which only a read of the
// network `just_read` can tell): it reuses that connection.
void HttpClient::Impl::start_upload_when_ready(bool just_read) {
    if (!upload || upload->attached) return;
    const std::string site = site_of(upload->url);
    const auto w =
        std::find_if(warm_ups.begin(), warm_ups.end(), [&](const WarmUp& each) { return each.site == site; });
    if (w != warm_ups.end()) {
        if (!just_read || !unanswered(*w)) return;
        drop(w);
    }
    if (curl_multi_add_handle(warm_up_multi.get(), upload->handle.get()) != CURLM_OK) {
        upload->done = true;
        upload->result = CURLE_FAILED_INIT;
        return;
    }
    upload->attached = true;
}

void HttpClient::Impl::resume_upload() {
    if (upload && upload->attached && upload->paused && !upload->done) {
        upload->paused = false;
        curl_easy_pause(upload->handle.get(), CURLPAUSE_CONT);
    }
}

// Off the multi handle and gone: a transfer cut short closes its connection.
void HttpClient::Impl::end_upload() noexcept {
    if (!upload) return;
    if (upload->attached) curl_multi_remove_handle(warm_up_multi.get(), upload->handle.get());
    upload.reset();
}

void HttpClient::begin_upload(const std::string& url, const std::string& content_type, std::size_t max_answer_bytes,
                              const std::vector<std::string>& extra_headers) {
    Impl& client = impl();
    client.end_upload();
    auto u = std::make_unique<Upload>(url, max_answer_bytes);
    u->handle.reset(curl_easy_init());
    if (!u->handle) throw HttpError("libcurl: cannot create a handle");
    // "Expect:" off: no round trip lost waiting for a 100 Continue.
    HeadersPtr headers(curl_slist_append(nullptr, ("Content-Type: " + content_type).c_str()));
    if (!headers) throw HttpError("libcurl: out of memory");
    for (const std::string& header : extra_headers)
        if (curl_slist_append(headers.get(), header.c_str()) == nullptr) throw HttpError("libcurl: out of memory");
    for (const char* header : {"Transfer-Encoding: chunked", "Expect:"})
        if (curl_slist_append(headers.get(), header) == nullptr) throw HttpError("libcurl: out of memory");
    u->headers = std::move(headers);
    CURL* c = u->handle.get();
    u->error[0] = '\0';
    set_connection_options(c, timeouts_, client.share.get());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, u->error.get());
    curl_easy_setopt(c, CURLOPT_URL, u->url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, u->headers.get());
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, read_upload);
    curl_easy_setopt(c, CURLOPT_READDATA, u.get());
    curl_easy_setopt(c, CURLOPT_SEEKFUNCTION, seek_upload);
    curl_easy_setopt(c, CURLOPT_SEEKDATA, u.get());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &u->download);
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_answer_bytes));
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, note_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &u->progress);
    curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, note_sending);
    curl_easy_setopt(c, CURLOPT_PREREQDATA, &u->progress);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    client.upload = std::move(u);
}

void HttpClient::upload_more(std::string_view bytes) {
    if (!impl_ || !impl_->upload || bytes.empty()) return;
    impl_->upload->body.append(bytes);
    impl_->resume_upload();
}

bool HttpClient::uploading() const { return impl_ && impl_->upload; }

void HttpClient::abort_upload() noexcept {
    if (impl_) impl_->end_upload();
}

// The end of the body, then the answer, with the stop checks, the stall limit
// and the answer's time limit of any request: both count from here, since a
// body being made may rest as long as the user speaks.
HttpResponse HttpClient::finish_upload() {
    if (!impl_ || !impl_->upload) throw HttpError("libcurl: no upload to finish");
    Impl& client = *impl_;
    Upload& u = *client.upload;
    u.ended = true;
    client.resume_upload();
    const auto stall_limit = std::chrono::milliseconds(timeouts_.stall_ms);
    const auto answer_limit = std::chrono::milliseconds(timeouts_.answer_ms);
    const auto body_ended = Clock::now();
    u.progress.last_moved = body_ended;
    while (!u.done) {
        if (stop_requested() || (should_stop_ && should_stop_())) {
            client.end_upload();
            throw Stopped();
        }
        if (Clock::now() - u.progress.last_moved > stall_limit) {
            std::string site = site_of(u.url);
            if (!site.empty()) site.pop_back();
            client.end_upload();
            throw HttpError(
                site + " sent nothing for " + seconds_text(timeouts_.stall_ms) + " (stalled); try again later", true);
        }
        if (Clock::now() - body_ended > answer_limit) {
            std::string site = site_of(u.url);
            if (!site.empty()) site.pop_back();
            client.end_upload();
            throw HttpError(site + " had not ended its answer " + seconds_text(timeouts_.answer_ms) +
                                " after the request was sent; given up",
                            true);
        }
        client.resume_upload();
        client.step(longest_unchecked_wait / 2);
    }
    try {
        check_transfer(u.handle.get(), u.result, u.download, u.error.get(), u.url, timeouts_.connect_ms);
    } catch (...) {
        client.end_upload();
        throw;
    }
    HttpResponse answer = answer_of(u.handle.get(), std::move(u.response.body));
    client.end_upload();
    return answer;
}

// Drops the handles whose work is done, the connection left in the cache or
// closed. Whatever went wrong stays unsaid: the request meets it itself, if at all.
void HttpClient::Impl::collect_finished() {
    int left = 0;
    while (const CURLMsg* message = curl_multi_info_read(warm_up_multi.get(), &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        CURL* done = message->easy_handle;
        if (upload && upload->handle.get() == done) {
            upload->done = true;
            upload->result = message->data.result;
            continue;
        }
        const auto w = std::find_if(warm_ups.begin(), warm_ups.end(),
                                    [done](const WarmUp& each) { return each.handle.get() == done; });
        if (w != warm_ups.end()) drop(w);
    }
}

void HttpClient::Impl::drop(std::list<WarmUp>::iterator warm_up) {
    curl_multi_remove_handle(warm_up_multi.get(), warm_up->handle.get());
    warm_ups.erase(warm_up);
}

void HttpClient::wake_preconnect() noexcept {
    if (impl_) curl_multi_wakeup(impl_->warm_up_multi.get());
}

// A connection to the request's site that is still being made is waited for:
// it is further along than a new one would be. Once its HEAD is out, though,
// the site may never answer it (many local servers and proxies leave a HEAD
// alone): it is given up, and the request goes on a connection of its own.
// That is judged on a read of the network just made, since the answer may have
// come while nothing drove the connection.
void HttpClient::Impl::finish_preconnect(const std::string& url, const std::function<bool()>& should_stop) {
    if (warm_ups.empty()) return;
    const std::string site = site_of(url);
    const auto made_ahead = [&] {
        return std::find_if(warm_ups.begin(), warm_ups.end(), [&](const WarmUp& each) { return each.site == site; });
    };
    for (auto w = made_ahead(); w != warm_ups.end(); w = made_ahead()) {
        if (stop_requested() || (should_stop && should_stop())) throw Stopped();
        using std::chrono::milliseconds;
        // No wait when the last read found the HEAD unanswered already.
        step(!w->progress.sending ? longest_unchecked_wait : unanswered(*w) ? milliseconds(0) : milliseconds(5));
        if (w = made_ahead(); w != warm_ups.end() && unanswered(*w)) {
            drop(w);
            return;
        }
    }
}

}  // namespace vocix
