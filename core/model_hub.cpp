/*
 * Turns a model setting into something to download and describes that download, working on the
 * text and numbers passed in, with no network or disk access. read_model_name sorts the setting,
 * and hub_file_url joins a repository and file into an address. hub_file_facts reduces the
 * answer's headers to a size and a hash, and progress_line words the state of the transfer.
 */
#include "core/model_hub.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <iomanip>
#include <sstream>

namespace vocix {
namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// Checks one side of "owner/name". hub_file_url and converted_file_name escape nothing, so a
// slash, space or '%' must be refused here.
bool hub_name_part(std::string_view part) {
    if (part.empty() || part.size() > 96 || part.front() == '.' || part.front() == '-' || part.ends_with(".git"))
        return false;
    return std::all_of(part.begin(), part.end(),
                       [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '_' || c == '.'; });
}

// An ETag's value: without W/ and its quotes.
std::string etag_value(std::string_view value) {
    if (value.starts_with("W/")) value.remove_prefix(2);
    // The length check comes first: front() needs a character, and a lone quote must not count as
    // both ends.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return lower(value);
}

bool is_sha256(std::string_view hex) {
    return hex.size() == 64 && std::all_of(hex.begin(), hex.end(), [](char c) {
               return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f');
           });
}

std::optional<std::uint64_t> size_value(std::string_view value) {
    // Nineteen digits make at most 9999999999999999999, which fits 64 bits, so stoull below cannot
    // throw.
    if (value.empty() || value.size() > 19 || value.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    return std::stoull(std::string(value));
}

// `value` with `decimals` digits after the point.
std::string fixed(double value, int decimals) {
    std::ostringstream out;
    out << std::fixed << std::setprecision(decimals) << value;
    return out.str();
}

std::string megabytes(double bytes) { return fixed(bytes / 1e6, bytes < 10e6 ? 1 : 0) + " MB"; }

}  // namespace

const std::vector<std::string_view>& ggml_model_names() {
    static const std::vector<std::string_view> names{
        "tiny",        "tiny.en",       "tiny-q5_1",      "tiny.en-q5_1",        "tiny-q8_0",
        "base",        "base.en",       "base-q5_1",      "base.en-q5_1",        "base-q8_0",
        "small",       "small.en",      "small.en-tdrz",  "small-q5_1",          "small.en-q5_1",
        "small-q8_0",  "medium",        "medium.en",      "medium-q5_0",         "medium.en-q5_0",
        "medium-q8_0", "large-v1",      "large-v2",       "large-v2-q5_0",       "large-v2-q8_0",
        "large-v3",    "large-v3-q5_0", "large-v3-turbo", "large-v3-turbo-q5_0", "large-v3-turbo-q8_0"};
    return names;
}

std::optional<ModelName> read_model_name(std::string_view value) {
    if (value.empty()) return std::nullopt;
    const auto& names = ggml_model_names();
    // Names match exactly, case included: "tiny.en" gives "ggml-tiny.en.bin".
    if (std::find(names.begin(), names.end(), value) != names.end())
        return ModelName{ModelName::Kind::ggml_name, std::string(ggml_repository),
                         "ggml-" + std::string(value) + ".bin"};
    // These signs outrank the owner/name form: "models/my.bin" has two valid halves but is a path.
    const bool path_like = value.front() == '.' || value.front() == '/' || value.front() == '~' ||
                           value.find('\\') != std::string_view::npos || value.find(':') != std::string_view::npos ||
                           value.ends_with(".bin");
    const std::size_t slash = value.find('/');
    if (!path_like && slash != std::string_view::npos && value.find('/', slash + 1) == std::string_view::npos &&
        hub_name_part(value.substr(0, slash)) && hub_name_part(value.substr(slash + 1)))
        return ModelName{ModelName::Kind::repository, std::string(value), {}};
    // "a/b/c" ends up here, having two slashes; a bare unknown word has none and gives nothing.
    if (path_like || slash != std::string_view::npos) return ModelName{ModelName::Kind::path, {}, {}};
    return std::nullopt;
}

std::string hub_file_url(std::string_view hub, std::string_view repository, std::string_view file) {
    while (hub.ends_with('/')) hub.remove_suffix(1);
    return std::string(hub) + "/" + std::string(repository) + "/resolve/main/" + std::string(file);
}

HubFile hub_file_facts(const std::vector<std::pair<std::string, std::string>>& headers) {
    // linked collects the X-Linked headers, last the plain ones. Headers are read in order, so the
    // final answer's ETag replaces a redirect's.
    HubFile linked, last;
    for (const auto& [name, value] : headers) {
        const std::string key = lower(name);
        if (key == "x-linked-etag" && is_sha256(etag_value(value))) linked.sha256 = etag_value(value);
        if (key == "x-linked-size") linked.size = size_value(value);
        // An ETag that is no sha256 clears the one before it, so a hash from an earlier answer is
        // not kept.
        if (key == "etag") last.sha256 = is_sha256(etag_value(value)) ? etag_value(value) : std::string();
        if (key == "content-length") last.size = size_value(value);
    }
    return {linked.size ? linked.size : last.size, linked.sha256.empty() ? last.sha256 : linked.sha256};
}

std::string progress_line(std::string_view what, std::uint64_t done, std::uint64_t total, double rate) {
    std::string line(what);
    // Whole percents round down, so 100% appears only when done reaches total; min holds it there
    // if done goes beyond.
    if (total > 0)
        line += " " + std::to_string(std::min<std::uint64_t>(100, done * 100 / total)) + "% of " +
                megabytes(static_cast<double>(total));
    else
        line += " " + megabytes(static_cast<double>(done));
    line += ", " + fixed(rate / 1e6, 1) + " MB/s";
    // Guards the division against a zero rate, and the unsigned subtraction, which would wrap once
    // done passes total.
    if (total > 0 && rate > 0 && done < total) {
        const double left = static_cast<double>(total - done) / rate;
        // Rounded up, so unfinished work never reads as 0: 300 MB left at 2 MB/s is 150 s, shown
        // as 3 min.
        line += left < 90 ? ", " + fixed(std::ceil(left), 0) + " s left"
                          : ", " + fixed(std::ceil(left / 60), 0) + " min left";
    }
    return line;
}

std::string converted_file_name(std::string_view repository) {
    std::string name(repository);
    const std::size_t slash = name.find('/');
    // Left in, the slash would make the owner a directory in a path.
    if (slash != std::string::npos) name.replace(slash, 1, "--");
    return name + ".bin";
}

}  // namespace vocix
