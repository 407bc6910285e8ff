/*
 * Parses a backend setting into entries, words what is wrong with an entry's URL, and words a
 * rest's length; splitting itself rejects nothing, so a missing or unwanted URL shows up only in
 * entry_problem.
 */
#include "core/backend_list.h"

namespace vocix {

std::vector<BackendEntry> split_backend_list(std::string_view list) {
    std::vector<BackendEntry> entries;
    constexpr std::string_view separators = " \t\r\n,";
    for (std::size_t start = list.find_first_not_of(separators); start != std::string_view::npos;
         start = list.find_first_not_of(separators, start)) {
        std::size_t end = list.find_first_of(separators, start);
        if (end == std::string_view::npos) end = list.size();
        const std::string_view item = list.substr(start, end - start);
        // Only the first "=" divides the item, so a URL may hold more of them: "openai=u?k=v"
        // gives the name "openai" and the URL "u?k=v".
        const std::size_t equals = item.find('=');
        if (equals == std::string_view::npos)
            entries.push_back({std::string(item), {}, false});
        else
            entries.push_back({std::string(item.substr(0, equals)), std::string(item.substr(equals + 1)), true});
        start = end;
    }
    return entries;
}

std::string rest_text(std::chrono::milliseconds length) {
    const auto ms = length.count();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// "name" and "name=" both leave the URL empty; has_url tells them apart, so an optional URL may be
// left out but not left blank.
std::string entry_problem(const BackendEntry& entry, UrlRule rule) {
    if (rule == UrlRule::none && entry.has_url) return entry.name + " takes no URL (write " + entry.name + " alone)";
    if (rule == UrlRule::required && entry.url.empty()) return entry.name + " needs its URL (" + entry.name + "=URL)";
    if (rule == UrlRule::optional && entry.has_url && entry.url.empty())
        return entry.name + "= has no URL after it (" + entry.name + " or " + entry.name + "=URL)";
    return {};
}

}  // namespace vocix
