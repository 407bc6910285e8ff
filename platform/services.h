// What the commands that speak or listen need from outside: the settings, the
// one HTTP client, whose connection every request reuses, and the caller's way
// out of a wait.
#pragma once

#include "platform/http.h"
#include "platform/settings.h"
#include "platform/stop_request.h"

#include <utility>

namespace vocix {

struct Services {
    Settings settings;
    HttpClient http;
    ShouldStop should_stop;  // asked by every wait of a command: requests, playbacks, the microphone

    // One answer for every wait, the requests' included.
    void stop_when(ShouldStop answer) {
        should_stop = answer;
        http.stop_when(std::move(answer));
    }
};

}  // namespace vocix
