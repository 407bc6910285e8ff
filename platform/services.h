// What the commands that speak or listen need from outside: the settings and
// the one HTTP client, whose connection every request reuses.
#pragma once

#include "platform/http.h"
#include "platform/settings.h"

namespace vocix {

struct Services {
    Settings settings;
    HttpClient http;
};

}  // namespace vocix
