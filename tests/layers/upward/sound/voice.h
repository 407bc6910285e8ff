// An upward include next to a downward one.
#include "platform/http.h"
#include "shell/app.h"
