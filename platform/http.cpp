#include "platform/http.h"

#include "platform/stop_request.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <utility>

namespace vocix {
namespace {

// Where the write callback puts an answer, and why it gave up on one.
struct Download {
    enum class Fault { none, too_large, out_of_memory };
    std::string& body;
    std::size_t max_bytes;
    Fault fault = Fault::none;
};

// Runs inside libcurl, so nothing may be thrown from here: a failure is noted
// for perform() and the transfer aborted by a count other than the one given.
std::size_t append_body(char* data, std::size_t size, std::size_t count, void* download) noexcept {
    auto& into = *static_cast<Download*>(download);
    const std::size_t bytes = size * count;
    if (bytes > into.max_bytes - into.body.size()) {
        into.fault = Download::Fault::too_large;
        return CURL_WRITEFUNC_ERROR;
    }
    try {
        into.body.append(data, bytes);
    } catch (...) {  // std::bad_alloc: nothing else can come out of an append under the limit
        into.fault = Download::Fault::out_of_memory;
        return CURL_WRITEFUNC_ERROR;
    }
    return bytes;
}

// Called by libcurl while it waits and while data flows, at least about once a second.
int give_up_when_stopped(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
    return stop_requested() ? 1 : 0;
}

std::string size_text(std::size_t bytes) {
    if (bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MB";
    if (bytes % (1u << 10) == 0) return std::to_string(bytes >> 10) + " KB";
    return std::to_string(bytes) + " bytes";
}

std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// Everything a request compares when it looks for a connection to reuse, so that
// the requests and the connections made ahead of them set it alike.
void set_connection_options(CURL* c, const HttpTimeouts& timeouts, CURLSH* share) {
    curl_easy_setopt(c, CURLOPT_SHARE, share);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, timeouts.connect_ms);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeouts.total_ms);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // https is verified (libcurl's default, said again); plain http is there for loopback tests.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // A redirect is an answer of its own (the services redirect to refuse), never followed.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // As curl's own command does: a CA file named here replaces the system's list,
    // for a company proxy's own authority or a test's.
    if (const char* bundle = std::getenv("CURL_CA_BUNDLE"); bundle != nullptr && *bundle != '\0')
        curl_easy_setopt(c, CURLOPT_CAINFO, bundle);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "Mozilla/5.0 (X11; Linux x86_64) Vocix/1.0");
}

using UrlPtr = std::unique_ptr<CURLU, FreeWith<curl_url_cleanup>>;
using CurlString = std::unique_ptr<char, FreeWith<curl_free>>;

// "scheme://host:port/" of a URL, read by libcurl's own parser; empty if it has none.
std::string site_of(const std::string& url) {
    const UrlPtr parts(curl_url());
    if (!parts || curl_url_set(parts.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return {};
    for (const CURLUPart part :
         {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS, CURLUPART_QUERY, CURLUPART_FRAGMENT})
        curl_url_set(parts.get(), part, nullptr, 0);
    curl_url_set(parts.get(), CURLUPART_PATH, "/", 0);
    char* site = nullptr;
    if (curl_url_get(parts.get(), CURLUPART_URL, &site, 0) != CURLUE_OK) return {};
    return CurlString(site).get();
}

}  // namespace

// The connection cache, shared by the request handle and the handles that make
// connections ahead of the requests; those run on a multi handle of their own.
struct HttpClient::Connections {
    using SharePtr = std::unique_ptr<CURLSH, FreeWith<curl_share_cleanup>>;
    using MultiPtr = std::unique_ptr<CURLM, FreeWith<curl_multi_cleanup>>;
    struct Pending {
        std::string site;
        std::unique_ptr<char[]> error;  // the handle's error buffer, which outlives it
        EasyPtr handle;
    };

    Connections() : share(curl_share_init()), multi(curl_multi_init()) {
        if (!share || !multi) throw HttpError("libcurl: cannot create a connection cache");
        for (const curl_lock_data shared : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION})
            curl_share_setopt(share.get(), CURLSHOPT_SHARE, shared);
    }
    // The handles leave the multi handle, then it goes, then the cache they shared.
    ~Connections() {
        for (const Pending& p : pending) curl_multi_remove_handle(multi.get(), p.handle.get());
        pending.clear();
        multi.reset();
        share.reset();
    }
    Connections(const Connections&) = delete;
    Connections& operator=(const Connections&) = delete;

    bool in_progress(const std::string& site) const {
        return std::any_of(pending.begin(), pending.end(), [&](const Pending& p) { return p.site == site; });
    }

    // Drops the handles whose work is done, the connection left in the cache or
    // closed; remembers why a site could not be reached.
    void collect_finished() {
        int left = 0;
        while (const CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
            if (message->msg != CURLMSG_DONE) continue;
            CURL* done = message->easy_handle;
            const CURLcode result = message->data.result;
            curl_multi_remove_handle(multi.get(), done);
            const auto p = std::find_if(pending.begin(), pending.end(),
                                        [done](const Pending& each) { return each.handle.get() == done; });
            if (p == pending.end()) continue;
            if (cannot_reach(result))
                unreachable[p->site] = p->error[0] != '\0' ? p->error.get() : curl_easy_strerror(result);
            pending.erase(p);
        }
    }

    // Failures that a request to the same site, with the same options, would meet too.
    static bool cannot_reach(CURLcode result) {
        switch (result) {
            case CURLE_COULDNT_RESOLVE_PROXY:
            case CURLE_COULDNT_RESOLVE_HOST:
            case CURLE_COULDNT_CONNECT:
            case CURLE_OPERATION_TIMEDOUT:
            case CURLE_SSL_CONNECT_ERROR:
            case CURLE_PEER_FAILED_VERIFICATION:
            case CURLE_SSL_CACERT_BADFILE: return true;
            default: return false;
        }
    }

    SharePtr share;
    MultiPtr multi;
    std::vector<Pending> pending;                    // each one added to `multi`
    std::map<std::string, std::string> unreachable;  // site: libcurl's reason
};

HttpClient::HttpClient(HttpTimeouts timeouts) : timeouts_(timeouts) {}

HttpClient::~HttpClient() { release(); }

HttpClient::HttpClient(HttpClient&& other) noexcept
    : timeouts_(other.timeouts_),
      curl_global_(std::move(other.curl_global_)),
      connections_(std::move(other.connections_)),
      error_(std::move(other.error_)),
      headers_(std::move(other.headers_)),
      handle_(std::move(other.handle_)) {}

HttpClient& HttpClient::operator=(HttpClient&& other) noexcept {
    if (this != &other) {
        release();
        timeouts_ = other.timeouts_;
        curl_global_ = std::move(other.curl_global_);
        connections_ = std::move(other.connections_);
        error_ = std::move(other.error_);
        headers_ = std::move(other.headers_);
        handle_ = std::move(other.handle_);
    }
    return *this;
}

// The handle first, then the header list it points to, then the connection cache
// it shares, then libcurl's global state.
void HttpClient::release() noexcept {
    handle_.reset();
    headers_.reset();
    connections_.reset();
    curl_global_.reset();
}

HttpClient::Connections& HttpClient::connections() {
    if (connections_) return *connections_;
    if (!curl_global_) {
        // Counted by libcurl: every client holds one set-up, the last one out cleans up.
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw HttpError("libcurl: global set-up failed");
        curl_global_ = Session(curl_global_cleanup);
    }
    connections_ = std::make_unique<Connections>();
    return *connections_;
}

CURL* HttpClient::handle() {
    if (handle_) return handle_.get();
    CURLSH* share = connections().share.get();
    EasyPtr curl(curl_easy_init());
    if (!curl) throw HttpError("libcurl: cannot create a handle");
    error_ = std::make_unique<char[]>(CURL_ERROR_SIZE);
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_.get());
    set_connection_options(c, timeouts_, share);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, give_up_when_stopped);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    handle_ = std::move(curl);
    return c;
}

HttpResponse HttpClient::get(const std::string& url, std::size_t max_answer_bytes) {
    CURL* curl = handle();
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    return perform(url, max_answer_bytes);
}

HttpResponse HttpClient::post(const std::string& url, std::string_view body, const std::string& content_type,
                              std::size_t max_answer_bytes, const std::vector<std::string>& extra_headers) {
    CURL* curl = handle();
    HeadersPtr headers(curl_slist_append(nullptr, ("Content-Type: " + content_type).c_str()));
    if (!headers) throw HttpError("libcurl: out of memory");
    // Appended to a list, the list's head stays the same; on failure it is left as it was.
    for (const std::string& header : extra_headers)
        if (curl_slist_append(headers.get(), header.c_str()) == nullptr) throw HttpError("libcurl: out of memory");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    headers_ = std::move(headers);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    // A binary body: its size, not strlen.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    return perform(url, max_answer_bytes);
}

HttpResponse HttpClient::perform(const std::string& url, std::size_t max_answer_bytes) {
    CURL* curl = handle();
    if (stop_requested()) throw Stopped();  // not even sent
    finish_preconnect(url);
    HttpResponse response;
    Download download{response.body, max_answer_bytes};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &download);
    // A declared length over the limit is refused before any of the body comes.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_answer_bytes));
    error_[0] = '\0';
    const CURLcode code = curl_easy_perform(curl);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
    if (code == CURLE_ABORTED_BY_CALLBACK) throw Stopped();
    if (download.fault == Download::Fault::too_large || code == CURLE_FILESIZE_EXCEEDED)
        throw HttpError("the answer is larger than " + size_text(max_answer_bytes));
    if (download.fault == Download::Fault::out_of_memory) {
        std::string{}.swap(response.body);  // what came so far goes before the report is made
        throw HttpError("out of memory while receiving the answer");
    }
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

void HttpClient::preconnect(const std::vector<std::string>& urls) {
    try {
        handle();  // the request handle too, with its share of the cache
    } catch (const HttpError&) {
        return;  // the request will meet this itself, and report it
    }
    Connections& cache = *connections_;
    for (const std::string& url : urls) {
        const std::string site = site_of(url);
        if (site.empty() || cache.in_progress(site)) continue;
        Connections::Pending connecting{site, std::make_unique<char[]>(CURL_ERROR_SIZE), EasyPtr(curl_easy_init())};
        CURL* head = connecting.handle.get();
        if (!head) continue;
        connecting.error[0] = '\0';
        set_connection_options(head, timeouts_, cache.share.get());
        curl_easy_setopt(head, CURLOPT_ERRORBUFFER, connecting.error.get());
        // Worth nothing if it takes longer than a request's own connection may.
        curl_easy_setopt(head, CURLOPT_TIMEOUT_MS, timeouts_.connect_ms);
        // A HEAD of the root: a connection that only connects is never reused by
        // libcurl, and one whose transfer is cut short is closed.
        curl_easy_setopt(head, CURLOPT_URL, site.c_str());
        curl_easy_setopt(head, CURLOPT_NOBODY, 1L);
        curl_easy_setopt(head, CURLOPT_WRITEFUNCTION, discard);
        if (curl_multi_add_handle(cache.multi.get(), head) != CURLM_OK) continue;
        cache.unreachable.erase(site);
        cache.pending.push_back(std::move(connecting));
    }
}

bool HttpClient::preconnect_step(std::chrono::milliseconds longest) {
    if (!connections_ || connections_->pending.empty()) return false;
    CURLM* multi = connections_->multi.get();
    int running = 0;
    curl_multi_perform(multi, &running);
    if (running > 0) {
        curl_multi_poll(multi, nullptr, 0, static_cast<int>(longest.count()), nullptr);
        curl_multi_perform(multi, &running);
    }
    connections_->collect_finished();
    return !connections_->pending.empty();
}

void HttpClient::wake_preconnect() noexcept {
    if (connections_) curl_multi_wakeup(connections_->multi.get());
}

// A connection to the request's site that is still being made is waited for:
// it is further along than a new one would be. If it then cannot reach the
// site, neither could the request: its reason is the request's, and the
// request is spared a second wait for the same timeout.
void HttpClient::finish_preconnect(const std::string& url) {
    if (!connections_ || connections_->pending.empty()) return;
    const std::string site = site_of(url);
    if (!connections_->in_progress(site)) return;
    while (connections_->in_progress(site)) {
        if (stop_requested()) throw Stopped();
        preconnect_step(std::chrono::milliseconds(100));
    }
    const auto failed = connections_->unreachable.find(site);
    if (failed == connections_->unreachable.end()) return;
    const std::string reason = failed->second;
    connections_->unreachable.erase(failed);
    throw HttpError(reason);
}

}  // namespace vocix
