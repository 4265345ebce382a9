/*
 * Pins the state of a newly made OVMD block and the small conversions that fill or read its
 * fields. Expected values are mostly plain numbers, not enumerator names, so a renumbered
 * enumerator or a changed default fails here. The table-driven tests run the balance, first action
 * frame and frame rate conversions over ordinary values and over the edges where they clamp,
 * saturate or round.
 */
#include "ovmd/OvmdMetadata.h"
#include "rules/TrimRules.h"

#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

namespace {

TEST(OvmdMetadata, FreshBlockHoldsEveryDefault)
{
    const OvmdMetadata m;
    const tavrel_ovmd& t = m.tavrel_ovmd;
    EXPECT_EQ(t.is_tavrel, 1u);
    EXPECT_STREQ(t.content_creation_tool, "");
    EXPECT_EQ(t.monitor_renderer, 0u);
    EXPECT_EQ(t.source_master_file_type, 3u);
    EXPECT_EQ(t.content_type, 2u);
    EXPECT_EQ(t.frames_per_second, 2u);
    EXPECT_EQ(t.first_action_frame_hours, 0);
    EXPECT_EQ(t.is_position_smoothed, 3u);
    EXPECT_EQ(t.monitored_sp_mode_applied, 15u);
    // 8 is bit 3 alone, the bed that the encoder writes as LFE.
    EXPECT_EQ(t.monitored_sp_bed_configuration, 8u);
    EXPECT_EQ(t.phaseshift_90deg_5to2, 3u);
    EXPECT_EQ(t.bed_distribution, 2u);
    EXPECT_EQ(t.warp_mode, 4u);
    for (const tavrel_ovmd_sp_config* sp : {&t.int_mezz_sp_config, &t.emission_sp_config, &t.ldr_sp_config}) {
        EXPECT_EQ(sp->sp_mode, 15u);
        EXPECT_EQ(sp->sp_content_bucketing_mode, 0u);
        EXPECT_EQ(sp->sp_elements, 0u);
        EXPECT_EQ(sp->sp_output_bed_config, 8u);
    }

    const ovp_metadata& o = m.ovp_metadata;
    EXPECT_EQ(o.acmod, 7u);
    EXPECT_EQ(o.lfeon, 1u);
    EXPECT_EQ(o.copyrightb, 1u);
    EXPECT_EQ(o.origbs, 1u);
    EXPECT_EQ(o.langcod_present, 0u);
    EXPECT_EQ(o.audprodie, 0u);
    for (uint32_t level : {o.lorocmixlev, o.lorosurmixlev, o.ltrtcmixlev, o.ltrtsurmixlev})
        EXPECT_EQ(level, 4u);
    EXPECT_EQ(o.compr1, 2u);
    EXPECT_EQ(o.dynrng1, 2u);

    const tavrel_sup_ovmd& s = m.tavrel_sup_ovmd;
    EXPECT_EQ(s.object_count, 0);
    for (const tavrel_sup_ovmd_trim_config& c : s.trim_config_data) {
        EXPECT_EQ(c.default_trims, 1u);
        EXPECT_EQ(c.center_trim, 0.0f);
        // Sign -1 with level 0 still means a balance of 0.0; the sign carries nothing while the
        // level is 0.
        EXPECT_EQ(c.fbb_overhead_floor_sign, -1);
        EXPECT_EQ(c.fbb_overhead_floor_level, 0);
        EXPECT_EQ(c.fbb_listener_sign, -1);
        EXPECT_EQ(c.fbb_listener_level, 0);
    }
    for (size_t i = 0; i < TAVREL_OVMD_MAX_OBJECTS; ++i) {
        // ASSERT ends the test at the first wrong object, so one bad default does not print a
        // failure for each of the remaining entries.
        ASSERT_EQ(s.trim_bypass[i], 0u) << i;
        ASSERT_EQ(s.headphone_metadata[i].head_track_mode, 2u) << i;
        ASSERT_EQ(s.headphone_metadata[i].binaural_render_mode, 4u) << i;
    }
}

TEST(OvmdMetadata, AliasesNameTheSameFields)
{
    OvmdMetadata m;
    // Written through one name and read through the other, so both names have to reach the same
    // storage.
    m.ovp_metadata.langcod_exists = 1;
    EXPECT_EQ(m.ovp_metadata.langcod_present, 1u);
    m.tavrel_sup_ovmd.trim_config_data[3].trim_mode = 0;
    EXPECT_EQ(m.tavrel_sup_ovmd.trim_config_data[3].default_trims, 0u);
}

TEST(OvmdMetadata, ProgramDefaultsClearAFullToolText)
{
    tavrel_ovmd t;
    // Fills the last byte too, so a reset that only put a terminator at the front would be caught
    // below.
    std::memset(t.content_creation_tool, 'x', sizeof t.content_creation_tool);
    set_tavrel_ovmd_defaults(t);
    // The explicit length compares all 65 bytes; a plain C string comparison would stop at the
    // first zero.
    EXPECT_EQ(std::string(t.content_creation_tool, sizeof t.content_creation_tool), std::string(65, '\0'));
}

TEST(OvmdMetadata, BalanceSignAndLevel)
{
    struct Case {
        float value;
        int32_t sign;
        int32_t level;
        float back;
    };
    // The level is the magnitude times 127, rounded: 0.3 gives 38.1 and so 38, 0.5 gives 63.5 and
    // so 64. Reading back divides by 127, so 0.3 returns as about 0.2992. An input just above 1
    // still ends at level 127.
    const Case cases[] = {
        {-1.0f, -1, 127, -1.0f},
        {0.3f, 1, 38, static_cast<float>(38 / 127.0)},
        {0.5f, 1, 64, static_cast<float>(64 / 127.0)},
        {0.0f, 1, 0, 0.0f},
        {1.0000001f, 1, 127, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        int32_t sign = 0, level = 0;
        tavrel_storage::balance_to_sign_level(c.value, sign, level);
        EXPECT_EQ(sign, c.sign);
        EXPECT_EQ(level, c.level);
        EXPECT_EQ(tavrel_storage::balance_from_sign_level(sign, level), c.back);
    }
    // The default sign -1 with level 0 is 0.0; a level past 127 is full balance, never wrapped
    // to the centre; a damaged sign gives a direction, not a multiple.
    EXPECT_EQ(tavrel_storage::balance_from_sign_level(-1, 0), 0.0f);
    EXPECT_EQ(tavrel_storage::balance_from_sign_level(1, 128), 1.0f);
    EXPECT_EQ(tavrel_storage::balance_from_sign_level(std::numeric_limits<int32_t>::max(), 127), 1.0f);
}

TEST(OvmdMetadata, FirstActionFrameSplitsTheTimeAfterTheOffset)
{
    struct Case {
        const char* name;
        double ffoa;
        double offset;
        int32_t hours, minutes, fract;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The fraction field counts seconds in steps of 1/100000, so 5.25 s is 525000. Offset 40 taken
    // from 100 leaves 60 s, which is 1 minute and 0. A time before the offset becomes zero, while
    // a negative or NaN time is marked by hours -1. 59.999996 s rounds to 6000000 and stays in the
    // seconds field, with minutes still 0.
    const Case cases[] = {
        {"none", -1.0, 5.0, -1, 0, 0},
        {"nan is none", nan, 0.0, -1, 0, 0},
        {"1h 2m 5.25s", 3600.0 + 120.0 + 5.25, 0.0, 1, 2, 525000},
        {"before the offset", 10.0, 12.0, 0, 0, 0},
        {"offset subtracted", 100.0, 40.0, 0, 1, 0},
        {"hours not reduced", 25 * 3600.0 + 60.0 + 1.5, 0.0, 25, 1, 150000},
        {"no carry into minutes", 59.999996, 0.0, 0, 0, 6000000},
        {"huge saturates", 1e300, 0.0, std::numeric_limits<int32_t>::max(), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tavrel_ovmd t;
        set_tavrel_ovmd_defaults(t);
        set_ovmd_first_action_frame(c.ffoa, c.offset, t);
        EXPECT_EQ(t.first_action_frame_hours, c.hours);
        // For the saturated row only the hours are pinned; its minutes and fraction are left open.
        if (std::string(c.name) != "huge saturates") {
            EXPECT_EQ(t.first_action_frame_minutes, c.minutes);
            EXPECT_EQ(t.first_action_frame_seconds_fract, c.fract);
        }
    }
}

TEST(OvmdMetadata, FramesPerSecondFromFrameRateCode)
{
    // The index is the frame rate code. Codes 4 and 5 cross over, giving 5 and 4, and codes 7 to
    // 13 give 0.
    const uint32_t expected[] = {0, 1, 2, 3, 5, 4, 6, 0, 0, 0, 0, 0, 0, 0};
    for (uint32_t code = 0; code < sizeof expected / sizeof expected[0]; ++code)
        EXPECT_EQ(static_cast<uint32_t>(ovmd_frames_per_second_from_frame_rate(code)), expected[code]) << code;
}

}  // namespace
