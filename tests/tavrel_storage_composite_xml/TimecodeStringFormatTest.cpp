/*
 * Checks the conversion between timecode text and sample positions in both directions. Fixed
 * tables pin single results and the kind of refusal; loops over frame rates then check that
 * parsing and generating undo one another, up to the last frame of the day and the day's end
 * itself. Parse results pass through a helper that turns exceptions into an enum, so a table row
 * can name the failure it expects. Expected positions are the frame number times the samples per
 * frame at the true rate, so the 1001-based rates and drop-frame labels have rows of their own.
 */
#include "TimecodeStringFormat.h"

#include <cstdint>
#include <string>
#include <vector>

#include <boost/exception/get_error_info.hpp>
#include <gtest/gtest.h>

namespace tavrel_storage {
namespace {

using TSF = TimecodeStringFormat;

// Refused stands for a base-class exception that is neither of the two specific ones. No row of
// the parse table expects it, so such an exception fails its row.
enum class Outcome { Ok, Invalid, OutOfRange, Refused };

// Writes position only on Ok; after an exception the caller's value stays.
// InvalidStringFormatException can be caught as TSF::Exception, so the specific handlers have to
// come before the base one, or a bad text would read as Refused.
Outcome outcomeOfParse(const TSF& format, const std::string& text, uint64_t& position)
{
    try {
        position = format.parse(text);
        return Outcome::Ok;
    } catch (const TSF::InvalidStringFormatException& e) {
        // The exception's message is the rejected text itself, unchanged. Comparing against a
        // std::string makes this a comparison of content, not of pointers.
        EXPECT_EQ(text, e.what());
        return Outcome::Invalid;
    } catch (const TSF::OutOfRangeException& e) {
        EXPECT_EQ(text, e.what());
        return Outcome::OutOfRange;
    } catch (const TSF::Exception&) {
        return Outcome::Refused;
    }
}

TEST(TimecodeStringFormat, ParseTable)
{
    struct Case {
        const char* text;
        uint32_t code;
        double rate;
        Outcome outcome;
        uint64_t position;
    };
    const uint32_t fps24 = FrameRateCode::Fps24, fps25 = FrameRateCode::Fps25, df = FrameRateCode::Fps29_97DropFrame;
    // At 48000 Hz and 24 fps a frame lasts 2000 samples, so 01:02:03:04 is 3723 s * 48000 + 4 *
    // 2000 = 178712000. At 29.97 a frame lasts 1601.6 samples. Drop-frame 00:01:00;02 is frame
    // 1800, as two labels were dropped before it, giving 2882880; 00:10:00;00 is frame 18000 - 18
    // = 17982, giving 28799971.2, which is kept as 28799971.
    const Case cases[] = {
        {"00:00:00:00", fps24, 48000, Outcome::Ok, 0},
        {"01:02:03:04", fps24, 48000, Outcome::Ok, 178712000},
        {"1:2:3:04", fps24, 48000, Outcome::Ok, 178712000},
        {"01:02:03:04xyz", fps24, 48000, Outcome::Ok, 178712000},
        {"01:02:03;04", fps24, 48000, Outcome::Ok, 178712000},  // either separator before frames
        {" 01: 02:+03: 04", fps24, 48000, Outcome::Ok, 178712000},  // blanks and signs as strtol reads them
        {"01:02:03:+4", fps24, 48000, Outcome::Ok, 178712000},
        {"01:02:03: 4", fps24, 48000, Outcome::Ok, 178712000},
        {"01:02:03:   04", fps24, 48000, Outcome::Ok, 178712000},  // five frame characters
        {"01:02:03:00004", fps24, 48000, Outcome::Ok, 178712000},
        {"23:59:59:23", fps24, 48000, Outcome::Ok, 4147198000},
        {"01:02:03:4", fps24, 48000, Outcome::Invalid, 0},       // one frame character
        {"01:02:03:000004", fps24, 48000, Outcome::Invalid, 0},  // six frame characters
        {"01:02:03:    04", fps24, 48000, Outcome::Invalid, 0},
        {"01:02:03:ab", fps24, 48000, Outcome::Invalid, 0},
        {"01:02:03:", fps24, 48000, Outcome::Invalid, 0},
        {"01:02:03:+ 4", fps24, 48000, Outcome::Invalid, 0},
        {"01:02:03.04", fps24, 48000, Outcome::Invalid, 0},
        {"01-02:03:04", fps24, 48000, Outcome::Invalid, 0},
        {"01:02;03:04", fps24, 48000, Outcome::Invalid, 0},  // semicolon only before the frames
        {":02:03:04", fps24, 48000, Outcome::Invalid, 0},
        {"01:02:03", fps24, 48000, Outcome::Invalid, 0},
        {"", fps24, 48000, Outcome::Invalid, 0},
        {"24:00:00:00", fps24, 48000, Outcome::OutOfRange, 0},
        {"00:60:00:00", fps24, 48000, Outcome::OutOfRange, 0},
        {"00:00:60:00", fps24, 48000, Outcome::OutOfRange, 0},
        {"00:00:00:24", fps24, 48000, Outcome::OutOfRange, 0},
        {"00:00:00:24", fps25, 48000, Outcome::Ok, 46080},
        {"00:00:00:25", fps25, 48000, Outcome::OutOfRange, 0},
        {"-1:00:00:00", fps24, 48000, Outcome::OutOfRange, 0},
        {"00:00:00:-1", fps24, 48000, Outcome::OutOfRange, 0},
        // Values whose low 32 bits are 0 are still out of range.
        {"4294967296:00:00:00", fps24, 48000, Outcome::OutOfRange, 0},
        {"-4294967296:00:00:00", fps24, 48000, Outcome::OutOfRange, 0},
        {"00:99999999999999999999999:00:00", fps24, 48000, Outcome::OutOfRange, 0},
        {"00:01:00;00", df, 48000, Outcome::Invalid, 0},  // dropped labels
        {"00:01:00:01", df, 48000, Outcome::Invalid, 0},
        {"00:11:00;01", df, 48000, Outcome::Invalid, 0},
        {"00:01:00;02", df, 48000, Outcome::Ok, 2882880},
        {"00:10:00;00", df, 48000, Outcome::Ok, 28799971},
        {"00:00:00;00", df, 48000, Outcome::Ok, 0},
        {"00:01:00;30", df, 48000, Outcome::OutOfRange, 0},
        {"00:01:00:00", FrameRateCode::Fps29_97, 48000, Outcome::Ok, 2882880},
        {"01:00:00:00", FrameRateCode::Fps23_976, 48000, Outcome::Ok, 172972800},
        {"00:00:00:47", FrameRateCode::Fps48, 48000, Outcome::Ok, 47000},
        {"00:00:00:00", FrameRateCode::None, 48000, Outcome::OutOfRange, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " code " + std::to_string(c.code));
        uint64_t position = 0;
        // The format is built before the helper's try block is entered, so the row with
        // FrameRateCode::None also requires that the constructor accepts that code and that parse
        // is what throws.
        const Outcome outcome = outcomeOfParse(TSF(c.rate, c.code), c.text, position);
        EXPECT_EQ(static_cast<int>(c.outcome), static_cast<int>(outcome));
        // The position column of a failing row is only a filler and is not compared.
        if (c.outcome == Outcome::Ok && outcome == Outcome::Ok) {
            EXPECT_EQ(c.position, position);
        }
    }
}

TEST(TimecodeStringFormat, GenerateTable)
{
    struct Case {
        uint64_t position;
        uint32_t code;
        double rate;
        const char* text;  // null: "Sample position over 24 hours"
    };
    // Positions go to the nearest frame: 2999 / 2000 = 1.4995 gives frame 1, while 3000 / 2000 =
    // 1.5 gives frame 2. That is also why 4147199000 is refused although it lies before the day's
    // end: 2073599.5 rounds to 2073600, the number of frames in 24 hours. The UINT64_MAX rows
    // require the same refusal for a huge position instead of a wrapped label.
    const Case cases[] = {
        {0, FrameRateCode::Fps24, 48000, "00:00:00:00"},
        {48000, FrameRateCode::Fps24, 48000, "00:00:01:00"},
        {2000, FrameRateCode::Fps24, 48000, "00:00:00:01"},
        {2999, FrameRateCode::Fps24, 48000, "00:00:00:01"},  // nearest whole frame
        {3000, FrameRateCode::Fps24, 48000, "00:00:00:02"},
        {999, FrameRateCode::Fps24, 48000, "00:00:00:00"},
        {178712000, FrameRateCode::Fps24, 48000, "01:02:03:04"},
        {4147198000, FrameRateCode::Fps24, 48000, "23:59:59:23"},
        {4147200000, FrameRateCode::Fps24, 48000, nullptr},
        {4147199000, FrameRateCode::Fps24, 48000, nullptr},  // rounds up to 24 hours
        {UINT64_MAX, FrameRateCode::Fps24, 48000, nullptr},
        {UINT64_MAX, FrameRateCode::Fps29_97DropFrame, 48000, nullptr},
        {2882880, FrameRateCode::Fps29_97DropFrame, 48000, "00:01:00:02"},  // never a semicolon
        {28799971, FrameRateCode::Fps29_97DropFrame, 48000, "00:10:00:00"},
        {172972800, FrameRateCode::Fps23_976, 48000, "01:00:00:00"},
        {96000 * 3600, FrameRateCode::Fps25, 96000, "01:00:00:00"},
        {47000, FrameRateCode::Fps48, 48000, "00:00:00:47"},
        {119 * 400, FrameRateCode::Fps120, 48000, "00:00:00:119"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.position) + " code " + std::to_string(c.code));
        const TSF format(c.rate, c.code);
        if (c.text) {
            EXPECT_EQ(c.text, format.generate(c.position));
        } else {
            try {
                format.generate(c.position);
                // Reached only when generate returned normally; without it a null row would pass
                // when nothing is thrown.
                ADD_FAILURE() << "no exception";
            } catch (const TSF::OutOfRangeException& e) {
                EXPECT_STREQ("Sample position over 24 hours", e.what());
            }
        }
    }
    // Only the base type is required here, and since the constructor is inside the macro as well,
    // a throw from either step satisfies the check.
    EXPECT_THROW(TSF(48000, FrameRateCode::None).generate(0), TSF::Exception);
    EXPECT_THROW(TSF(-48000, FrameRateCode::Fps24).generate(48000), TSF::Exception);
    EXPECT_THROW(TSF(0.0, FrameRateCode::Fps24).generate(0), TSF::Exception);
}

// Every label parsed and generated again gives itself back, at each rate, including the ends of
// drop-frame minutes and the last frames of the day.
TEST(TimecodeStringFormat, LabelsRoundTrip)
{
    const uint32_t codes[] = {FrameRateCode::Fps23_976, FrameRateCode::Fps24,  FrameRateCode::Fps25,
                              FrameRateCode::Fps29_97,  FrameRateCode::Fps29_97DropFrame, FrameRateCode::Fps30,
                              FrameRateCode::Fps48,     FrameRateCode::Fps50, FrameRateCode::Fps60,
                              FrameRateCode::Fps96,     FrameRateCode::Fps100, FrameRateCode::Fps120};
    const int hoursMinutes[][2] = {{0, 0}, {0, 1}, {0, 9}, {0, 10}, {1, 59}, {10, 0}, {23, 59}};
    const int secondsList[] = {0, 1, 2, 30, 59};
    // Positions need not fall on whole samples: at 44100 Hz and 120 fps a frame lasts 367.5
    // samples. The label still comes back because generate picks the nearest frame, and a rounding
    // error below one sample is far less than half a frame.
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        for (uint32_t code : codes) {
            const TSF format(rate, code);
            const int fps = static_cast<int>(frame_rate_timecode_fps(code));
            for (const auto& hm : hoursMinutes) {
                for (int s : secondsList) {
                    for (int f = 0; f < fps; ++f) {
                        // These labels do not exist in drop-frame timecode: frames 00 and 01 of
                        // second 0 are left out in minutes not divisible by ten. 00:01:00:00 is
                        // skipped here, while 00:10:00:00 is tested.
                        if (code == FrameRateCode::Fps29_97DropFrame && hm[1] % 10 != 0 && s == 0 && f < 2)
                            continue;
                        // Four ints of at most 11 characters, three colons and the terminator make
                        // 48, so snprintf cannot cut a label short.
                        char label[48];
                        std::snprintf(label, sizeof label, "%02d:%02d:%02d:%02d", hm[0], hm[1], s, f);
                        std::string generated;
                        ASSERT_NO_THROW(generated = format.generate(format.parse(label)))
                            << label << " rate " << rate << " code " << code;
                        ASSERT_EQ(label, generated) << "rate " << rate << " code " << code;
                    }
                }
            }
        }
    }
}

// An end may be the day's end: 24:00:00:00 reads as the sample after the day's last frame and
// is written for it, at every rate; no other text past the day reads, and no start is the day's end.
TEST(TimecodeStringFormat, TheDaysEndIsAnEnd)
{
    const uint32_t codes[] = {FrameRateCode::Fps23_976, FrameRateCode::Fps24,  FrameRateCode::Fps25,
                              FrameRateCode::Fps29_97,  FrameRateCode::Fps29_97DropFrame, FrameRateCode::Fps30};
    for (const uint32_t code : codes) {
        SCOPED_TRACE(code);
        const TSF format(48000.0, code);
        // The highest frame field depends on the rate: 24 at 25 fps, 23 at 23.976 and 24 fps, and
        // 29 for the other three codes in the list. A code added to the list needs its own last
        // label here.
        const uint64_t last = format.parse(code == FrameRateCode::Fps25 ? "23:59:59:24"
                                           : code == FrameRateCode::Fps23_976 || code == FrameRateCode::Fps24
                                               ? "23:59:59:23"
                                               : "23:59:59:29");
        // At 24 fps the last frame starts at 4147198000 and lasts 2000 samples, which puts the
        // day's end at 4147200000.
        const uint64_t end = format.parseEnd("24:00:00:00");
        EXPECT_GT(end, last);
        EXPECT_EQ(format.generateEnd(end), "24:00:00:00");
        // Inside the day the End variants have to agree with the plain ones; they differ only at
        // 24:00:00:00, which plain parse and generate refuse.
        EXPECT_EQ(format.generateEnd(last), format.generate(last));
        EXPECT_EQ(format.parseEnd(format.generate(last)), last);
        EXPECT_THROW(format.parse("24:00:00:00"), TSF::OutOfRangeException);
        EXPECT_THROW(format.generate(end), TSF::OutOfRangeException);
        for (const char* past : {"24:00:00:01", "24:00:01:00", "25:00:00:00"})
            EXPECT_THROW(format.parseEnd(past), TSF::OutOfRangeException) << past;
    }
}

TEST(TimecodeStringFormat, ExceptionsCarryThrowLocation)
{
    try {
        TSF(48000, FrameRateCode::Fps24).parse("bad");
        FAIL() << "no exception";
    } catch (const TSF::Exception& e) {
        EXPECT_NE(nullptr, dynamic_cast<const TSF::InvalidStringFormatException*>(&e));
        // get_error_info returns null when the information was not attached. BOOST_THROW_EXCEPTION
        // attaches file, line and function, while a plain throw statement would leave these three
        // null.
        EXPECT_NE(nullptr, boost::get_error_info<boost::throw_file>(e));
        EXPECT_NE(nullptr, boost::get_error_info<boost::throw_line>(e));
        EXPECT_NE(nullptr, boost::get_error_info<boost::throw_function>(e));
    }
}

}  // namespace
}  // namespace tavrel_storage
