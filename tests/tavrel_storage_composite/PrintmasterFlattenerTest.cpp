/*
 * Checks the mix of a master's bed and objects into the composed layout, from the lookups up to
 * whole blocks. A core channel type becomes a bed-channel id, the gain tables say how much of that
 * id reaches each target in a given mode, and the flattener applies those gains to planes of float
 * or integer samples. Objects skip the gains and follow the ten bed planes, which also fixes how
 * element ids are translated both ways.
 */
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

#include "PrintmasterFlattener.h"
#include "print_master/FrameRate.h"
#include "print_master/GenericPrintmasterStorageDesc.h"

namespace tavrel_storage {
namespace {

TEST(LayoutSlot, MapsCoreChannelTypesToBedChannelIds)
{
    const std::pair<int, int32_t> cases[] = {{0, 0}, {3, 3}, {4, 15}, {5, 16}, {6, 4}, {9, 7}, {10, 32},
                                             {12, 8}, {13, 9}, {16, 17}, {18, 36}, {19, 37}, {255, 37}};
    // Type 255 gets the same slot as 19 and no error, so a caller that must refuse unknown types
    // has to check for them before this lookup.
    for (auto [type, slot] : cases)
        EXPECT_EQ(layout_slot_of_channel(static_cast<uint8_t>(type)), slot) << type;
}

TEST(LayoutGainTables, GainsPerMode)
{
    struct Case {
        uint32_t from, to, mode;
        float gain;
    };
    const Case cases[] = {
        {15, 4, 2, 0.70710677f}, {15, 4, 4, 0.0f},        {8, 4, 1, 0.59230995f}, {8, 6, 3, 0.38775787f},
        {8, 26, 5, 0.70710677f}, {17, 0, 2, 0.0f},        {8, 15, 4, 0.70794576f}, {9, 9, 2, 1.0f},
        {25, 25, 5, 1.0f},       {25, 25, 2, 0.0f},       {40, 0, 2, 0.0f},
    };
    // A gain depends on the mode as well as the pair: 25 to itself is 1 in mode 5 but 0 in mode 2.
    // Source id 40 yields 0 in the same way as a pair with no contribution.
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(LayoutGainTables::gain(c.from, c.to, c.mode), c.gain) << c.from << "->" << c.to;
}

// A source layout of one bed (bed-channel ids with their planes) and objects after it.
std::shared_ptr<PrintmasterStorageDesc> layout(const std::vector<uint32_t>& bedIds, uint32_t objects)
{
    // Planes are numbered straight through: six bed ids take planes 0 to 5 and two objects take 6
    // and 7, with object ids 1 and 2.
    auto desc = std::make_shared<GenericPrintmasterStorageDesc>(frame_rate_from_text("24"), 0.0, 0.0, 48000.0, 3);
    PrintmasterStorageDesc::Bed bed("", "");
    uint32_t plane = 0;
    for (uint32_t id : bedIds) {
        bed.addChannel(PrintmasterStorageDesc::BedChannel(plane, id, plane));
        ++plane;
    }
    desc->addBed(bed);
    for (uint32_t j = 0; j < objects; ++j, ++plane)
        desc->addObject(PrintmasterStorageDesc::Object(j + 1, plane, "", ""));
    return desc;
}

TEST(PrintmasterFlattener, FloatMixOfAFiveOneBedAndTwoObjects)
{
    PrintmasterFlattener flattener(layout({0, 1, 2, 3, 15, 16}, 2));
    EXPECT_EQ(flattener.composedLayout()->getChannelCount(), 12u);
    std::vector<std::vector<float>> in(8, std::vector<float>(4, 0.0f));
    for (std::size_t c = 0; c < 8; ++c)
        in[c][2] = 0.1f * static_cast<float>(c + 1);
    std::vector<std::vector<float>> out(12, std::vector<float>(4, 0.0f));
    std::vector<float*> inRows, outRows;
    for (auto& p : in)
        inRows.push_back(p.data());
    for (auto& p : out)
        outRows.push_back(p.data());
    // Starting at sample 2 applies to input and output alike: only input index 2 is non-zero, and
    // its mix is expected at output index 2.
    flattener.mixFloat(inRows.data(), outRows.data(), 2, 2);
    const float s = 0.70710677f;
    const float expected[12] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f * s, 0.6f * s, 0.5f * s, 0.6f * s, 0.0f, 0.0f, 0.7f, 0.8f};
    for (int t = 0; t < 12; ++t)
        EXPECT_FLOAT_EQ(out[t][2], expected[t]) << t;

    uint16_t id = 99;
    EXPECT_TRUE(flattener.mapElementId(6, &id));
    EXPECT_EQ(id, 10);
    EXPECT_TRUE(flattener.mapElementId(7, &id));
    EXPECT_EQ(id, 11);
    // Bed elements have no counterpart in either direction. The lookup then returns false and
    // writes 0 over the 99 or the earlier result, so callers must test the return value, as 0 is
    // also a real element.
    EXPECT_FALSE(flattener.mapElementId(2, &id));
    EXPECT_EQ(id, 0);
    uint32_t source = 99;
    EXPECT_TRUE(flattener.sourceElementId(11, &source));
    EXPECT_EQ(source, 7u);
    EXPECT_FALSE(flattener.sourceElementId(3, &source));
    EXPECT_EQ(source, 0u);
}

TEST(PrintmasterFlattener, FloatMixClampsTheBed)
{
    PrintmasterFlattener flattener(layout({4, 15}, 0));  // Lss, Ls
    std::vector<float> lss{0.8f}, ls{0.5f};
    float* in[2] = {lss.data(), ls.data()};
    std::vector<std::vector<float>> out(10, std::vector<float>(1, 0.0f));
    std::vector<float*> rows;
    for (auto& p : out)
        rows.push_back(p.data());
    // Lss goes whole into plane 4, where Ls adds 0.5 * 0.707: 0.8 + 0.354 = 1.154, clamped to 1.
    // Plane 6 receives only the Ls share and stays below the limit.
    flattener.mixFloat(in, rows.data(), 0, 1);
    EXPECT_EQ(out[4][0], 1.0f);
    EXPECT_FLOAT_EQ(out[6][0], 0.35355338f);
}

TEST(PrintmasterFlattener, IntegerMixSaturatesAndKeepsTwentyFourBits)
{
    PrintmasterFlattener flattener(layout({0}, 0));
    std::vector<int32_t> l{std::numeric_limits<int32_t>::max(), 0x12345678, -0x12345678};
    int32_t* in[1] = {l.data()};
    std::vector<std::vector<int32_t>> out(10, std::vector<int32_t>(3, 0));
    out[0][0] = std::numeric_limits<int32_t>::max();
    std::vector<int32_t*> rows;
    for (auto& p : out)
        rows.push_back(p.data());
    // Adding to an output already at the maximum must not wrap. The low 8 bits are cleared after
    // saturation, so 0x7FFFFFFF ends as 0x7FFFFF00, which is 2147483392. For negative samples the
    // masking rounds down, away from zero: -0x12345678 becomes -0x12345700.
    flattener.mixInt(in, rows.data(), 0, 3);
    EXPECT_EQ(out[0][0], 2147483392);
    EXPECT_EQ(out[0][1], 0x12345600);
    EXPECT_EQ(out[0][2], static_cast<int32_t>(static_cast<uint32_t>(-0x12345678) & 0xFFFFFF00u));
}

}  // namespace
}  // namespace tavrel_storage
