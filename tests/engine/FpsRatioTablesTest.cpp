/*
 * Pins the frame rate conversion tables to exact values for source and target codes 1 to 6. Two
 * lookups give a ratio for a pair of codes, one for PCM audio and one for NTSC time, and both must
 * throw for codes outside that range. The sample counts per output frame build on the same pairs
 * together with the input and output sample rates. Where the count is not whole, it follows a
 * cadence over ten frames, so the result also depends on the frame index.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "engine/FpsRatioTables.h"

using Orvane::Vantor::FpsRatioTables;

namespace {

// Calls either lookup through a member pointer and returns the text of the runtime_error, or an
// empty string if nothing was thrown. One comparison thus proves both the throw and its message.
std::string messageOf(double (FpsRatioTables::*lookup)(const tavrel_storage::FrameRateCode&,
                                                       const tavrel_storage::FrameRateCode&) const,
                      uint32_t source, uint32_t target)
{
    const FpsRatioTables tables;
    try {
        (tables.*lookup)(source, target);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(FpsRatioTables, PcmAudioRatios)
{
    const FpsRatioTables t;
    const double r1000 = 1000.0 / 1001.0, r960 = 960.0 / 1001.0, r1001 = 1001.0 / 960.0, r25 = 25.0 / 24.0;
    // Rows are source codes and columns target codes, both less one. Codes 1, 4 and 5 share a row,
    // as do 2 and 6.
    const double expected[6][6] = {
        {1.0, r1000, r960, 1.0, 1.0, r1000},  {1.001, 1.0, 0.96, 1.001, 1.001, 1.0},
        {r1001, r25, 1.0, r1001, r1001, r25}, {1.0, r1000, r960, 1.0, 1.0, r1000},
        {1.0, r1000, r960, 1.0, 1.0, r1000},  {1.001, 1.0, 0.96, 1.001, 1.001, 1.0},
    };
    for (uint32_t s = 1; s <= 6; ++s) {
        for (uint32_t d = 1; d <= 6; ++d)
            EXPECT_EQ(t.pcmAudioRatio(s, d), expected[s - 1][d - 1]) << s << "->" << d;
    }
    // The literals check the fractions independently of the arithmetic above: 1000/1001 and
    // 1001/960.
    EXPECT_EQ(t.pcmAudioRatio(1, 2), 0.999000999000999);
    EXPECT_EQ(t.pcmAudioRatio(3, 1), 1.0427083333333333);
}

TEST(FpsRatioTables, NtscTimeRatios)
{
    const FpsRatioTables t;
    for (uint32_t s = 1; s <= 6; ++s) {
        for (uint32_t d = 1; d <= 6; ++d) {
            // Only entering or leaving code 3 changes the time: 3 to 2 gives 25/24, 2 to 3 gives
            // 0.96, and 3 to 3 stays 1.
            const double expected = s == 3 && d != 3 ? 25.0 / 24.0 : s != 3 && d == 3 ? 0.96 : 1.0;
            EXPECT_EQ(t.ntscTimeRatio(s, d), expected) << s << "->" << d;
        }
    }
}

TEST(FpsRatioTables, UnsupportedCodesThrow)
{
    // Codes 0 and 7 lie just outside the range; each is tried on both sides with a supported
    // partner.
    for (const auto& pair : {std::make_pair(0u, 2u), std::make_pair(2u, 0u), std::make_pair(7u, 2u),
                             std::make_pair(2u, 7u)}) {
        EXPECT_EQ(messageOf(&FpsRatioTables::pcmAudioRatio, pair.first, pair.second),
                  "Unsupported source/target frame rate conversion requested.");
        EXPECT_EQ(messageOf(&FpsRatioTables::ntscTimeRatio, pair.first, pair.second),
                  "Unsupported source/target NTSC rate conversion requested.");
    }
    const FpsRatioTables t;
    EXPECT_THROW(t.inputSamplesForOutputFrame(0, 0, 2, 48000.0, 48000.0), std::runtime_error);
}

TEST(FpsRatioTables, InputSamplesPerOutputFrame)
{
    const FpsRatioTables t;
    // These pairs need the same count for each frame, so the maximum equals it. From 1 to 2 it is
    // 2000 * 1.001 = 2002.
    const struct {
        uint32_t source, target;
        double inRate;
        uint64_t samples;
    } cases[] = {
        {1, 2, 48000.0, 2002}, {3, 2, 48000.0, 1920}, {2, 3, 48000.0, 2000},
        {2, 6, 48000.0, 1600}, {6, 4, 48000.0, 1600}, {2, 2, 96000.0, 4000},
        {2, 2, 48000.0, 2000}, {3, 3, 48000.0, 1920},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(t.inputSamplesForOutputFrame(3, c.source, c.target, c.inRate, 48000.0), c.samples)
            << c.source << "->" << c.target;
        EXPECT_EQ(t.maxInputSamplesPerOutputFrame(c.source, c.target, c.inRate, 48000.0), c.samples);
    }

    // Six frames of 1602 and four of 1601 make 16016 samples, an average of 1601.6, which no
    // single whole count could keep.
    const uint64_t cadence48[10] = {1602, 1601, 1602, 1601, 1602, 1602, 1601, 1602, 1601, 1602};
    for (uint32_t source : {1u, 4u, 5u}) {
        uint64_t sum48 = 0, sum96 = 0;
        for (uint64_t i = 0; i < 20; ++i) {
            const uint64_t n = t.inputSamplesForOutputFrame(i, source, 6, 48000.0, 48000.0);
            EXPECT_EQ(n, cadence48[i % 10]) << i;
            sum48 += n;
            sum96 += t.inputSamplesForOutputFrame(i, source, 6, 96000.0, 48000.0);
        }
        EXPECT_EQ(sum48, 2 * 16016u);
        EXPECT_EQ(sum96, 2 * 32032u);
    }
    // Frame 13 takes entry 3 of the cadence. At 96000 Hz the entry doubles: frame 4 needs 2 * 1602
    // = 3204.
    EXPECT_EQ(t.inputSamplesForOutputFrame(13, 5, 6, 48000.0, 48000.0), 1601u);
    EXPECT_EQ(t.inputSamplesForOutputFrame(4, 5, 6, 96000.0, 48000.0), 3204u);
    EXPECT_EQ(t.maxInputSamplesPerOutputFrame(1, 6, 48000.0, 48000.0), 1602u);
    EXPECT_EQ(t.maxInputSamplesPerOutputFrame(1, 6, 96000.0, 48000.0), 3204u);
}
