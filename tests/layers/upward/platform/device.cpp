// Upward includes, one written as a path from beside the file.
#include "../sound/voice.h"
#include "core/pure.h"
#include "engines/recognizer.h"
