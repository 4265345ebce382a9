/*
 * Feeds metadata records to the decorrelation preprocessor, first through its class and then
 * through its exported functions. An object's record gets decorrelation 0 or 1, chosen from its
 * size and from an on or off state kept per object, while bed records pass unchanged. The tests
 * build a channel table, make records whose element index points into it, and run them in place or
 * into a second array. Since the state carries over, the order of records and blocks decides the
 * results.
 */
#include "Preprocessor.h"
#include "PreprocessorExports.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

namespace tavrel_storage {
namespace iab {
namespace {

constexpr uint8_t kObject = 255;
constexpr float kUnset = -1000.0f;

std::vector<tavrel_storage_channel_desc> channelTable(std::initializer_list<uint8_t> types)
{
    std::vector<tavrel_storage_channel_desc> table;
    // Ids count up from 0 and equal the table position: channelTable({0, kObject}) gives a bed at
    // 0 and an object at 1.
    uint16_t id = 0;
    for (uint8_t type : types)
        table.push_back({id++, type, 1});
    return table;
}

tavrel_storage_metadata record(uint16_t element, float size, float decorrelation = 0.0f)
{
    tavrel_storage_metadata r;
    // Clears the padding bytes too, because sameRecord compares the whole memory of two records.
    std::memset(&r, 0, sizeof r);
    r.elementIndex = element;
    // Nonzero values in fields the preprocessor must carry over, so a copy that loses one is
    // noticed.
    r.samplePosition = 100u + element;
    r.gain = 0.5f;
    r.x = 0.25f;
    r.size = size;
    r.size2 = size;
    r.size3 = size;
    r.decorrelation = decorrelation;
    return r;
}

bool sameRecord(const tavrel_storage_metadata& a, const tavrel_storage_metadata& b)
{
    // Compares bits, not values: a NaN size equals its own copy here, which the NaN sequence needs
    // and a float comparison would deny.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Sizes of successive records of one object and the decorrelation each must get, starting with
// the state off; the state carries from record to record.
struct Sequence {
    const char* name;
    std::vector<float> sizes;
    // Needs one entry per size, since the test reads both lists with the same index.
    std::vector<float> expected;
};

// A size of 0.04 or more turns the state on, 0.02 or less turns it off, and between them it stays.
// Hysteresis row: 0.03 starts off and stays off, 0.04 turns on, 0.03 keeps it on, 0.02 turns off,
// 0.03 stays off.
const Sequence kSequences[] = {
    {"hysteresis", {0.03f, 0.04f, 0.03f, 0.02f, 0.03f}, {0, 1, 1, 0, 0}},
    // Thresholds are compared in single precision: 0.04f is below the double 0.04.
    {"thresholds exact", {0.04f, std::nextafter(0.02f, 1.0f), 0.02f, std::nextafter(0.04f, 0.0f)}, {1, 1, 0, 0}},
    {"unset keeps off, turns on off", {kUnset, 0.5f, kUnset, kUnset}, {0, 1, 0, 0}},
    {"oversize counts as 1", {2.0f, 1.0f, 0.5f}, {1, 1, 1}},
    {"negative counts as 0", {0.5f, -0.2f}, {1, 0}},
    {"NaN changes nothing", {std::nanf(""), 0.5f, std::nanf("")}, {0, 1, 1}},
};

TEST(DynMetadataPreprocessor, HysteresisWithinOneBlockAndAcrossBlocks)
{
    const auto table = channelTable({0, kObject});
    for (const Sequence& s : kSequences) {
        SCOPED_TRACE(s.name);
        // One block holding every record, in place.
        DynMetadataPreprocessor whole(table.data(), table.size());
        std::vector<tavrel_storage_metadata> block;
        for (float size : s.sizes)
            block.push_back(record(1, size, 0.5f));  // the input's value is always replaced
        ASSERT_EQ(0, whole.process(block.data(), block.size(), block.data()));
        // One block per record, into a separate output: the state carries across calls.
        DynMetadataPreprocessor split(table.data(), table.size());
        for (std::size_t i = 0; i < s.sizes.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(s.expected[i], block[i].decorrelation);
            const tavrel_storage_metadata in = record(1, s.sizes[i], 0.5f);
            // Starts with another element and size, so matching fields can only come from the
            // input record.
            tavrel_storage_metadata out = record(0, 0.0f);
            ASSERT_EQ(0, split.process(&in, 1, &out));
            EXPECT_EQ(s.expected[i], out.decorrelation);
            tavrel_storage_metadata expected = in;
            expected.decorrelation = s.expected[i];
            EXPECT_TRUE(sameRecord(expected, out));  // everything else copied whole
            EXPECT_EQ(0.5f, in.decorrelation);       // the input is left alone
        }
        EXPECT_EQ(s.expected.back() > 0.0f, split.isDecorrelated(1));
    }
}

TEST(DynMetadataPreprocessor, ObjectsKeepTheirOwnStateAndBedsPassUnchanged)
{
    const auto table = channelTable({2, kObject, kObject, 3});
    DynMetadataPreprocessor pre(table.data(), table.size());
    // Element 1 turns on at 0.5 and is still on at 0.03, although element 2, off throughout, comes
    // between. The beds 0 and 3 keep the 0.7 and 1.0 they came with, while element 2 loses its
    // 1.0.
    std::vector<tavrel_storage_metadata> block = {
        record(1, 0.5f), record(2, 0.03f), record(0, 0.9f, 0.7f), record(1, 0.03f),
        record(2, 0.03f, 1.0f), record(3, 0.0f, 1.0f),
    };
    const std::vector<tavrel_storage_metadata> before = block;
    ASSERT_EQ(0, pre.process(block.data(), block.size(), block.data()));
    const float expected[] = {1, 0, 0.7f, 1, 0, 1};
    for (std::size_t i = 0; i < block.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(expected[i], block[i].decorrelation);
        if (!pre.isObject(block[i].elementIndex)) {
            EXPECT_TRUE(sameRecord(before[i], block[i]));
        }
    }
    EXPECT_FALSE(pre.isDecorrelated(0));
    EXPECT_TRUE(pre.isDecorrelated(1));
    EXPECT_FALSE(pre.isDecorrelated(2));
    EXPECT_FALSE(pre.isDecorrelated(3));
}

TEST(DynMetadataPreprocessor, ElementOutsideTheTableStopsTheBlock)
{
    const auto table = channelTable({kObject, kObject, kObject, kObject});
    DynMetadataPreprocessor pre(table.data(), table.size());
    const tavrel_storage_metadata in[] = {record(0, 0.5f), record(4, 0.5f), record(1, 0.5f)};
    // Filled with values found in no input record, so an entry that process did not write can be
    // told apart.
    tavrel_storage_metadata out[3] = {record(3, 0.25f, 0.25f), record(3, 0.25f, 0.25f), record(3, 0.25f, 0.25f)};
    const tavrel_storage_metadata untouched = out[1];
    // Index 4 is the first past a table of four. The record before it is written and its state
    // kept; the bad one and the one after it are not written and change no state.
    EXPECT_EQ(11, pre.process(in, 3, out));
    EXPECT_EQ(0u, out[0].elementIndex);
    EXPECT_EQ(1.0f, out[0].decorrelation);
    EXPECT_TRUE(sameRecord(untouched, out[1]));
    EXPECT_TRUE(sameRecord(untouched, out[2]));
    EXPECT_TRUE(pre.isDecorrelated(0));
    EXPECT_FALSE(pre.isDecorrelated(1));

    tavrel_storage_metadata farOut = record(UINT16_MAX, 0.5f);
    EXPECT_EQ(11, pre.process(&farOut, 1, &farOut));
    EXPECT_EQ(0, pre.process(in, 0, out));
    EXPECT_EQ(0, pre.process(nullptr, 0, nullptr));

    DynMetadataPreprocessor empty(nullptr, 0);
    EXPECT_EQ(11, empty.process(in, 1, out));
}

TEST(DynMetadataPreprocessorExports, LifecycleAndStatuses)
{
    const auto table = channelTable({0, kObject});
    tavrel_storage_iab_dyn_metadata_preprocessor_s* pre = nullptr;
    ASSERT_EQ(0, tavrel_storage_iab_dyn_metadata_preprocessor_init(table.data(), table.size(), &pre));
    ASSERT_NE(nullptr, pre);
    std::vector<tavrel_storage_metadata> block = {record(1, 0.05f), record(0, 0.05f)};
    EXPECT_EQ(0, tavrel_storage_iab_dyn_metadata_preprocessor_process(pre, block.data(), 2, block.data()));
    EXPECT_EQ(1.0f, block[0].decorrelation);
    EXPECT_EQ(0.0f, block[1].decorrelation);
    // 0.03 lies between the thresholds, so it gives 1 only because the first block left element 1
    // on. Element 2 is past the table and stops the block after that record is done.
    block = {record(1, 0.03f), record(2, 0.5f)};
    EXPECT_EQ(11, tavrel_storage_iab_dyn_metadata_preprocessor_process(pre, block.data(), 2, block.data()));
    EXPECT_EQ(1.0f, block[0].decorrelation);  // still on from the previous block
    tavrel_storage_iab_dyn_metadata_preprocessor_destroy(pre);
    tavrel_storage_iab_dyn_metadata_preprocessor_destroy(nullptr);

    ASSERT_EQ(0, tavrel_storage_iab_dyn_metadata_preprocessor_init(nullptr, 0, &pre));
    tavrel_storage_iab_dyn_metadata_preprocessor_destroy(pre);

    // Failures leave the out value null.
    auto* const garbage = reinterpret_cast<tavrel_storage_iab_dyn_metadata_preprocessor_s*>(&pre);
    pre = garbage;
    EXPECT_EQ(16, tavrel_storage_iab_dyn_metadata_preprocessor_init(nullptr, 3, &pre));
    EXPECT_EQ(nullptr, pre);
    pre = garbage;
    EXPECT_EQ(16, tavrel_storage_iab_dyn_metadata_preprocessor_init(table.data(), UINT64_MAX, &pre));
    EXPECT_EQ(nullptr, pre);
    EXPECT_EQ(16, tavrel_storage_iab_dyn_metadata_preprocessor_init(table.data(), table.size(), nullptr));
}

}  // namespace
}  // namespace iab
}  // namespace tavrel_storage
