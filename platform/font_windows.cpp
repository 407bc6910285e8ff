#include "platform/font.h"

#include "platform/windows_text.h"

#include <windows.h>

#include <filesystem>
#include <stdexcept>
#include <vector>

namespace vocix {
namespace {

namespace fs = std::filesystem;

// The font that travels with the program, and the one every Windows has.
constexpr const wchar_t* bundled_font = L"DejaVuSansMono.ttf";
constexpr const wchar_t* system_font = L"consola.ttf";  // Consolas

fs::path system_fonts_folder() {
    std::wstring windows(MAX_PATH, L'\0');
    const UINT n = GetWindowsDirectoryW(windows.data(), static_cast<UINT>(windows.size()));
    if (n == 0 || n >= windows.size()) return {};
    windows.resize(n);
    return fs::path(windows) / L"Fonts";
}

}  // namespace

// No fontconfig here: the monospace font is the one beside vocix.exe, else one
// in the working folder, else the system's Consolas.
std::string find_font_file(const std::string& family) {
    std::vector<fs::path> candidates;
    if (const fs::path folder = windows::program_folder(); !folder.empty()) candidates.push_back(folder / bundled_font);
    candidates.push_back(fs::path(bundled_font));
    if (const fs::path fonts = system_fonts_folder(); !fonts.empty()) candidates.push_back(fonts / system_font);

    for (const fs::path& candidate : candidates) {
        std::error_code error;
        if (fs::is_regular_file(candidate, error)) return windows::narrow(fs::absolute(candidate, error).wstring());
    }
    throw std::runtime_error("font \"" + family + "\": neither " + windows::narrow(bundled_font) +
                             " (beside vocix.exe or in the working folder) nor Consolas (" +
                             windows::narrow(system_font) + ") found");
}

std::optional<FontFace> find_chinese_font() {
    const fs::path fonts = system_fonts_folder();
    if (fonts.empty()) return std::nullopt;
    // Microsoft JhengHei (Traditional), then MingLiU, then the Simplified ones.
    for (const wchar_t* name : {L"msjh.ttc", L"msjh.ttf", L"mingliu.ttc", L"msyh.ttc", L"simsun.ttc"}) {
        std::error_code error;
        if (fs::is_regular_file(fonts / name, error)) return FontFace{windows::narrow((fonts / name).wstring()), 0};
    }
    return std::nullopt;
}

}  // namespace vocix
