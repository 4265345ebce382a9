/*
 * Pins the byte offsets and total sizes of the two plain structs that describe a composition, so
 * that a change of member order, width or padding fails here.
 */
#include <gtest/gtest.h>

#include <cstddef>

#include "tavrel_storage_composite/records.h"

namespace {

// Callers fill these records across library boundaries, so their layout is fixed.
TEST(CompositionRecords, LayoutIsFixed)
{
    EXPECT_EQ(offsetof(tavrel_storage_composite_clip, source_master), 0u);
    // An offset of 8 right after a pointer presumes 64-bit pointers.
    EXPECT_EQ(offsetof(tavrel_storage_composite_clip, source_master_desc), 8u);
    EXPECT_EQ(offsetof(tavrel_storage_composite_clip, source_sample_start), 16u);
    EXPECT_EQ(offsetof(tavrel_storage_composite_clip, source_sample_count), 24u);
    EXPECT_EQ(offsetof(tavrel_storage_composite_clip, target_sample_start), 32u);
    EXPECT_EQ(sizeof(tavrel_storage_composite_clip), 40u);

    EXPECT_EQ(offsetof(tavrel_storage_composite_composition, clips), 0u);
    EXPECT_EQ(offsetof(tavrel_storage_composite_composition, clip_count), 8u);
    // The count at 8 and this index at 12 share one eight-byte slot; widening either would shift
    // the fields after them.
    EXPECT_EQ(offsetof(tavrel_storage_composite_composition, primary_clip_index), 12u);
    EXPECT_EQ(offsetof(tavrel_storage_composite_composition, target_sample_count), 16u);
    EXPECT_EQ(offsetof(tavrel_storage_composite_composition, target_start_time_seconds), 24u);
    EXPECT_EQ(offsetof(tavrel_storage_composite_composition, ffoa_seconds), 32u);
    EXPECT_EQ(sizeof(tavrel_storage_composite_composition), 40u);
}

}  // namespace
