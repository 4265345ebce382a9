#pragma once

// Samples of one video frame: the sample rate over the exact frames per second, to the nearest
// whole number (2002 at 23.976 fps and 48 kHz, 1602 at 29.97, 1920 at 25). IAB frames, the
// engine's output frames and its buffers all take this one count.

#include <cmath>
#include <cstdint>

#include "rules/NumericRules.h"

namespace tavrel_storage {

// 0 without a rate.
inline uint64_t frame_samples(double sampleRate, double fps)
{
    if (!(fps > 0.0) || !(sampleRate > 0.0) || !std::isfinite(sampleRate))
        return 0;
    return saturatingUint64(std::floor(sampleRate / fps + 0.5));
}

}  // namespace tavrel_storage
