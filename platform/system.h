// What the operating system wants done its own way at start-up.
#pragma once

#include <string>

namespace vocix {

// Lets the console show the program's UTF-8 lines as they are. Windows'
// console assumes a legacy code page unless told; elsewhere nothing to do.
void use_utf8_console();

// Why `file` cannot be opened for reading ("No such file or directory", "Is a
// directory", ...); empty when it can.
std::string unreadable_reason(const char* file);

// How a user starts Vocix so that it finds its data files, for the message that
// says they were not found.
extern const char* const how_to_start;

// Hands the memory that start-up freed back to the system, where the C library
// would keep it for the whole run.
void release_free_memory();

}  // namespace vocix
