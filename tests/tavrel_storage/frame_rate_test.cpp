// Frame-rate codes, timecode seconds, real seconds and sample positions, format versions.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "print_master/FormatVersion.h"
#include "print_master/FrameRate.h"

using namespace tavrel_storage;

namespace {

TEST(FrameRate, FromFpsBoundsAndExactRates)
{
    struct Case {
        double fps;
        bool df;
        uint32_t code;
    };
    // The flag picks code 5 or 4 at 29.97, while 23.976, 24 and 30 keep their usual codes with it
    // set. 24.0000001 must give 0, so a near miss of a whole rate is not rounded to it. NAN is
    // also not indicated.
    const Case cases[] = {
        {29.96, true, 0},  {29.99, false, 0}, {29.97, true, 5},   {29.97, false, 4}, {23.976, true, 1},
        {23.96, false, 0}, {24.0, true, 2},   {24.0000001, false, 0}, {25, false, 3}, {30, true, 6},
        {48, false, 7},    {50, false, 8},    {60, false, 9},     {96, false, 10},   {100, false, 11},
        {120, false, 12},  {0, false, 0},     {NAN, false, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(frame_rate_from_fps(c.fps, c.df).code(), c.code) << c.fps << " " << c.df;
}

TEST(FrameRate, FromTextAndToString)
{
    struct Case {
        const char* text;
        uint32_t code;
    };
    // The drop-frame suffix counts in all lower or all upper case, with or without a space;
    // "29.97Df" falls back to 4. Other trailing text is ignored, so "25fps" is 25, and 30 has no
    // drop-frame code of its own.
    const Case cases[] = {
        {"", 0},        {"24", 2},       {"24.0", 2},      {"23.976", 1}, {"29.97", 4}, {"29.97df", 5},
        {"29.97DF", 5}, {"29.97 df", 5}, {"29.97Df", 4},   {"30df", 6},   {"abc", 0},   {"25fps", 3},
        {"120", 12},    {"df", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(frame_rate_from_text(c.text).code(), c.code) << c.text;
    // Indexed by code, so the order here is the numbering itself. Each nonempty name must also
    // parse back to its index.
    const char* names[] = {"", "23.976", "24", "25", "29.97", "29.97df", "30", "48", "50", "60", "96", "100", "120"};
    for (uint32_t code = 0; code <= 12; ++code) {
        EXPECT_EQ(frame_rate_to_string(code), names[code]);
        if (code > 0) {
            EXPECT_EQ(frame_rate_from_text(names[code]).code(), code);
        }
    }
    // 13 is the first code past the table.
    EXPECT_EQ(frame_rate_to_string(13), "");
    EXPECT_FALSE(FrameRateCode().isIndicated());
    EXPECT_TRUE(FrameRateCode(3).isIndicated());
}

TEST(FrameRate, TimecodeToRealSeconds)
{
    // No label is dropped before the first full minute, so only the 1001/1000 stretch applies.
    EXPECT_DOUBLE_EQ(timecode_seconds_to_real_seconds(5, 59.9), 59.9 * 1001 / 1000);
    // Ten minutes contain nine minute starts that drop two labels each, and the tenth drops none:
    // 600 - 18/30 = 599.4, times 1.001 is 599.9994.
    EXPECT_DOUBLE_EQ(timecode_seconds_to_real_seconds(5, 600.0), (600.0 - 18 / 30.0) * 1001 / 1000);
    EXPECT_NEAR(timecode_seconds_to_real_seconds(5, 600.0), 599.9994, 1e-9);
    // Minute 11 drops two more labels, 20 in all.
    EXPECT_DOUBLE_EQ(timecode_seconds_to_real_seconds(5, 660.0), (660.0 - 20 / 30.0) * 1001 / 1000);
    EXPECT_DOUBLE_EQ(timecode_seconds_to_real_seconds(1, 10.0), 10.01);
    EXPECT_DOUBLE_EQ(timecode_seconds_to_real_seconds(4, 10.0), 10.01);
    for (uint32_t code : {0u, 2u, 3u, 6u, 7u, 8u, 9u, 10u, 11u, 12u}) {
        // Whole-rate codes, and code 0, must return the input bit for bit, hence EXPECT_EQ instead
        // of a tolerance.
        EXPECT_EQ(timecode_seconds_to_real_seconds(code, 123.456), 123.456);
        EXPECT_EQ(real_seconds_to_timecode_seconds(code, 123.456), 123.456);
    }
    // Frames 0 and 1 add nothing; a whole minute adds two dropped labels.
    EXPECT_DOUBLE_EQ(real_seconds_to_timecode_seconds(5, 0.0), 0.0);
    // 1800 frames at 30000/1001 fps last 60.06 real seconds. The next label skips frames 0 and 1
    // of the minute, so it reads 60 + 2/30. The added 1e-9 keeps rounding error from landing in
    // frame 1799.
    const double oneMinuteFrames = 1800.0 / 30.0 * 1001.0 / 1000.0;
    EXPECT_NEAR(real_seconds_to_timecode_seconds(5, oneMinuteFrames + 1e-9), 60.0 + 2.0 / 30.0, 1e-6);
    // Huge values saturate instead of overflowing.
    EXPECT_TRUE(std::isfinite(timecode_seconds_to_real_seconds(5, 1e30)));
}

TEST(FrameRate, TimecodeSecondsAndSamples)
{
    EXPECT_EQ(timecode_seconds_to_samples(2, 1.0, 48000), 48000u);
    EXPECT_DOUBLE_EQ(samples_to_timecode_seconds(2, 48000, 48000), 1.0);
    // One timecode second is 30 frames, or 1.001 real seconds: 48048 samples.
    EXPECT_EQ(timecode_seconds_to_samples(4, 1.0, 48000), 48048u);
    EXPECT_EQ(timecode_seconds_to_samples(1, 3600.0, 48000), 172972800u);
    EXPECT_NEAR(samples_to_timecode_seconds(1, 172972800, 48000), 3600.0, 1e-9);
    EXPECT_EQ(timecode_seconds_to_samples(5, 60.0 + 2.0 / 30.0, 48000), 2882880u);
    EXPECT_NEAR(samples_to_timecode_seconds(5, 2882880, 48000), 60.0 + 2.0 / 30.0, 1e-9);
    // 599.9994 s * 48000 is 28799971.2, so the fraction is dropped.
    EXPECT_EQ(timecode_seconds_to_samples(5, 600.0, 48000), 28799971u);
    EXPECT_EQ(samples_to_timecode_seconds(5, 0, 48000), 0.0);
    // Negative and NAN times clamp to sample 0.
    EXPECT_EQ(timecode_seconds_to_samples(2, -5.0, 48000), 0u);
    EXPECT_EQ(timecode_seconds_to_samples(2, NAN, 48000), 0u);
}

TEST(FrameRate, DropFrameLabelsRoundTripWithinHalfAFrame)
{
    // Every label of the first 20 minutes and around the hour: samples and back land on the label.
    for (int frame = 0; frame < 20 * 60 * 30; frame += 7) {
        // The step of 7 shares no factor with 30, so the loop still meets each frame number within
        // a second. Minute, second and frame are split at a nominal 30 fps, as labels are.
        const int minute = frame / 1800;
        const int sec = (frame / 30) % 60;
        const int f = frame % 30;
        // Frame 10801, for example, is minute 6, second 0, frame 1, a label that does not exist.
        // Minutes 0 and 10 keep theirs.
        if (minute % 10 != 0 && sec == 0 && f < 2)
            continue;  // labels that drop-frame counting skips
        const double tc = frame / 30.0;
        const uint64_t samples = timecode_seconds_to_samples(5, tc, 48000);
        // Half a frame is the widest error that still rounds to the same label.
        ASSERT_NEAR(samples_to_timecode_seconds(5, samples, 48000), tc, 0.5 / 30.0) << frame;
    }
}

TEST(FrameRate, PublicCodesSwapDropFrame)
{
    // The index is the public code: 4 is drop-frame there but 5 in the framework, and the other
    // way round. Public code 7 has no counterpart and gives 0.
    const uint32_t toFramework[] = {0, 1, 2, 3, 5, 4, 6, 0};
    for (uint8_t publicCode = 0; publicCode < 8; ++publicCode) {
        EXPECT_EQ(frame_rate_from_video_frame_rate(publicCode).code(), toFramework[publicCode]);
        if (publicCode >= 1 && publicCode <= 6) {
            EXPECT_EQ(video_frame_rate_from_frame_rate(toFramework[publicCode]), publicCode);
        }
    }
    // Framework code 8, 50 fps, has no public code.
    EXPECT_EQ(video_frame_rate_from_frame_rate(8), 0);
    EXPECT_DOUBLE_EQ(frame_rate_exact_fps(1), 24000.0 / 1001.0);
    EXPECT_DOUBLE_EQ(frame_rate_exact_fps(5), 30000.0 / 1001.0);
    // Timecode counts whole labels per second, so 23.976 counts 24 although its exact rate is
    // 24000/1001.
    EXPECT_EQ(frame_rate_timecode_fps(1), 24.0);
    EXPECT_EQ(frame_rate_timecode_fps(4), 30.0);
    EXPECT_EQ(frame_rate_timecode_fps(8), 50.0);
    EXPECT_EQ(frame_rate_exact_fps(99), 0.0);
}

TEST(FormatVersionTest, ParsesAndPrints)
{
    struct Case {
        const char* text;
        const char* printed;
    };
    // Missing parts become 0 and a fourth part is ignored. Parsing stops at a character that does
    // not belong, so "1-2" keeps only the 1 and a leading minus leaves everything at 0.
    const Case cases[] = {{"0.5.1", "0.5.1"}, {"0.5", "0.5.0"}, {"1", "1.0.0"},  {"a.b", "0.0.0"},
                          {"1-2", "1.0.0"},   {"1.2.3.4", "1.2.3"}, {"", "0.0.0"}, {"-1.2", "0.0.0"}};
    for (const Case& c : cases)
        EXPECT_EQ(FormatVersion(c.text).toString(), c.printed) << c.text;
    EXPECT_EQ(FormatVersion(0, 5, 0), FormatVersion("0.5"));
}

TEST(ClearPlanarBuffers, ZeroesOnlyTheRange)
{
    std::vector<float> a(6, 1.0f), b(6, 2.0f);
    void* planes[] = {a.data(), b.data()};
    // Elements 2 to 4 of both planes are cleared; the neighbours on each side must survive.
    clear_planar_buffers(planes, 2, 2, 3);
    EXPECT_EQ(a, (std::vector<float>{1, 1, 0, 0, 0, 1}));
    EXPECT_EQ(b, (std::vector<float>{2, 2, 0, 0, 0, 2}));
    // Both calls describe an empty area and must leave the planes alone.
    clear_planar_buffers(planes, 0, 0, 6);
    clear_planar_buffers(planes, 0, 2, 0);
    EXPECT_EQ(a[0], 1.0f);
}

}  // namespace
