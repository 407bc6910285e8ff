// An upward include, written as a path from beside the file.
#include "../sound/voice.h"
#include "core/pure.h"
