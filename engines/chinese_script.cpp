/*
 * Converts Simplified text to Taiwan's Traditional through OpenCC's C interface, which is linked
 * in on Windows and loaded as a shared library elsewhere. The first conversion finds the data
 * folder, opens s2tw.json and keeps the handle in a Converter; later ones reuse it. A failed load
 * is remembered too, and from then on text passes through unchanged.
 */
#include "engines/chinese_script.h"

#include <opencc.h>

#include <filesystem>
#include <iostream>

#ifdef _WIN32
#include "platform/windows_text.h"
#else
#include "platform/shared_library.h"
#endif

#ifndef VOCIX_OPENCC_DIR
#error "VOCIX_OPENCC_DIR: the folder of OpenCC's data, set by the build"
#endif

namespace vocix {
namespace {

// The program's own folder (from /proc on Linux); empty when it cannot be found.
std::filesystem::path program_dir() {
#ifdef _WIN32
    return windows::program_folder();
#else
    std::error_code failed;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", failed);
    // The error_code form of read_symlink does not throw, so a failure ends as an empty path.
    return failed ? std::filesystem::path() : self.parent_path();
#endif
}

// OpenCC takes paths in UTF-8 on every system.
std::string utf8_path(const std::filesystem::path& path) {
#ifdef _WIN32
    return windows::narrow(path.wstring());
#else
    return path.string();
#endif
}

// With VOCIX_OPENCC_DIR "opencc" and the program in /opt/vocix, this is /opt/vocix/opencc. When
// the program's folder is unknown, the relative path stays as it is and counts from the working
// directory.
std::filesystem::path data_path() {
    const std::filesystem::path dir = VOCIX_OPENCC_DIR;
    return dir.is_absolute() ? dir : program_dir() / dir;
}

// What to do when the tables cannot be loaded.
#ifdef _WIN32
constexpr const char* missing_data_remedy = "unpack the whole zip: its opencc folder beside vocix.exe holds them";
#else
constexpr const char* missing_data_remedy = "install OpenCC's data";
#endif

}  // namespace

// OpenCC, loaded at the first conversion (linked into vocix.exe on Windows,
// a static library of the zip's build), and the converter it opened.
struct ChineseScript::Converter {
#ifdef _WIN32
    decltype(opencc_open)* open = opencc_open;
    decltype(opencc_close)* close = opencc_close;
    decltype(opencc_error)* error = opencc_error;
    decltype(opencc_convert_utf8)* convert = opencc_convert_utf8;
    decltype(opencc_convert_utf8_free)* free_converted = opencc_convert_utf8_free;
#else
    // Must stay the first member: the pointers below are initialized from it in order of
    // declaration, and it is destroyed after the destructor's body has called `close`.
    SharedLibrary library{VOCIX_OPENCC_SONAME, VOCIX_OPENCC_PACKAGE};
    decltype(opencc_open)* open = library.function<decltype(opencc_open)>("opencc_open");
    decltype(opencc_close)* close = library.function<decltype(opencc_close)>("opencc_close");
    decltype(opencc_error)* error = library.function<decltype(opencc_error)>("opencc_error");
    decltype(opencc_convert_utf8)* convert = library.function<decltype(opencc_convert_utf8)>("opencc_convert_utf8");
    decltype(opencc_convert_utf8_free)* free_converted =
        library.function<decltype(opencc_convert_utf8_free)>("opencc_convert_utf8_free");
#endif
    // Null unless a converter is open; the destructor closes whatever else it finds here, so a
    // failure value must not stay in it.
    opencc_t handle = nullptr;

    Converter() = default;
    // A copy would close the same handle a second time.
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    ~Converter() {
        if (handle) close(handle);
    }
};

// These are defaulted here and not in the header because unique_ptr needs the complete Converter
// to destroy it.
ChineseScript::ChineseScript() = default;
ChineseScript::~ChineseScript() = default;
ChineseScript::ChineseScript(ChineseScript&&) noexcept = default;
ChineseScript& ChineseScript::operator=(ChineseScript&&) noexcept = default;

std::string opencc_data_dir() { return utf8_path(data_path()); }

std::string ChineseScript::to_taiwanese(std::string_view text) {
    if (!tried_) {
        // Set before the attempt, so that a failure is neither retried nor reported again at each
        // call.
        tried_ = true;
        constexpr const char* otherwise = "the built-in recognizer's text stays in the script it was heard in";
        const std::string config = utf8_path(data_path() / "s2tw.json");
        try {
            auto converter = std::make_unique<Converter>();
            converter->handle = converter->open(config.c_str());
            // OpenCC's own value for a failure.
            if (converter->handle == reinterpret_cast<opencc_t>(-1)) {  // NOLINT(performance-no-int-to-ptr)
                // Keeps the destructor from passing OpenCC's failure value to `close`. The
                // converter itself lives on to the end of the block, as the message below still
                // calls its `error`.
                converter->handle = nullptr;
                std::cerr << "OpenCC: cannot load " << config << " (" << converter->error() << "); " << otherwise
                          << "; " << missing_data_remedy << std::endl;
            } else {
                converter_ = std::move(converter);
            }
        } catch (const std::runtime_error& failure) {
            std::cerr << "OpenCC: " << failure.what() << "; " << otherwise << std::endl;
        }
    }
    const Converter* converter = converter_.get();
    if (!converter) return std::string(text);
    // The length goes along because a string_view need not end in a NUL. The result is OpenCC's
    // memory, so its own free function is the deleter.
    const std::unique_ptr<char, decltype(opencc_convert_utf8_free)*> converted(
        converter->convert(converter->handle, text.data(), text.size()), converter->free_converted);
    if (!converted) return std::string(text);
    // Copied into the returned string before `converted` frees the buffer.
    return converted.get();
}

}  // namespace vocix
