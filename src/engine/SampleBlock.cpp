/*
 * Keeps planar samples in one contiguous buffer, with a row pointer per channel into it.
 */
#include "engine/SampleBlock.h"

#include <algorithm>

namespace Orvane {
namespace Vantor {

void SampleBlock::resize(uint64_t frames, uint64_t channels)
{
    frameCapacity = frames;
    channelCount = channels;
    samples.resize(frames * channels, 0.0f);
    rows.resize(channels);
    // Rebuilt each time, since resizing may move the buffer and the row length may change.
    for (uint64_t c = 0; c < channels; ++c)
        rows[c] = samples.data() + c * frames;
}

void SampleBlock::zeroTail(uint64_t fromFrame)
{
    if (fromFrame >= frameCapacity)
        return;
    for (float* row : rows)
        std::fill(row + fromFrame, row + frameCapacity, 0.0f);
}

// A range that does not fit is dropped whole; subtracting avoids overflow in destOffset + count.
void SampleBlock::append(const float* const* sourceRows, uint64_t sourceOffset, uint64_t destOffset, uint64_t count)
{
    if (destOffset > frameCapacity || count > frameCapacity - destOffset)
        return;
    for (uint64_t c = 0; c < channelCount; ++c)
        std::copy(sourceRows[c] + sourceOffset, sourceRows[c] + sourceOffset + count, rows[c] + destOffset);
}

}  // namespace Vantor
}  // namespace Orvane
