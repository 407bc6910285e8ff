#include "platform/settings.h"

#include "core/settings_file.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

namespace vocix {
namespace {

struct SettingRow {
    const char* name;
    std::string Settings::*value;
    bool secret;
};

// Every setting, in the order `vocix --settings` shows them.
constexpr std::array<SettingRow, 19> setting_rows{{
    {"VOCIX_ASR", &Settings::asr, false},
    {"VOCIX_ASR_URL", &Settings::asr_url, false},
    {"VOCIX_ASR_KEY", &Settings::asr_key, true},
    {"VOCIX_TTS", &Settings::tts, false},
    {"VOCIX_TTS_URL", &Settings::tts_url, false},
    {"VOCIX_OPENAI_KEY", &Settings::openai_key, true},
    {"VOCIX_OPENAI_ASR_MODEL", &Settings::openai_asr_model, false},
    {"VOCIX_OPENAI_TTS_MODEL", &Settings::openai_tts_model, false},
    {"VOCIX_OPENAI_VOICE", &Settings::openai_voice, false},
    {"VOCIX_CLOUD_KEY", &Settings::cloud_key, true},
    {"VOCIX_MIC", &Settings::mic, false},
    {"VOCIX_CHAT", &Settings::chat, false},
    {"VOCIX_CHAT_MODEL", &Settings::chat_model, false},
    {"VOCIX_CHAT_PROMPT", &Settings::chat_prompt, false},
    {"VOCIX_CHAT_WAIT", &Settings::chat_wait, false},
    {"VOCIX_ECHO", &Settings::echo, false},
    {"VOCIX_WINDOW", &Settings::window, false},
    {"VOCIX_WHISPER_MODEL", &Settings::whisper_model, false},
    {"VOCIX_MODEL_HUB", &Settings::model_hub, false},
}};

const char* set_in_environment(const char* name) {
    const char* set = std::getenv(name);
    return set != nullptr && *set != '\0' ? set : nullptr;
}

// What is wrong with the settings file's path for reading it as a file; empty
// when nothing is (or when there is nothing there, which is no problem).
std::string path_problem(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::file_status link = fs::symlink_status(path, error);
    if (!fs::exists(link)) return {};
    const fs::file_status target = fs::status(path, error);
    if (fs::is_symlink(link) && !fs::exists(target)) {
        std::error_code unread;
        const fs::path to = fs::read_symlink(path, unread);
        return "a link to " + (unread ? std::string("a file") : to.string()) + ", which does not exist";
    }
    if (fs::is_directory(target)) return "a folder, not a file";
    if (fs::is_fifo(target)) return "a FIFO, not a file";
    if (!fs::is_regular_file(target)) return "not a regular file (a socket or a device)";
    return {};
}

// The file's text, or why it cannot be had.
struct FileText {
    std::string text, problem;
};

FileText read_settings_file(const std::filesystem::path& path) {
    if (std::string problem = path_problem(path); !problem.empty()) return {{}, std::move(problem)};
    errno = 0;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        if (errno == ENOENT) return {};  // nothing there: the defaults
        return {{}, "cannot read it (" + std::generic_category().message(errno) + ")"};
    }
    std::string text((std::istreambuf_iterator<char>(file)), {});
    if (file.bad()) return {{}, "cannot read it (" + std::generic_category().message(errno) + ")"};
    return {std::move(text), {}};
}

std::vector<std::string_view> setting_names() {
    std::vector<std::string_view> names;
    names.reserve(setting_rows.size());
    for (const SettingRow& row : setting_rows) names.emplace_back(row.name);
    return names;
}

std::size_t row_of(std::string_view name) {
    std::size_t row = 0;
    while (row < setting_rows.size() && name != setting_rows[row].name) ++row;
    return row;
}

void set_origin(Settings& settings, std::string_view name, std::string place) {
    std::erase_if(settings.origins, [&](const Settings::Origin& o) { return o.name == name; });
    if (!place.empty()) settings.origins.push_back({std::string(name), std::move(place)});
}

}  // namespace

namespace {

// Vocix's folder among the user's: `windows`'s (read as UTF-16: the folder may
// hold any character), else `xdg`'s when absolute, else ~/`in_home`; empty
// when none of them is set.
std::filesystem::path user_folder([[maybe_unused]] const wchar_t* windows, [[maybe_unused]] const char* xdg,
                                  [[maybe_unused]] const char* in_home) {
#ifdef _WIN32
    const wchar_t* base = _wgetenv(windows);
    if (base == nullptr || *base == L'\0') return {};
    return std::filesystem::path(base) / "vocix";
#else
    if (const char* base = set_in_environment(xdg); base && std::filesystem::path(base).is_absolute())
        return std::filesystem::path(base) / "vocix";
    if (const char* home = set_in_environment("HOME")) return std::filesystem::path(home) / in_home / "vocix";
    return {};
#endif
}

}  // namespace

std::filesystem::path config_file_path(std::string_view name) {
    const std::filesystem::path folder = user_folder(L"APPDATA", "XDG_CONFIG_HOME", ".config");
    return folder.empty() ? folder : folder / name;
}

std::filesystem::path cache_file_path(std::string_view name) {
    const std::filesystem::path folder = user_folder(L"LOCALAPPDATA", "XDG_CACHE_HOME", ".cache");
    return folder.empty() ? folder : folder / name;
}

std::filesystem::path settings_file_path() { return config_file_path("vocix.conf"); }

std::string Settings::origin_of(std::string_view name) const {
    for (const Origin& origin : origins)
        if (origin.name == name) return origin.place;
    return {};
}

std::string Settings::named(std::string_view name) const {
    const std::string place = origin_of(name);
    if (place.empty() || place == "environment") return std::string(name);
    return place + ": " + std::string(name);
}

Settings Settings::load(const std::function<void(const std::string&)>& report) {
    const Settings defaults;
    Settings settings;
    if (const std::filesystem::path path = settings_file_path(); !path.empty()) {
        const std::string shown = path.string();
        const FileText file = read_settings_file(path);
        if (!file.problem.empty())
            report(shown + ": " + file.problem + "; its settings are not used (make it a readable file, or remove it)");
        const SettingsFile parsed = parse_settings_file(file.text);
        std::vector<SettingsProblem> problems = parsed.problems;
        for (const SettingsLine& line : parsed.settings) {
            const std::size_t row = row_of(line.name);
            if (row == setting_rows.size()) {
                const std::string guess = near_miss(line.name, setting_names());
                problems.push_back({line.line, "unknown setting " + line.name +
                                                   (guess.empty() ? std::string() : " (did you mean " + guess + "?)") +
                                                   "; line skipped (vocix --settings lists them)"});
                continue;
            }
            // Empty, as in the environment: the default.
            const bool empty = line.value.empty();
            settings.*setting_rows[row].value = empty ? defaults.*setting_rows[row].value : line.value;
            set_origin(settings, line.name, empty ? std::string() : shown + ":" + std::to_string(line.line));
        }
        std::stable_sort(problems.begin(), problems.end(),
                         [](const SettingsProblem& a, const SettingsProblem& b) { return a.line < b.line; });
        for (const SettingsProblem& problem : problems)
            report(shown + ":" + std::to_string(problem.line) + ": " + problem.text);
    }
    for (const SettingRow& row : setting_rows) {
        if (const char* set = set_in_environment(row.name)) {
            settings.*row.value = set;
            set_origin(settings, row.name, "environment");
        }
    }
    return settings;
}

Settings Settings::from_environment() {
    Settings settings;
    for (const SettingRow& row : setting_rows)
        if (const char* set = set_in_environment(row.name)) settings.*row.value = set;
    return settings;
}

std::vector<std::string> settings_lines(const Settings& settings) {
    const std::filesystem::path path = settings_file_path();
    std::vector<std::string> lines{"# settings file: " +
                                   (path.empty() ? std::string("none") : escaped_controls(path.string()))};
    for (const SettingRow& row : setting_rows) {
        const std::string& value = settings.*row.value;
        const std::string place = settings.origin_of(row.name);
        const std::string source = place.empty() ? "built in" : place == "environment" ? place : "settings file";
        lines.push_back(std::string(row.name) + "=" + escaped_controls(row.secret ? masked(value) : masked_url(value)) +
                        "  # " + source);
    }
    return lines;
}

}  // namespace vocix
