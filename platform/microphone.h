// Capture of one spoken phrase from the default microphone.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace vocix {

// Opens the default capture device at 16 kHz, mono, 16-bit (SDL converts when
// the device differs), calls `opened`, and listens until a whole phrase has been
// heard; there is no time limit. The device is closed on return and on failure.
// Needs SDL's audio subsystem. Throws std::runtime_error naming the microphone
// (also when the device is lost while listening), or Stopped.
std::vector<std::int16_t> capture_phrase(const std::function<void()>& opened);

}  // namespace vocix
