#include "platform/system.h"

#include <windows.h>

#include <malloc.h>

namespace vocix {

void use_utf8_console() { SetConsoleOutputCP(CP_UTF8); }

void release_free_memory() { _heapmin(); }

}  // namespace vocix
