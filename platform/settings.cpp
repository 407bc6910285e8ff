#include "platform/settings.h"

#include "core/settings_file.h"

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
constexpr std::array<SettingRow, 15> setting_rows{{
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
    {"VOCIX_ECHO", &Settings::echo, false},
}};

enum class Source { built_in, file, environment };

const char* set_in_environment(const char* name) {
    const char* set = std::getenv(name);
    return set != nullptr && *set != '\0' ? set : nullptr;
}

// The settings and where each came from.
Settings load_with_sources(std::array<Source, setting_rows.size()>& sources,
                           const std::function<void(const std::string&)>& report) {
    Settings settings;
    sources.fill(Source::built_in);
    if (const std::filesystem::path path = settings_file_path(); !path.empty()) {
        const std::string shown = path.string();
        std::ifstream file(path, std::ios::binary);
        std::error_code no_file;
        if (!file && std::filesystem::exists(path, no_file))
            report(shown + ": cannot read it (" + std::generic_category().message(errno) +
                   "); its settings are not used");
        if (file) {
            const std::string text(std::istreambuf_iterator<char>(file), {});
            const SettingsFile parsed = parse_settings_file(text);
            for (const std::size_t line : parsed.bad_lines)
                report(shown + ":" + std::to_string(line) + ": not NAME=VALUE, a comment (#) or blank; line skipped");
            for (const SettingsLine& line : parsed.settings) {
                std::size_t row = 0;
                while (row < setting_rows.size() && line.name != setting_rows[row].name) ++row;
                if (row == setting_rows.size()) {
                    report(shown + ":" + std::to_string(line.line) + ": unknown setting " + line.name +
                           "; line skipped (vocix --settings lists them)");
                    continue;
                }
                settings.*setting_rows[row].value = line.value;
                sources[row] = Source::file;
            }
        }
    }
    for (std::size_t row = 0; row < setting_rows.size(); ++row) {
        if (const char* set = set_in_environment(setting_rows[row].name)) {
            settings.*setting_rows[row].value = set;
            sources[row] = Source::environment;
        }
    }
    return settings;
}

}  // namespace

std::filesystem::path config_file_path(std::string_view name) {
#ifdef _WIN32
    // Windows' own place for a user's settings, read as UTF-16: the folder may
    // hold any character.
    const wchar_t* appdata = _wgetenv(L"APPDATA");
    if (appdata == nullptr || *appdata == L'\0') return {};
    return std::filesystem::path(appdata) / "vocix" / name;
#else
    std::filesystem::path base;
    if (const char* config = set_in_environment("XDG_CONFIG_HOME");
        config && std::filesystem::path(config).is_absolute())
        base = config;
    else if (const char* home = set_in_environment("HOME"))
        base = std::filesystem::path(home) / ".config";
    else
        return {};
    return base / "vocix" / name;
#endif
}

std::filesystem::path settings_file_path() { return config_file_path("vocix.conf"); }

Settings Settings::load(const std::function<void(const std::string&)>& report) {
    std::array<Source, setting_rows.size()> sources;
    return load_with_sources(sources, report);
}

Settings Settings::from_environment() {
    Settings settings;
    for (const SettingRow& row : setting_rows)
        if (const char* set = set_in_environment(row.name)) settings.*row.value = set;
    return settings;
}

std::vector<std::string> settings_lines(const std::function<void(const std::string&)>& report) {
    std::array<Source, setting_rows.size()> sources;
    const Settings settings = load_with_sources(sources, report);
    const std::filesystem::path path = settings_file_path();
    std::vector<std::string> lines{"# settings file: " + (path.empty() ? std::string("none") : path.string())};
    for (std::size_t row = 0; row < setting_rows.size(); ++row) {
        const std::string& value = settings.*setting_rows[row].value;
        const char* source = sources[row] == Source::environment ? "environment"
                             : sources[row] == Source::file      ? "settings file"
                                                                 : "built in";
        lines.push_back(std::string(setting_rows[row].name) + "=" + (setting_rows[row].secret ? masked(value) : value) +
                        "  # " + source);
    }
    return lines;
}

}  // namespace vocix
