// Zone codes, trim records and the ".prm" event file.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <sstream>

#include <gtest/gtest.h>

#include "PrintmasterParamFile.h"
#include "RplTestSupport.h"
#include "SimplePrintmasterStorageDesc.h"
#include "ZoneCodes.h"
#include "rules/TrimRules.h"

using namespace tavrel_storage;
using rpl_test::LogCapture;

namespace {

// Checks the text and number encodings that events and trim settings pass through, by comparing
// exact outputs and by sending values there and back. Zone codes come first, since the line format
// stores snap, elevation and the zone mask in a single integer. Trim tests go from metadata
// entries to records and back. The line fixture then drives parse and format directly, and the
// file tests run the same line format over string streams, adding line splitting, the terminator,
// progress and early stops. Failures are judged by the exception together with the message
// captured in the log.
struct ZoneCase {
    int32_t code;
    bool snap;
    bool elevation;
    uint32_t mask;
};

TEST(RplZoneCodes, UnpackTable)
{
    const ZoneCase cases[] = {
        {60, false, false, 0}, {67, false, true, 3},  {88, true, false, 60}, {45, true, true, 12},
        {2, false, false, 48}, {75, false, true, 0},  {-3, false, true, 0},  {80, true, false, 0},
        {63, false, true, 48}, {71, false, true, 51}, {5, false, true, 12},  {99, true, true, 0},
        {91, true, true, 51},  {15, true, true, 12},  {39, false, true, 0},
    };
    for (const ZoneCase& c : cases) {
        // The outputs start as the opposite of the expected flags, and the mask as a value no case
        // expects, so an output that unpackZoneCode leaves unwritten fails the check.
        bool snap = !c.snap;
        bool elevation = !c.elevation;
        uint32_t mask = 12345;
        rpl::unpackZoneCode(c.code, snap, elevation, mask);
        EXPECT_EQ(snap, c.snap) << c.code;
        EXPECT_EQ(elevation, c.elevation) << c.code;
        EXPECT_EQ(mask, c.mask) << c.code;
    }
}

TEST(RplZoneCodes, PackAndRoundTrip)
{
    // The codes fit a base of 60, or 80 with snap, plus twice the zone index, plus 1 for
    // elevation. Mask 51 has index 5, so with both flags it gives 80 + 10 + 1 = 91.
    EXPECT_EQ(rpl::packZoneCode(false, false, 0), 60);
    EXPECT_EQ(rpl::packZoneCode(true, true, 51), 91);
    // Mask 15 has no code of its own and packs as mask 0 does, so only the snap base of 80 is
    // left. The mask is lost while the flags survive.
    EXPECT_EQ(rpl::packZoneCode(true, false, 15), 80);
    EXPECT_EQ(rpl::packZoneCode(true, true, 60), 89);
    for (uint32_t mask : {0u, 48u, 12u, 3u, 60u, 51u, 7u, 63u}) {
        for (int s = 0; s < 2; ++s) {
            for (int e = 0; e < 2; ++e) {
                bool snap, elevation;
                uint32_t out;
                rpl::unpackZoneCode(rpl::packZoneCode(s, e, mask), snap, elevation, out);
                EXPECT_EQ(snap, s != 0);
                EXPECT_EQ(elevation, e != 0);
                // A mask without a zone index comes back as 0, not as the nearest known mask. Both
                // flags must still survive that loss.
                EXPECT_EQ(out, rpl::zoneIndexFromMask(mask) ? mask : 0u);
            }
        }
    }
}

// The three fields set on the destination must outlive the copy: active, samplePosition and id
// belong to the event, not to its attributes. The source holds a different active and
// samplePosition, so a plain struct assignment would fail here.
TEST(RplZoneCodes, CopyAttributesKeepsPositionPresentFlag)
{
    InputControlEvent destination;
    destination.active = 1;
    destination.samplePosition = 7;
    destination.id = 12;
    InputControlEvent source;
    source.active = 0;
    source.x = 0.25f;
    source.y = 0.75f;
    source.zones = 48;
    source.gain = -3.0f;
    source.samplePosition = 99;
    rpl::copyInputControlEventAttributes(destination, source);
    EXPECT_EQ(destination.active, 1);
    EXPECT_EQ(destination.x, 0.25f);
    EXPECT_EQ(destination.y, 0.75f);
    EXPECT_EQ(destination.zones, 48u);
    EXPECT_EQ(destination.gain, -3.0f);
    EXPECT_EQ(destination.samplePosition, 7u);
    EXPECT_EQ(destination.id, 12u);
}

TEST(RplTrims, MetadataEntriesToRecordsAndBack)
{
    LogCapture log;
    SimplePrintmasterStorageDesc desc(log.sys);
    tavrel_sup_ovmd_trim_config& entry = desc.metadata.tavrel_sup_ovmd.trim_config_data[1];
    entry = tavrel_sup_ovmd_trim_config{};
    entry.trim_mode = 1;
    entry.center_trim = 0.5f;
    entry.surround_trim = 0.25f;
    entry.height_trim = 0.0f;
    // Sign and level combine as sign * level / 127, so -1 and 127 give the full balance of -1.0.
    entry.fbb_overhead_floor_sign = -1;
    entry.fbb_overhead_floor_level = 127;
    // A sign of 0 counts as positive: the record gets +64/127, and the way back writes sign 1
    // instead of the 0 that went in.
    entry.fbb_listener_sign = 0;
    entry.fbb_listener_level = 64;
    rpl::setTrimModeRecordsFromMetadata(desc);
    // Entry 1 ("SomeSurroundsNoHeights") is configuration 3.
    const tavrel_storage_trim_mode_record record = desc.getTrimModeRecord(3);
    EXPECT_EQ(record.trim_mode, 1);
    EXPECT_EQ(record.center_trim, 0.5f);
    EXPECT_EQ(record.surround_trim, 0.25f);
    EXPECT_EQ(record.front_back_balance_overhead_floor, -1.0f);
    EXPECT_EQ(record.front_back_balance_listener, 64.0f / 127.0f);
    // Defaults give negative zero balances.
    EXPECT_TRUE(std::signbit(desc.getTrimModeRecord(0).front_back_balance_listener));

    rpl::setMetadataFromTrimModeRecords(desc);
    const tavrel_sup_ovmd_trim_config& back = desc.metadata.tavrel_sup_ovmd.trim_config_data[1];
    EXPECT_EQ(back.trim_mode, 1u);
    EXPECT_EQ(back.fbb_overhead_floor_sign, -1);
    EXPECT_EQ(back.fbb_overhead_floor_level, 127);
    EXPECT_EQ(back.fbb_listener_sign, 1);
    EXPECT_EQ(back.fbb_listener_level, 64);
    // Negative zero comes back with sign +1.
    EXPECT_EQ(desc.metadata.tavrel_sup_ovmd.trim_config_data[0].fbb_listener_sign, 1);
}

// Both directions run in place on the same descriptor, so each pass overwrites the entries with
// its own result. Sign and level are therefore set again in every entry before each conversion.
TEST(RplTrims, MagnitudesRoundTrip)
{
    LogCapture log;
    SimplePrintmasterStorageDesc desc(log.sys);
    for (int32_t m = 0; m < 300; ++m) {
        for (int32_t sign : {-1, 1}) {
            for (auto& e : desc.metadata.tavrel_sup_ovmd.trim_config_data) {
                e.fbb_overhead_floor_sign = sign;
                e.fbb_overhead_floor_level = m;
            }
            rpl::setTrimModeRecordsFromMetadata(desc);
            rpl::setMetadataFromTrimModeRecords(desc);
            const auto& e = desc.metadata.tavrel_sup_ovmd.trim_config_data[4];
            // Levels past 127 are full balance, never wrapped.
            EXPECT_EQ(e.fbb_overhead_floor_level, std::min(m, 127));
            // At level 0 the sign cannot survive, as negative zero reads back as +1. From level 1
            // upwards it must: sign -1 with level 200 comes back as -1 and 127.
            EXPECT_EQ(e.fbb_overhead_floor_sign, m > 0 ? sign : 1);
        }
    }
    EXPECT_EQ(rpl::toMajorString(FormatVersion(1, 0, 0)), "1");
    // Metadata entries and record configurations number the same 3 by 3 grid along different axes,
    // so entry p is configuration (p % 3) * 3 + p / 3. Entry 5, for example, is 2 * 3 + 1 = 7.
    const std::vector<int32_t> order = {0, 3, 6, 1, 4, 7, 2, 5, 8};
    for (size_t p = 0; p < order.size(); ++p)
        EXPECT_EQ(trim_config_of_entry(p), order[p]);
}

// --- ".prm" lines ---------------------------------------------------------------------------------

class RplParamLines : public ::testing::Test {
protected:
    LogCapture log;
    PrintmasterParamLineFormat format{log.sys, 48000.0};

    // True only when parse throws the line format's exception and the expected message was logged
    // at level 2. A line that parses gives false, so EXPECT_TRUE also catches input that is
    // wrongly accepted.
    bool fails(const char* line, const std::string& message)
    {
        // Messages left by an earlier line must go first, or they could satisfy the check for this
        // one.
        log.lines.clear();
        try {
            format.parse(line);
        } catch (const PrintmasterParamLineFormat::Exception&) {
            return log.hasPrefix(2, message);
        }
        return false;
    }
};

TEST_F(RplParamLines, ParsesSixAndEightFields)
{
    const InputControlEvent six = format.parse("0.5 0.5 0.25 0 80 0.1");
    EXPECT_EQ(six.samplePosition, 24000u);
    // The mask is the same for six fields as for eight, because the two optional ones get
    // defaults. That is why formatting this event below writes eight fields.
    EXPECT_EQ(six.presenceMask, 0x459f);
    EXPECT_EQ(six.x, 0.5f);
    EXPECT_EQ(six.y, 0.25f);
    // interpolate is the inverse of the snap flag in the zone code: 80 has snap and gives 0, while
    // 71 below has none and gives 1.
    EXPECT_EQ(six.interpolate, 0u);
    EXPECT_EQ(six.elevation, 0);
    EXPECT_EQ(six.decorrelation, 0);
    EXPECT_EQ(six.active, 1);
    EXPECT_EQ(six.headTrackMode, -1);
    EXPECT_EQ(six.binauralRenderMode, -1);
    EXPECT_EQ(format.format(six), "0.500000000 0.500000 0.250000 0.000000 80 0.100000 0 0\n");

    // A leading line feed and a trailing carriage return are accepted around the fields, which
    // lets lines from CRLF files parse.
    const InputControlEvent eight = format.parse("\n1.0 0.1 0.2 0.3 71 0.4 5 1\r");
    EXPECT_EQ(eight.samplePosition, 48000u);
    EXPECT_EQ(eight.decorrelation, 1);
    EXPECT_EQ(eight.zones, 51u);
    EXPECT_EQ(eight.elevation, 1);
    EXPECT_EQ(eight.interpolate, 1u);
    // A decorrelation value of 2 is read as 0 and is not an error, unlike a number too large for
    // the field.
    EXPECT_EQ(format.parse("0 0 0 0 60 0 0 2").decorrelation, 0);
}

TEST_F(RplParamLines, ClampsAndMarksMissingPosition)
{
    // -1000 marks a missing position or size and is exempt from the clamp to 0..1. In x it also
    // clears active, and the line written back has -1000 for y too, although 0.3 was read. The
    // ordinary z of 1.5 is clamped to 1.
    const InputControlEvent e = format.parse("0 -1000 0.3 1.5 60 -1000");
    EXPECT_EQ(e.active, 0);
    EXPECT_EQ(e.x, -1000.0f);
    EXPECT_EQ(e.z, 1.0f);
    EXPECT_EQ(e.size, -1000.0f);
    EXPECT_EQ(format.format(e), "0.000000000 -1000.000000 -1000.000000 1.000000 60 -1000.000000 0 0\n");
    EXPECT_EQ(format.parse("0 1.5 -0.2 0 60 0").x, 1.0f);
    EXPECT_EQ(format.parse("0 1.5 -0.2 0 60 0").y, 0.0f);
    // No event is before the start.
    EXPECT_TRUE(fails("-3 0 0 0 60 0", "Invalid event sample position: -3 0 0 0 60 0"));
    EXPECT_EQ(format.parse("-0 0 0 0 60 0").samplePosition, 0u);
    // Times round to the nearest sample: 0.000010416 * 48000 is 0.49997 and gives 0, while
    // 0.000010417 * 48000 is 0.50002 and gives 1.
    EXPECT_EQ(format.parse("0.000010416 0 0 0 60 0").samplePosition, 0u);
    EXPECT_EQ(format.parse("0.000010417 0 0 0 60 0").samplePosition, 1u);
    // Each field is read whole: a zone of 80.5 is no zone (not zone 80 followed by a size of 0.5).
    EXPECT_TRUE(fails("0 0 0 0 80.5", "Invalid event zone value:  80.5"));
    // Huge values never make the conversion undefined; "nan" is no number.
    EXPECT_EQ(format.parse("1e300 0 0 0 60 0").samplePosition, UINT64_MAX);
    EXPECT_TRUE(fails("nan 0 0 0 60 0", "Invalid event sample position: nan 0 0 0 60 0"));
}

TEST_F(RplParamLines, ReportsTheFailingField)
{
    EXPECT_TRUE(fails("\n", "Invalid event sample position: "));
    EXPECT_TRUE(fails("x 0 0 0 60 0", "Invalid event sample position: x 0 0 0 60 0"));
    // The message quotes the unread rest of the line from the separator before the failing field,
    // hence the two spaces. With nothing left to read, as in the next case, it ends after the
    // colon.
    EXPECT_TRUE(fails("0 a", "Invalid event x value:  a"));
    EXPECT_TRUE(fails("0 0", "Invalid event y value: "));
    EXPECT_TRUE(fails("0 0 0 q", "Invalid event z value:  q"));
    EXPECT_TRUE(fails("0 0 0 0 zz", "Invalid event zone value:  zz"));
    // Integer fields must fit 32 bits. This value and the two of 3000000000 below are well-formed
    // numbers that are refused for their size alone.
    EXPECT_TRUE(fails("0 0 0 0 99999999999 0", "Invalid event zone value: "));
    EXPECT_TRUE(fails("0 0 0 0 60", "Invalid event size value: "));
    EXPECT_TRUE(fails("0 0 0 0 60 0 3000000000", "Invalid event hrc value: "));
    EXPECT_TRUE(fails("0 0 0 0 60 0 0 -3000000000", "Invalid event decorr value: "));
    // Values outside the range of a double are errors in both directions: 1e-400 underflows and
    // 1e999 overflows.
    EXPECT_TRUE(fails("1e-400 0 0 0 60 0", "Invalid event sample position: "));
    EXPECT_TRUE(fails("0 1e999 0 0 60 0", "Invalid event x value: "));
    // Each field is read whole, subnormals as the numbers they are.
    EXPECT_TRUE(fails("0 0 0 0 60 nan", "Invalid event size value:  nan"));
    EXPECT_TRUE(fails("0 0.5abc 0 0 60 0", "Invalid event x value:  0.5abc 0 0 60 0"));
    EXPECT_TRUE(fails("0 0 0 0 60x 0", "Invalid event zone value:  60x 0"));
    // A line that does not start the file names its time, and a line is its fields only.
    EXPECT_TRUE(fails("\n0.5abc 0 0 0 60 0", "Invalid event sample position: 0.5abc 0 0 0 60 0"));
    EXPECT_TRUE(fails("0 0 0 0 60 0 0 trailing words", "Invalid event decorr value:  trailing words"));
    EXPECT_TRUE(fails("0 0 0 0 60 0 0 0 more", "Unexpected text after the event's fields: more"));
    // 1e-320 is still representable as a subnormal double, so it is accepted and becomes 0 only
    // when narrowed to float.
    EXPECT_EQ(format.parse("0 0 0 0 60 1e-320").size, 0.0f);
}

TEST_F(RplParamLines, FormatNeedsEveryLineAttribute)
{
    InputControlEvent e;
    // Dropping a single required bit is enough to make format throw. With 0x19f complete but the
    // two further bits of 0x459f absent, the line below has six fields instead of eight.
    e.presenceMask = 0x19f & ~0x010;
    EXPECT_THROW(format.format(e), PrintmasterParamLineFormat::InvalidAttributesException);
    e.presenceMask = 0x19f;
    e.interpolate = 0;
    e.elevation = 1;
    // Mask 7 has no zone index, so the code is that of mask 0: 80 for snap (interpolate 0) plus 1
    // for elevation gives 81.
    e.zones = 7;
    EXPECT_EQ(format.format(e), "0.000000000 0.500000 0.500000 0.000000 81 0.000000\n");
}

// --- ".prm" files ---------------------------------------------------------------------------------

struct ReadResult {
    std::vector<InputControlEvent> events;
    bool answer = false;
    bool threw = false;
};

// Collects events as they are delivered, so those read before an exception stay in the result.
// After a throw, answer keeps its initial false.
ReadResult readAll(tavrel_storage_sys_s* sys, const std::string& text, ProgressCallback progress = nullptr,
                   void* context = nullptr)
{
    std::istringstream in(text);
    PrintmasterParamFile file(sys, &in, 48000.0);
    ReadResult result;
    try {
        result.answer = file.readEvents(
            17, [&](const InputControlEvent& e) { result.events.push_back(e); }, progress, context);
    } catch (const PrintmasterParamLineFormat::Exception&) {
        result.threw = true;
    }
    return result;
}

TEST(RplParamFile, LineRules)
{
    LogCapture log;
    EXPECT_TRUE(readAll(log.sys, "").events.empty());
    EXPECT_TRUE(readAll(log.sys, "--END--\n").events.empty());
    // Four event lines give three events: "--END--" does not stop the reading, so the line for
    // second 2 counts (2 * 48000 = 96000), but the last line lacks a line feed and is not
    // delivered.
    ReadResult r = readAll(log.sys, "0 0 0 0 60 0\r\n1 0 0 0 60 0\r\n--END--\r\n2 0 0 0 60 0\n3 0 0 0 60 0");
    EXPECT_FALSE(r.threw);
    ASSERT_EQ(r.events.size(), 3u);  // the line after the terminator counts, the last one has no line feed
    EXPECT_EQ(r.events[2].samplePosition, 96000u);
    EXPECT_EQ(r.events[0].id, 17u);
    EXPECT_TRUE(r.answer);

    // An empty line is an error, not a separator, and this holds after the terminator as well. The
    // event before it has already been delivered.
    EXPECT_TRUE(readAll(log.sys, "0 0 0 0 60 0\n\n1 0 0 0 60 0\n").threw);
    r = readAll(log.sys, "0 0 0 0 60 0\n--END--\n\n");
    EXPECT_TRUE(r.threw);
    EXPECT_EQ(r.events.size(), 1u);
}

TEST(RplParamFile, LongLinesAreSplit)
{
    LogCapture log;
    // 1023 characters of one line, then the rest as its own line.
    std::string first = "0 0 0 0 60 0";
    // Padding with spaces fills the first piece exactly, so the cut falls just before the "5".
    // Read as one line, the text would have too many fields and throw; split, the second piece is
    // an event at 5 * 48000 = 240000.
    first.append(1023 - first.size(), ' ');
    ReadResult r = readAll(log.sys, first + "5 0 0 0 60 0\n--END--\n");
    ASSERT_FALSE(r.threw);
    ASSERT_EQ(r.events.size(), 2u);
    EXPECT_EQ(r.events[1].samplePosition, 240000u);
}

struct ProgressLog {
    std::vector<float> calls;
    // Number of the call that answers false and so asks the reader to stop. The count is at least
    // 1 when compared, so -1 never stops it.
    int stopAt = -1;
    static bool callback(float f, void* context)
    {
        auto* self = static_cast<ProgressLog*>(context);
        self->calls.push_back(f);
        return static_cast<int>(self->calls.size()) != self->stopAt;
    }
};

TEST(RplParamFile, Progress)
{
    LogCapture log;
    ProgressLog empty;
    EXPECT_TRUE(readAll(log.sys, "", &ProgressLog::callback, &empty).answer);
    // Even empty input reports completion, with exactly one call of 1.0.
    EXPECT_EQ(empty.calls, std::vector<float>{1.0f});

    std::string text;
    for (int i = 0; i < 20; ++i)
        text += std::to_string(i) + " 0 0 0 60 0\n";
    text += "--END--\n";
    ProgressLog all;
    ReadResult r = readAll(log.sys, text, &ProgressLog::callback, &all);
    EXPECT_TRUE(r.answer);
    EXPECT_EQ(r.events.size(), 20u);
    EXPECT_GE(all.calls.size(), 10u);
    EXPECT_EQ(all.calls.back(), 1.0f);

    ProgressLog stop;
    stop.stopAt = 1;
    r = readAll(log.sys, text, &ProgressLog::callback, &stop);
    EXPECT_FALSE(r.answer);
    // The event read before the refused progress call is kept, and readEvents answers false
    // without throwing.
    EXPECT_EQ(r.events.size(), 1u);
}

TEST(RplParamFile, WriteThenRead)
{
    LogCapture log;
    std::ostringstream out;
    PrintmasterParamFile writer(log.sys, &out, 48000.0);
    InputControlEvent e;
    e.presenceMask = 0x459f;
    e.samplePosition = 4800;
    // These fractions are exact in binary and fit in six decimals, so the values read back can be
    // compared for equality with no tolerance.
    e.x = 0.125f;
    e.y = 0.875f;
    e.z = 0.5f;
    e.size = 0.25f;
    e.zones = 12;
    e.interpolate = 0;
    e.elevation = 1;
    e.decorrelation = 1;
    writer.writeEvent(e);
    writer.writeEnd();
    // 4800 samples at 48000 Hz are 0.1 seconds, and the zone code is 80 for snap, 4 for mask 12
    // (index 2) and 1 for elevation, which makes 85.
    EXPECT_EQ(out.str(), "0.100000000 0.125000 0.875000 0.500000 85 0.250000 0 1\n--END--\n");
    ReadResult r = readAll(log.sys, out.str());
    ASSERT_EQ(r.events.size(), 1u);
    const InputControlEvent& back = r.events[0];
    EXPECT_EQ(back.samplePosition, 4800u);
    EXPECT_EQ(back.x, e.x);
    EXPECT_EQ(back.y, e.y);
    EXPECT_EQ(back.z, e.z);
    EXPECT_EQ(back.size, e.size);
    EXPECT_EQ(back.zones, e.zones);
    EXPECT_EQ(back.interpolate, e.interpolate);
    EXPECT_EQ(back.elevation, e.elevation);
    EXPECT_EQ(back.decorrelation, e.decorrelation);
}

}  // namespace
