/*
 * Checks the conversion between metadata records and stream events, and the small lookup maps
 * beside it. One record is taken to an event and back, with values chosen to be clamped, replaced
 * or changed in unit on the way, so the result differs from the input on purpose. The other tests
 * run the zone, head-track and bed channel maps directly, including codes they do not know.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "print_master/MetadataRecordConversion.h"

using namespace tavrel_storage;

namespace {
tavrel_storage_metadata defaultRecord()
{
    tavrel_storage_metadata r;
    tavrel_storage_set_metadata_defaults(&r, 1);
    return r;
}
}  // namespace

TEST(MetadataRecordConversion, RecordToEventAndBack)
{
    tavrel_storage_metadata r = defaultRecord();
    r.elementIndex = 7;
    r.samplePosition = 123456789012ull;
    r.positionActive = 1;
    r.x = r.y = kUnsetCoordinate;
    r.gain = 0.0f;
    r.size = 1.5f;
    r.zoneCode = 4;
    r.headTrackMode = 2;
    r.binauralRenderMode = 3;
    r.carriedValue = 480;
    r.snap = 1;
    // NaN turns into decorrelation on in the event.
    r.decorrelation = std::numeric_limits<float>::quiet_NaN();

    InputControlEvent e;
    e.updateFlag = 1;
    metadata_record_to_event(r, e);
    EXPECT_EQ(e.id, 7u);
    EXPECT_EQ(e.samplePosition, 123456789012ull);
    EXPECT_EQ(e.presenceMask, ICE_ALL);
    EXPECT_EQ(e.updateFlag, 1);  // untouched
    EXPECT_EQ(e.x, kUnsetCoordinate);
    EXPECT_EQ(e.active, 1);
    // Record gain is linear and event gain is in decibels: 0 becomes minus infinity, and the 1.0
    // tried further down becomes 0.
    EXPECT_TRUE(std::isinf(e.gain) && e.gain < 0);
    EXPECT_EQ(e.size, 1.0f);
    EXPECT_EQ(e.zones, 60u);
    EXPECT_EQ(e.headTrackMode, 0);
    EXPECT_EQ(e.binauralRenderMode, 2);
    EXPECT_EQ(e.rampLength, 480u);
    EXPECT_EQ(e.interpolate, 0u);
    EXPECT_EQ(e.decorrelation, 1);

    tavrel_storage_metadata back;
    event_to_metadata_record(back, e);
    EXPECT_EQ(back.x, 0.5f);
    EXPECT_EQ(back.y, 0.5f);
    // The event still holds the unset coordinate; on the way back x and y become 0.5 and the
    // position is marked inactive.
    EXPECT_EQ(back.positionActive, 0);
    EXPECT_EQ(back.gain, 0.0f);
    EXPECT_EQ(back.zoneCode, 4);
    EXPECT_EQ(back.headTrackMode, 2);
    EXPECT_EQ(back.binauralRenderMode, 3);
    EXPECT_EQ(back.size, 1.0f);
    EXPECT_EQ(back.size3, 1.0f);
    EXPECT_EQ(back.aux4, -1.0f);
    EXPECT_EQ(back.carriedValue, 480u);
    EXPECT_EQ(back.snap, 1);
    EXPECT_EQ(back.updateFlag, 1);

    r.gain = 1.0f;
    r.size = -0.2f;
    metadata_record_to_event(r, e);
    EXPECT_EQ(e.gain, 0.0f);
    EXPECT_EQ(e.size, 0.0f);
    event_to_metadata_record(back, e);
    EXPECT_EQ(back.gain, 1.0f);
    r.size = kUnsetCoordinate;
    EXPECT_EQ(object_size(r), kUnsetCoordinate);
}

TEST(MetadataRecordConversion, SharedMaps)
{
    EXPECT_EQ(zone_mask_to_code(5), 0);
    for (uint8_t code = 0; code <= 5; ++code)
        EXPECT_EQ(zone_mask_to_code(zone_code_to_mask(code)), code);
    EXPECT_EQ(head_track_mode_to_event(0), -1);
    EXPECT_EQ(head_track_mode_from_event(-1), 0);
    // Bed channel ids 30 and 8 both lead to type 12, so the maps are not inverses; the loop below
    // checks just type to id to type.
    EXPECT_EQ(bed_channel_id_to_chan_type(30), 12);
    EXPECT_EQ(bed_channel_id_to_chan_type(31), 13);
    EXPECT_EQ(chan_type_to_bed_channel_id(12), 8);
    EXPECT_EQ(chan_type_to_bed_channel_id(255), kNoBedChannelId);
    EXPECT_EQ(bed_channel_id_to_chan_type(37), -1);
    for (uint8_t type = 0; type <= 18; ++type)
        EXPECT_EQ(bed_channel_id_to_chan_type(static_cast<uint32_t>(chan_type_to_bed_channel_id(type))), type);

    float a[4] = {1, 2, 3, 4}, b[4] = {5, 6, 7, 8};
    float* planes[] = {a, b};
    clear_channel_range(planes, 1, 2, 2);
    EXPECT_EQ(a[0], 1.0f);
    EXPECT_EQ(a[1], 0.0f);
    EXPECT_EQ(b[2], 0.0f);
    EXPECT_EQ(b[3], 8.0f);
}

TEST(MetadataRecordConversion, ZoneMasksAndCodes)
{
    // Codes 4 and 5 are unions: 48 | 12 = 60 and 48 | 3 = 51.
    const std::pair<uint8_t, uint32_t> table[] = {{1, 48}, {2, 12}, {3, 3}, {4, 60}, {5, 51}};
    for (const auto& [code, mask] : table) {
        EXPECT_EQ(zone_code_to_mask(code), mask);
        EXPECT_EQ(zone_mask_to_code(mask), code);
    }
    for (const uint8_t code : {0, 6, 255})
        EXPECT_EQ(zone_code_to_mask(code), 0u) << int(code);
    // A mask must match a table entry exactly; 15 is 12 | 3, a union without a code, and gives 0.
    for (const uint32_t mask : {0u, 1u, 15u, 63u, 0xFFFFFFFFu})
        EXPECT_EQ(zone_mask_to_code(mask), 0) << mask;
}
