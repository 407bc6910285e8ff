// The built-in recognizer in the real program: a real model (whisper-tiny,
// got by `vocix --get-model` from the hub as a user gets it, converted from
// its transformers checkpoint) hearing phrases from the disk microphone, with
// no network connection at all; and the model's download against a loopback
// hub: resumed, checked, given up.
#include "harness.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <random>
#include <thread>

namespace vocix::test {
namespace {

using namespace std::chrono_literals;

// Passed to --get-model and repeated in the failure message, so the two cannot name different
// models.
constexpr const char* test_model = "openai/whisper-tiny";

// The model file, got once for the whole program; empty, with the reason in
// `failure`, when it cannot be had.
const fs::path& model_file(std::string& failure) {
    // Declared before `file`, whose initializer writes it; static, so later calls can still hand
    // out the reason.
    static std::string why;
    // The initializer runs on the first call only, so one download serves the whole program. A
    // failure is remembered too: later callers get the same empty path and reason without a second
    // try.
    static const fs::path file = [] {
        const fs::path dir = make_workdir("whisper-model");
        const int status = run({VOCIX_BINARY, "--get-model", test_model},
                               {.output = dir / "stdout.txt", .error = dir / "stderr.txt"}, 10min);
        // The command prints the path and a line end; with the newline left on, fs::exists would
        // look for another name.
        std::string out = read_file(dir / "stdout.txt");
        while (!out.empty() && out.back() == '\n') out.pop_back();
        // Status 0 alone is not enough: the printed path must also exist, or the tests would start
        // with a model that is not there.
        if (status != 0 || out.empty() || !fs::exists(out)) {
            why = "vocix --get-model " + std::string(test_model) + " failed (" + read_file(dir / "stderr.txt") +
                  "); the tests of the built-in recognizer need the model";
            return fs::path();
        }
        return fs::path(out);
    }();
    // Set on every call; after a success this is the empty string, which clears whatever the
    // caller passed in.
    failure = why;
    return file;
}

// A phrase of espeak-ng's, 16 kHz mono, after 1 s and before 3 s of quiet.
void write_speech(const fs::path& file, const std::string& text) {
    const fs::path wav = file.parent_path() / "speech.wav";
    // A failed ASSERT leaves only this function, which must return void for it; the calling test
    // goes on with the failure recorded.
    ASSERT_EQ(run({"espeak-ng", "-v", "en", "-s", "140", "-w", wav.string(), text}), 0);
    // Raw output has no header, so rate, channels and sample format are all spelled out here. The
    // effect pads 1 s in front and 3 s behind.
    ASSERT_EQ(run({"sox", wav.string(), "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", "-t", "raw",
                   file.string(), "pad", "1", "3"}),
              0);
}

// A listener that counts the connections made to it: the proxy of every URL.
class ConnectionCounter {
public:
    ConnectionCounter() {
        socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // Zeroing leaves the port at 0, which lets the kernel pick a free one; getsockname then
        // reads back which it was.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(socket_, reinterpret_cast<sockaddr*>(&address), length);
        ::listen(socket_, 8);
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            // Each client is counted and closed unanswered, so a request sent through this proxy
            // both shows in the count and fails. A negative return from accept ends the loop.
            for (int client; (client = ::accept(socket_, nullptr, nullptr)) >= 0;) {
                ++accepted_;
                ::close(client);
            }
        });
    }
    // Shutting the listening socket down wakes the thread blocked in accept; closing it alone
    // would not on Linux, and the join would hang.
    ~ConnectionCounter() {
        ::shutdown(socket_, SHUT_RDWR);
        ::close(socket_);
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int accepted() const { return accepted_; }

private:
    int socket_ = -1, port_ = 0;
    // Written by the accepting thread while the test's thread reads it.
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

std::string lower(std::string text) {
    // Taken as unsigned char because std::tolower is undefined for negative values, which bytes
    // outside ASCII can have as plain char.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Runs one voice command on `input`: what the program printed after "Say ...".
std::string heard(const fs::path& dir, const fs::path& model, const ConnectionCounter& proxy) {
    // The three proxy variables send http and https requests alike to the counter, so an attempt
    // to reach any host is noticed.
    App app(dir, {{"VOCIX_ASR", "whisper"},
                  {"VOCIX_TTS", "espeak"},
                  {"VOCIX_WHISPER_MODEL", model.string()},
                  {"http_proxy", proxy.url()},
                  {"https_proxy", proxy.url()},
                  {"all_proxy", proxy.url()}});
    EXPECT_TRUE(app.wait_ready()) << app.err();
    app.hold("space");
    const auto limit = std::chrono::steady_clock::now() + 60s;
    // The first line is the prompt "Say ..." and the second what was made of the sound, so two
    // line ends mean the answer has come.
    const auto lines = [&app] {
        const std::string out = app.out();
        return std::count(out.begin(), out.end(), '\n');
    };
    while (std::chrono::steady_clock::now() < limit && lines() < 2) std::this_thread::sleep_for(50ms);
    // Leaves time for further lines, so that a caller comparing the whole output also sees an
    // unwanted one.
    std::this_thread::sleep_for(300ms);
    app.hold("Escape");
    app.wait_exit(5s);
    const std::string out = app.out();
    EXPECT_TRUE(out.starts_with("Say ...\n")) << out << app.err();
    // Skips the 8 characters of the prompt line: "Say ...\nx\n" gives "x\n". The minimum keeps
    // substr from throwing when less was printed, since the EXPECT above does not return.
    return out.substr(std::min(out.size(), std::string("Say ...\n").size()));
}

TEST(built_in_recognizer, hears_a_phrase_in_process_and_nothing_in_music_without_a_connection) {
    std::string failure;
    const fs::path& model = model_file(failure);
    ASSERT_FALSE(model.empty()) << failure;
    // Made after the model was fetched, so the download's own connections are not counted; it then
    // serves both runs below.
    ConnectionCounter proxy;

    const fs::path speech_dir = make_workdir("whisper-speech");
    write_speech(speech_dir / "audio-in.raw", "happy birthday to you, my friend");
    const std::string text = heard(speech_dir, model, proxy);
    // One word in lower case is enough: the model's capitals, punctuation and small mishearings do
    // not matter here.
    EXPECT_NE(lower(text).find("friend"), std::string::npos) << text;

    // Music that the phrase detector takes for a phrase: no sentence invented.
    const fs::path music_dir = make_workdir("whisper-music");
    ASSERT_EQ(run({"sox", "/usr/share/asterisk/moh/macroform-robot_dity.gsm", "-r", "16000", "-c", "1", "-b", "16",
                   "-e", "signed-integer", "-t", "raw", (music_dir / "audio-in.raw").string(), "trim", "0", "8"}),
              0);
    // The whole output is compared, so one more line after the "x" fails as well.
    EXPECT_EQ(heard(music_dir, model, proxy), "x\n");
    EXPECT_EQ(proxy.accepted(), 0);
}

TEST(built_in_recognizer, a_missing_model_says_which_command_gets_it) {
    const fs::path dir = make_workdir("whisper-missing");
    write_speech(dir / "audio-in.raw", "hello");
    // No model is named, so the default, base, is looked for. The cache folder is the test's own,
    // so a model the user already has cannot be found.
    App app(dir, {{"VOCIX_ASR", "whisper"}, {"VOCIX_TTS", "espeak"}, {"XDG_CACHE_HOME", (dir / "cache").string()}});
    ASSERT_TRUE(app.wait_ready()) << app.err();
    app.hold("space");
    const auto limit = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < limit && app.out().find("No response") == std::string::npos)
        std::this_thread::sleep_for(50ms);
    EXPECT_NE(app.out().find("No response : the model base is not on disk"), std::string::npos) << app.out();
    EXPECT_NE(app.out().find("vocix --get-model base"), std::string::npos) << app.out();
    app.hold("Escape");
    // The missing model does not end the program: it runs on until Escape and exits normally.
    EXPECT_EQ(app.wait_exit(5s), 0);
}

// A loopback hub with one file at the place whisper.cpp's name "tiny" points to.
class FakeHub {
public:
    // With no pace the body goes out in one answer; otherwise in pieces of up to 4096 bytes with a
    // pause before each. httplib itself serves the part a Range header asks for.
    explicit FakeHub(std::string body, std::string etag, std::chrono::milliseconds pace = 0ms)
        : body_(std::move(body)) {
        server_.Get("/ggerganov/whisper.cpp/resolve/main/ggml-tiny.bin",
                    [this, etag, pace](const httplib::Request& request, httplib::Response& response) {
                        {
                            // Requests are handled on the server's threads, hence the lock; it is
                            // let go before the body is sent, so ranges() need not wait for a slow
                            // answer.
                            const std::lock_guard lock(mutex_);
                            ranges_.push_back(request.get_header_value("Range"));
                        }
                        response.set_header("ETag", "\"" + etag + "\"");
                        if (pace == 0ms) {
                            response.set_content(body_, "application/octet-stream");
                            return;
                        }
                        response.set_content_provider(
                            body_.size(), "application/octet-stream",
                            [this, pace](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                std::this_thread::sleep_for(pace);
                                // The offset counts from the start of the body, also in a resumed
                                // download; the minimum shortens the last piece to what is left.
                                return sink.write(body_.data() + offset,
                                                  std::min<std::size_t>(4096, body_.size() - offset));
                            });
                    });
        // Bound before the thread starts, so the port is known by the time url() can be called.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(1ms);
    }
    // stop() makes listen_after_bind return, which lets the join finish before the members the
    // handler uses are destroyed.
    ~FakeHub() {
        server_.stop();
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::vector<std::string> ranges() {
        const std::lock_guard lock(mutex_);
        return ranges_;
    }

private:
    std::string body_;
    httplib::Server server_;
    int port_ = 0;
    std::mutex mutex_;
    std::vector<std::string> ranges_;
    std::thread thread_;
};

// The fixed seed gives the same bytes in every run, and their lack of pattern makes a lost,
// repeated or misplaced piece show in a comparison.
std::string random_bytes(std::size_t size) {
    std::mt19937 random(7);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

std::string sha256_of(const fs::path& file) {
    const fs::path out = file.parent_path() / "sha.txt";
    run({"sha256sum", file.string()}, {.output = out});
    // sha256sum prints 64 hexadecimal digits and then the file name; only the digits are wanted.
    return read_file(out).substr(0, 64);
}

// Cache and configuration folders lie inside the test's own, so the user's models and settings
// neither affect the run nor are touched by it.
ProcessOptions get_model_options(const fs::path& dir, const FakeHub& hub) {
    return {.workdir = dir,
            .environment = {{"XDG_CACHE_HOME", (dir / "cache").string()},
                            {"XDG_CONFIG_HOME", (dir / "config").string()},
                            {"VOCIX_MODEL_HUB", hub.url()}},
            .output = dir / "stdout.txt",
            .error = dir / "stderr.txt"};
}

TEST(model_download, resumes_a_cut_download_and_checks_it_against_the_hub) {
    const std::string body = random_bytes(3 << 20);
    const fs::path dir = make_workdir("model-resume");
    const fs::path models = dir / "cache" / "vocix" / "models";
    fs::create_directories(models);
    // The first 1 MiB of 3 is already there under the download's temporary name, as a cut run
    // would leave it; the request must therefore start at byte 1048576.
    write_file(models / "ggml-tiny.bin.part", body.substr(0, 1 << 20));
    const fs::path whole = dir / "whole.bin";
    write_file(whole, body);
    // The digest is of the whole body, so the part already on disk has to be included in the
    // program's check.
    FakeHub hub(body, sha256_of(whole));
    EXPECT_EQ(run({VOCIX_BINARY, "--get-model", "tiny"}, get_model_options(dir, hub)), 0)
        << read_file(dir / "stderr.txt");
    EXPECT_EQ(read_file(dir / "stdout.txt"), (models / "ggml-tiny.bin").string() + "\n");
    // Compared inside EXPECT_TRUE so that a failure does not print megabytes of binary data.
    EXPECT_TRUE(read_file(models / "ggml-tiny.bin") == body);
    EXPECT_FALSE(fs::exists(models / "ggml-tiny.bin.part"));
    EXPECT_NE(std::find(hub.ranges().begin(), hub.ranges().end(), "bytes=1048576-"), hub.ranges().end());
    // A plain line a tenth on a stderr that is no terminal, the last one whole.
    EXPECT_NE(read_file(dir / "stderr.txt").find("ggerganov/whisper.cpp: ggml-tiny.bin 100% of 3.1 MB"),
              std::string::npos)
        << read_file(dir / "stderr.txt");
}

TEST(model_download, a_file_the_hub_does_not_vouch_for_is_not_kept) {
    const std::string body = random_bytes(1 << 20);
    const fs::path dir = make_workdir("model-checksum");
    // Has the length and digits of a SHA-256 but is not the body's, so the transfer succeeds and
    // only the check can fail.
    FakeHub hub(body, std::string(64, 'a'));
    EXPECT_EQ(run({VOCIX_BINARY, "--get-model", "tiny"}, get_model_options(dir, hub)), 1);
    const std::string err = read_file(dir / "stderr.txt");
    EXPECT_NE(err.find("not the " + std::string(64, 'a') + " the hub announced"), std::string::npos) << err;
    const fs::path models = dir / "cache" / "vocix" / "models";
    EXPECT_FALSE(fs::exists(models / "ggml-tiny.bin"));
    // The partial file must go too, or the next run would resume from bytes already refused.
    EXPECT_FALSE(fs::exists(models / "ggml-tiny.bin.part"));
}

TEST(model_download, stops_at_once_and_keeps_what_it_fetched) {
    // 8 MiB is 2048 pieces of 4096 bytes; at 20 ms each that takes at least 41 s, so the signal
    // arrives in mid-download.
    const std::string body = random_bytes(8 << 20);
    const fs::path dir = make_workdir("model-stop");
    FakeHub hub(body, std::string(64, 'b'), 20ms);  // 200 KB a second: minutes for the whole
    // Started without waiting for its end, because the signal needs the pid of a running process.
    Process process({VOCIX_BINARY, "--get-model", "tiny"}, get_model_options(dir, hub));
    const fs::path part = dir / "cache" / "vocix" / "models" / "ggml-tiny.bin.part";
    const auto limit = std::chrono::steady_clock::now() + 10s;
    // 100,000 bytes are 25 pieces, about half a second; waiting for them proves there is something
    // to keep.
    while (std::chrono::steady_clock::now() < limit && (!fs::exists(part) || fs::file_size(part) < 100'000))
        std::this_thread::sleep_for(20ms);
    ::kill(process.pid(), SIGINT);
    const auto sent = std::chrono::steady_clock::now();
    // The wait allows more than the 500 ms checked next, so a slow stop is reported as slow and
    // not as a missing exit.
    EXPECT_EQ(process.wait(2s), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 500ms);
    EXPECT_NE(read_file(dir / "stderr.txt").find("stopped; what was fetched is kept"), std::string::npos);
    EXPECT_TRUE(fs::exists(part));
    // The final name must not appear for an incomplete file, which would pass for a usable model.
    EXPECT_FALSE(fs::exists(part.parent_path() / "ggml-tiny.bin"));
}

}  // namespace
}  // namespace vocix::test
