/*
 * Checks two ways of naming a frame rate and the conversions around them. Engine codes run from 1
 * to 6 with 0 for no rate, while FrameRate values run from 0 to 6 with -1 for an invalid one, so
 * the numbers must not be mixed. The engine's text parser accepts any numeric form of a listed
 * rate; FrameRate accepts only fixed spellings. The last tests cover the mapping from storage
 * codes and the conversion between label seconds, real seconds and samples.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/FrameRate.h"

using namespace Orvane::Vantor;

TEST(EngineFrameRateCode, FromText)
{
    // The number is parsed first and then matched: 300e-1 is 30 and gives 6, while 24e1 is 240 and
    // gives 0. A drop-frame suffix is accepted only with 29.97.
    const struct {
        const char* text;
        uint32_t code;
    } cases[] = {
        {"", 0},     {"23.976", 1}, {"24", 2},       {"24.0", 2},    {"25", 3},     {"29.97", 4},
        {"29.97df", 5}, {"29.97DF", 5}, {"29.97 df", 5}, {"29.97 DF", 5}, {"30", 6},     {"30df", 0},
        {"24df", 0},  {"48", 0},     {"60", 0},       {"abc", 0},     {" 25", 3},    {"23.96", 0},
        // Any numeric form of a listed rate is that rate; an exponent without digits is no exponent.
        {"2.4e1", 2}, {"24e0", 2},   {"2.5E+1", 3},   {"300e-1", 6},  {"2.997e1df", 5}, {"2.4e", 0},
        {"24e", 2},   {"24e1", 0},   {"e24", 0},      {"2.4e999", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(engine_frame_rate_from_text(c.text).code(), c.code) << '"' << c.text << '"';
}

TEST(EngineFrameRateCode, FromFps)
{
    // The flag chooses between codes 4 and 5 at 29.97; with 24 fps it makes the rate unsupported.
    EXPECT_EQ(engine_frame_rate_from_fps(29.97, false), 4u);
    EXPECT_EQ(engine_frame_rate_from_fps(29.97, true), 5u);
    EXPECT_EQ(engine_frame_rate_from_fps(24.0, true), 0u);
    EXPECT_EQ(engine_frame_rate_from_fps(23.96, false), 0u);
    EXPECT_EQ(engine_frame_rate_from_fps(23.976, false), 1u);
    EXPECT_EQ(engine_frame_rate_from_fps(30.0, false), 6u);
    EXPECT_EQ(engine_frame_rate_from_fps(48.0, false), 0u);
}

TEST(EngineFrameRateCode, Columns)
{
    // The rate is the exact fraction, such as 24000/1001, though the text is rounded. The public
    // codes of 29.97 and 29.97 drop frame are swapped against the engine's, and codes above 6
    // behave like 0.
    const struct {
        uint32_t code;
        double fps;
        const char* text;
        int publicCode;
    } rows[] = {
        {0, 0.0, "", 0},          {1, 24000.0 / 1001.0, "23.976", 1}, {2, 24.0, "24", 2},
        {3, 25.0, "25", 3},       {4, 30000.0 / 1001.0, "29.97", 5},  {5, 30000.0 / 1001.0, "29.97df", 4},
        {6, 30.0, "30", 6},       {7, 0.0, "", 0},                    {12, 0.0, "", 0},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(engine_frame_rate_to_fps(r.code), r.fps) << r.code;
        EXPECT_EQ(engine_frame_rate_to_string(r.code), r.text) << r.code;
        EXPECT_EQ(static_cast<int>(internal_to_public_frame_rate(r.code)), r.publicCode) << r.code;
    }
    // The list leaves out code 0 and keeps the codes in ascending order.
    const auto& supported = supported_frame_rates();
    ASSERT_EQ(supported.size(), 6u);
    for (uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(supported[i].code(), i + 1);
}

TEST(FrameRateValue, ParseNamesAndFlags)
{
    // Spaces around the text, 24.0 and the mixed-case Df are refused here. 30 drop frame has a
    // value of its own, although the engine's codes have none for it.
    const struct {
        const char* text;
        int value;
    } cases[] = {
        {"23.976", 0},  {"24", 1},      {"25", 2},        {"29.97", 3},     {"29.97df", 4}, {"29.97DF", 4},
        {"29.97 df", 4}, {"29.97 DF", 4}, {"30", 5},       {"30df", 6},      {"30 DF", 6},   {"29.97Df", -1},
        {"24 ", -1},    {" 24", -1},    {"24.0", -1},     {"", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FrameRate(std::string(c.text)).value(), c.value) << '"' << c.text << '"';
    EXPECT_EQ(FrameRate::parse(nullptr), FrameRate::Invalid);

    // Both arrays are indexed by the FrameRate value, in the order of FrameRate::all().
    const char* displayNames[] = {"23.976 fps", "24 fps", "25 fps", "29.97 fps", "29.97 fps DF", "30 fps", "30 fps DF"};
    const int nominal[] = {24, 24, 25, 30, 30, 30, 30};
    ASSERT_EQ(FrameRate::all().size(), 7u);
    for (int v = 0; v < 7; ++v) {
        const FrameRate rate = FrameRate::all()[v];
        EXPECT_EQ(rate.value(), v);
        EXPECT_EQ(FrameRate(std::string(rate.name())), rate);
        EXPECT_STREQ(rate.displayName(), displayNames[v]);
        EXPECT_EQ(rate.nominalRate(), nominal[v]);
        // Drop frame and NTSC are separate properties: value 6 drops labels but is not NTSC, and
        // values 0 and 3 are the reverse.
        EXPECT_EQ(rate.isDropFrame(), v == 4 || v == 6);
        EXPECT_EQ(rate.isNtsc(), v == 0 || v == 3 || v == 4);
    }
    // A number outside the range is stored as Invalid and not kept as given.
    for (int outside : {7, 100, -2}) {
        EXPECT_FALSE(FrameRate(outside).isValid()) << outside;
        EXPECT_EQ(FrameRate(outside).value(), FrameRate::Invalid);
    }
    const FrameRate invalid;
    EXPECT_FALSE(invalid.isValid());
    EXPECT_EQ(invalid.nominalRate(), 0);
    // The names of an invalid rate are empty strings, not null; EXPECT_STREQ would tell the two
    // apart.
    EXPECT_STREQ(invalid.name(), "");
    EXPECT_STREQ(invalid.displayName(), "");
}

TEST(FrameRateValue, FromStorageSwapsThe2997Codes)
{
    // The index is the storage code. Codes 4 and 5 cross over to 29.97 drop frame and 29.97, codes
    // 0, 7 and 8 are invalid, and none of them gives 30 drop frame.
    const int expected[] = {-1, 0, 1, 2, 4, 3, 5, -1, -1};
    for (int code = 0; code < 9; ++code)
        EXPECT_EQ(FrameRate::fromStorage(static_cast<uint8_t>(code)).value(), expected[code]) << code;
}

TEST(FrameRateValue, SecondsAndSamples)
{
    for (const FrameRate& rate : FrameRate::all()) {
        EXPECT_EQ(rate.toSamples(0.0, 48000.0), 0);
        EXPECT_EQ(rate.toSamples(0.0, 96000.0), 0);
    }
    EXPECT_EQ(FrameRate(FrameRate::Rate30).toSamples(1.0, 48000.0), 48000);
    // One second of labels is 30 frames, which last 30 * 1001/30000 = 1.001 s at this rate, hence
    // 48048 samples.
    EXPECT_EQ(FrameRate(FrameRate::Rate29_97).toSamples(1.0, 48000.0), 48048);
    EXPECT_EQ(FrameRate(FrameRate::Rate23_976).toSamples(1.0, 48000.0), 48048);

    const FrameRate df(FrameRate::Rate29_97DF);
    // Labels ;00 and ;01 are skipped at this minute, so label number 1802 is frame 1800. It starts
    // at 1800 * 1001/30000 = 60.06 s, or 2882880 samples at 48000 Hz.
    const double label = 60.0 + 2.0 / 30.0;  // 00:01:00;02
    EXPECT_NEAR(df.toRealSeconds(label), 60.06, 1e-9);
    EXPECT_EQ(df.toSamples(label, 48000.0), 2882880);
    EXPECT_NEAR(df.samplesToSeconds(2882880, 48000.0), label, 1e-9);

    // 30 drop frame drops labels without the pull-down.
    EXPECT_DOUBLE_EQ(FrameRate(FrameRate::Rate30DF).toRealSeconds(60.0 + 2.0 / 30.0), 60.0);

    EXPECT_EQ(secondsToSampleCount(1.5, 48000.0), 72000);
    // Negative times keep their sign, and a product too large for 64 bits is held at INT64_MAX.
    EXPECT_EQ(secondsToSampleCount(-1.0, 48000.0), -48000);
    EXPECT_EQ(secondsToSampleCount(1e300, 48000.0), INT64_MAX);
}
