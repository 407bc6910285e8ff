/*
 * Runs an HTTP or HTTPS server on a free loopback port in a thread of its own and answers requests
 * through handlers that a test sets. Each routed request is copied into a Recorded, logged and
 * handed to its handler, and the Answer that comes back decides how the body goes out: whole,
 * repeated, paced, stalled or in timed pieces. One mutex guards the handlers, logs, counters and
 * flags, since the server's workers and the test's thread share them. Long waits poll the stopping
 * flag, which the destructor must raise before it stops the server. The free functions build the
 * certificates and bodies that go with this.
 */
#include "fake_services.h"

#include "subprocess.h"

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace vocix::test {

using namespace std::chrono_literals;

// A missing name gives "<absent>", so a test can tell it from a parameter sent with an empty
// value. For a name sent more than once this gives just one of the values; `params` holds them
// all.
std::string Recorded::param(const std::string& name) const {
    const auto found = params.find(name);
    return found == params.end() ? std::string("<absent>") : found->second;
}

TestCa make_test_ca(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    const TestCa ca{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
    std::ofstream(dir / "server.ext") << "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n"
                                         "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
    const auto in_dir = [&](const char* name) { return (dir / name).string(); };
    const std::vector<std::string> new_key = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    // Gives true when openssl exits with 0. The key options go at the end, and only for the
    // commands that create a key; -nodes leaves that key unencrypted, so nothing asks for a
    // passphrase.
    const auto openssl = [&](std::vector<std::string> command, bool with_new_key) {
        command.insert(command.begin(), "openssl");
        if (with_new_key) command.insert(command.end(), new_key.begin(), new_key.end());
        return run(command, {.output = "/dev/null", .error = "/dev/null"}) == 0;
    };
    // The order matters: the last command signs server.csr with ca.pem and ca.key, which the first
    // two write. && stops at the first failure, so no step runs on files that were not made.
    const bool made =
        openssl({"req", "-x509", "-keyout", in_dir("ca.key"), "-out", in_dir("ca.pem"), "-days", "2", "-subj",
                 "/CN=Vocix test CA"},
                true) &&
        openssl({"req", "-keyout", in_dir("server.key"), "-out", in_dir("server.csr"), "-subj", "/CN=localhost"},
                true) &&
        openssl({"x509", "-req", "-in", in_dir("server.csr"), "-CA", in_dir("ca.pem"), "-CAkey", in_dir("ca.key"),
                 "-CAcreateserial", "-days", "2", "-extfile", in_dir("server.ext"), "-out", in_dir("server.pem")},
                false);
    if (!made) throw std::runtime_error("test CA: openssl failed in " + dir.string());
    return ca;
}

FakeServices::FakeServices() : server_(std::make_unique<httplib::Server>()) { start(); }

FakeServices::FakeServices(const TestCa& tls)
    : server_(std::make_unique<httplib::SSLServer>(tls.cert_file.c_str(), tls.key_file.c_str())), scheme_("https") {
    // The SSLServer constructor does not throw on a bad certificate or key, so it has to be asked
    // before the server is used.
    if (!server_->is_valid()) throw std::runtime_error("fake services: cannot load " + tls.cert_file.string());
    start();
}

void FakeServices::start() {
    tts_ = asr_ = [](const Recorded&) { return Answer{404, "text/plain", "no answer set", {}}; };
    // Where a request's handler and log are: fixed ones, or those of its path.
    using Choose = std::function<std::pair<Handler*, std::vector<Recorded>*>(const std::string& path)>;
    // Turns a `choose` function into an httplib handler, so that the fixed routes and the
    // catch-all POST route share the recording and all the ways of answering.
    const auto route = [this](Choose choose) {
        return [this, choose](const httplib::Request& request, httplib::Response& response) {
            Recorded recorded{request.target, {}, {}, request.body, {}, std::chrono::steady_clock::now()};
            for (const auto& [name, value] : request.params) recorded.params.emplace(name, value);
            // A header sent twice keeps its last value here, while repeated query parameters are
            // all kept. Names are looked up with the case the client sent, as this map, unlike
            // httplib's, tells cases apart.
            for (const auto& [name, value] : request.headers) recorded.headers[name] = value;
            for (const auto& [name, part] : request.files)
                recorded.form[name] = FormPart{part.filename, part.content_type, part.content};
            Answer answer;
            {
                // `choose` may insert into the maps, so it needs the lock, but serve() takes the
                // same mutex, which is not recursive: without the unlock the worker would block
                // itself. The two pointers stay good afterwards, because entries of a std::map do
                // not move and none is erased.
                std::unique_lock lock(mutex_);
                const auto [handler, log] = choose(request.path);
                lock.unlock();
                answer = serve(*handler, *log, std::move(recorded));
            }
            response.status = answer.status;
            if (!answer.location.empty()) response.set_header("Location", answer.location);
            const bool paced = answer.pace.count() > 0 || answer.stall_after > 0;
            if (!answer.pieces.empty()) {
                // The provider is called again for each piece and may be copied, so its position
                // lives behind a shared pointer that all copies use.
                auto next = std::make_shared<std::size_t>(0);
                response.set_chunked_content_provider(answer.content_type, [this, answer, next, path = request.path](
                                                                               std::size_t, httplib::DataSink& sink) {
                    // Reached on the call after the last piece: three pieces take four calls, and
                    // the fourth ends the chunked body properly.
                    if (*next == answer.pieces.size()) {
                        sink.done();
                        return true;
                    }
                    const Piece& piece = answer.pieces[(*next)++];
                    pause(piece.after);
                    // Returning false breaks the response off without its closing chunk, when the
                    // fake stops or the client has gone.
                    if (stopping() || !sink.write(piece.bytes.data(), piece.bytes.size())) return false;
                    const std::lock_guard lock(mutex_);
                    // Noted only after the write succeeded, so a piece that could not be sent
                    // leaves no time behind.
                    pieces_sent_[path].push_back(std::chrono::steady_clock::now());
                    return true;
                });
            } else if (answer.repeat == 1 && !answer.chunked && !paced) {
                response.set_content(answer.body, answer.content_type.c_str());
            } else if (answer.repeat == 0 || answer.chunked || paced) {
                // `offset` counts what has gone out so far.
                response.set_chunked_content_provider(
                    answer.content_type, [this, answer](std::size_t offset, httplib::DataSink& sink) {
                        // Each call writes one whole body, so the offset lands exactly on the
                        // total: 1000 bytes with repeat 3 are written at 0, 1000 and 2000, and the
                        // call at 3000 finishes. This comes before the stall check, so a stall
                        // needs repeat 0 or a repeat larger than stall_after.
                        if (answer.repeat != 0 && offset == answer.body.size() * answer.repeat) {
                            sink.done();
                            return true;
                        }
                        if (answer.stall_after > 0 && offset >= answer.body.size() * answer.stall_after) {
                            pause(std::chrono::hours(1));  // until the fake stops
                            return false;
                        }
                        pause(answer.pace);
                        return !stopping() && sink.write(answer.body.data(), answer.body.size());
                    });
            } else {
                response.set_content_provider(
                    answer.body.size() * answer.repeat, answer.content_type,
                    [answer](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                        // The length is declared up front and the body is never built in full. An
                        // offset inside a copy works too: with 1000 bytes and repeat 3, offset
                        // 1400 starts at byte 400 and writes 600, up to the end of that copy.
                        const std::size_t at = offset % answer.body.size();
                        return sink.write(answer.body.data() + at, std::min(length, answer.body.size() - at));
                    });
            }
        };
    };
    server_->Get("/translate_tts", route([this](const std::string&) { return std::pair{&tts_, &tts_log_}; }));
    // HEAD comes to the GET routes.
    server_->Get("/", [this](const httplib::Request&, httplib::Response& response) {
        bool ignore = false;
        {
            // Counted before any waiting, so a test can see that a HEAD has come while its answer
            // is still held. `ignore` is read once: a later ignore_head(false) does not free a
            // HEAD that already waits.
            std::lock_guard lock(mutex_);
            ignore = ignore_head_;
            ++heads_seen_;
        }
        if (ignore) pause(std::chrono::hours(1));
        // The flag is read anew each round with the lock held only for the reading, so
        // hold_head(false) can get in and free the HEADs that wait here.
        while (!stopping() && [this] {
            std::lock_guard lock(mutex_);
            return hold_head_;
        }())
            std::this_thread::sleep_for(1ms);
        response.status = 404;
    });
    // Called once the answer is written.
    server_->set_logger([this](const httplib::Request& request, const httplib::Response&) {
        // The logger runs for other requests too, such as the HEAD of /ready sent at the start,
        // which must not count.
        if (request.method != "HEAD" || request.path != "/") return;
        std::lock_guard lock(mutex_);
        ++heads_answered_;
    });
    // httplib takes the first pattern that matches, so this route has to be registered before
    // ".*", which would match /recognize as well.
    server_->Post("/recognize", route([this](const std::string&) { return std::pair{&asr_, &asr_log_}; }));
    server_->Post(".*", route([this](const std::string& path) {
                      // try_emplace adds the 404 handler only when the path has none, so one set
                      // by answer_post() before the first request stays.
                      auto [handler, added] = post_handlers_.try_emplace(path, [](const Recorded&) {
                          return Answer{404, "text/plain", "no answer set", {}};
                      });
                      return std::pair{&handler->second, &post_logs_[path]};
                  }));
    server_->set_tcp_nodelay(true);  // no Nagle delay between headers and body
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("fake services: cannot listen on loopback");
    // The socket already listens: requests queue until the thread accepts them.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    wait_until_serving();
}

// The accept loop says it runs before it has started its worker threads, and
// the first request would wait for them: tens of milliseconds on a loaded
// machine or under a sanitizer, long enough to change what a client under test
// does. One request answered shows the loop and a worker waiting for the next.
// (It also keeps the destructor's stop() from coming before the loop, which
// would lose it.)
void FakeServices::wait_until_serving() {
    httplib::Client probe(scheme_ + "://127.0.0.1:" + std::to_string(port_));
    // The test CA is not among the certificates this client trusts, and the probe only asks
    // whether the server answers.
    probe.enable_server_certificate_verification(false);
    probe.set_connection_timeout(10s);
    probe.set_read_timeout(10s);
    // Any response counts as success, here a 404, since no route matches; false means that none
    // came. The destructor does not run when a constructor throws, so the thread is joined here:
    // destroying it unjoined would end the program.
    if (!probe.Head("/ready")) {
        server_->stop();
        thread_.join();
        throw std::runtime_error("fake services: 127.0.0.1:" + std::to_string(port_) + " does not answer");
    }
}

FakeServices::~FakeServices() {
    {
        // The flag comes first because a worker may be in an hour's pause, and join() waits for
        // the workers. The lock is let go before that, as they need it to read the flag.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    server_->stop();
    thread_.join();
}

// Logs the request before the handler runs. Handlers run one at a time under the lock, so a
// handler must not call the methods of this class that lock, such as tts_requests(). The delay is
// waited out after the lock is released, so other requests are served meanwhile.
Answer FakeServices::serve(Handler& handler, std::vector<Recorded>& log, Recorded request) {
    Answer answer;
    {
        std::lock_guard lock(mutex_);
        log.push_back(request);
        answer = handler(request);
    }
    pause(answer.delay);
    return answer;
}

// Sleeps in steps of 10 ms, so a stop is noticed within about one step. Lengths round up: 25 ms
// takes three steps, 30 ms; zero returns at once.
void FakeServices::pause(std::chrono::milliseconds length) const {
    for (auto waited = 0ms; waited < length && !stopping(); waited += 10ms) std::this_thread::sleep_for(10ms);
}

void FakeServices::ignore_head(bool ignore) {
    std::lock_guard lock(mutex_);
    ignore_head_ = ignore;
}

void FakeServices::hold_head(bool hold) {
    std::lock_guard lock(mutex_);
    hold_head_ = hold;
}

std::size_t FakeServices::heads_seen() const {
    std::lock_guard lock(mutex_);
    return heads_seen_;
}

std::size_t FakeServices::heads_answered() const {
    std::lock_guard lock(mutex_);
    return heads_answered_;
}

// Takes the mutex itself, so it must not be called, directly or through pause(), by code that
// holds it.
bool FakeServices::stopping() const {
    std::lock_guard lock(mutex_);
    return stopping_;
}

std::string FakeServices::tts_url() const {
    return scheme_ + "://127.0.0.1:" + std::to_string(port_) + "/translate_tts";
}
std::string FakeServices::asr_url() const { return scheme_ + "://127.0.0.1:" + std::to_string(port_) + "/recognize"; }

std::string FakeServices::closed_url() {
    // Bind a port, then let it go: nothing listens there afterwards.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so the port is 0 and the system picks a free one; getsockname() then tells which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/closed";
}

void FakeServices::answer_tts(Handler handler) {
    std::lock_guard lock(mutex_);
    tts_ = std::move(handler);
}

void FakeServices::answer_asr(Handler handler) {
    std::lock_guard lock(mutex_);
    asr_ = std::move(handler);
}

// Returns a copy, since a worker may add to the log as soon as the lock is released.
std::vector<Recorded> FakeServices::tts_requests() const {
    std::lock_guard lock(mutex_);
    return tts_log_;
}

std::vector<Recorded> FakeServices::asr_requests() const {
    std::lock_guard lock(mutex_);
    return asr_log_;
}

std::string FakeServices::url(const std::string& path) const {
    return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path;
}

void FakeServices::answer_post(const std::string& path, Handler handler) {
    std::lock_guard lock(mutex_);
    post_handlers_[path] = std::move(handler);
}

std::vector<Recorded> FakeServices::post_requests(const std::string& path) const {
    std::lock_guard lock(mutex_);
    const auto found = post_logs_.find(path);
    return found == post_logs_.end() ? std::vector<Recorded>{} : found->second;
}

// The times of all answers to the path follow one another in one list, so a second request's
// pieces come after the first's.
std::vector<std::chrono::steady_clock::time_point> FakeServices::pieces_sent(const std::string& path) const {
    std::lock_guard lock(mutex_);
    const auto found = pieces_sent_.find(path);
    return found == pieces_sent_.end() ? std::vector<std::chrono::steady_clock::time_point>{} : found->second;
}

std::string openai_heard(const std::string& text) { return nlohmann::json{{"text", text}}.dump(); }

std::string cloud_heard(const std::string& text) {
    // In nlohmann's lists a pair of name and value makes an object member, and the extra braces
    // make arrays of one element: results[0].alternatives[0].transcript is the text.
    return nlohmann::json{{"results", {{{"alternatives", {{{"transcript", text}, {"confidence", 0.9}}}}}}},
                          {"totalBilledTime", "2s"}}
        .dump();
}

std::string cloud_spoken(const std::string& mp3) {
    // Base64 by hand, so that the fake does not share the code it checks.
    static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (std::size_t at = 0; at < mp3.size(); at += 3) {
        unsigned group = 0;
        for (std::size_t i = 0; i < 3; ++i)
            group = group << 8 | (at + i < mp3.size() ? static_cast<unsigned char>(mp3[at + i]) : 0u);
        // One byte left gives two digits and two '=', two bytes give three digits and one '='. "M"
        // (77) becomes the group 0x4D0000, whose digits are 19 and 16: "TQ==".
        for (std::size_t i = 0; i < 4; ++i) text += i <= mp3.size() - at ? digits[group >> (18 - 6 * i) & 63] : '=';
    }
    return nlohmann::json{{"audioContent", text}}.dump();
}

std::string chat_event(const std::string& piece) {
    return "data: " + nlohmann::json{{"choices", {{{"index", 0}, {"delta", {{"content", piece}}}}}}}.dump() + "\n\n";
}

// The role event and the closing [DONE] go out without delay, so three pieces 50 ms apart make
// five events in about 150 ms. In pieces_sent() the first text is therefore at index 1.
Answer chat_streamed(const std::vector<std::string>& pieces, std::chrono::milliseconds between) {
    Answer answer{.status = 200, .content_type = "text/event-stream", .body = {}};
    answer.pieces.push_back({0ms, "data: {\"choices\":[{\"index\":0,\"delta\":{\"role\":\"assistant\"}}]}\n\n"});
    for (const std::string& piece : pieces) answer.pieces.push_back({between, chat_event(piece)});
    answer.pieces.push_back({0ms, "data: [DONE]\n\n"});
    return answer;
}

std::string chat_whole(const std::string& text) {
    return nlohmann::json{{"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", text}}}}}}}
        .dump();
}

std::string chat_error(const std::string& message) {
    return nlohmann::json{{"error", {{"message", message}, {"type", "error"}}}}.dump();
}

std::string recognised(const std::string& text) {
    // The text goes in unescaped, unlike in the JSON builders above, so it must hold no quote,
    // backslash or line break.
    return "{\"result\":[]}\n{\"result\":[{\"alternative\":[{\"transcript\":\"" + text +
           "\",\"confidence\":0.9}],\"final\":true}],\"result_index\":0}\n";
}

}  // namespace vocix::test
