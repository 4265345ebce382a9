/*
 * Pins how ADM time texts turn into clock parts and seconds, and how seconds and sample counts
 * turn back into text. Tables of cases drive the parser and the seconds conversion with the same
 * texts, first valid ones and then malformed ones with the exact message expected for each. The
 * last test covers the formatter, its rounding to five decimals and its refusal of values outside
 * one day.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "adm/AdmHelpers.h"
#include "adm/AdmModel.h"

using namespace tavrel_storage_adm;

TEST(AdmTimecode, ParsesValidTexts)
{
    // Each text carries two expectations: the parts, which stop at whole microseconds, and the
    // seconds, which keep the full fraction.
    struct Case {
        const char* text;
        AdmTimecode parts;
        double seconds;
    };
    // In the sample form the digits before S are a count, not decimals: 24000S48000 is 24000 /
    // 48000 = 0.5 s. 1S48000 is 20.83 microseconds and is cut to 20, and 1001S24000 is 41708.3 and
    // is cut to 41708.
    const Case cases[] = {
        {"00:00:10.50000", {0, 0, 10, 500000}, 10.5},
        {"01:02:03.04", {1, 2, 3, 40000}, 3723.04},
        {"23:59:59.99999", {23, 59, 59, 999990}, 86399.99999},
        // Samples over the sample rate; microseconds are truncated, seconds exact.
        {"00:00:10.24000S48000", {0, 0, 10, 500000}, 10.5},
        {"01:00:00.1S48000", {1, 0, 0, 20}, 3600.0 + 1.0 / 48000.0},
        {"00:00:00.47999S48000", {0, 0, 0, 999979}, 47999.0 / 48000.0},
        {"00:59:59.1001S24000", {0, 59, 59, 41708}, 3599.0 + 1001.0 / 24000.0},
        {"00:00:03.95999S96000", {0, 0, 3, 999989}, 3.0 + 95999.0 / 96000.0},
        {"00:00:00.0S1", {0, 0, 0, 0}, 0.0},
        // One to nine decimals (BS.2076 writers use fewer than five).
        {"00:00:00.0", {0, 0, 0, 0}, 0.0},
        {"00:00:10.5", {0, 0, 10, 500000}, 10.5},
        {"00:00:10.125", {0, 0, 10, 125000}, 10.125},
        {"00:00:10.500000", {0, 0, 10, 500000}, 10.5},
        {"00:00:01.0000001", {0, 0, 1, 0}, 1.0 + 1.0 / 10000000.0},
        {"00:00:01.00000001", {0, 0, 1, 0}, 1.0 + 1.0 / 100000000.0},
        {"00:00:01.999999999", {0, 0, 1, 999999}, 1.0 + 999999999.0 / 1000000000.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const AdmTimecode tc = parseAdmTimecode(c.text);
        EXPECT_EQ(tc.hours, c.parts.hours);
        EXPECT_EQ(tc.minutes, c.parts.minutes);
        EXPECT_EQ(tc.seconds, c.parts.seconds);
        EXPECT_EQ(tc.microseconds, c.parts.microseconds);
        // Compared without a tolerance, so the seconds cannot be rebuilt from the truncated parts:
        // 00:00:01.0000001 has 0 microseconds but must still give 1.0000001.
        EXPECT_EQ(admTimecodeToSeconds(c.text), c.seconds);
    }
    // An empty text counts as time zero here, although parseAdmTimecode refuses it in the next
    // test.
    EXPECT_EQ(admTimecodeToSeconds(""), 0.0);
}

TEST(AdmTimecode, RefusesMalformedTexts)
{
    struct Case {
        const char* text;
        const char* message;
    };
    // The message shows which check fails first, reading from left to right. 4294967296 as hours
    // stops at its first two digits, 42, which pass 23; as minutes 42 is in range, so the
    // complaint is the missing colon after them. A rate of 0 needs no message of its own, because
    // no sample count is less than 0.
    const Case cases[] = {
        {"", "the hours must be two digits"},
        {"x0:00:00.00000", "the hours must be two digits"},
        {"24:00:00.00000", "the hours must not pass 23"},
        {"-1:00:00.00000", "the hours must be two digits"},
        {"+1:02:03.04", "the hours must be two digits"},
        {"1:02:03.04", "the hours must be two digits"},
        {" 01:02:03.04", "the hours must be two digits"},
        {"00-00:00.00000", "the hours must be followed by ':'"},
        {"00:x:00.00000", "the minutes must be two digits"},
        {"00:+1:10.00000", "the minutes must be two digits"},
        {"00:60:00.00000", "the minutes must not pass 59"},
        {"00:00:x.00000", "the seconds must be two digits"},
        {"00:00:10", "the seconds must be followed by '.'"},
        {"00:00:60.00000", "the seconds must not pass 59"},
        {"00:00:10/50000", "the seconds must be followed by '.'"},
        // A frame count, or another decimal sign, is no fraction of a second.
        {"00:00:01:12", "the seconds must be followed by '.'"},
        {"01:02:03,04", "the seconds must be followed by '.'"},
        {"01:02:03;04", "the seconds must be followed by '.'"},
        {"00:00:10.", "the fraction after '.' must be digits"},
        {"00:00:10.5000000000", "the fraction has more than 9 digits"},
        // Values past the range of 32 bits wrap no more.
        {"4294967296:00:10.00000", "the hours must not pass 23"},
        {"00:4294967296:10.00000", "the minutes must be followed by ':'"},
        {"00:00:4294967306.00000", "the seconds must be followed by '.'"},
        {"99999999999999999999:00:00.00", "the hours must not pass 23"},
        {"00:-1:00.00000", "the minutes must be two digits"},
        {"00:00:-1.00000", "the seconds must be two digits"},
        // The fraction is digits only.
        {"00:00:00.-5000", "the fraction after '.' must be digits"},
        {"00:00:00.+5000", "the fraction after '.' must be digits"},
        {"00:00:00. 5000", "the fraction after '.' must be digits"},
        // Nothing may follow the fraction.
        {"00:00:01.123trailing", "the fraction must be digits only"},
        {"00:00:01.12345 ", "the fraction must be digits only"},
        {"00:00:01.50000.0", "the fraction must be digits only"},
        {"00:00:10.5000000000000000000000", "the fraction has more than 9 digits"},
        // Samples and rate.
        {"00:00:10.24000S", "the sample rate after 'S' must be digits"},
        {"00:00:10.24000S-48000", "the sample rate after 'S' must be digits"},
        {"00:00:10.S48000", "the fraction after '.' must be digits"},
        {"00:00:10.24000S48000x", "nothing may follow the sample rate"},
        {"00:00:10.24000S48000S2", "nothing may follow the sample rate"},
        {"00:00:10.1S1234567890", "the sample rate has more than 9 digits"},
        {"00:00:10.1234567890S1", "the fraction has more than 9 digits"},
        {"00:00:10.48000S48000", "the sample count must be less than the sample rate"},
        {"00:00:10.1S0", "the sample count must be less than the sample rate"},
        {"00:00:10.24000s48000", "the fraction must be digits only"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // EXPECT_THROW would check the type alone; the catch block is needed to compare the text.
        // ADD_FAILURE does not end the test, so one accepted text does not hide the cases after
        // it.
        try {
            parseAdmTimecode(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const InvalidTimecodeFormat& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        // The empty text is left out because admTimecodeToSeconds returns 0.0 for it instead of
        // throwing.
        if (*c.text) {
            EXPECT_THROW(admTimecodeToSeconds(c.text), InvalidTimecodeFormat);
        }
    }
}

TEST(AdmTimecode, FormatsSecondsAndSamples)
{
    EXPECT_EQ(secondsToAdmTimecode(0.0), "00:00:00.00000");
    EXPECT_EQ(secondsToAdmTimecode(3723.04), "01:02:03.04000");
    // Rounds down to the last time that five decimals can hold within the day.
    EXPECT_EQ(secondsToAdmTimecode(86399.999994), "23:59:59.99999");
    EXPECT_EQ(samplesToAdmTimecode(48000, 48000.0), "00:00:01.00000");
    EXPECT_EQ(samplesToAdmTimecode(48000, 96000.0), "00:00:00.50000");

    // The first value lies below 86400 but would round up to 24:00:00.00000, so the limit has to
    // hold for the rounded time. NaN fails every ordered comparison, so a plain test for too large
    // or too small would let it through.
    const double refused[] = {86399.999996, 86400.0, -1.0, 1e300, std::nan(""), -std::numeric_limits<double>::infinity()};
    for (double seconds : refused) {
        SCOPED_TRACE(seconds);
        try {
            secondsToAdmTimecode(seconds);
            ADD_FAILURE() << "accepted";
        } catch (const InvalidTimecodeFormat& e) {
            EXPECT_STREQ(e.what(), "Timecode value is past 24 hours boundary.");
        }
    }
    // One sample at rate 0 divides to infinity, which is refused like the other values outside the
    // day.
    EXPECT_THROW(samplesToAdmTimecode(1, 0.0), InvalidTimecodeFormat);
    // Exactly 86400 s, the first time past the end. The ull suffix matters: the product,
    // 4147200000, does not fit a 32-bit int.
    EXPECT_THROW(samplesToAdmTimecode(48000ull * 86400, 48000.0), InvalidTimecodeFormat);
}
