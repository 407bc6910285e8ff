// Ordered lists of speech backends (VOCIX_ASR, VOCIX_TTS): reading the setting,
// and asking one backend after another until one answers.
#pragma once

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vocix {

// A backend gave no answer (cannot connect, timeout, a refusal or another HTTP
// error, an unreadable answer): the next one in the list is asked.
class BackendFailed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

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

// Asks `backends` in order until one answers, and returns that answer. `ask`
// either answers or throws: BackendFailed moves on to the next backend, with one
// line through `report` naming the one that failed, why, and which one is asked
// next; anything else (an answer such as "nothing heard", a stop request) goes
// out at once. The last backend's failure goes out as `give_up(name, failure)`
// throws it, the list empty as `give_up("", nothing)`.
template <class Backends, class Ask>
auto ask_in_turn(const Backends& backends, Ask ask, const std::function<void(const std::string&)>& report,
                 const std::function<void(std::string_view, const BackendFailed*)>& give_up)
    -> decltype(ask(*backends.front())) {
    for (std::size_t i = 0; i < backends.size(); ++i) {
        try {
            return ask(*backends[i]);
        } catch (const BackendFailed& failure) {
            if (i + 1 == backends.size()) {
                give_up(backends[i]->name(), &failure);
                throw;
            }
            report(std::string(backends[i]->name()) + ": " + failure.what() + "; trying " +
                   std::string(backends[i + 1]->name()) + " next");
        }
    }
    give_up("", nullptr);
    throw BackendFailed("no backend in the list");
}

}  // namespace vocix
