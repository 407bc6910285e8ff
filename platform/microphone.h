// Capture of one spoken phrase from the default microphone.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace vocix {

// The capture device's buffer: 5 ms at 16 kHz. Small, because the end of a
// phrase is seen only once its buffer is full, and closing the device waits for
// the buffer being filled at that moment.
inline constexpr std::uint16_t capture_buffer_samples = 80;

// Work that the listening loop gets on with while no samples are waiting, such as
// connecting to a service: `step` works for at most the time it is given and
// returns false once nothing is left; `wake`, called on SDL's audio thread each
// time samples arrive, ends the wait of a step early.
struct WhileWaiting {
    std::function<bool(std::chrono::milliseconds)> step;
    std::function<void()> wake;
};

// Opens the default capture device at 16 kHz, mono, 16-bit (SDL converts when
// the device differs), calls `opened`, and listens until a whole phrase has been
// heard. A phrase ends after 30 s at the latest (one line on stderr says it was
// cut); waiting for one to begin has no time limit, but the user can always leave: Esc
// pressed, or the window's close request, ends the listening at once with
// nothing. Those events are only looked at, never taken: they stay in SDL's
// queue for the frame loop. After 3 s of nothing but digital silence one line
// on stderr says so, once; listening goes on. The device is closed on return and on failure. Needs
// SDL's audio and event subsystems, on the thread that handles events. Throws
// std::runtime_error naming the microphone (also when the device is lost while
// listening), or Stopped when SIGINT or SIGTERM is pending.
std::optional<std::vector<std::int16_t>> capture_phrase(const std::function<void()>& opened,
                                                        const WhileWaiting& while_waiting = {});

}  // namespace vocix
