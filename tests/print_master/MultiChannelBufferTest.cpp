// Planar buffers: owned rows laid out one after another, borrowed rows, zeroing, size checks.

#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <vector>

#include "print_master/MultiChannelBuffer.h"

using tavrel_storage::MultiChannelBuffer;

namespace {

TEST(MultiChannelBuffer, OwnedRowsFollowEachOtherAndZero)
{
    MultiChannelBuffer<int32_t> buffer(3, 4);
    ASSERT_EQ(buffer.getChannelCount(), 3u);
    // Rows of 4 frames lie back to back, so row 2 starts 2 * 4 = 8 samples after row 0.
    EXPECT_EQ(buffer[1], buffer[0] + 4);
    EXPECT_EQ(buffer[2], buffer[0] + 8);
    for (uint64_t c = 0; c < 3; ++c)
        for (uint64_t i = 0; i < 4; ++i)
            buffer[c][i] = 7;
    // The arguments are first frame and count, so frames 1 and 2 are cleared in each row.
    buffer.zeroFrames(1, 2);
    for (uint64_t c = 0; c < 3; ++c) {
        EXPECT_EQ(buffer[c][0], 7);
        EXPECT_EQ(buffer[c][1], 0);
        EXPECT_EQ(buffer[c][2], 0);
        EXPECT_EQ(buffer[c][3], 7);
    }
}

TEST(MultiChannelBuffer, BorrowedRowsStayTheCallers)
{
    std::vector<float> a(5, 1.0f), b(5, 2.0f);
    float* rows[] = {a.data(), b.data()};
    MultiChannelBuffer<float> buffer(rows, 2, 5);
    EXPECT_FALSE(buffer.isOwner());
    buffer.zeroFrames(4, 1);
    EXPECT_EQ(a[4], 0.0f);
    EXPECT_EQ(b[3], 2.0f);
}

TEST(MultiChannelBuffer, SizesThatDoNotFitAreAllocationFailures)
{
    // 2^40 * 2^40 is 2^80, which wraps to 0 in 64 bits; an unchecked product would pass for a tiny
    // buffer.
    EXPECT_THROW(MultiChannelBuffer<float>(uint64_t{1} << 40, uint64_t{1} << 40), std::bad_alloc);
    EXPECT_THROW(MultiChannelBuffer<int32_t>(3, UINT64_MAX / 2), std::bad_alloc);
    // With no channels the product is 0, so even the largest frame count needs no memory.
    MultiChannelBuffer<float> empty(0, UINT64_MAX);
    EXPECT_EQ(empty.getChannelCount(), 0u);
}

}  // namespace
