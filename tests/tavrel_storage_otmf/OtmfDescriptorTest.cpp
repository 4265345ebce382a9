// Conversions of the master-file descriptor and storage that have no path through the core.

#include <gtest/gtest.h>

#include "TavrelMasterFileStorage.h"
#include "TavrelMasterFileStorageDesc.h"

using namespace tavrel_storage;

namespace {

// Calls the conversion functions directly, with no master open. Room dimensions are split into
// whole metres and centimetres and joined again; channel states are turned into input control
// events and back, where the two directions treat unset positions differently.
TEST(OtmfRoomDimensions, RoundToTheNearestCentimetre)
{
    struct Case {
        float metres;
        int32_t m;
        int32_t cm;
    };
    // 12.345 leaves 34.5 centimetres, which go up to 35. Negative lengths become 0, and huge ones
    // stop at 65535 metres with 0 centimetres.
    const Case cases[] = {{3.5f, 3, 50}, {2.3f, 2, 30}, {0.0f, 0, 0}, {12.345f, 12, 35}, {-1.0f, 0, 0},
                          {1e30f, 65535, 0}};
    for (const Case& c : cases) {
        // Starting at -1 shows up an output the function never wrote, even where 0 is expected.
        int32_t m = -1;
        int32_t cm = -1;
        room_dimension_from_metres(c.metres, m, cm);
        EXPECT_EQ(m, c.m) << c.metres;
        EXPECT_EQ(cm, c.cm) << c.metres;
    }
    EXPECT_FLOAT_EQ(room_dimension_to_metres(3, 50), 3.5f);
    EXPECT_FLOAT_EQ(room_dimension_to_metres(2, 29), 2.29f);
}

TEST(OtmfEventConversion, ZonesSnapAndInactivePositions)
{
    ChannelState all;
    // Zone value 5 becomes 0 in the event, and that 0 reads back as 5. Zone 0 must still come back
    // as 0 in the loop below.
    all.zones = 5;
    all.snap = 1;
    InputControlEvent e = TavrelMasterFileStorage::eventFromChannelState(all);
    EXPECT_EQ(e.zones, 0u);
    EXPECT_EQ(e.interpolate, 0u);
    EXPECT_EQ(TavrelMasterFileStorage::channelStateFromEvent(e).zones, 5u);

    for (uint32_t zone = 0; zone < 5; ++zone) {
        ChannelState s;
        s.zones = zone;
        EXPECT_EQ(TavrelMasterFileStorage::channelStateFromEvent(TavrelMasterFileStorage::eventFromChannelState(s)).zones,
                  zone);
    }

    // Reading makes a channel inactive only when both x and y are unset; writing when either is.
    ChannelState onlyX;
    onlyX.x = -1000.0f;
    onlyX.y = 0.3f;
    e = TavrelMasterFileStorage::eventFromChannelState(onlyX);
    EXPECT_EQ(e.active, 1);
    EXPECT_EQ(e.x, 0.0f);
    InputControlEvent w;
    w.x = -1000.0f;
    w.y = 0.3f;
    const ChannelState written = TavrelMasterFileStorage::channelStateFromEvent(w);
    EXPECT_EQ(written.active, 0);
    EXPECT_EQ(written.x, 0.0f);
    // y was set to 0.3 but is cleared as well: an inactive channel keeps neither coordinate.
    EXPECT_EQ(written.y, 0.0f);

    ChannelState both;
    both.x = both.y = -1000.0f;
    EXPECT_EQ(TavrelMasterFileStorage::eventFromChannelState(both).active, 0);
    ChannelState outside;
    // x and size are limited to 1, while an unset z passes through as -1000, unlike the unset x
    // above, which became 0.
    outside.x = 1.5f;
    outside.z = -1000.0f;
    outside.size = 2.0f;
    e = TavrelMasterFileStorage::eventFromChannelState(outside);
    EXPECT_EQ(e.x, 1.0f);
    EXPECT_EQ(e.z, -1000.0f);
    EXPECT_EQ(e.size, 1.0f);
}

}  // namespace
