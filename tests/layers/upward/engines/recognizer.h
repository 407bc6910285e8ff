// An engine reaching up to the commands, beside a downward include.
#include "platform/http.h"
#include "sound/voice.h"
