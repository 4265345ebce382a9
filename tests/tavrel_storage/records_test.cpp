// Layouts, defaults, names and equality rules of the public records.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

#include "tavrel_storage/records.h"

namespace {

// Every library that exchanges these records depends on their exact layout.
static_assert(sizeof(tavrel_storage_channel_desc) == 6);
// These checks run at compile time, so moving, resizing or reordering a checked field stops the
// build before any test runs.
static_assert(offsetof(tavrel_storage_channel_desc, channel_type) == 2);
static_assert(offsetof(tavrel_storage_channel_desc, number) == 4);

static_assert(offsetof(tavrel_storage_master_desc, format_version) == 1);
static_assert(offsetof(tavrel_storage_master_desc, audio_sample_rate_hz) == 4);
static_assert(offsetof(tavrel_storage_master_desc, sample_format) == 8);
static_assert(offsetof(tavrel_storage_master_desc, channel_count) == 10);
// channels starts at 16 and the record ends at 24, which leaves exactly one 8-byte pointer; the
// total therefore assumes a 64-bit target.
static_assert(offsetof(tavrel_storage_master_desc, channels) == 16);
static_assert(sizeof(tavrel_storage_master_desc) == 24);

static_assert(offsetof(tavrel_storage_content_info, content_creation_tool) == 1);
// The tool name starts at 1 and takes 64 bytes, so the version follows at 65 without padding.
static_assert(offsetof(tavrel_storage_content_info, content_creation_tool_version) == 65);
static_assert(offsetof(tavrel_storage_content_info, monitor_renderer) == 68);
static_assert(offsetof(tavrel_storage_content_info, source_master_file_type) == 72);
static_assert(offsetof(tavrel_storage_content_info, content_type) == 76);
static_assert(offsetof(tavrel_storage_content_info, video_frame_rate) == 77);
// The frame rate byte sits at 77 and the next double needs 8-byte alignment, so bytes 78 and 79
// are skipped.
static_assert(offsetof(tavrel_storage_content_info, start_time_seconds) == 80);
static_assert(offsetof(tavrel_storage_content_info, ffoa_seconds) == 88);
static_assert(offsetof(tavrel_storage_content_info, is_spatially_processed) == 96);
static_assert(offsetof(tavrel_storage_content_info, room_width) == 100);
static_assert(offsetof(tavrel_storage_content_info, monitored_sp_mode_applied) == 106);
static_assert(offsetof(tavrel_storage_content_info, monitored_sp_bed_configuration) == 108);
static_assert(offsetof(tavrel_storage_content_info, warp_mode) == 117);
// The last checked field starts at 117, but the size is rounded up to a multiple of 8 so that the
// doubles stay aligned in an array.
static_assert(sizeof(tavrel_storage_content_info) == 120);

static_assert(offsetof(tavrel_storage_ovp_metadata, roomtyp) == 4);
static_assert(offsetof(tavrel_storage_ovp_metadata, adconvtyp) == 32);
static_assert(offsetof(tavrel_storage_ovp_metadata, compr1) == 36);
static_assert(sizeof(tavrel_storage_ovp_metadata) == 44);

static_assert(offsetof(tavrel_storage_sp_config, sp_output_bed_config) == 4);
static_assert(sizeof(tavrel_storage_sp_config) == 8);

static_assert(offsetof(tavrel_storage_trim_mode_record, center_trim) == 4);
// One 4-byte slot before center_trim and 20 bytes from it on make 24.
static_assert(sizeof(tavrel_storage_trim_mode_record) == 24);

static_assert(offsetof(tavrel_storage_metadata, samplePosition) == 8);
static_assert(offsetof(tavrel_storage_metadata, updateFlag) == 16);
static_assert(offsetof(tavrel_storage_metadata, positionActive) == 17);
// The flags at 16 and 17 are single bytes; gain, a float, waits for the next multiple of 4.
static_assert(offsetof(tavrel_storage_metadata, gain) == 20);
static_assert(offsetof(tavrel_storage_metadata, aux1) == 24);
static_assert(offsetof(tavrel_storage_metadata, carriedValue) == 28);
static_assert(offsetof(tavrel_storage_metadata, x) == 32);
// x, y and z take 12 bytes from 32, which puts snap at 44.
static_assert(offsetof(tavrel_storage_metadata, snap) == 44);
static_assert(offsetof(tavrel_storage_metadata, zoneCode) == 46);
static_assert(offsetof(tavrel_storage_metadata, size) == 48);
static_assert(offsetof(tavrel_storage_metadata, decorrelation) == 60);
static_assert(offsetof(tavrel_storage_metadata, aux2) == 64);
static_assert(offsetof(tavrel_storage_metadata, aux3) == 68);
static_assert(offsetof(tavrel_storage_metadata, aux4) == 72);
// aux4 at 72 is followed by aux5, another float, before this field at 80.
static_assert(offsetof(tavrel_storage_metadata, headTrackMode) == 80);
static_assert(offsetof(tavrel_storage_metadata, aux6) == 84);
static_assert(offsetof(tavrel_storage_metadata, trimBypass) == 88);
// A multiple of 8, so samplePosition stays aligned in every element when callers pass arrays of
// records.
static_assert(sizeof(tavrel_storage_metadata) == 96);

TEST(Records, ContentInfoDefaults)
{
    tavrel_storage_content_info info;
    // Filled with a nonzero pattern first, so a field that the defaults function forgets fails its
    // check instead of passing as an accidental zero.
    std::memset(&info, 0xAB, sizeof(info));
    tavrel_storage_set_content_info_defaults(&info);
    EXPECT_EQ(info.is_tavrel, 1);
    // Initialising a 64-byte array from a shorter literal zeroes the rest, so the comparison below
    // also proves that the tail of the name field was cleared.
    const char expectedTool[64] = "OTSSIDK";
    EXPECT_EQ(std::memcmp(info.content_creation_tool, expectedTool, 64), 0);
    EXPECT_EQ(info.source_master_file_type, 2);
    EXPECT_EQ(info.content_type, 2);
    EXPECT_EQ(info.video_frame_rate, 2);
    EXPECT_EQ(info.start_time_seconds, 0.0);
    // Unlike the start time, this default is negative, so 0.0 remains a value that a caller can
    // set on purpose.
    EXPECT_EQ(info.ffoa_seconds, -1.0);
    EXPECT_EQ(info.monitored_sp_bed_configuration, 8u);
    // One sum covers all three sizes; leftover 0xAB bytes would make it nonzero.
    EXPECT_EQ(info.room_width + info.room_length + info.room_height, 0);
    EXPECT_EQ(info.warp_mode, 0);
}

TEST(Records, OtherDefaults)
{
    tavrel_storage_ovp_metadata ovp;
    std::memset(&ovp, 0xAB, sizeof(ovp));
    tavrel_storage_set_ovp_metadata_defaults(&ovp);
    EXPECT_EQ(ovp.copyrightb, 1);
    EXPECT_EQ(ovp.origbs, 1);
    EXPECT_EQ(ovp.mixlevel, 0);
    // The four levels are checked by their total only, so changing any one default means changing
    // this 16 as well.
    EXPECT_EQ(ovp.lorocmixlev + ovp.lorosurmixlev + ovp.ltrtcmixlev + ovp.ltrtsurmixlev, 16u);
    EXPECT_EQ(ovp.compr1, 2u);
    EXPECT_EQ(ovp.dynrng1, 2u);
    EXPECT_EQ(ovp.dmixmod + ovp.dsurexmod + ovp.roomtyp + ovp.adconvtyp, 0u);

    tavrel_storage_sp_config sp;
    std::memset(&sp, 0xAB, sizeof(sp));
    tavrel_storage_set_sp_config_defaults(&sp);
    EXPECT_EQ(sp.sp_mode, 0);
    // The same bed configuration, 8, that the content info defaults carry above.
    EXPECT_EQ(sp.sp_output_bed_config, 8u);

    tavrel_storage_trim_mode_record trim;
    std::memset(&trim, 0xAB, sizeof(trim));
    tavrel_storage_set_trim_mode_record_defaults(&trim);
    EXPECT_EQ(trim.trim_mode, 0);
    EXPECT_EQ(trim.front_back_balance_listener, 0.0f);
}

TEST(Records, MetadataDefaultsWriteExactlyCount)
{
    // Records 1 to 3 get the defaults, while 0 and 4 are guards that show writes before or after
    // the requested range.
    tavrel_storage_metadata records[5];
    std::memset(records, 0xAB, sizeof(records));
    tavrel_storage_set_metadata_defaults(&records[1], 3);
    for (int i = 1; i <= 3; ++i) {
        const tavrel_storage_metadata& r = records[i];
        EXPECT_EQ(r.elementIndex, 0);
        EXPECT_EQ(r.samplePosition, 0u);
        EXPECT_EQ(r.updateFlag, 0);
        EXPECT_EQ(r.positionActive, 1);
        // Neutral values are not all zero here: gain and aux1 are 1, x and y are 0.5, and aux4 and
        // aux5 are -1. Clearing a record with memset therefore does not give its defaults.
        EXPECT_EQ(r.gain, 1.0f);
        EXPECT_EQ(r.aux1, 1.0f);
        EXPECT_EQ(r.x, 0.5f);
        EXPECT_EQ(r.y, 0.5f);
        EXPECT_EQ(r.z, 0.0f);
        EXPECT_EQ(r.snap, 0);
        EXPECT_EQ(r.elevation, 1);
        EXPECT_EQ(r.aux4, -1.0f);
        EXPECT_EQ(r.aux5, -1.0f);
        EXPECT_EQ(r.trimBypass, 0);
    }
    // Read as unsigned char, because 0xAB in a signed char is -85 and would never equal the int
    // 0xAB.
    const unsigned char* before = reinterpret_cast<const unsigned char*>(&records[0]);
    const unsigned char* after = reinterpret_cast<const unsigned char*>(&records[4]);
    for (std::size_t i = 0; i < sizeof(tavrel_storage_metadata); ++i) {
        // ASSERT ends the test at the first changed byte instead of reporting up to 96 of them for
        // each guard.
        ASSERT_EQ(before[i], 0xAB);
        ASSERT_EQ(after[i], 0xAB);
    }
    // A count of 0 must write nothing, even with a valid pointer.
    tavrel_storage_set_metadata_defaults(&records[0], 0);
    EXPECT_EQ(before[0], 0xAB);
}

TEST(Records, Names)
{
    struct Case {
        const char* got;
        const char* expected;
    };
    // Each group probes known values and the first one past its range: 7 for frame rates, 19 for
    // results, 8 for master types and 19 for channel types. Channel type 255 lies far outside the
    // run but has a name of its own. Result 4 shares its name with the fallback, so that text
    // alone does not show which of the two was meant.
    const Case cases[] = {
        {tavrel_storage_video_frame_rate_get_name(0), "Not Indicated"},
        {tavrel_storage_video_frame_rate_get_name(4), "29.97DF"},
        {tavrel_storage_video_frame_rate_get_name(5), "29.97"},
        {tavrel_storage_video_frame_rate_get_name(7), "Unknown"},
        {tavrel_storage_res_get_name(0), "TAVREL_STORAGE_RES_SUCCESS"},
        {tavrel_storage_res_get_name(1), "TAVREL_STORAGE_RES_CANCELLED"},
        {tavrel_storage_res_get_name(4), "TAVREL_STORAGE_RES_UNKNOWN"},
        {tavrel_storage_res_get_name(17), "TAVREL_STORAGE_RES_MISSING_OUTPUT_ARGUMENT"},
        {tavrel_storage_res_get_name(18), "TAVREL_STORAGE_RES_INVALID_COMPOSITION"},
        {tavrel_storage_res_get_name(19), "TAVREL_STORAGE_RES_UNKNOWN"},
        {tavrel_storage_master_type_get_name(3), "ADM BWF"},
        {tavrel_storage_master_type_get_name(7), "Composition"},
        {tavrel_storage_master_type_get_name(8), "Unknown"},
        {tavrel_storage_chan_type_get_name(4), "Ls"},
        {tavrel_storage_chan_type_get_name(18), "LFE2"},
        {tavrel_storage_chan_type_get_name(255), "Object"},
        {tavrel_storage_chan_type_get_name(19), "Unknown"},
    };
    // Compares the characters, since EXPECT_EQ on two C strings would compare addresses.
    for (const Case& c : cases)
        EXPECT_STREQ(c.got, c.expected);
    const tavrel_storage_version_record* v = tavrel_storage_get_version();
    EXPECT_EQ(v->major, 1u);
    EXPECT_EQ(v->minor, 3u);
    // The full text repeats major and minor, so a version change has to update all three
    // expectations.
    EXPECT_STREQ(v->full, "1.3.0_5369904");
}

TEST(Records, EqualityRules)
{
    tavrel_storage_content_info a;
    tavrel_storage_content_info b;
    tavrel_storage_set_content_info_defaults(&a);
    tavrel_storage_set_content_info_defaults(&b);
    // These five fields may differ without the programs counting as different: frame rate, both
    // times, tool name and source type.
    b.video_frame_rate = 5;
    b.ffoa_seconds = 10.0;
    b.start_time_seconds = 3600.0;
    std::strcpy(b.content_creation_tool, "other");
    b.source_master_file_type = 1;
    EXPECT_FALSE(tavrel_storage::content_info_program_differs(a, b));
    // Everything changed before this was accepted as no difference, so this field alone must turn
    // the result.
    b.room_height = 300;
    EXPECT_TRUE(tavrel_storage::content_info_program_differs(a, b));

    tavrel_storage_trim_mode_record t1{};
    tavrel_storage_trim_mode_record t2{};
    EXPECT_TRUE(tavrel_storage::trim_mode_record_equal(t1, t2));
    // NaN is not equal to itself, so two records with identical bits compare as different here.
    // Replacing the field comparison with memcmp would break this rule.
    t1.center_trim = t2.center_trim = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(tavrel_storage::trim_mode_record_equal(t1, t2));

    tavrel_storage_ovp_metadata o1;
    tavrel_storage_ovp_metadata o2;
    tavrel_storage_set_ovp_metadata_defaults(&o1);
    tavrel_storage_set_ovp_metadata_defaults(&o2);
    EXPECT_TRUE(tavrel_storage::ovp_metadata_equal(o1, o2));
    // The default is 2, so this is the only difference between two records that were just found
    // equal.
    o2.dynrng1 = 3;
    EXPECT_FALSE(tavrel_storage::ovp_metadata_equal(o1, o2));

    tavrel_storage_sp_config s1;
    tavrel_storage_sp_config s2;
    tavrel_storage_set_sp_config_defaults(&s1);
    tavrel_storage_set_sp_config_defaults(&s2);
    EXPECT_TRUE(tavrel_storage::sp_config_equal(s1, s2));
    // Again a single change to an equal pair, so the comparison has to look at this field.
    s2.sp_elements = 3;
    EXPECT_FALSE(tavrel_storage::sp_config_equal(s1, s2));
}

}  // namespace
