/*
 * Checks the conversions between timecode text, timecode seconds and sample positions at whole,
 * fractional and drop-frame rates. A Timecode holds one label and refuses those that drop-frame
 * counting skips: 00 and 01 at the start of each minute not divisible by ten. The free functions
 * snap sample positions to frame boundaries and turn positions into text and back. The value -1
 * and the dashed text both mean "no timecode". A Timecode wraps after 24 hours, whereas the
 * position texts count on.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "engine/Timecode.h"

using namespace Orvane::Vantor;

namespace {

const FrameRate k24(FrameRate::Rate24);
const FrameRate k25(FrameRate::Rate25);
const FrameRate k2997df(FrameRate::Rate29_97DF);
const FrameRate k30df(FrameRate::Rate30DF);

// Gives the message of the parse error, or an empty string when the text is accepted, so a table
// row with an empty error expects success. An exception of another type would escape and fail the
// test.
std::string errorOf(FrameRate rate, const std::string& text)
{
    try {
        Timecode(rate, text);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(Timecode, ParseTexts)
{
    // The drop-frame rows show that minute 1 lacks labels 00 and 01 while minute 10 has them, and
    // that the last separator must suit the rate. Each field needs exactly two digits, and a
    // trailing space is a format error, not a range error.
    const struct {
        FrameRate rate;
        const char* text;
        const char* error;
    } cases[] = {
        {k2997df, "00:00:00;00", ""},
        {k2997df, "00:01:00;00", "Timecode is a drop frame"},
        {k2997df, "00:01:00;01", "Timecode is a drop frame"},
        {k2997df, "00:01:00;02", ""},
        {k2997df, "00:10:00;00", ""},
        {k2997df, "00:01:00:02", "Invalid timecode format"},
        {k2997df, "--:--:--;--", "Invalid timecode format"},
        {k24, "24:00:00:00", "Timecode values out of range"},
        {k24, "01:00:00:24", "Timecode values out of range"},
        {k24, "00:60:00:00", "Timecode values out of range"},
        {k24, "01:00:00:23", ""},
        {k24, "1:00:00:00", "Invalid timecode format"},
        {k24, "01:00:00:00 ", "Invalid timecode format"},
        {k24, "01:00:00:0", "Invalid timecode format"},
        {k24, "", "Invalid timecode format"},
        {k24, "01:00:00;00", "Invalid timecode format"},
        {k24, "--:--:--:--", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorOf(c.rate, c.text), c.error) << c.rate.name() << ' ' << c.text;

    const Timecode t(k2997df, "01:02:03;04");
    EXPECT_EQ(t.hours(), 1);
    EXPECT_EQ(t.minutes(), 2);
    EXPECT_EQ(t.seconds(), 3);
    EXPECT_EQ(t.frames(), 4);
    EXPECT_EQ(t.toString(), "01:02:03;04");
    EXPECT_FALSE(Timecode(k24, "--:--:--:--").isValid());
    EXPECT_THROW(Timecode(k24, 0, 0, 0, 24), std::runtime_error);
}

TEST(Timecode, Increment)
{
    // The step follows labels, not arithmetic on the fields: after 00:00:59;29 comes 00:01:00;02,
    // because ;00 and ;01 do not exist there, while the step into minute 10 lands on ;00.
    const struct {
        FrameRate rate;
        const char* from;
        const char* to;
    } cases[] = {
        {k24, "23:59:59:23", "00:00:00:00"},
        {k24, "00:00:00:23", "00:00:01:00"},
        {k2997df, "00:00:59;29", "00:01:00;02"},
        {k2997df, "00:09:59;29", "00:10:00;00"},
        {k30df, "00:01:59;29", "00:02:00;02"},
    };
    for (const auto& c : cases) {
        Timecode t(c.rate, c.from);
        t.increment();
        EXPECT_EQ(t.toString(), c.to) << c.from;
    }
}

TEST(Timecode, FromSeconds)
{
    // Negative seconds yield an invalid timecode that also drops the rate it was given. That is
    // why the text has a colon before the frames although a drop-frame rate was passed.
    const Timecode negative(k2997df, -0.5);
    EXPECT_FALSE(negative.isValid());
    EXPECT_FALSE(negative.rate().isValid());
    EXPECT_EQ(negative.toString(), "--:--:--:--");
    EXPECT_EQ(negative.toSeconds(), -1.0);

    EXPECT_EQ(Timecode(k25, 90000.0).toString(), "01:00:00:00");  // 25 hours wrap
    // At this rate 60.0 seconds would be 00:01:00;00, a skipped label, so construction throws. A
    // caller can test first with isValidTimecodeSeconds, or nudge the value, which moves it two
    // frames on to ;02.
    EXPECT_THROW(Timecode(k30df, 60.0), std::runtime_error);
    EXPECT_FALSE(isValidTimecodeSeconds(k30df, 60.0));
    // The check asks only whether the seconds name a dropped label, so negative seconds and an
    // invalid rate both pass it.
    EXPECT_TRUE(isValidTimecodeSeconds(k30df, -3.0));
    EXPECT_TRUE(isValidTimecodeSeconds(FrameRate(), 60.0));
    EXPECT_DOUBLE_EQ(nudgeToValidTimecodeSeconds(k30df, 60.0), 60.0 + 2.0 / 30.0);
    EXPECT_EQ(nudgeToValidTimecodeSeconds(k24, 12.34), 12.34);

    EXPECT_DOUBLE_EQ(Timecode(k24, "00:00:10:12").toSeconds(), 10.5);
    EXPECT_EQ(Timecode(k24, "00:00:10:12").toSamples(48000.0), 504000);
    // The label is frame 60 * 30 + 2 - 2 = 1800, since two labels were skipped. A 29.97 frame
    // lasts 1601.6 samples at 48 kHz, and 1800 * 1601.6 = 2882880.
    EXPECT_EQ(Timecode(k2997df, "00:01:00;02").toSamples(48000.0), 2882880);
}

TEST(Timecode, SnapSamples)
{
    // A frame at 25 fps has 48000 / 25 = 1920 samples. Position 960 is exactly half of it and goes
    // down; 961 goes up.
    EXPECT_EQ(snapSamplesToNearestFrame(k25, 48000.0, 960), 0);
    EXPECT_EQ(snapSamplesToNearestFrame(k25, 48000.0, 961), 1920);
    EXPECT_EQ(snapSamplesDownToFrame(k25, 48000.0, 1919), 0);
    EXPECT_EQ(snapSamplesUpToFrame(k25, 48000.0, 1), 1920);
    EXPECT_EQ(snapSamplesUpToFrame(k25, 48000.0, 1920), 1920);
    EXPECT_TRUE(isOnFrameBoundary(k25, 48000.0, 3840));
    EXPECT_FALSE(isOnFrameBoundary(k25, 48000.0, 3841));

    // Nearest is used unless it lies before the limit; then the other side.
    EXPECT_EQ(snapSamplesToFrameWithLimit(k25, 48000.0, 2000, 0), 1920);
    EXPECT_EQ(snapSamplesToFrameWithLimit(k25, 48000.0, 2000, 1950), 3840);
    // Nearest to 3800 is 3840, which lies before the limit 4000, so the boundary on the other
    // side, 1920, is taken even though it is before the limit too.
    EXPECT_EQ(snapSamplesToFrameWithLimit(k25, 48000.0, 3800, 4000), 1920);
    EXPECT_EQ(snapSamplesToFrameWithLimit(k25, 48000.0, 1920, 5000), 1920);
    // The mark for "no position" passes through unsnapped.
    EXPECT_EQ(snapSamplesToFrameWithLimit(k25, 48000.0, -1, 5000), -1);

    // 29.97 drop frame at 48 kHz: frames of 1601 or 1602 samples.
    const Timecode ceil = timecodeCeilFromSamples(k2997df, 2882879, 48000.0);
    // Sample 2882880 begins frame 1800. One sample earlier still belongs to frame 1799, so ceil
    // moves on to ;02 and floor stays at 00:00:59;29.
    EXPECT_EQ(ceil.toString(), "00:01:00;02");
    EXPECT_EQ(timecodeFloorFromSamples(k2997df, 2882880, 48000.0).toString(), "00:01:00;02");
    EXPECT_EQ(timecodeFloorFromSamples(k2997df, 2882879, 48000.0).toString(), "00:00:59;29");
}

TEST(Timecode, Texts)
{
    EXPECT_EQ(timecodeText(k24, 48000.0, 0), "00:00:00:00");
    // With 2000 samples a frame, one sample is 0.05 hundredths but shows as .01, which keeps it
    // apart from the boundary itself. Larger remainders are cut, not rounded: 1999 is 99.95
    // hundredths and shows .99.
    EXPECT_EQ(timecodeText(k24, 48000.0, 1), "00:00:00:00.01");
    EXPECT_EQ(timecodeText(k24, 48000.0, 1000), "00:00:00:00.50");
    EXPECT_EQ(timecodeText(k24, 48000.0, 1999), "00:00:00:00.99");
    EXPECT_EQ(timecodeText(k24, 48000.0, 2000), "00:00:00:01");
    EXPECT_EQ(timecodeText(k2997df, 48000.0, -1), "--:--:--;--");
    EXPECT_EQ(timecodeText(k24, 48000.0, -1), "--:--:--:--");
    // Only -1 means empty; another negative position is INVALID. A sample rate of zero or an
    // invalid frame rate gives an empty string.
    EXPECT_EQ(timecodeText(k2997df, 48000.0, -2), "INVALID");
    EXPECT_EQ(timecodeText(k2997df, 0.0, 100), "");
    EXPECT_EQ(timecodeText(FrameRate(), 48000.0, 100), "");
    EXPECT_EQ(timecodeText(k2997df, 48000.0, 2882880), "00:01:00;02");

    EXPECT_EQ(emptyTimecodeText(k30df), "--:--:--;--");
    EXPECT_EQ(emptyTimecodeText(k25), "--:--:--:--");
    // Either dashed form is read as empty, whichever separator the rate itself uses.
    EXPECT_EQ(timecodeTextToSamples(k24, 48000.0, "--:--:--;--"), -1);
    EXPECT_EQ(timecodeTextToSamples(k2997df, 48000.0, "--:--:--:--"), -1);
    EXPECT_EQ(timecodeTextToSamples(k24, 48000.0, "00:00:01:00"), 48000);
    EXPECT_THROW(timecodeTextToSamples(k24, 48000.0, "00:00:01"), std::runtime_error);

    SubframeTimecode sub = subframeTimecodeFromSamples(k24, 0, 48000.0, 100);
    // The flag forces the subframe part out even when it is zero; without it the part appears only
    // for a non-zero value. Its width follows the divisions: 100 gives two digits, 1000 gives
    // three, so 7 becomes .007.
    EXPECT_EQ(formatSubframeTimecode(sub, true), "00:00:00:00.00");
    EXPECT_EQ(formatSubframeTimecode(sub, false), "00:00:00:00");
    sub.divisions = 1000;
    sub.subframe = 7;
    EXPECT_EQ(formatSubframeTimecode(sub, false), "00:00:00:00.007");

    EXPECT_EQ(parseTimecodeField("12:", ':'), 12);
    EXPECT_EQ(parseTimecodeField("07", '\0'), 7);
    EXPECT_THROW(parseTimecodeField("1", '\0'), std::runtime_error);
    EXPECT_THROW(parseTimecodeField("", '\0'), std::runtime_error);
}

// A Timecode wraps at 24:00:00:00, but a position there is a real one: an end on the day's
// boundary, an FFOA rounded up onto it. Its frame and its text keep the day, at every rate, and
// the last frame of the day has its length.
TEST(Timecode, PositionsAtTheDaysEndKeepTheirFrame)
{
    struct Case {
        FrameRate rate;
        const char* day;
        const char* nextFrame;
    };
    for (const Case& c : {Case{FrameRate(FrameRate::Rate23_976), "24:00:00:00", "24:00:00:01"},
                          Case{k24, "24:00:00:00", "24:00:00:01"}, Case{k25, "24:00:00:00", "24:00:00:01"},
                          Case{FrameRate(FrameRate::Rate29_97), "24:00:00:00", "24:00:00:01"},
                          Case{k2997df, "24:00:00;00", "24:00:00;01"}, Case{k30df, "24:00:00;00", "24:00:00;01"}}) {
        SCOPED_TRACE(c.rate.name());
        const int64_t day = c.rate.toSamples(86400.0, 48000.0);
        // Measured as a difference of two positions, because a frame at 29.97 is not a whole
        // number of samples and its boundaries are rounded.
        const int64_t frame = c.rate.toSamples(86400.0 + 1.0 / c.rate.nominalRate(), 48000.0) - day;
        EXPECT_EQ(frameTimecodeText(c.rate, 48000.0, day), c.day);
        EXPECT_EQ(timecodeText(c.rate, 48000.0, day), c.day);
        EXPECT_EQ(frameTimecodeText(c.rate, 48000.0, day + frame), c.nextFrame);
        EXPECT_EQ(frameTimecodeText(c.rate, 48000.0, day + frame / 2), c.day);
        EXPECT_TRUE(isOnFrameBoundary(c.rate, 48000.0, day));
        EXPECT_EQ(snapSamplesUpToFrame(c.rate, 48000.0, day - 1), day);
        EXPECT_EQ(snapSamplesToNearestFrame(c.rate, 48000.0, day - 1), day);
        EXPECT_EQ(snapSamplesDownToFrame(c.rate, 48000.0, day + 1), day);
        EXPECT_EQ(snapSamplesToFrameWithLimit(c.rate, 48000.0, day - 2, 0), day);
    }
    // Inside the day's last frame: its label and hundredths, measured against the day's end.
    EXPECT_EQ(frameTimecodeText(k24, 48000.0, 4147200000 - 1000), "23:59:59:23");
    EXPECT_EQ(timecodeText(k24, 48000.0, 4147200000 - 1000), "23:59:59:23.50");
    EXPECT_EQ(timecodeText(k24, 48000.0, 4147200000 + 48000 * 3600), "25:00:00:00");
}

TEST(Timecode, RoundSecondsToFrame)
{
    EXPECT_EQ(round_seconds_to_frame(0, 10.01, 48000.0, RoundNearest), 10.01);
    // 10.01 * 24 = 240.24, so the nearest frame is 240, at 10.0 seconds. That is before the limit
    // 10.02, so frame 241 is used; with the limit 0.0 below, frame 240 stands.
    EXPECT_DOUBLE_EQ(snap_ffoa_to_frame(2, 10.01, 10.02, 48000.0), 10.0 + 1.0 / 24.0);
    EXPECT_DOUBLE_EQ(snap_ffoa_to_frame(2, 10.01, 0.0, 48000.0), 10.0);
    EXPECT_DOUBLE_EQ(round_seconds_to_frame(2, 10.01, 48000.0, RoundDown), 10.0);
    EXPECT_DOUBLE_EQ(round_seconds_to_frame(2, 10.03, 48000.0, RoundUp), 10.0 + 1.0 / 24.0);
    EXPECT_DOUBLE_EQ(round_seconds_to_frame(3, 10.0, 48000.0, RoundUp), 10.0);
    EXPECT_DOUBLE_EQ(round_seconds_to_frame(3, 10.03, 48000.0, 9), 10.04);  // unknown mode: nearest

    // 23.976: frames of 2002 samples; 1.0 timecode second is 24 frames.
    EXPECT_DOUBLE_EQ(round_seconds_to_frame(1, 1.01, 48000.0, RoundNearest), 1.0);
    // 29.97: frames of 1601.6 samples, boundaries rounded to whole samples.
    EXPECT_DOUBLE_EQ(round_seconds_to_frame(4, 1.01, 48000.0, RoundNearest), 1.0);
    // Up: the seconds of the boundary's sample, 00:00:01:01 starting at sample 49650.
    const double up = round_seconds_to_frame(4, 1.01, 48000.0, RoundUp);
    // 1.01 * 30 = 30.3 goes up to frame 31, which begins at 31 * 1601.6 = 49649.6, rounded to
    // 49650. The comparison is made in samples because the rounded boundary is not exactly 31/30
    // of a second.
    EXPECT_EQ(tavrel_storage::timecode_seconds_to_samples(4, up, 48000.0), 49650u);
    EXPECT_EQ(Timecode(FrameRate(FrameRate::Rate29_97), "00:00:01:01").toSamples(48000.0), 49650);
    // A dropped label moves onto label 2 of its minute.
    EXPECT_NEAR(round_seconds_to_frame(5, 60.0, 48000.0, RoundNearest), 60.0 + 2.0 / 30.0, 1e-9);
}
