// Capture of one spoken phrase from the microphone: the default one, or one chosen by name.
#pragma once

#include "platform/stop_request.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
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
//
// And a phrase told as it is heard, for a request sent while the user speaks:
// `heard` gets the phrase's samples in order, from its pre-roll on, as soon as
// they are sure to be in it (the end: when the phrase is complete, before
// capture_phrase returns), and step is asked again after each piece;
// `forget` says that what was told so far is not the phrase after all (it
// stayed too short, or the phrase begins elsewhere), or that the listening
// ended with no phrase. What was told may run up to 0.8 s past the phrase
// returned, when its end is found again earlier (a background that rose
// right after the last word).
struct WhileWaiting {
    std::function<bool(std::chrono::milliseconds)> step;
    std::function<void()> wake;
    std::function<void(std::span<const std::int16_t>)> heard{};
    std::function<void()> forget{};
};

// The names of the capture devices that SDL's audio driver sees, in its order.
// Needs SDL's audio subsystem (and nothing else: no display).
std::vector<std::string> microphone_names();

// Opens the capture device named `device` (the default one when empty) at
// 16 kHz, mono, 16-bit (SDL converts when the device differs), calls `opened`,
// and listens until a whole phrase has been heard. A phrase ends after 30 s at
// the latest (one line on stderr says it was cut); waiting for one to begin has
// no time limit unless `start_limit` (not zero) gives one: when no phrase is
// under way once that much sound has been heard, listening ends with an empty phrase. The user can always leave: `should_stop`, asked about every 100 ms,
// ends the listening with nothing when it says so (what counts as leaving is
// the caller's to decide). After 3 s of nothing but digital silence one line on
// stderr says so, once; listening goes on. The device is closed on return and
// on failure. Needs SDL's audio subsystem. Throws std::runtime_error naming the
// microphone (also when the device is lost while listening, or when no device
// has the name `device`: then the line lists those there are), or Stopped when
// a stop signal is pending.
std::optional<std::vector<std::int16_t>> capture_phrase(const std::function<void()>& opened,
                                                        const WhileWaiting& while_waiting = {},
                                                        const ShouldStop& should_stop = {},
                                                        const std::string& device = {},
                                                        std::chrono::milliseconds start_limit = {});

}  // namespace vocix
