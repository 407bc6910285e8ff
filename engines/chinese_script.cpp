#include "engines/chinese_script.h"

#include "platform/free_with.h"

#include <opencc.h>

#include <filesystem>
#include <iostream>

#ifndef VOCIX_OPENCC_DIR
#error "VOCIX_OPENCC_DIR: the folder of OpenCC's data, set by the build"
#endif

namespace vocix {
namespace {

// opencc_close() returns a status: wrapped to fit FreeWith.
void close_opencc(void* handle) { opencc_close(static_cast<opencc_t>(handle)); }

// The program's own folder, from /proc on Linux; empty when it cannot be found.
std::filesystem::path program_dir() {
    std::error_code failed;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", failed);
    return failed ? std::filesystem::path() : self.parent_path();
}

}  // namespace

struct ChineseScript::Converter {
    std::unique_ptr<void, FreeWith<close_opencc>> handle;
};

ChineseScript::ChineseScript() = default;
ChineseScript::~ChineseScript() = default;
ChineseScript::ChineseScript(ChineseScript&&) noexcept = default;
ChineseScript& ChineseScript::operator=(ChineseScript&&) noexcept = default;

std::string opencc_data_dir() {
    const std::filesystem::path dir = VOCIX_OPENCC_DIR;
    if (dir.is_absolute()) return dir.string();
    return (program_dir() / dir).string();
}

std::string ChineseScript::to_simplified(std::string_view text) {
    if (!tried_) {
        tried_ = true;
        const std::string config = (std::filesystem::path(opencc_data_dir()) / "t2s.json").string();
        opencc_t handle = opencc_open(config.c_str());
        // OpenCC's own value for a failure.
        if (handle == reinterpret_cast<opencc_t>(-1)) {  // NOLINT(performance-no-int-to-ptr)
            std::cerr << "OpenCC: cannot load " << config << " (" << opencc_error()
                      << "); replies match only in the script they are written in; install OpenCC's data" << std::endl;
        } else {
            converter_ = std::make_unique<Converter>(Converter{decltype(Converter::handle)(handle)});
        }
    }
    if (!converter_) return std::string(text);
    const std::unique_ptr<char, FreeWith<opencc_convert_utf8_free>> converted(
        opencc_convert_utf8(converter_->handle.get(), text.data(), text.size()));
    if (!converted) return std::string(text);
    return converted.get();
}

}  // namespace vocix
