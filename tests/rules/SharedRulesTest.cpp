/*
 * Checks the shared conversion rules: saturating casts, clamping, trim and balance steps, bed
 * labels, IAB codes, folder containment, frame lengths, object ids and decimal text. Most tests
 * walk a table of inputs and expected results and name the failing row in the message, so a new
 * case is usually one more row. Where two functions are inverses, the output of one is fed to the
 * other, which catches a change made on one side only. The two decimal tests take their expected
 * values from the C library instead of a table. The tests share only two constants and may run in
 * any order, but the folder test changes the working directory of the process and has to put it
 * back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <locale.h>
#include <map>
#include <random>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "rules/BedChannelLabels.h"
#include "rules/DecimalText.h"
#include "rules/FolderRules.h"
#include "rules/FrameSamples.h"
#include "rules/IabRules.h"
#include "print_master/MetadataRecordConversion.h"
#include "rules/NumericRules.h"
#include "rules/ObjectIds.h"
#include "rules/TrimRules.h"

using namespace tavrel_storage;

namespace {
// These are doubles; the tests of float values make a float NaN of their own.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
}  // namespace

// One double goes through four casts. The fraction is cut towards zero, a value past a limit
// becomes that limit, and NaN becomes 0. So -1.5 gives -1 in the signed types and 0 in the
// unsigned ones. A plain C++ cast of an out-of-range double is undefined, so the limits have to be
// tested before the value is converted.
TEST(SharedRules, SaturatingCastsTruncateAndStopAtTheLimits)
{
    struct Case {
        double value;
        int32_t i32;
        int64_t i64;
        uint32_t u32;
        uint64_t u64;
    };
    constexpr int32_t kI32Max = std::numeric_limits<int32_t>::max();
    constexpr int32_t kI32Min = std::numeric_limits<int32_t>::min();
    constexpr int64_t kI64Max = std::numeric_limits<int64_t>::max();
    constexpr int64_t kI64Min = std::numeric_limits<int64_t>::min();
    constexpr uint32_t kU32Max = std::numeric_limits<uint32_t>::max();
    constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();
    // The rows stand on both sides of each limit. The 64-bit maxima have no exact double:
    // INT64_MAX turned into a double becomes 2^63, which is already too large. The
    // 9223372036854775808.0 row is therefore the first double that must saturate as int64, while
    // it still fits uint64; 2^64 plays the same part for uint64.
    const Case cases[] = {
        {0.0, 0, 0, 0, 0},
        {-0.0, 0, 0, 0, 0},
        {0.999, 0, 0, 0, 0},
        {-0.999, 0, 0, 0, 0},
        {1.5, 1, 1, 1, 1},
        {-1.5, -1, -1, 0, 0},
        {2147483646.9, 2147483646, 2147483646, 2147483646u, 2147483646u},
        {2147483647.0, kI32Max, 2147483647, 2147483647u, 2147483647u},
        {2147483648.0, kI32Max, 2147483648, 2147483648u, 2147483648u},
        {-2147483648.0, kI32Min, -2147483648LL, 0, 0},
        {-2147483649.0, kI32Min, -2147483649LL, 0, 0},
        {4294967295.0, kI32Max, 4294967295LL, kU32Max, 4294967295u},
        {4294967296.0, kI32Max, 4294967296LL, kU32Max, 4294967296u},
        {9223372036854775808.0, kI32Max, kI64Max, kU32Max, 9223372036854775808u},
        {-9223372036854775808.0, kI32Min, kI64Min, 0, 0},
        {18446744073709551616.0, kI32Max, kI64Max, kU32Max, kU64Max},
        {1e300, kI32Max, kI64Max, kU32Max, kU64Max},
        {-1e300, kI32Min, kI64Min, 0, 0},
        {kInf, kI32Max, kI64Max, kU32Max, kU64Max},
        {-kInf, kI32Min, kI64Min, 0, 0},
        {kNaN, 0, 0, 0, 0},
        {-kNaN, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(saturatingInt32(c.value), c.i32);
        EXPECT_EQ(saturatingInt64(c.value), c.i64);
        EXPECT_EQ(saturatingUint32(c.value), c.u32);
        EXPECT_EQ(saturatingUint64(c.value), c.u64);
    }
}

// Both ends of the range belong to it, so 2147483647 and -2147483648 fit and their outer
// neighbours do not. The extremes of int64 show that the answer comes from the whole value and not
// from its low 32 bits: the low half of INT64_MIN is 0, which would seem to fit.
TEST(SharedRules, Fits32BitSignedRange)
{
    const std::pair<int64_t, bool> cases[] = {
        {0, true},
        {2147483647LL, true},
        {2147483648LL, false},
        {-2147483648LL, true},
        {-2147483649LL, false},
        {std::numeric_limits<int64_t>::max(), false},
        {std::numeric_limits<int64_t>::min(), false},
    };
    for (const auto& [value, fits] : cases)
        EXPECT_EQ(fits_int32(value), fits) << value;
    static_assert(fits_int32(-1), "usable in constant expressions");
}

TEST(SharedRules, ClampLeavesTheUnsetMarkerAndNaN)
{
    struct Case {
        double value;
        float low, high;
        float expected;  // NaN: NaN expected
    };
    const float nanf = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {-1000.0, 0.0f, 1.0f, -1000.0f},
        {-1000.0, -1.0f, 1.0f, -1000.0f},
        {-1000.0001, 0.0f, 1.0f, 0.0f},  // near the marker is an ordinary value
        {-999.0, -1.0f, 1.0f, -1.0f},
        {kNaN, 0.0f, 1.0f, nanf},
        {-0.5, 0.0f, 1.0f, 0.0f},
        {-0.5, -1.0f, 1.0f, -0.5f},
        {0.0, 0.0f, 1.0f, 0.0f},
        {0.25, 0.0f, 1.0f, 0.25f},
        {1.0, 0.0f, 1.0f, 1.0f},
        {1.0000001, 0.0f, 1.0f, 1.0f},
        {1.5, 0.0f, 1.0f, 1.0f},
        {1e300, 0.0f, 1.0f, 1.0f},  // clamped before it narrows to float
        {-1e300, -1.0f, 1.0f, -1.0f},
        {kInf, 0.0f, 1.0f, 1.0f},
        {-kInf, 0.0f, 1.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const float got = clampKeepingUnset(c.value, c.low, c.high);
        // NaN is unequal to itself, so an equality check on these rows would fail even for the
        // right result.
        if (std::isnan(c.expected))
            EXPECT_TRUE(std::isnan(got));
        else
            EXPECT_EQ(got, c.expected);
    }
}

// With i the entry, the surround level is i % 3 and the height level i / 3. Entry 5 has surround 2
// and height 1, so it holds 3 x 2 + 1 = 7. The set proves that no configuration appears twice, so
// the mapping can be used to store each one in a slot of its own.
TEST(SharedRules, TrimEntriesHoldEveryConfigurationOnce)
{
    // Entry i holds configuration 3 x surround level + height level, heights varying slowest.
    const uint8_t expected[] = {0, 3, 6, 1, 4, 7, 2, 5, 8};
    std::set<uint8_t> seen;
    for (std::size_t i = 0; i < kTrimConfigCount; ++i) {
        EXPECT_EQ(trim_config_of_entry(i), expected[i]) << i;
        seen.insert(trim_config_of_entry(i));
    }
    EXPECT_EQ(seen.size(), kTrimConfigCount);
    // An index past the end gives 0, also for the largest size_t. That is the true answer for
    // entry 0 too, so the result alone does not tell a bad index from a good one.
    EXPECT_EQ(trim_config_of_entry(9), 0);
    EXPECT_EQ(trim_config_of_entry(std::size_t(-1)), 0);
}

// A balance is stored as a sign and a level of 0 to 127, the level being the rounded size times
// 127: 0.3 gives 38.1 and so 38. Sizes past 1 stay at 127. Zero of either sign and NaN give sign 1
// with level 0.
TEST(SharedRules, BalanceClampsToFullAndNeverWraps)
{
    struct Case {
        float value;
        int32_t sign;
        int32_t level;
        // What the stored pair reads back as: the nearest step of 1/127, not the value that went
        // in.
        float back;
    };
    const float nanf = std::numeric_limits<float>::quiet_NaN();
    const float inff = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {-1.5f, -1, 127, -1.0f},
        {-1.0f, -1, 127, -1.0f},
        {-0.5f, -1, 64, -64.0f / 127.0f},
        {-0.0f, 1, 0, 0.0f},
        {0.0f, 1, 0, 0.0f},
        {0.3f, 1, 38, 38.0f / 127.0f},
        {0.5f, 1, 64, 64.0f / 127.0f},
        {1.0f, 1, 127, 1.0f},
        {1.0000001f, 1, 127, 1.0f},
        {1.004f, 1, 127, 1.0f},  // 128 steps before the clamp; masked to 7 bits it was 0
        {1.01f, 1, 127, 1.0f},
        {1.5f, 1, 127, 1.0f},  // 191 steps; masked it was 63
        {1e30f, 1, 127, 1.0f},
        {inff, 1, 127, 1.0f},
        {-inff, -1, 127, -1.0f},
        {nanf, 1, 0, 0.0f},  // no direction: the centre
        {0.5f / 127.0f, 1, 1, 1.0f / 127.0f},  // half a step rounds up in single precision
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // Neither starting value is a possible result, since the sign comes out as -1 or 1 and the
        // level as 0 or more. An output left unwritten therefore fails the row.
        int32_t sign = 0, level = -1;
        balance_to_sign_level(c.value, sign, level);
        EXPECT_EQ(sign, c.sign);
        EXPECT_EQ(level, c.level);
        // Compared exactly, so reading back must give the very float of level / 127 and not just
        // one close to it.
        EXPECT_EQ(balance_from_sign_level(sign, level), c.back);
    }
    // Levels from damaged records or callers: clamped both ways, any negative sign is the back.
    const struct {
        int32_t sign, level;
        float back;
    } stored[] = {
        {1, 128, 1.0f},   {1, 255, 1.0f},   {-1, 1000, -1.0f}, {1, -5, 0.0f},
        {-1, 0, 0.0f},    {0, 127, 1.0f},   {-7, 127, -1.0f},  {std::numeric_limits<int32_t>::min(), 64, -64.0f / 127.0f},
        {std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max(), 1.0f},
    };
    for (const auto& s : stored) {
        SCOPED_TRACE(testing::Message() << s.sign << " " << s.level);
        EXPECT_EQ(balance_from_sign_level(s.sign, s.level), s.back);
    }
    // A negative level is raised to 0, not mirrored to its positive size. INT32_MIN shows this
    // best, because negating it would overflow.
    EXPECT_EQ(clamp_balance_level(std::numeric_limits<int32_t>::min()), 0);
    EXPECT_EQ(clamp_balance_level(127), 127);
}

// Takes the opposite direction from the table test: it starts at the stored level, turns it into a
// float and back. As every level comes back unchanged, a value that has been stored once does not
// drift when it is read and stored again.
TEST(SharedRules, EveryBalanceStepSurvivesARoundTrip)
{
    for (int32_t level = 0; level <= 127; ++level) {
        for (const int32_t sign : {-1, 1}) {
            const float value = balance_from_sign_level(sign, level);
            int32_t s = 0, l = 0;
            balance_to_sign_level(value, s, l);
            EXPECT_EQ(l, level);
            // Level 0 is the centre, whichever sign was stored with it. A zero balance is written
            // with sign 1, so a sign of -1 does not come back here and is not compared.
            if (level != 0) {
                EXPECT_EQ(s, sign);
            }
        }
    }
}

// Each record is turned into an entry and back. The three trims return unchanged, minus infinity
// included, while the mode shrinks to 0 or 1 and the balances move to steps of 1/127. A balance of
// 0.5 becomes level 64 and returns as 64/127, about 0.504.
TEST(SharedRules, TrimRecordAndEntryCarryTheSameTrim)
{
    const float nanf = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        tavrel_storage_trim_mode_record record;
        // The record expected after the trip; it differs from the first wherever the entry holds
        // less detail.
        tavrel_storage_trim_mode_record back;
    };
    const Case cases[] = {
        {{0, -3.0f, -6.0f, 1.5f, 0.5f, -0.5f}, {0, -3.0f, -6.0f, 1.5f, 64.0f / 127.0f, -64.0f / 127.0f}},
        {{1, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}, {1, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},
        {{2, 0.0f, 0.0f, 0.0f, 1.0f, -1.0f}, {1, 0.0f, 0.0f, 0.0f, 1.0f, -1.0f}},  // any non-zero mode is 1
        {{0, -std::numeric_limits<float>::infinity(), 0.0f, 0.0f, 1.004f, -1.5f},
         {0, -std::numeric_limits<float>::infinity(), 0.0f, 0.0f, 1.0f, -1.0f}},
        {{0, 0.0f, 0.0f, 0.0f, nanf, nanf}, {0, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.record.trim_mode) << " " << c.record.front_back_balance_listener);
        tavrel_sup_ovmd_trim_config entry{};
        trim_record_to_entry(c.record, entry);
        // The levels are checked in the entry itself. balance_from_sign_level clamps a larger
        // level to 127, so comparing the records alone could hide a bad one.
        EXPECT_LE(entry.fbb_listener_level, 127);
        EXPECT_LE(entry.fbb_overhead_floor_level, 127);
        const tavrel_storage_trim_mode_record back = trim_record_from_entry(entry);
        EXPECT_EQ(back.trim_mode, c.back.trim_mode);
        EXPECT_EQ(back.center_trim, c.back.center_trim);
        EXPECT_EQ(back.surround_trim, c.back.surround_trim);
        EXPECT_EQ(back.height_trim, c.back.height_trim);
        EXPECT_EQ(back.front_back_balance_overhead_floor, c.back.front_back_balance_overhead_floor);
        EXPECT_EQ(back.front_back_balance_listener, c.back.front_back_balance_listener);
    }
}

// Checks three lookups against each other: id to label, label to id, and alias to id. An id
// without a second name has its own label as alias, so the alias lookup can be called for every
// id. Unknown ids give an empty string and not a null pointer.
TEST(SharedRules, BedChannelLabelsAndAliases)
{
    // The position in this list is the bed channel id, so the order matters as much as the
    // spelling. Inserting a label in the middle would change the id of each one behind it.
    const char* const labels[] = {"L",   "R",   "C",   "LFE",  "Lss",  "Rss",  "Lrs",  "Rrs", "Lts", "Rts",
                                  "LsD", "RsD", "Lnf", "Rnf",  "Cb",   "Ls",   "Rs",   "Lw",  "Rw",  "Le",
                                  "Re",  "HRC", "Cts", "Lh",   "Rh",   "Ch",   "Ltsf", "Rtsf", "Ltsr", "Rtsr",
                                  "Ltm", "Rtm", "Lfh", "Rfh",  "Lrh",  "Rrh",  "LFE2"};
    static_assert(sizeof labels / sizeof labels[0] == kBedChannelLabelCount, "37 labels");
    const std::pair<uint32_t, const char*> aliases[] = {{6, "Lb"},  {7, "Rb"},   {8, "Lc"},  {9, "Rc"},
                                                        {22, "Cc"}, {32, "Lvh"}, {33, "Rvh"}};
    int aliasCount = 0;
    for (uint32_t id = 0; id < kBedChannelLabelCount; ++id) {
        SCOPED_TRACE(id);
        EXPECT_STREQ(bed_channel_label(id), labels[id]);
        // 999 lies outside the 37 ids, so a lookup that reports success without setting the id is
        // caught. It is set again before the alias lookup, as the variable would otherwise already
        // hold the right answer.
        uint32_t found = 999;
        ASSERT_TRUE(bed_channel_id_from_label(labels[id], found));
        EXPECT_EQ(found, id);
        found = 999;
        ASSERT_TRUE(bed_channel_id_from_label(bed_channel_label_alias(id), found));
        EXPECT_EQ(found, id);
        if (std::string(bed_channel_label_alias(id)) != labels[id])
            ++aliasCount;
    }
    // The count closes the gap left by the alias table below: an eighth alias missing from that
    // table would show up here.
    EXPECT_EQ(aliasCount, 7);
    for (const auto& [id, alias] : aliases)
        EXPECT_STREQ(bed_channel_label_alias(id), alias) << id;
    for (const uint32_t id : {37u, 38u, 1000u, 0xFFFFFFFFu}) {
        EXPECT_STREQ(bed_channel_label(id), "") << id;
        EXPECT_STREQ(bed_channel_label_alias(id), "") << id;
    }
    // Labels match exactly, with regard to case and with no blanks trimmed. A failed lookup leaves
    // the caller's id untouched.
    for (const char* name : {"", "lfe", "l", "Lrs ", " L", "LFE3", "Object"}) {
        uint32_t id = 999;
        EXPECT_FALSE(bed_channel_id_from_label(name, id)) << name;
        EXPECT_EQ(id, 999u);
    }
    uint32_t id = 0;
    // The view is two characters long, an L and a zero byte. The length has to count: a comparison
    // that stopped at the zero would take this for L.
    EXPECT_FALSE(bed_channel_id_from_label(std::string_view("L\0", 2), id));
}

// The first loop checks the one label an id is read as, the second which further labels it may
// stand for. Reserved ids give kIabNoBedChannel, whose label is empty, and iab_channel_id_reads_as
// has to refuse that pair although both sides of it agree.
TEST(SharedRules, EveryIabChannelIdReadsAsTheNearestBedLabel)
{
    // ChannelID -> label it reads as; "" for reserved ids.
    const std::pair<uint32_t, const char*> table[] = {
        {0x00, "L"},   {0x01, "L"},    {0x02, "C"},   {0x03, "R"},   {0x04, "R"},   {0x05, "Lss"}, {0x06, "Ls"},
        {0x07, "Lrs"}, {0x08, "Rrs"},  {0x09, "Rss"}, {0x0A, "Rs"},  {0x0B, "Lts"}, {0x0C, "Rts"}, {0x0D, "LFE"},
        {0x0E, "Lfh"}, {0x0F, "Rfh"},  {0x10, "Lfh"}, {0x11, "Lts"}, {0x12, "Rts"}, {0x13, "Lts"}, {0x14, "Rts"},
        {0x15, "Lrh"}, {0x16, "Rrh"},  {0x17, "Lts"}, {0x18, ""},    {0x7F, ""},    {0x80, "Lfh"}, {0x81, "Rfh"},
        {0x82, "Lrh"}, {0x83, "Rrh"},  {0x84, "Lts"}, {0x85, "Rts"}, {0x86, "LFE"}, {0x87, "LFE2"}, {0x88, "Lw"},
        {0x89, "Rw"},  {0x8A, ""},     {0xFF, ""},    {0xFFFFFFFF, ""},
    };
    for (const auto& [channelId, label] : table) {
        SCOPED_TRACE(channelId);
        const uint32_t bed = iab_channel_id_to_bed_channel_id(channelId);
        EXPECT_STREQ(bed_channel_label(bed), label);
        if (*label)
            EXPECT_GE(bed_channel_id_to_chan_type(bed), 0) << "every label read has a channel type of the core";
        else
            EXPECT_EQ(bed, kIabNoBedChannel);
        EXPECT_EQ(iab_channel_id_reads_as(channelId, bed), *label != 0);
    }
    // The other labels an IMF file's ADM may give: those of ids that stand for two labels or lie
    // between them, and the wides our older files wrote on the surround heights. Ids that name a
    // label keep it.
    const std::map<uint32_t, std::set<std::string>> others = {
        {0x0B, {"Lfh"}}, {0x0C, {"Rfh"}}, {0x0D, {"LFE2"}}, {0x10, {"Rfh"}},
        {0x11, {"Lrh", "Lw"}}, {0x12, {"Rrh", "Rw"}}, {0x17, {"Rts"}},
    };
    // Tries each listed id against every label except its own reading, so that a pair missing from
    // the map above must be refused. Id 0x11 is read as Lts and may also be Lrh or Lw; with any
    // other label the answer is no.
    for (const auto& [channelId, label] : table) {
        SCOPED_TRACE(channelId);
        for (uint32_t bed = 0; bed < kBedChannelLabelCount; ++bed) {
            if (bed == iab_channel_id_to_bed_channel_id(channelId))
                continue;
            const auto other = others.find(channelId);
            const bool may = other != others.end() && other->second.count(bed_channel_label(bed)) != 0;
            EXPECT_EQ(iab_channel_id_reads_as(channelId, bed), may) << bed_channel_label(bed);
        }
    }
}

// The ids 0x00 to 0x17 without a label of their own read as the label nearest to them on their
// layer: the angle between the directions at BS.2051's nominal positions (azimuth, elevation in
// degrees, left positive). Our labels stand where the ITU ids that read as them put them (BS.2051's
// M+030, M+110, M+090, M+135, M+060, U+045, U+090, U+135: the labels of the ITU layouts, as the
// reference bed files map 0x80..0x89); a cinema id stands where its name puts it. Where two labels
// are equally near, the id reads as one of them and may stand for its mirror image; Lc and Rc fall
// on the screen's side channel, as the reference file lcrc.mxf has them.
TEST(SharedRules, TheNearestBedLabelIsMeasured)
{
    struct Position {
        double azimuth, elevation;
    };
    // Floor and heights are separate tables because an id is compared only with labels on its own
    // layer. The LFE labels are in neither table, and 0x0D, which reads as LFE, is left out of the
    // ids below.
    const std::map<std::string, Position> floor = {
        {"L", {30, 0}},    {"R", {-30, 0}},   {"C", {0, 0}},      {"Ls", {110, 0}}, {"Rs", {-110, 0}}, {"Lss", {90, 0}},
        {"Rss", {-90, 0}}, {"Lrs", {135, 0}}, {"Rrs", {-135, 0}}, {"Lw", {60, 0}},  {"Rw", {-60, 0}},
    };
    const std::map<std::string, Position> heights = {
        {"Lfh", {45, 30}}, {"Rfh", {-45, 30}}, {"Lts", {90, 30}}, {"Rts", {-90, 30}}, {"Lrh", {135, 30}}, {"Rrh", {-135, 30}},
    };
    const std::map<uint32_t, Position> ids = {
        {0x00, {30, 0}},   {0x01, {15, 0}},    {0x02, {0, 0}},     {0x03, {-15, 0}},   {0x04, {-30, 0}},
        {0x05, {90, 0}},   {0x06, {110, 0}},   {0x07, {135, 0}},   {0x08, {-135, 0}},  {0x09, {-90, 0}},
        {0x0A, {-110, 0}}, {0x0B, {90, 30}},   {0x0C, {-90, 30}},  {0x0E, {30, 30}},   {0x0F, {-30, 30}},
        {0x10, {0, 30}},   {0x11, {110, 30}},  {0x12, {-110, 30}}, {0x13, {90, 30}},   {0x14, {-90, 30}},
        {0x15, {135, 30}}, {0x16, {-135, 30}}, {0x17, {0, 90}},
    };
    // The angle in degrees between two directions, by the spherical law of cosines. At equal
    // elevation it is smaller than the difference in azimuth unless that elevation is 0.
    const auto angle = [](Position a, Position b) {
        const double r = M_PI / 180.0;
        const double c = std::sin(a.elevation * r) * std::sin(b.elevation * r) +
                         std::cos(a.elevation * r) * std::cos(b.elevation * r) * std::cos((a.azimuth - b.azimuth) * r);
        // For two equal directions rounding can carry the cosine just past 1, where acos gives
        // NaN. The clamp keeps the result at 0 degrees.
        return std::acos(std::clamp(c, -1.0, 1.0)) / r;
    };
    for (const auto& [channelId, at] : ids) {
        SCOPED_TRACE(channelId);
        const auto& layer = at.elevation > 0 ? heights : floor;
        double best = 1e9;
        for (const auto& [label, p] : layer)
            best = std::min(best, angle(at, p));
        // Every label within a hair of the smallest angle is collected, because rounding can
        // separate angles that are equal on paper. Id 0x01 at 15 degrees lies 15 from both L and
        // C, and 0x17 at the zenith lies 60 from all six heights. The id's reading only has to be
        // one of them.
        std::set<std::string> nearest;
        for (const auto& [label, p] : layer)
            if (angle(at, p) < best + 1e-9)
                nearest.insert(label);
        const std::string read = bed_channel_label(iab_channel_id_to_bed_channel_id(channelId));
        ASSERT_EQ(nearest.count(read), 1u) << read << " is not among the nearest";
        // A tie between a label and its mirror image: the id may stand for either.
        std::string mirror = read;
        // Swapping the first letter gives the mirror image: Lts becomes Rts. C keeps its name, and
        // the test below then skips it.
        mirror[0] = read[0] == 'L' ? 'R' : read[0] == 'R' ? 'L' : read[0];
        uint32_t bed = 0;
        // The order of the conditions matters: the lookup comes last and fills in the bed id that
        // the check uses. For 0x01 the mirror of L is R, 45 degrees away and not among the
        // nearest, so nothing is asked of it.
        if (mirror != read && nearest.count(mirror) && bed_channel_id_from_label(mirror, bed))
            EXPECT_TRUE(iab_channel_id_reads_as(channelId, bed)) << mirror;
    }
    // The surround heights: the top surrounds are nearer than the rear heights.
    EXPECT_NEAR(angle(ids.at(0x11), heights.at("Lts")), 17.3, 0.05);
    EXPECT_NEAR(angle(ids.at(0x11), heights.at("Lrh")), 21.6, 0.05);
}

// The id written for a channel depends on what else is in the bed. Lfh and Rfh are written as 0x0B
// and 0x0C while there is no top surround, as in 5.1.4, and as 0x0E and 0x0F once even one of Lts
// and Rts is present. LFE2 takes 0x0D when there is no LFE and 0x87 beside one.
TEST(SharedRules, BedsAreWrittenWithoutARepeatedChannelId)
{
    // L R C LFE Ls Rs Lss Rss Lrs Rrs Lfh Rfh Lts Rts Lrh Rrh Lw Rw LFE2 are types 0 to 18.
    const struct {
        const char* name;
        std::vector<uint8_t> types;
        std::vector<uint32_t> ids;
    } beds[] = {
        {"5.1", {0, 1, 2, 3, 4, 5}, {0x00, 0x04, 0x02, 0x0D, 0x06, 0x0A}},
        {"7.1", {0, 1, 2, 3, 6, 7, 8, 9}, {0x00, 0x04, 0x02, 0x0D, 0x05, 0x09, 0x07, 0x08}},
        {"7.1.2", {0, 1, 2, 3, 6, 7, 8, 9, 12, 13}, {0x00, 0x04, 0x02, 0x0D, 0x05, 0x09, 0x07, 0x08, 0x0B, 0x0C}},
        {"5.1.4", {0, 1, 2, 3, 4, 5, 10, 11, 14, 15}, {0x00, 0x04, 0x02, 0x0D, 0x06, 0x0A, 0x0B, 0x0C, 0x15, 0x16}},
        {"7.1.4", {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 14, 15},
         {0x00, 0x04, 0x02, 0x0D, 0x05, 0x09, 0x07, 0x08, 0x0B, 0x0C, 0x15, 0x16}},
        {"9.1.6", {0, 1, 2, 3, 6, 7, 8, 9, 12, 13, 16, 17, 10, 11, 14, 15},
         {0x00, 0x04, 0x02, 0x0D, 0x05, 0x09, 0x07, 0x08, 0x0B, 0x0C, 0x88, 0x89, 0x0E, 0x0F, 0x15, 0x16}},
        {"only a right top surround beside the front heights", {10, 11, 13}, {0x0E, 0x0F, 0x0C}},
        {"7.1 wide with LFE2", {0, 1, 2, 3, 4, 5, 16, 17, 18}, {0x00, 0x04, 0x02, 0x0D, 0x06, 0x0A, 0x88, 0x89, 0x87}},
        {"LFE2 alone", {0, 1, 18}, {0x00, 0x04, 0x0D}},
        {"all nineteen", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18},
         {0x00, 0x04, 0x02, 0x0D, 0x06, 0x0A, 0x05, 0x09, 0x07, 0x08, 0x0E, 0x0F, 0x0B, 0x0C, 0x15, 0x16, 0x88, 0x89,
          0x87}},
    };
    for (const auto& bed : beds) {
        SCOPED_TRACE(bed.name);
        // Bit n stands for channel type n, so plain 5.1 gives 0x3F. The mask has to be complete
        // before the first id is asked for: built up along the way, it would not yet show Lts when
        // Lfh is converted, and both could end up on 0x0B.
        uint32_t mask = 0;
        for (const uint8_t type : bed.types)
            mask |= 1u << type;
        std::vector<uint32_t> ids;
        for (const uint8_t type : bed.types)
            ids.push_back(chan_type_to_iab_channel_id(type, mask));
        EXPECT_EQ(ids, bed.ids);
        std::set<uint32_t> unique(ids.begin(), ids.end());
        EXPECT_EQ(unique.size(), ids.size());
        // Read without an ADM, every id gives its own label, except the earlier codes a label
        // shares with another (Lfh/Rfh on 0x0B/0x0C, LFE2 on 0x0D), which the ADM settles.
        for (std::size_t k = 0; k < ids.size(); ++k) {
            const int32_t read = bed_channel_id_to_chan_type(iab_channel_id_to_bed_channel_id(ids[k]));
            // 0x0B and 0x0C are passed over whichever channel wrote them. 0x0D is passed over only
            // when LFE2, type 18, wrote it; from the LFE itself it must read back as type 3.
            const bool shared = ids[k] == 0x0B || ids[k] == 0x0C || (ids[k] == 0x0D && bed.types[k] == 18);
            if (!shared)
                EXPECT_EQ(read, bed.types[k]) << k;
        }
    }
    // Types past 18 have no id. The cast in the message is there because a stream prints uint8_t
    // as a character.
    for (const uint8_t type : {19, 100, 254, 255})
        EXPECT_EQ(chan_type_to_iab_channel_id(type, 0), kNoIabChannelId) << int(type);
}

// Only the two exact rates have codes; 47999 is not rounded to 48000, and NaN is refused. Mind the
// two meanings of zero: as a code it is 48000 Hz, while a rate of 0 Hz is the answer for an
// unknown code.
TEST(SharedRules, IabSampleRateCodes)
{
    EXPECT_EQ(iab_sample_rate_code(48000.0), 0);
    EXPECT_EQ(iab_sample_rate_code(96000.0), 1);
    for (const double hz : {0.0, 44100.0, 47999.0, 192000.0, -48000.0, std::nan("")})
        EXPECT_EQ(iab_sample_rate_code(hz), kNoIabSampleRateCode) << hz;
    EXPECT_EQ(iab_sample_rate_hz(0), 48000u);
    EXPECT_EQ(iab_sample_rate_hz(1), 96000u);
    for (const uint32_t code : {2u, 3u, 255u})
        EXPECT_EQ(iab_sample_rate_hz(code), 0u) << code;
}

// Gains arrive in dB and are stored as steps of 1/64 of a halving. Prefix 0 is unity, 1 is silence
// and 2 carries a code. 0.999 rounds to code 0 and becomes unity, as does a gain above 1 such as
// 2.0. 1.5e-5 would need code 1026, too large to store, and becomes silence.
TEST(SharedRules, IabGainCodes)
{
    struct Case {
        float linear;
        uint8_t prefix;
        uint16_t code;
    };
    // code = round(-64 log2 g); unity and silence have prefixes of their own.
    const Case cases[] = {
        {1.0f, 0, 0},     {2.0f, 0, 0},       {0.5f, 2, 64},      {0.25f, 2, 128}, {0.001f, 2, 638},
        {0.999f, 0, 0},   {0.99f, 2, 1},      {1.6e-5f, 2, 1020}, {1.5e-5f, 1, 0}, {0.0f, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.linear);
        // Silence is spelled out as minus infinity instead of taking the logarithm of zero.
        const float db = c.linear == 0.0f ? -std::numeric_limits<float>::infinity() : 20.0f * std::log10(c.linear);
        const IabGain gain = iab_gain_from_db(db);
        EXPECT_EQ(gain.prefix, c.prefix);
        // The code is compared only under prefix 2; the zeros in the other rows are fillers.
        if (c.prefix == 2) {
            EXPECT_EQ(gain.code, c.code);
            EXPECT_LE(gain.code, kMaxIabGainCode);
            // The gain read back is held against the code and not against the input, because
            // rounding to a code has already moved it. 0.99 is stored as code 1, which means
            // 2^(-1/64), about 0.9892.
            const double back = std::pow(10.0, iab_gain_to_db(gain) / 20.0), exact = std::exp2(-double(c.code) / 64.0);
            EXPECT_NEAR(back / exact, 1.0, 1e-6);  // dB travel as floats
        }
    }
    // Reading has cases that writing does not produce in the table above: code 1023 under prefix 2
    // is silence, and prefix 3 is read like prefix 2, so code 64 is one halving, -6.02 dB. A NaN
    // gain is written as unity.
    EXPECT_EQ(iab_gain_to_db({0, 0}), 0.0f);
    EXPECT_EQ(iab_gain_to_db({1, 0}), -std::numeric_limits<float>::infinity());
    EXPECT_EQ(iab_gain_to_db({2, 1023}), -std::numeric_limits<float>::infinity());
    EXPECT_NEAR(iab_gain_to_db({3, 64}), -6.0206, 1e-4);
    EXPECT_EQ(iab_gain_from_db(std::nanf("")).prefix, 0);
}

// Containment is decided by where a path leads and not by its spelling. The test therefore needs
// real folders and links: A is the folder in question, B a neighbour that links in A point to, and
// Ab a neighbour whose name merely starts the same.
TEST(SharedRules, FolderContainment)
{
    namespace fs = std::filesystem;
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/vantor_rules_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path root = pattern;
    const fs::path master = root / "A";
    fs::create_directories(master / "sub");
    fs::create_directories(root / "B");
    fs::create_directories(root / "Ab");
    std::ofstream(master / "x.wav").put('x');
    std::ofstream(root / "B" / "x.wav").put('x');
    // Both links lie in A but lead to B, one as a folder and one as a file. A check that only
    // compared the text of the paths would accept them.
    fs::create_symlink(root / "B", master / "link");
    fs::create_symlink(root / "B" / "x.wav", master / "out.wav");

    struct Case {
        fs::path path;
        fs::path folder;
        bool inside;
    };
    // Neither the file nor its name has to be settled yet: a file still to be made counts as
    // inside if its folder is. A folder that does not exist contains nothing, and no folder is
    // inside itself.
    const Case cases[] = {
        {master / "x.wav", master, true},
        {master / "new.wav", master, true},  // not made yet
        {master / "sub" / "y.prm", master, true},
        {master / "sub" / ".." / "x.wav", master, true},
        {master / "x.wav", master.string() + "/", true},  // trailing separator on the folder
        {master / ".." / "B" / "x.wav", master, false},
        {root / "B" / "x.wav", master, false},
        {root / "Ab" / "x.wav", master, false},  // a sibling sharing the name's start
        {master / "link" / "x.wav", master, false},  // a link out of the folder
        {master / "out.wav", master, false},
        {master, master, false},  // the folder itself
        {master / ".", master, false},
        {"/etc/passwd", master, false},
        {master / "x.wav", root / "missing", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string() + " in " + c.folder.string());
        EXPECT_EQ(is_inside_folder(c.path, c.folder), c.inside);
    }
    // Relative names count from the working folder; an empty folder is the working folder.
    const fs::path previous = fs::current_path();
    fs::current_path(master);
    EXPECT_TRUE(is_inside_folder("x.wav", ""));
    EXPECT_TRUE(is_inside_folder("sub/y.prm", "."));
    EXPECT_FALSE(is_inside_folder("../B/x.wav", ""));
    EXPECT_FALSE(is_inside_folder("link/x.wav", "."));
    fs::current_path(previous);
    fs::remove_all(root);
}

// The count is the sample rate divided by the frame rate, rounded. At 30000/1001 frames, 48000 Hz
// gives 1601.6 and so 1602, while 96000 Hz gives 3203.2 and so 3203: doubling the rate does not
// double the count. A zero or NaN on either side gives 0 and not a division result.
TEST(SharedRules, FrameSamplesRoundToTheNearestWholeSample)
{
    struct Case {
        double sampleRate, fps;
        uint64_t samples;
    };
    const Case cases[] = {
        {48000, 24000.0 / 1001.0, 2002}, {48000, 24, 2000},  {48000, 25, 1920},  {48000, 30000.0 / 1001.0, 1602},
        {48000, 30, 1600},               {96000, 24, 4000},  {96000, 30000.0 / 1001.0, 3203},
        {48000, 0, 0},                   {0, 24, 0},         {kNaN, 24, 0},      {48000, kNaN, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(frame_samples(c.sampleRate, c.fps), c.samples) << c.sampleRate << " " << c.fps;
}

// Ids 0 to 9 belong to the bed, so object number 0 has id 10 and number 2047 has id 2057. Both
// directions are checked, as the offset has to be added and removed by the same amount.
TEST(SharedRules, ObjectIdsFollowTheTenBedChannels)
{
    static_assert(object_id_from_number(0) == kFirstObjectId);
    for (const uint32_t number : {0u, 1u, 117u, 2047u}) {
        EXPECT_EQ(object_id_from_number(number), number + 10);
        EXPECT_EQ(object_number_from_id(object_id_from_number(number)), number);
    }
}

// Every text format reads its numbers through one reader: each text gives the C library's value,
// bit for bit, and stops where it stops, whether its digits are taken one or eight at a time.
TEST(SharedRules, DecimalTextsReadAsTheCLibraryReadsThem)
{
    // strtod follows the decimal point of the current locale. The reference conversion is given
    // the C locale explicitly, so the expected values do not change with the machine's settings.
    const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    // Comparing bit patterns tells -0 from 0 and leaves no room for a last-digit difference. NaNs
    // are folded into one value, since their sign and payload may differ without meaning anything.
    auto bits = [](double v) {
        uint64_t x = 0;
        std::memcpy(&x, &v, 8);
        return std::isnan(v) ? uint64_t(1) : x;
    };
    // strtod_classic as the print-master files use it; read_plain_decimal after the blanks as the
    // master-file events use it, with the bytes behind the text readable (digits there, after the
    // text's zero, must not count).
    auto check = [&](const std::string& text) {
        char* theirs = nullptr;
        const double expected = strtod_l(text.c_str(), &theirs, c);
        char* ours = nullptr;
        const double value = strtod_classic(text.c_str(), &ours);
        if (bits(value) != bits(expected) || ours != theirs)
            return false;
        std::string padded = text + '\0' + std::string(16, '7');
        const char* start = padded.c_str();
        while (*start == ' ' || *start == '\t')
            ++start;
        // Runs once without a limit and once with the end of the padded buffer as the limit; an
        // accepted result has to be the same both ways. The sevens behind the zero would change
        // the value if a block of eight characters were taken as digits without looking for the
        // end.
        for (const char* readable : {static_cast<const char*>(nullptr), padded.c_str() + padded.size()}) {
            double plain = 0.0;
            const char* end = nullptr;
            // A refusal is not a failure, because this reader may decline a text; only what it
            // accepts has to agree. The stopping places lie in two different buffers, so they are
            // compared as distances from each start, with the skipped blanks counted in both.
            if (read_plain_decimal(start, plain, end, readable) &&
                (bits(plain) != bits(expected) || end - padded.c_str() != theirs - text.c_str()))
                return false;
        }
        return true;
    };
    // Picked for the edges: blanks, signs, a missing digit on one side of the point, unfinished
    // exponents, hexadecimal, and runs of seven or eight digits around the point.
    // 4503599627370497.5 lies exactly between two doubles and must go to the even one,
    // 4503599627370498.
    const char* texts[] = {"9.386814594268799", "9.007201671600341", "-9.007202625274659", "0.000000000",
                           "0.041666667", "-0.000000", "-0", "1.", ".5", "-.5", ".", "-", "", "  \t12.25 0", "+1.5",
                           "1e3", "1.5E-3", "0x1p3", "0X10", "inf", "-nan", "12.5abc", "123456789012345",
                           "1234567890123456", "0.1234567890123456", "99999999.9999999", "4503599627370497.5",
                           "-1000.000000", "3600.958333333", "1.5e", "- 5", "00000000000000001.5", "0.4539905",
                           "-0.04539905", "1.2.3", "12345678.1234567", "1234567.12345678", "0.00000000000001"};
    for (const char* text : texts)
        EXPECT_TRUE(check(text)) << '"' << text << '"';
    // Random decimals of every length and point position, some with a sign, leading blanks or a
    // number after them; then the event files' own shape: one digit, a point and up to 18 more.
    std::mt19937_64 random(37);
    for (int i = 0; i < 200000; ++i) {
        std::string text(size_t(random() % 3), ' ');
        if (random() % 4 == 0)
            text += '-';
        const int length = int(random() % 20) + 1;
        // The point's position runs from -1 to length. At 0 it comes before the first digit; at -1
        // and at length the loop does not meet it, and the text stays a whole number.
        const int point = int(random() % (length + 2)) - 1;
        for (int d = 0; d < length; ++d) {
            if (d == point)
                text += '.';
            text += char('0' + random() % 10);
        }
        if (random() % 8 == 0)
            text += random() % 2 ? ", 61" : "]";
        // ASSERT ends the test at the first bad text; otherwise one fault could print thousands of
        // lines.
        ASSERT_TRUE(check(text)) << '"' << text << '"';
    }
    // The first digit and the point are fixed here and the comma ends the number, as it would in a
    // list. With length 0 the text is a digit, a point and the comma, which still has to read as a
    // number.
    for (int i = 0; i < 200000; ++i) {
        std::string text = random() % 2 ? "-" : "";
        text += char('0' + random() % 10);
        text += '.';
        const int length = int(random() % 19);
        for (int d = 0; d < length; ++d)
            text += char('0' + random() % 10);
        text += ',';
        ASSERT_TRUE(check(text)) << '"' << text << '"';
    }
    freelocale(c);
}

// A value read whole is the C library's number for the whole text, bit for bit, or no number:
// nothing before or after it, no hexadecimal, nan or infinity, nothing out of range; subnormals are
// numbers. The float form is that double rounded to a float, the largest float up to half a step
// past it.
TEST(SharedRules, WholeDecimalsAreTheCLibrarysNumberOrNone)
{
    const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    // Each text has to be used up completely. The values are compared as bytes, so -0 must keep
    // its sign, and decimal_fault must agree with the reader by reporting None for the same range.
    for (const char* text : {"0", "-0", "+1.5", "1.", ".5", "-.5", "2.4e1", "1E-3", "24.000", "3600.958333333",
                             "9.386814594268799", "123456789012345678901234567890", "1e-320", "-4.9e-324",
                             "1.7976931348623157e308"}) {
        double value = 0.0;
        ASSERT_TRUE(read_whole_decimal(text, text + std::strlen(text), value)) << text;
        const double expected = strtod_l(text, nullptr, c);
        EXPECT_EQ(std::memcmp(&value, &expected, sizeof value), 0) << text;
        EXPECT_EQ(decimal_fault(text, text + std::strlen(text)), DecimalFault::None) << text;
    }
    // The three faults separate bad spelling, NaN and values a double cannot hold; infinity counts
    // with the last. 1e-400 is refused because it would vanish to zero, whereas 1e-320 above is a
    // subnormal and is accepted.
    const struct {
        const char* text;
        DecimalFault fault;
    } refused[] = {
        {"", DecimalFault::Invalid},          {" 1", DecimalFault::Invalid},      {"1 ", DecimalFault::Invalid},
        {"1,5", DecimalFault::Invalid},       {"24abc", DecimalFault::Invalid},   {"24 fps", DecimalFault::Invalid},
        {"0x1p-1", DecimalFault::Invalid},    {"0X10", DecimalFault::Invalid},    {".", DecimalFault::Invalid},
        {"-", DecimalFault::Invalid},         {"1e", DecimalFault::Invalid},      {"1e+", DecimalFault::Invalid},
        {"--1", DecimalFault::Invalid},       {"1.2.3", DecimalFault::Invalid},   {"e5", DecimalFault::Invalid},
        {"nan", DecimalFault::NotANumber},    {"-NaN", DecimalFault::NotANumber}, {"inf", DecimalFault::OutOfRange},
        {"-Infinity", DecimalFault::OutOfRange}, {"1e309", DecimalFault::OutOfRange},
        {"1e-400", DecimalFault::OutOfRange},
    };
    for (const auto& r : refused) {
        // 7.0 is a value no row would produce, so it shows whether a refused text has touched the
        // output.
        double value = 7.0;
        EXPECT_FALSE(read_whole_decimal(r.text, r.text + std::strlen(r.text), value)) << '"' << r.text << '"';
        EXPECT_EQ(value, 7.0) << "nothing is set";
        EXPECT_EQ(decimal_fault(r.text, r.text + std::strlen(r.text)), r.fault) << '"' << r.text << '"';
    }
    // Only the range given is read: a digit after it is not part of the number.
    const char digits[] = "12345";
    double part = 0.0;
    ASSERT_TRUE(read_whole_decimal(digits, digits + 2, part));
    EXPECT_EQ(part, 12.0);

    const float largest = std::numeric_limits<float>::max();
    // The limit lies half a float step past the largest float, near 3.40282357e38: 3.4028235e38
    // rounds down to it and is read, 3.4028236e38 is refused. The small end is treated
    // differently, as 1e-46 is a good double and becomes 0 as a float without being refused.
    const struct {
        const char* text;
        bool read;
        float value;
    } floats[] = {
        {"3.40282347e+38", true, largest},      {"-3.40282347e+38", true, -largest},
        {"3.4028235e38", true, largest},         {"3.4028236e38", false, 0.0f},
        {"1e39", false, 0.0f},                   {"1e-40", true, float(1e-40)},
        {"1e-46", true, 0.0f},                   {"9.386814594268799", true, float(9.386814594268799)},
    };
    for (const auto& f : floats) {
        float value = 7.0f;
        EXPECT_EQ(read_whole_decimal(f.text, f.text + std::strlen(f.text), value), f.read) << f.text;
        // For a refused text the table's value is ignored, and the output has to keep its 7.
        EXPECT_EQ(value, f.read ? f.value : 7.0f) << f.text;
    }
    freelocale(c);
}
