#include "platform/system.h"

#include <malloc.h>

namespace vocix {

void use_utf8_console() {}

void release_free_memory() { malloc_trim(0); }

}  // namespace vocix
