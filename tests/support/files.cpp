// The parts of the harness that need no display: working directories, files,
// the tests' fonts, test audio, waiting, and what /proc says of a process.
#include "files.h"

#include "subprocess.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace vocix::test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Test programs run side by side and make the same files: each makes its own
// copy, then renames it over the shared name.
void replace_atomically(const fs::path& path, const std::function<void(const fs::path&)>& make) {
    // In the same directory as the target, hence on the same file system, where rename() swaps the
    // name in one step: others see the old file or the whole new one.
    const fs::path part = path.string() + "." + std::to_string(getpid());
    // An earlier process with the same id may have left its part behind, and create_symlink()
    // fails on a name that exists.
    fs::remove(part);
    make(part);
    fs::rename(part, path);
}

}  // namespace

const fs::path& test_fonts_conf() {
    // Made once per process. If it throws, the static stays unset and the next call tries again.
    static const fs::path conf = [] {
        const fs::path dir = fs::path(VOCIX_TEST_TMP) / "fonts";
        const fs::path files = dir / "files";
        fs::create_directories(files);
        const fs::path mono(VOCIX_TEST_FONT);
        std::vector<fs::path> fonts{mono, mono.parent_path() / "DejaVuSans.ttf",
                                    mono.parent_path() / "DejaVuSerif.ttf"};
#ifdef VOCIX_TEST_CHINESE_FONT
        fonts.emplace_back(VOCIX_TEST_CHINESE_FONT);  // for the talking window
#endif
        for (const fs::path& font : fonts) {
            if (!fs::is_regular_file(font)) throw std::runtime_error(font.string() + " is missing (fonts-dejavu-core)");
            const fs::path link = files / font.filename();
            std::error_code no_link;
            // With an error code, read_symlink() gives an empty path when there is no link, which
            // differs from the font, so a missing link and one to another place are both made
            // anew.
            if (fs::read_symlink(link, no_link) != font)
                replace_atomically(link, [&](const fs::path& part) { fs::create_symlink(font, part); });
        }
        const fs::path path = dir / "fonts.conf";
        const auto alias = [](const char* generic, const char* family) {
            return std::string("  <alias><family>") + generic + "</family><prefer><family>" + family +
                   "</family></prefer></alias>\n";
        };
        // The only <dir> is the folder of links, so programs using this file find the same fonts
        // whatever the machine has installed.
        const std::string text =
            "<?xml version=\"1.0\"?>\n"
            "<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
            "<fontconfig>\n"
            "  <dir>" +
            files.string() + "</dir>\n  <cachedir>" + (dir / "cache").string() + "</cachedir>\n" +
            alias("monospace", "DejaVu Sans Mono") + alias("sans-serif", "DejaVu Sans") +
            alias("serif", "DejaVu Serif") + "</fontconfig>\n";
        // read_file() gives an empty string for a missing file, so the first run writes it; later
        // runs leave an unchanged file alone.
        if (read_file(path) != text) replace_atomically(path, [&](const fs::path& part) { write_file(part, text); });
        return path;
    }();
    return conf;
}

// Has to come before fontconfig is first used in this process; programs started afterwards inherit
// the variable.
void use_test_fonts() { setenv("FONTCONFIG_FILE", test_fonts_conf().c_str(), 1); }

fs::path make_workdir(const std::string& name) {
    const fs::path dir = fs::path(VOCIX_TEST_TMP) / name;
    // Clears what an earlier run left, so tests that run at the same time need different names.
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const char* file : {"bg1.jpg", "vocix.wav", "vocix.mp3"})
        fs::copy_file(fs::path(VOCIX_ASSETS_DIR) / file, dir / file);
    return dir;
}

double audible_span_seconds(const fs::path& raw, std::uintmax_t from_byte) {
    const std::string bytes = read_file(raw);
    constexpr int threshold = 300;
    long first = -1, last = -1;
    // A frame is 4 bytes, two channels of 16 bits, and the mask rounds down to its start: 1003
    // becomes 1000. Steps of 2 then look at both channels, and an odd last byte is left out.
    for (std::size_t i = from_byte & ~std::uintmax_t{3}; i + 1 < bytes.size(); i += 2) {
        std::int16_t sample;
        std::memcpy(&sample, bytes.data() + i, 2);
        if (std::abs(sample) > threshold) {
            if (first < 0) first = static_cast<long>(i);
            last = static_cast<long>(i);
        }
    }
    if (first < 0) return 0;
    // The positions are bytes, and a second holds 4 * output_rate of them. A single loud sample
    // gives 0, the same as silence.
    return static_cast<double>(last - first) / (4.0 * output_rate);
}

double write_spoken_input(const fs::path& raw, const std::string& phrase) {
    const fs::path wav = raw.parent_path() / "phrase.wav";
    const ProcessOptions quiet{.output = "/dev/null", .error = "/dev/null"};
    if (run({"espeak-ng", "-v", "cmn", "-w", wav.string(), phrase}, quiet) != 0 ||
        run({"sox", wav.string(), "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", "-L", "-t", "raw",
             raw.string(), "pad", "1", "1"},
            quiet) != 0)
        throw std::runtime_error("cannot make the spoken input (espeak-ng, sox)");
    // 16 kHz mono at 2 bytes a sample is 32000 bytes a second, and sox padded one second at each
    // end: 112000 bytes are 3.5 s, so 1.5 s of speech.
    return double(fs::file_size(raw)) / (2 * 16000) - 2.0;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!condition()) {
        // Tested after the condition, so the condition is tried at least once, even with a limit
        // of 0. The wait can overrun the limit by about one sleep.
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A final newline adds no empty line, but empty lines in between are kept: "a\n\nb\n" gives
    // "a", "" and "b".
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool disk_driver_notice(const std::string& line) {
    // rfind() from position 0 tests for a prefix; the file name after it varies.
    return line == "CRITICAL: You are using the SDL disk i/o audio driver!" ||
           line.rfind("CRITICAL:  Reading from file [", 0) == 0 || line.rfind("CRITICAL:  Writing to file [", 0) == 0;
}

double status_mb(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    // The colon keeps a field from matching a longer name that starts the same. stod() skips the
    // blanks and stops before the unit: "VmRSS: 20480 kB" gives 20. The result is -1 when the
    // process or the field is not there.
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024;
    return -1;
}

}  // namespace vocix::test
