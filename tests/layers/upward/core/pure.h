// An upward include and a library header in the pure code.
#include <SDL.h>
#include "platform/http.h"
