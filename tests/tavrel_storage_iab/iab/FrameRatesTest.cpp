/*
 * Pins the numbers behind the frame-rate codes: the mapping between public and library codes, and
 * the fps, nominal fps, fraction and samples per frame of library codes 0 to 12. These codes are
 * not the ones in SharedInfo, where 0 is 24 fps and 9 is 23.976; here those rates are 2 and 1.
 */
#include <gtest/gtest.h>

#include "iab/FrameRates.h"

using namespace tavrel_storage;
using namespace tavrel_storage::iab;

TEST(FrameRates, PublicCodesSwapTheTwo2997Rates) {
    // Values outside 1 to 6 become 0, the code without a rate.
    const uint8_t publicToLibrary[][2] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 5}, {5, 4}, {6, 6}, {7, 0}, {255, 0}};
    for (const auto& row : publicToLibrary) {
        SCOPED_TRACE(int(row[0]));
        EXPECT_EQ(frame_rate_from_public(row[0]).code(), row[1]);
    }
    // The library codes tested above 6 have no public code and give 0, as does 13, which lies
    // beyond the table below.
    const uint32_t libraryToPublic[][2] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 5}, {5, 4},
                                           {6, 6}, {7, 0}, {9, 0}, {12, 0}, {13, 0}};
    for (const auto& row : libraryToPublic) {
        SCOPED_TRACE(row[0]);
        EXPECT_EQ(frame_rate_to_public(FrameRateCode(row[0])), row[1]);
    }
}

TEST(FrameRates, NumbersOfEveryCode) {
    struct Case {
        uint32_t code;
        double fps, nominal;
        int32_t num, den;
        uint64_t spf48, spf96;
    };
    // Samples per frame are rounded to the nearest whole number: at 29.97 fps, 48000 * 1001 /
    // 30000 = 1601.6 gives 1602, and 3203.2 at 96 kHz gives 3203.
    const Case cases[] = {
        {0, 0, 0, 0, 1, 0, 0},
        {1, 24000.0 / 1001.0, 24, 24000, 1001, 2002, 4004},
        {2, 24, 24, 24, 1, 2000, 4000},
        {3, 25, 25, 25, 1, 1920, 3840},
        {4, 30000.0 / 1001.0, 30, 30000, 1001, 1602, 3203},
        {5, 30000.0 / 1001.0, 30, 30000, 1001, 1602, 3203},
        {6, 30, 30, 30, 1, 1600, 3200},
        {7, 48, 48, 48, 1, 1000, 2000},
        {8, 50, 50, 50, 1, 960, 1920},
        {9, 60, 60, 60, 1, 800, 1600},
        {10, 96, 96, 96, 1, 500, 1000},
        {11, 100, 100, 100, 1, 480, 960},
        {12, 120, 120, 120, 1, 400, 800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(frame_rate_to_fps(c.code), c.fps);
        EXPECT_EQ(frame_rate_to_nominal_fps(c.code), c.nominal);
        const Rational r = frame_rate_to_rational(c.code);
        EXPECT_EQ(r.numerator, c.num);
        EXPECT_EQ(r.denominator, c.den);
        // Code 0 has a rate of 0, so it has no meaningful frame length to compare.
        if (c.code != 0) {
            EXPECT_EQ(samples_per_frame(c.code, 48000.0), c.spf48);
            EXPECT_EQ(samples_per_frame(c.code, 96000.0), c.spf96);
        }
    }
    EXPECT_EQ(frame_rate_to_fps(1), 23.976023976023978);
    EXPECT_EQ(frame_rate_to_fps(4), 29.97002997002997);
    // Codes 4 and 5 have the same fps and fraction but still count as different.
    EXPECT_TRUE(frame_rate_differs(4, 5));
    EXPECT_FALSE(frame_rate_differs(2, 2));
}
