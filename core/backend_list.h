// Ordered lists of speech backends (VOCIX_ASR, VOCIX_TTS): reading the setting,
// and asking one backend after another until one answers.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace vocix {

// A backend gave no answer (cannot connect, timeout, a refusal or another HTTP
// error, an unreadable answer): the next one in the list is asked.
class BackendFailed : public std::runtime_error {
public:
    // `rest`: the failure cost the user a wait (no connection, a stall, an
    // answer that never ended), or the service asked to be left alone (429,
    // 503): the backend is not asked again for a while.
    explicit BackendFailed(const std::string& reason, bool rest = false) : std::runtime_error(reason), rest_(rest) {}
    bool rest() const { return rest_; }

private:
    bool rest_;
};

using RestClock = std::chrono::steady_clock;

// What a list keeps of each of its backends besides its work: where its URL
// is set, for the lines that report it, and until when it rests.
class ListedBackend {
public:
    virtual ~ListedBackend() = default;
    // The entry's name in its list: google, openai, cloud, espeak.
    virtual std::string_view name() const = 0;

    // The setting that holds its URL: "VOCIX_ASR entry 1", "VOCIX_TTS_URL";
    // empty for a backend without one.
    std::string place;
    // After a failure that cost a wait, it is passed over until then.
    std::optional<RestClock::time_point> resting_until;
    bool resting(RestClock::time_point now) const { return resting_until && now < *resting_until; }
};

// How long a backend rests, and the clock that tells.
struct RestRule {
    std::chrono::milliseconds length = std::chrono::seconds(60);
    std::function<RestClock::time_point()> now = [] { return RestClock::now(); };
};

// "openai (VOCIX_ASR entry 1)": a backend as the lines name it.
template <class Backend>
std::string shown_name(const Backend& backend) {
    std::string shown(backend.name());
    if constexpr (std::is_base_of_v<ListedBackend, Backend>)
        if (!backend.place.empty()) shown += " (" + backend.place + ")";
    return shown;
}

// "60 s", "250 ms": a rest's length as the lines say it.
std::string rest_text(std::chrono::milliseconds length);

// One entry of a list as written: "name" or "name=URL".
struct BackendEntry {
    std::string name;
    std::string url;
    bool has_url = false;  // "=" was written, even with nothing after it
};

// The entries of `list`, in order, separated by spaces, tabs or commas; empty
// entries are passed over.
std::vector<BackendEntry> split_backend_list(std::string_view list);

// Whether an entry takes a URL after "=".
enum class UrlRule { none, optional, required };

// Why `entry` cannot stand for a backend named `name` that takes a URL by
// `rule`, for the line reporting it; empty when it can.
std::string entry_problem(const BackendEntry& entry, UrlRule rule);

// The backends to ask at `now`, in order: those that do not rest, or all of
// them when every one rests (nothing else is left to ask).
template <class Backends>
auto backends_to_ask(const Backends& backends, RestClock::time_point now) {
    using Backend = std::remove_reference_t<decltype(*backends.front())>;
    std::vector<Backend*> asked;
    for (const auto& backend : backends) {
        if constexpr (std::is_base_of_v<ListedBackend, Backend>)
            if (backend->resting(now)) continue;
        asked.push_back(&*backend);
    }
    if (asked.empty())
        for (const auto& backend : backends) asked.push_back(&*backend);
    return asked;
}

// Sends `backend` to rest when its `failure` asks for it; whether it did.
template <class Backend>
bool rest_after(Backend& backend, const BackendFailed& failure, const RestRule& rest) {
    if constexpr (std::is_base_of_v<ListedBackend, Backend>) {
        if (failure.rest()) {
            backend.resting_until = rest.now() + rest.length;
            return true;
        }
    }
    return false;
}

// A backend that answered rests no more.
template <class Backend>
void answered([[maybe_unused]] Backend& backend) {
    if constexpr (std::is_base_of_v<ListedBackend, Backend>) backend.resting_until.reset();
}

// Asks `backends` in order until one answers, and returns that answer. `ask`
// either answers or throws: BackendFailed moves on to the next backend, with one
// line through `report` naming the one that failed (and where it is set), why,
// and which one is asked next; anything else (an answer such as "nothing
// heard", a stop request) goes out at once. A failure that asks for a rest
// (BackendFailed::rest) leaves that backend out of the following askings,
// without a word, for `rest.length`, and its line says so; when every backend
// rests, they are all asked as usual. The last backend's failure goes out as
// `give_up(shown name, failure)` throws it, the list empty as `give_up("", nothing)`.
template <class Backends, class Ask>
auto ask_in_turn(const Backends& backends, Ask ask, const std::function<void(const std::string&)>& report,
                 const std::function<void(std::string_view, const BackendFailed*)>& give_up, const RestRule& rest = {})
    -> decltype(ask(*backends.front())) {
    using Backend = std::remove_reference_t<decltype(*backends.front())>;
    const std::vector<Backend*> asked = backends_to_ask(backends, rest.now());
    for (std::size_t i = 0; i < asked.size(); ++i) {
        Backend& backend = *asked[i];
        try {
            if constexpr (std::is_void_v<decltype(ask(backend))>) {
                ask(backend);
                answered(backend);
                return;
            } else {
                auto answer = ask(backend);
                answered(backend);
                return answer;
            }
        } catch (const BackendFailed& failure) {
            const bool resting = rest_after(backend, failure, rest);
            if (i + 1 == asked.size()) {
                give_up(shown_name(backend), &failure);
                throw;
            }
            report(shown_name(backend) + ": " + failure.what() +
                   (resting ? "; left alone for " + rest_text(rest.length) : std::string()) + "; trying " +
                   std::string(asked[i + 1]->name()) + " next");
        }
    }
    give_up("", nullptr);
    throw BackendFailed("no backend in the list");
}

}  // namespace vocix
