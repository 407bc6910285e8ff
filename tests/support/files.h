// What the tests need besides a display: working directories with the data
// files, reading and writing files, the tests' fonts, test audio and the disk
// driver's output, waiting on a condition, and what /proc says of a process.
#pragma once

#include "bytes.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vocix::test {

namespace fs = std::filesystem;

// A fresh working directory holding copies of the data files.
fs::path make_workdir(const std::string& name);

// A fontconfig configuration that knows three fonts of fonts-dejavu-core (the
// package the program depends on), each the choice for its generic family:
// DejaVu Sans Mono for "monospace", DejaVu Sans for "sans-serif", DejaVu Serif
// for "serif"; so the lookups are the same whatever fonts the machine has,
// and asking for the wrong family finds another font. Every program the harness starts gets it as FONTCONFIG_FILE;
// a test that opens the font in its own process calls use_test_fonts() before
// anything asks fontconfig.
const fs::path& test_fonts_conf();
void use_test_fonts();

// The disk driver's output: signed 16-bit stereo at 44100 Hz.
inline constexpr int output_rate = 44100;
// Seconds between the first and the last audible sample after `from_byte`
// (0 if nothing is audible).
double audible_span_seconds(const fs::path& raw, std::uintmax_t from_byte);

// Microphone input for the disk driver: a second of silence, `phrase` spoken in
// Mandarin by espeak-ng, a second of silence (raw S16LE, 16 kHz, mono). The
// driver reads it from its start each time the microphone opens. Returns the
// phrase's length in seconds.
double write_spoken_input(const fs::path& raw, const std::string& phrase = "生日快樂");

// Polls `condition` until it holds or `limit` has passed; returns its last value.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(10));

std::string read_file(const fs::path& path);
void write_file(const fs::path& path, const std::string& bytes);
std::vector<std::string> lines_of(const std::string& text);

// SDL's disk audio driver announces itself on stderr each time a device opens;
// these lines are not the program's.
bool disk_driver_notice(const std::string& line);

// A field of /proc/PID/status that is given in kB ("VmRSS", "VmHWM",
// "RssAnon"), in MB; -1 when there is no such field.
double status_mb(pid_t pid, const std::string& field);

}  // namespace vocix::test
