/*
 * Checks the mixing of channels into one 16-bit preview, two output samples for every five input
 * samples. The constructor fixes the frame length, add() sums one channel's frame into the totals,
 * and take() writes the weighted result, returns the number of values and clears the totals for
 * the next frame.
 */
#include <gtest/gtest.h>

#include <vector>

#include "iab/encoder/MonoSumDecimator.h"

using tavrel_storage::iab::MonoSumDecimator;

TEST(MonoSumDecimator, PreviewCounts) {
    // 2002 samples hold 400 whole groups of five; the two left over add nothing, hence 800.
    const uint64_t cases[][2] = {{2000, 800}, {1920, 768}, {2002, 800}, {400, 160}, {4000, 1600}};
    for (const auto& c : cases) EXPECT_EQ(MonoSumDecimator(c[0]).previewCount(), c[1]);
}

TEST(MonoSumDecimator, ValuesSaturationAndClearing) {
    {
        MonoSumDecimator d(2000);
        std::vector<int32_t> in(2000, 16777216);
        d.add(in.data());
        std::vector<int16_t> out(800);
        EXPECT_EQ(d.take(out.data()), 800u);
        for (int16_t v : out) ASSERT_EQ(v, 256);
        EXPECT_EQ(d.take(out.data()), 800u);  // a second take without add gives zeros
        for (int16_t v : out) ASSERT_EQ(v, 0);
    }
    {
        MonoSumDecimator d(2000);
        // The largest left-justified 24-bit sample: two of them sum past 32 bits and must clamp,
        // not wrap.
        std::vector<int32_t> in(2000, 2147483392);
        d.add(in.data());
        d.add(in.data());
        std::vector<int16_t> out(800);
        d.take(out.data());
        for (int16_t v : out) ASSERT_EQ(v, 32767);
    }
    {
        MonoSumDecimator d(5);
        const int32_t in[5] = {32, 64, 96, 128, 160};
        d.add(in);
        int16_t out[2];
        d.take(out);
        // (10*32 + 19*64 + 3*96) / 32 = 57 and (3*96 + 19*128 + 10*160) / 32 = 135: both below 2^16.
        EXPECT_EQ(out[0], 0);
        EXPECT_EQ(out[1], 0);
        const int32_t big[5] = {32 << 16, 64 << 16, 96 << 16, 128 << 16, 160 << 16};
        d.add(big);
        d.take(out);
        EXPECT_EQ(out[0], 57);
        EXPECT_EQ(out[1], 135);
    }
    {
        MonoSumDecimator d(10);
        std::vector<int32_t> in(10, 0);
        // Sample 4 weighs 10/32 in out[1], about -31 before the narrowing by 2^16.
        in[4] = -100;
        d.add(in.data());
        int16_t out[4];
        d.take(out);
        for (int16_t v : out) EXPECT_TRUE(v == 0 || v == -1);
        EXPECT_EQ(out[1], -1);  // a small negative narrows to -1, not 0
    }
}
