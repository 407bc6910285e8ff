// Capture of one spoken phrase from the default microphone.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace vocix {

// Opens the default capture device at 16 kHz, mono, 16-bit (SDL converts when
// the device differs), calls `opened`, and listens until a whole phrase has been
// heard. It has no time limit of its own, but the user can always leave: Esc
// pressed, or the window's close request, ends the listening at once with
// nothing. Those events are only looked at, never taken: they stay in SDL's
// queue for the frame loop. After 3 s of nothing but digital silence one line on stderr says so,
// once; listening goes on. The device is closed on return and on failure. Needs
// SDL's audio and event subsystems, on the thread that handles events. Throws
// std::runtime_error naming the microphone (also when the device is lost while
// listening), or Stopped when SIGINT or SIGTERM is pending.
std::optional<std::vector<std::int16_t>> capture_phrase(const std::function<void()>& opened);

}  // namespace vocix
