// The HTTP client's trust and connections: the CA file of CURL_CA_BUNDLE, the
// proxy variables, and connections made ahead of the requests.
#include "fake_services.h"
#include "harness.h"
#include "platform/http.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <thread>

namespace vocix {
namespace {

using test::Answer;
using test::FakeServices;
using test::Recorded;

constexpr std::size_t any_size = std::size_t{1} << 20;  // these answers are small

// Sets (or, with nothing, unsets) environment variables for one scope, and puts
// back what was there. Every proxy variable is cleared unless it is given, so
// that the machine's own settings do not reach the fakes.
class Environment {
public:
    explicit Environment(std::map<std::string, std::optional<std::string>> values) {
        for (const char* proxy : {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTPS_PROXY", "ALL_PROXY",
                                  "NO_PROXY", "CURL_CA_BUNDLE"})
            values.try_emplace(proxy, std::nullopt);
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
            set(name, value);
        }
    }
    ~Environment() {
        for (const auto& [name, value] : saved_) set(name, value);
    }

private:
    static void set(const std::string& name, const std::optional<std::string>& value) {
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

// "ok <status>" or "failed: <libcurl's reason>".
std::string outcome_of(HttpClient& http, const std::string& url) {
    try {
        return "ok " + std::to_string(http.get(url, any_size).status);
    } catch (const HttpError& failure) {
        return std::string("failed: ") + failure.what();
    }
}

Answer speech(const Recorded&) { return {200, "audio/mpeg", test::mp3_frame("speech")}; }

TEST(https, trusts_the_ca_file_named_by_CURL_CA_BUNDLE_in_place_of_the_systems) {
    const test::TestCa ca = test::make_test_ca(test::make_workdir("http-ca") / "ca");
    FakeServices fake(ca);
    fake.answer_tts(speech);
    const struct {
        const char* name;
        std::optional<std::string> bundle;
        std::string outcome;  // its start
    } cases[] = {
        {"unset: the system's CAs do not know the test CA", std::nullopt, "failed: SSL certificate problem"},
        {"empty: as unset", "", "failed: SSL certificate problem"},
        {"the test CA", ca.ca_file.string(), "ok 200"},
        {"a file that is not there", (ca.ca_file.parent_path() / "missing.pem").string(),
         "failed: CURL_CA_BUNDLE=" + (ca.ca_file.parent_path() / "missing.pem").string() +
             ": cannot read it (No such file or directory); "},
        {"a file that holds no certificate", ca.key_file.string(),
         "failed: CURL_CA_BUNDLE=" + ca.key_file.string() + ": holds no CA certificate"},
    };
    for (const auto& c : cases) {
        const Environment environment({{"CURL_CA_BUNDLE", c.bundle}});
        HttpClient http;  // the variable is read when the client makes its handle
        const std::string outcome = outcome_of(http, fake.tts_url());
        EXPECT_EQ(outcome.rfind(c.outcome, 0), 0u) << c.name << ": " << outcome;
    }
}

TEST(https, follows_the_proxy_variables_as_libcurl_reads_them) {
    FakeServices fake;
    fake.answer_tts(speech);
    const std::string proxy = FakeServices::closed_url();  // nothing listens there
    const std::string proxy_port = proxy.substr(proxy.rfind(':') + 1, proxy.find('/', 8) - proxy.rfind(':') - 1);
    const struct {
        const char* name;
        std::map<std::string, std::optional<std::string>> environment;
        std::string outcome;
    } cases[] = {
        {"no proxy", {}, "ok 200"},
        {"http_proxy",
         {{"http_proxy", proxy}},
         "failed: proxy http://127.0.0.1:" + proxy_port +
             " (from http_proxy) refused the connection; correct "
             "http_proxy or unset it"},
        {"all_proxy, with a user name and password that are never shown",
         {{"all_proxy", "http://user:secret@127.0.0.1:" + proxy_port}},
         "failed: proxy http://127.0.0.1:" + proxy_port +
             " (from all_proxy) refused the connection; correct "
             "all_proxy or unset it"},
        {"a proxy that does not exist",
         {{"http_proxy", "http://proxy.invalid:3128"}},
         "failed: proxy http://proxy.invalid:3128 (from http_proxy) cannot be found: no such host; correct "
         "http_proxy or unset it"},
        {"no_proxy names the host", {{"http_proxy", proxy}, {"no_proxy", "127.0.0.1"}}, "ok 200"},
    };
    for (const auto& c : cases) {
        const Environment environment(c.environment);
        HttpClient http;
        const std::string outcome = outcome_of(http, fake.tts_url());
        EXPECT_EQ(outcome.rfind(c.outcome, 0), 0u) << c.name << ": " << outcome;
        EXPECT_EQ(outcome.find("secret"), std::string::npos) << outcome;
    }
}

// Drives the connections made ahead until none is left (at most ten seconds).
void settle(HttpClient& http) {
    for (int step = 0; step < 100 && http.preconnect_step(std::chrono::milliseconds(100)); ++step) {}
}

TEST(preconnect, requests_to_both_sites_ride_the_connections_made_ahead_and_the_sites_see_only_the_requests) {
    const Environment environment({});
    FakeServices recognition_site, synthesis_site;
    synthesis_site.answer_tts(speech);
    recognition_site.answer_asr([](const Recorded&) { return Answer{200, "application/json", "{\"result\":[]}\n"}; });
    const std::string asr_url = recognition_site.asr_url() + "?key=secret", tts_url = synthesis_site.tts_url();

    HttpClient ahead;
    ahead.preconnect({asr_url, tts_url});
    settle(ahead);
    EXPECT_FALSE(ahead.preconnect_step(std::chrono::milliseconds(0)));
    EXPECT_FALSE(ahead.post(asr_url, "flac", "audio/x-flac; rate=16000", any_size).new_connection);
    EXPECT_FALSE(ahead.get(tts_url, any_size).new_connection);
    // Again, as the next voice command does: the connections are still there.
    ahead.preconnect({asr_url, tts_url});
    settle(ahead);
    EXPECT_FALSE(ahead.get(tts_url, any_size).new_connection);

    HttpClient cold;  // the control: without preconnect, the first request connects
    EXPECT_TRUE(cold.get(tts_url, any_size).new_connection);

    // A HEAD of each site's root went ahead, which the services' routes never see.
    EXPECT_EQ(recognition_site.asr_requests().size(), 1u);
    EXPECT_EQ(synthesis_site.tts_requests().size(), 3u);
}

TEST(preconnect, a_request_finishes_its_sites_connection_still_being_made_and_failures_stay_the_requests) {
    const Environment environment({});
    FakeServices fake;
    fake.answer_tts(speech);
    const std::string closed = FakeServices::closed_url();

    HttpClient http;
    http.preconnect({fake.tts_url(), closed});
    // Not driven at all: the request finishes the connection and then uses it.
    EXPECT_FALSE(http.get(fake.tts_url(), any_size).new_connection);
    // A site that cannot be reached: the request fails with libcurl's reason,
    // whether its own or that of the connection made ahead.
    EXPECT_EQ(outcome_of(http, closed).rfind("failed: Failed to connect to 127.0.0.1 port", 0), 0u);
    http.preconnect({closed});
    settle(http);
    EXPECT_EQ(outcome_of(http, closed).rfind("failed: Failed to connect to 127.0.0.1 port", 0), 0u);
    EXPECT_EQ(outcome_of(http, fake.tts_url()), "ok 200");
}

// The HEAD's answer may come while nothing drives the connection (the voice
// command handles what the microphone sent, a loaded machine runs something
// else), and the request or upload comes after the longest wait for it: the
// answer that is there is read, and the connection is ready. Held by the fake
// until the client has stopped driving, so the answer always comes unread.
TEST(preconnect, a_head_answer_that_came_unread_readies_the_connection_for_a_request_or_an_upload) {
    const Environment environment({});
    const struct {
        const char* name;
        std::function<HttpResponse(HttpClient&, const std::string& url)> request;
    } cases[] = {
        {"a request",
         [](HttpClient& http, const std::string& url) {
             return http.post(url, "flac", "audio/x-flac; rate=16000", any_size);
         }},
        {"an upload",
         [](HttpClient& http, const std::string& url) {
             http.begin_upload(url, "audio/x-flac; rate=16000", any_size);
             http.upload_more("flac");
             http.preconnect_step(std::chrono::milliseconds(1));
             return http.finish_upload();
         }},
    };
    for (const auto& c : cases) {
        FakeServices fake;
        fake.answer_asr([](const Recorded&) { return Answer{200, "application/json", "{\"result\":[]}\n"}; });
        fake.hold_head(true);
        HttpClient http;
        http.preconnect({fake.asr_url()});
        for (int step = 0; step < 100 && fake.heads_seen() == 0; ++step)
            http.preconnect_step(std::chrono::milliseconds(100));
        ASSERT_EQ(fake.heads_seen(), 1u) << c.name;
        fake.hold_head(false);
        ASSERT_TRUE(test::wait_until([&] { return fake.heads_answered() == 1; })) << c.name;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));  // past any wait for a HEAD's answer
        const HttpResponse answer = c.request(http, fake.asr_url() + "?lang=zh-TW");
        EXPECT_EQ(answer.status, 200) << c.name;
        EXPECT_FALSE(answer.new_connection) << c.name;
        EXPECT_EQ(fake.heads_seen(), 1u) << c.name;
    }
}

// A connection made ahead may only ever save time: whether the site leaves its
// HEAD unanswered, refuses or is not there, the request goes on at once on its
// own, and nothing of the connection made ahead shows.
TEST(preconnect, a_site_that_ignores_the_head_costs_the_request_neither_time_nor_its_answer) {
    const Environment environment({});
    FakeServices fake;
    fake.answer_tts(speech);
    fake.ignore_head(true);
    HttpClient http;
    http.preconnect({fake.tts_url()});
    for (int step = 0; step < 5; ++step) http.preconnect_step(std::chrono::milliseconds(100));  // the HEAD is out
    const auto start = std::chrono::steady_clock::now();
    const HttpResponse answer = http.get(fake.tts_url(), any_size);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, test::mp3_frame("speech"));
    EXPECT_LT(took, std::chrono::seconds(2));  // a failure guard: the stuck HEAD would hold it 10 s
    EXPECT_EQ(fake.tts_requests().size(), 1u);
}

}  // namespace
}  // namespace vocix
