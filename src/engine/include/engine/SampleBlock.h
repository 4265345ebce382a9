#pragma once

// A planar buffer of 32-bit float samples: one row per channel over one storage, and a frame
// capacity.

#include <cstdint>
#include <vector>

namespace Orvane {
namespace Vantor {

struct SampleBlock {
    std::vector<float*> rows;
    std::vector<float> samples;
    uint64_t frameCapacity = 0;
    uint64_t channelCount = 0;

    // Keeps the samples that fit; new ones are 0.
    void resize(uint64_t frames, uint64_t channels);
    // Sets every channel to 0 from fromFrame to the capacity.
    void zeroTail(uint64_t fromFrame);
    // Copies count frames of every channel to destOffset on; nothing when they would not fit.
    void append(const float* const* sourceRows, uint64_t sourceOffset, uint64_t destOffset, uint64_t count);
};

}  // namespace Vantor
}  // namespace Orvane
