// What the operating system wants done its own way at start-up.
#pragma once

#include <filesystem>
#include <string>

namespace vocix {

// Lets the console show the program's UTF-8 lines as they are. Windows'
// console assumes a legacy code page unless told; elsewhere nothing to do.
void use_utf8_console();

// The processor cores this process may run on (its affinity on Linux), at least 1.
unsigned usable_cores();

// Whether standard error is a terminal (a progress line may then replace itself).
bool stderr_is_terminal();

// Why `file` cannot be opened for reading ("No such file or directory", "Is a
// directory", ...); empty when it can.
std::string unreadable_reason(const char* file);

// How a user starts Vocix so that it finds its data files, for the message that
// says they were not found.
extern const char* const how_to_start;

// Hands the memory that start-up freed back to the system, where the C library
// would keep it for the whole run.
void release_free_memory();

// Keeps the sound library's own error printing off stderr, where it would come
// before, and drown, the one line the program writes about the device. Called
// before SDL's audio starts. (ALSA on Linux; nothing to do elsewhere.)
void quiet_sound_library();

// The display as the environment names it, judged before SDL looks: the SDL
// video drivers worth trying (empty: SDL's own choice), or why there is none
// (empty when there may be one). A driver that cannot connect is left out, so
// that its library does not print its complaint on stderr.
struct DisplayRoute {
    std::string drivers;
    std::string none;
};
DisplayRoute display_route();

// DISPLAY and WAYLAND_DISPLAY as they are set, for a message ("DISPLAY=:0,
// WAYLAND_DISPLAY unset").
std::string display_variables();

// Why someone other than the user running Vocix could change `file`: it, or
// its folder, may be written by its group or by others, or belongs to another
// user (the rule ssh applies to its files). Empty when only the user can.
// Windows: a user's own profile folder is the user's; always empty.
std::string others_may_change(const std::filesystem::path& file);

}  // namespace vocix
