// The HTTP client against answers it must not keep: over their limit, without
// end, memory running out in the middle, a stop signal while it waits. Each
// failure is that request's alone: the same client then serves a good one.
#include "platform/http.h"
#include "fake_services.h"
#include "platform/stop_request.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <thread>

namespace {

// Memory that runs out on demand: while a test sets it, every allocation of
// at least this many bytes fails, as it would with the machine's memory gone.
std::atomic<std::size_t> failing_allocation_bytes{SIZE_MAX};

void* allocate(std::size_t bytes) {
    if (bytes >= failing_allocation_bytes.load(std::memory_order_relaxed)) throw std::bad_alloc();
    if (void* memory = std::malloc(bytes == 0 ? 1 : bytes)) return memory;
    throw std::bad_alloc();
}

void* allocate_or_null(std::size_t bytes) noexcept {
    try {
        return allocate(bytes);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace

// Every form that allocates or frees without an alignment, so that none pairs
// with the library's own (the sanitizers check the pairs).
void* operator new(std::size_t bytes) { return allocate(bytes); }
void* operator new[](std::size_t bytes) { return allocate(bytes); }
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept { return allocate_or_null(bytes); }
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept { return allocate_or_null(bytes); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }

namespace vocix {
namespace {

using namespace std::chrono_literals;
using test::Answer;
using test::FakeServices;
using test::Recorded;

// SIGTERM held pending in this thread while it lives, as the program holds it;
// one that arrived is taken away again at the end.
class HeldSigterm {
public:
    HeldSigterm() {
        sigemptyset(&signals_);
        sigaddset(&signals_, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &signals_, &previous_);
    }
    ~HeldSigterm() {
        const timespec now{};
        while (sigtimedwait(&signals_, nullptr, &now) == SIGTERM) {}
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }

private:
    sigset_t signals_, previous_;
};

TEST(http_client, an_answer_over_its_limit_memory_running_out_or_a_stop_fail_that_request_alone) {
    const std::string block(64 << 10, 'a');
    const std::string megabyte(1 << 20, 'a');
    const struct {
        const char* name;
        Answer answer;
        std::size_t max_bytes;
        std::string failure;  // empty: the whole body comes back
        std::size_t failing_allocation_bytes = SIZE_MAX;
        bool stop = false;
    } cases[] = {
        {"declared length at the limit", {.body = block, .repeat = 16}, 1 << 20, ""},
        {"declared length a byte over",
         {.body = block, .repeat = 16},
         (1 << 20) - 1,
         "the answer is larger than 1048575 bytes"},
        {"chunked, at the limit", {.body = block, .repeat = 16, .chunked = true}, 1 << 20, ""},
        {"chunked, a byte over",
         {.body = block, .repeat = 16, .chunked = true},
         (1 << 20) - 1,
         "the answer is larger than 1048575 bytes"},
        {"without end", {.body = block, .repeat = 0}, 8 << 20, "the answer is larger than 8 MB"},
        {"memory runs out",
         {.body = block, .repeat = 0},
         64 << 20,
         "out of memory while receiving the answer",
         1 << 20},
        {"stop signal while the service stalls", {.body = "late", .delay = 5s}, 1 << 20, "", SIZE_MAX, true},
    };
    FakeServices fake;
    HttpClient http;
    const HeldSigterm held;
    const pthread_t this_thread = pthread_self();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.answer_tts([&c](const Recorded&) { return c.answer; });
        const std::size_t requests_before = fake.tts_requests().size();
        std::thread signaller;
        if (c.stop)
            signaller = std::thread([&] {
                while (fake.tts_requests().size() == requests_before) std::this_thread::sleep_for(10ms);
                pthread_kill(this_thread, SIGTERM);
            });
        failing_allocation_bytes = c.failing_allocation_bytes;
        try {
            const HttpResponse response = http.get(fake.tts_url(), c.max_bytes);
            failing_allocation_bytes = SIZE_MAX;
            EXPECT_FALSE(c.stop) << "not stopped";
            EXPECT_EQ(c.failure, "") << "no failure";
            EXPECT_EQ(response.status, 200);
            EXPECT_EQ(response.body.size(), c.answer.body.size() * c.answer.repeat);
        } catch (const Stopped&) {
            failing_allocation_bytes = SIZE_MAX;
            EXPECT_TRUE(c.stop) << "stopped with no signal";
        } catch (const HttpError& failure) {
            failing_allocation_bytes = SIZE_MAX;
            EXPECT_EQ(failure.what(), c.failure);
        }
        if (signaller.joinable()) signaller.join();
        EXPECT_TRUE(c.stop == stop_requested());
        {
            // Clears the signal for the next request, as a new run of the program would.
            const HeldSigterm clear;
        }

        fake.answer_tts([](const Recorded&) { return Answer{200, "audio/mpeg", "good"}; });
        const HttpResponse next = http.get(fake.tts_url(), c.max_bytes);
        EXPECT_EQ(next.status, 200);
        EXPECT_EQ(next.body, "good");
    }
}

// No total time limit: a transfer ends when no byte has moved for the stall
// limit (here half a second), or when the caller's way out says so.
TEST(http_client, a_slow_steady_answer_finishes_and_a_stalled_one_or_one_the_user_leaves_ends_soon) {
    const std::string kilobyte(1 << 10, 'a');
    const struct {
        const char* name;
        Answer answer;
        bool leave = false;
        std::string failure;  // its start; empty: the whole body comes back
    } cases[] = {
        {"slow but steady, 2 s", {.body = kilobyte, .repeat = 20, .pace = 100ms}, false, ""},
        {"no answer at all", {.body = "late", .delay = 30s}, false, "http://127.0.0.1:"},
        {"a trickle that stops",
         {.body = kilobyte, .repeat = 50, .pace = 50ms, .stall_after = 3},
         false,
         "http://127.0.0.1:"},
        {"the user leaves while it waits", {.body = "late", .delay = 30s}, true, ""},
    };
    FakeServices fake;
    HttpClient http({.connect_ms = 10'000, .stall_ms = 500});
    std::atomic<bool> leave = false;
    http.stop_when([&leave] { return leave.load(); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.answer_tts([&c](const Recorded&) { return c.answer; });
        leave = false;
        const std::size_t requests_before = fake.tts_requests().size();
        std::thread user;
        if (c.leave)
            user = std::thread([&] {
                while (fake.tts_requests().size() == requests_before) std::this_thread::sleep_for(10ms);
                leave = true;
            });
        const auto start = std::chrono::steady_clock::now();
        try {
            const HttpResponse response = http.get(fake.tts_url(), 1 << 20);
            EXPECT_FALSE(c.leave) << "not stopped";
            EXPECT_EQ(c.failure, "") << "no failure";
            EXPECT_EQ(response.body.size(), c.answer.body.size() * c.answer.repeat);
        } catch (const Stopped&) {
            EXPECT_TRUE(c.leave) << "stopped while the user stayed";
        } catch (const HttpError& failure) {
            const std::string message = failure.what();
            EXPECT_EQ(message.rfind(c.failure, 0), 0u) << message;
            EXPECT_NE(message.find(" sent nothing for 500 ms (stalled); try again later"), std::string::npos)
                << message;
        }
        if (user.joinable()) user.join();
        // Failure guards only; the times themselves are the benchmarks' business.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    }
}

// A server that thinks before its first byte (a local model loading) gets the
// longer wait for it; after that byte, the stall limit is the usual one.
TEST(http_client, the_wait_for_a_first_byte_may_be_longer_than_a_stall) {
    FakeServices fake;
    HttpClient http({.connect_ms = 10'000, .stall_ms = 300, .first_byte_ms = 3'000});
    fake.answer_tts([](const Recorded&) { return Answer{.body = "loaded", .delay = 1s}; });
    EXPECT_EQ(http.get(fake.tts_url(), 1 << 20).body, "loaded");
    fake.answer_tts([](const Recorded&) {
        return Answer{.body = std::string(1 << 10, 'a'), .repeat = 5, .pace = 50ms, .stall_after = 2};
    });
    try {
        http.get(fake.tts_url(), 1 << 20);
        ADD_FAILURE() << "a stall after the first bytes went unnoticed";
    } catch (const HttpError& failure) {
        EXPECT_NE(std::string(failure.what()).find(" sent nothing for 300 ms (stalled)"), std::string::npos)
            << failure.what();
    }
}

// A body sent while it is made: its pieces, given between steps as a
// listening loop would, arrive whole in chunks; one given up never completes
// and leaves the client as it was; at the end, a stalled answer or the user
// leaving ends it as they end any request.
TEST(http_client, an_upload_sent_in_pieces_arrives_whole_and_one_given_up_stalled_or_left_ends_alone) {
    const struct {
        const char* name;
        Answer answer;
        bool give_up = false, leave = false;
        std::string failure;  // empty: the answer comes back
    } cases[] = {
        {"answered", {200, "application/json", "heard"}, false, false, ""},
        {"given up before its end", {200, "application/json", "heard"}, true, false, ""},
        {"no answer to its end", {.body = "late", .delay = 30s}, false, false, "sent nothing for 500 ms (stalled)"},
        {"the user leaves while it waits", {.body = "late", .delay = 30s}, false, true, ""},
    };
    FakeServices fake;
    HttpClient http({.connect_ms = 10'000, .stall_ms = 500});
    std::atomic<bool> leave = false;
    http.stop_when([&leave] { return leave.load(); });
    std::string body;
    for (int i = 0; i < 200; ++i) body += "piece " + std::to_string(i) + ";";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.answer_asr([&c](const Recorded&) { return c.answer; });
        leave = false;
        const std::size_t requests_before = fake.asr_requests().size();
        http.begin_upload(fake.asr_url(), "audio/x-flac; rate=16000", 1 << 20);
        for (std::size_t at = 0; at < body.size(); at += 97) {
            http.upload_more(std::string_view(body).substr(at, 97));
            http.preconnect_step(1ms);
        }
        EXPECT_TRUE(http.uploading());
        std::thread user;
        if (c.leave)
            user = std::thread([&] {
                while (fake.asr_requests().size() == requests_before) std::this_thread::sleep_for(10ms);
                leave = true;
            });
        if (c.give_up) {
            http.abort_upload();
        } else {
            try {
                const HttpResponse response = http.finish_upload();
                EXPECT_EQ(c.failure, "") << "no failure";
                EXPECT_FALSE(c.leave) << "not stopped";
                EXPECT_EQ(response.status, 200);
                EXPECT_EQ(response.body, "heard");
            } catch (const Stopped&) {
                EXPECT_TRUE(c.leave) << "stopped while the user stayed";
            } catch (const HttpError& failure) {
                EXPECT_NE(c.failure, "");
                EXPECT_NE(std::string(failure.what()).find(c.failure), std::string::npos) << failure.what();
            }
        }
        if (user.joinable()) user.join();
        EXPECT_FALSE(http.uploading());
        const auto requests = fake.asr_requests();
        if (c.give_up) {
            EXPECT_EQ(requests.size(), requests_before) << "a request given up completed";
        } else {
            ASSERT_EQ(requests.size(), requests_before + 1);
            EXPECT_EQ(requests.back().body, body);
            EXPECT_EQ(requests.back().headers.at("Transfer-Encoding"), "chunked");
        }
        // The client goes on as before.
        leave = false;
        fake.answer_asr([](const Recorded&) { return Answer{200, "application/json", "next"}; });
        EXPECT_EQ(http.post(fake.asr_url(), "plain", "audio/x-flac; rate=16000", 1 << 20).body, "next");
    }
}

// A streamed answer is handed over piece by piece as it comes, never kept
// whole: an endless one is read for as long as its reader wants, and the
// limits of a request hold for it as for any other.
TEST(http_client, a_streamed_answer_comes_in_pieces_within_the_limits_of_any_request) {
    struct Enough {};  // what the reader throws once it has had enough
    const std::string event = test::chat_event("你好");
    const struct {
        const char* name;
        Answer answer;
        std::size_t pieces_wanted;  // 0: all of them
        std::string outcome;        // "200", "429", "enough", "stopped", or the start of an HttpError
    } cases[] = {
        {"a stream to its end", test::chat_streamed({"一", "二", "三"}, 20ms), 0, "200"},
        {"a refusal keeps its body", {429, "application/json", test::chat_error("slow down")}, 0, "429"},
        {"endless, until the reader has enough",
         {.content_type = "text/event-stream", .body = event, .repeat = 0, .pace = 5ms},
         3,
         "enough"},
        {"endless, over the size limit",
         {.content_type = "text/event-stream", .body = event, .repeat = 0},
         0,
         "the answer is larger than 64 KB"},
        {"a stream that stalls",
         {.content_type = "text/event-stream", .body = event, .repeat = 50, .pace = 10ms, .stall_after = 2},
         0,
         "http://127.0.0.1:"},
        {"the user leaves an endless stream",
         {.content_type = "text/event-stream", .body = event, .repeat = 0, .pace = 5ms},
         0,
         "stopped"},
    };
    FakeServices fake;
    HttpClient http({.connect_ms = 10'000, .stall_ms = 500});
    std::atomic<bool> leave = false;
    http.stop_when([&leave] { return leave.load(); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.answer_post("/v1/chat/completions", [&c](const Recorded&) { return c.answer; });
        leave = false;
        std::string streamed;
        std::size_t pieces = 0;
        const auto on_piece = [&](std::string_view piece) {
            streamed += piece;
            ++pieces;
            if (c.outcome == "stopped" && pieces == 3) leave = true;
            if (c.pieces_wanted != 0 && pieces == c.pieces_wanted) throw Enough{};
        };
        std::string outcome;
        try {
            const HttpResponse response =
                http.post_streaming(fake.url("/v1/chat/completions"), "{}", "application/json", 64 << 10, {}, on_piece);
            outcome = std::to_string(response.status);
            if (response.status == 200) {
                std::string whole;
                for (const test::Piece& piece : c.answer.pieces) whole += piece.bytes;
                EXPECT_EQ(streamed, whole);
                EXPECT_EQ(response.body, "");
            } else {
                EXPECT_EQ(pieces, 0u);
                EXPECT_EQ(response.body, c.answer.body);
            }
        } catch (const Enough&) {
            outcome = "enough";
            EXPECT_EQ(pieces, c.pieces_wanted);
        } catch (const Stopped&) {
            outcome = "stopped";
        } catch (const HttpError& failure) {
            outcome = failure.what();
        }
        EXPECT_EQ(outcome.rfind(c.outcome, 0), 0u) << outcome;

        // The same client serves the next request as usual.
        leave = false;
        fake.answer_post("/v1/chat/completions", [](const Recorded&) { return Answer{200, "text/plain", "good"}; });
        EXPECT_EQ(http.post(fake.url("/v1/chat/completions"), "{}", "application/json", 1 << 10).body, "good");
    }
}

}  // namespace
}  // namespace vocix
