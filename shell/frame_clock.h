// Paces the frame loop: at most a given number of frames a second.
#pragma once

#include <SDL.h>

namespace vocix {

class FrameClock {
public:
    // Sleeps away what is left of the current frame's share of a second; a frame
    // that already ran over is not delayed further.
    void tick(int frames_per_second) {
        const Uint64 frequency = SDL_GetPerformanceFrequency();
        const Uint64 frame_ticks = frequency / static_cast<Uint64>(frames_per_second);
        const Uint64 now = SDL_GetPerformanceCounter();
        if (last_ != 0 && now - last_ < frame_ticks) {
            const Uint64 remaining_ms = (frame_ticks - (now - last_)) * 1000 / frequency;
            if (remaining_ms > 0) SDL_Delay(static_cast<Uint32>(remaining_ms));
        }
        last_ = SDL_GetPerformanceCounter();
    }

private:
    Uint64 last_ = 0;
};

}  // namespace vocix
