/*
 * Converts the storage core's C records to OVMD structures and back, and checks both directions.
 * The two sides number the same settings differently, so the expectations state the core value and
 * the OVMD value separately. A value without a counterpart is replaced by a fixed fallback and
 * reported through an optional callback, whose texts the tests collect and compare in order.
 * Several tests prefill the target with other values, so that a field the conversion fails to
 * write shows up. Two tests go further and send the structures through the binary chunk and its
 * XML wrapper before converting back.
 */
#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "ovmd/OvmdSettings.h"
#include "adm/OvmdXml.h"
#include "rules/TrimRules.h"

using namespace tavrel_storage_adm;

namespace {

// Collects the reported texts in the order they arrive. The callback from sink() captures this
// object's address, so a Messages must stay in place and outlive each conversion that was given
// its sink.
struct Messages {
    std::vector<std::string> texts;
    SettingsMessageCallback sink()
    {
        return [this](const std::string& text) { texts.push_back(text); };
    }
};

tavrel_storage_content_info defaultInfo()
{
    tavrel_storage_content_info info;
    tavrel_storage_set_content_info_defaults(&info);
    return info;
}

}  // namespace

// The fixed numbers pin how the default settings are numbered in OVMD; the second half converts
// them back over a record that was changed on purpose.
TEST(OvmdSettings, DefaultContentInformationConvertsWithoutMessages)
{
    Messages messages;
    const tavrel_storage_content_info info = defaultInfo();
    OvmdMetadata m;
    content_info_to_ovmd(m.tavrel_ovmd, info, messages.sink());
    const tavrel_ovmd& o = m.tavrel_ovmd;
    EXPECT_EQ(o.is_tavrel, 1u);
    EXPECT_STREQ(o.content_creation_tool, "OTSSIDK");
    // Hour -1 stands for "no first frame of action"; minutes and fraction are then zero.
    EXPECT_EQ(o.first_action_frame_hours, -1);
    EXPECT_EQ(o.first_action_frame_minutes, 0);
    EXPECT_EQ(o.first_action_frame_seconds_fract, 0);
    EXPECT_EQ(o.source_master_file_type, 3u);
    EXPECT_EQ(o.content_type, 2u);
    EXPECT_EQ(o.frames_per_second, 2u);
    EXPECT_EQ(o.monitored_sp_mode_applied, 15u);
    EXPECT_EQ(o.monitored_sp_bed_configuration, 8u);
    EXPECT_EQ(o.is_position_smoothed, 3u);
    EXPECT_EQ(o.phaseshift_90deg_5to2, 3u);
    EXPECT_EQ(o.bed_distribution, 2u);
    EXPECT_EQ(o.warp_mode, 4u);

    tavrel_storage_content_info back = defaultInfo();
    back.start_time_seconds = 12.5;
    // Differs from the default, so the comparison below fails unless the way back really writes
    // the field.
    back.content_type = 0;
    ovmd_to_content_info(o, back, messages.sink());
    EXPECT_TRUE(messages.texts.empty());
    tavrel_storage_content_info expected = info;
    expected.start_time_seconds = 12.5;  // not carried: left as it was
    // Compares whole records byte by byte, so a field added to the record is covered here without
    // a line of its own.
    EXPECT_EQ(std::memcmp(&back, &expected, sizeof back), 0);
}

TEST(OvmdSettings, FirstFrameOfAction)
{
    struct Case {
        double seconds;
        std::int32_t hours, minutes, fract;
        double back;
    };
    // The fraction field counts seconds within the minute in units of 1/100000. 3725.5 s is 1 h
    // (3600), 2 min (120) and 5.5 s, stored as 550000. 59.999997 s rounds to 6000000, a full
    // minute that is not carried into the minutes field, and it reads back as 60.0. Negative and
    // NaN times both become hour -1 and read back as -1.0.
    const Case cases[] = {
        {3725.5, 1, 2, 550000, 3725.5},
        {59.999997, 0, 0, 6000000, 60.0},
        {0.0, 0, 0, 0, 0.0},
        {-1.0, -1, 0, 0, -1.0},
        {std::nan(""), -1, 0, 0, -1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        tavrel_storage_content_info info = defaultInfo();
        info.ffoa_seconds = c.seconds;
        tavrel_ovmd o;
        set_tavrel_ovmd_defaults(o);
        content_info_to_ovmd(o, info, nullptr);
        EXPECT_EQ(o.first_action_frame_hours, c.hours);
        EXPECT_EQ(o.first_action_frame_minutes, c.minutes);
        EXPECT_EQ(o.first_action_frame_seconds_fract, c.fract);
        EXPECT_DOUBLE_EQ(ovmd_first_action_frame_seconds(o), c.back);
        // Writes into the record that still holds the input, so for NaN this also shows that the
        // old value is overwritten by -1.
        ovmd_to_content_info(o, info, nullptr);
        EXPECT_DOUBLE_EQ(info.ffoa_seconds, c.back);
    }
}

TEST(OvmdSettings, UnmappedValuesAreReportedAndReplaced)
{
    {
        Messages messages;
        tavrel_storage_content_info info = defaultInfo();
        // 9, 5 and 3 have no OVMD counterpart. Each field has its own fallback number:
        // "not_indicated" is 0 for the renderer and the content type but 4 for the warp mode.
        info.monitor_renderer = 9;
        info.warp_mode = 5;
        info.content_type = 3;
        tavrel_ovmd o;
        content_info_to_ovmd(o, info, messages.sink());
        EXPECT_EQ(o.monitor_renderer, 0u);
        EXPECT_EQ(o.warp_mode, 4u);
        EXPECT_EQ(o.content_type, 0u);
        // The texts follow the order in which the conversion visits the fields, not the order of
        // the assignments above: content type comes before warp mode.
        EXPECT_EQ(messages.texts, (std::vector<std::string>{"Invalid monitor renderer value: 9. Using 'not_indicated'",
                                                            "Invalid content type: 3. Using 'not_indicated'",
                                                            "Invalid warp mode value: 5. Using 'not_indicated'"}));
    }
    {
        Messages messages;
        OvmdMetadata m;
        m.tavrel_ovmd.warp_mode = 7;
        m.tavrel_ovmd.dialog_normalization = 300;
        // Metres and centimetres are joined to centimetres: 700 m gives 70000, which is out of
        // range and becomes 0, while 12 m 34 cm gives 1234 and passes without a message.
        m.tavrel_ovmd.room_width = {700, 0};
        m.tavrel_ovmd.room_height = {12, 34};
        // The messages print these unsigned fields as signed 32-bit numbers, so 0x80000000 is
        // reported as -2147483648 and 0xFFFFFFFF as -1.
        m.tavrel_ovmd.monitored_sp_bed_configuration = 0x80000000u;
        m.tavrel_ovmd.is_position_smoothed = 0xFFFFFFFFu;
        tavrel_storage_content_info info = defaultInfo();
        ovmd_to_content_info(m.tavrel_ovmd, info, messages.sink());
        // Seen from the core, the warp mode "not_indicated" is 0, whereas the opposite direction
        // above writes 4 for it.
        EXPECT_EQ(info.warp_mode, 0);
        EXPECT_EQ(info.dialog_normalization, 0);
        EXPECT_EQ(info.room_width, 0);
        EXPECT_EQ(info.room_height, 1234);
        EXPECT_EQ(info.monitored_sp_bed_configuration, 8u);
        EXPECT_EQ(messages.texts,
                  (std::vector<std::string>{"Invalid position smoothed value: -1. Using 'not_indicated'",
                                            "Dialog normalization value out of range: 300. Using 0",
                                            "Room length value out of range: 70000. Using 0.",
                                            "Invalid monitored spatial coding bed configuration value: -2147483648. "
                                            "Using LFE.",
                                            "Invalid warm mode value: 7. Using 'not_indicated'"}));
    }
    {
        // Without a callback the values are replaced all the same.
        tavrel_storage_ovp_metadata ovp;
        // Starting from valid defaults leaves the two fields changed below as the sole source of
        // messages.
        tavrel_storage_set_ovp_metadata_defaults(&ovp);
        ovp.compr1 = 9;
        ovp.lorocmixlev = 8;
        OvmdMetadata m;
        ovp_metadata_to_ovmd(m, ovp, nullptr);
        EXPECT_EQ(m.ovp_metadata.compr1, 2u);
        EXPECT_EQ(m.ovp_metadata.lorocmixlev, 4u);
        Messages messages;
        ovp_metadata_to_ovmd(m, ovp, messages.sink());
        EXPECT_EQ(messages.texts, (std::vector<std::string>{"Invalid mix level value: 8. Using -3 dB",
                                                            "Invalid compr value: 9. Using 'film_light'"}));
    }
}

TEST(OvmdSettings, BedBitsAndRoomDimensions)
{
    // The core mask has 19 bits and the OVMD mask 17, because core bits 4 and 5 (0x30) have no
    // place in OVMD.
    EXPECT_EQ(core_bed_bits_to_ovmd(0x7FFFF), 0x1FFFFu);
    // The way back leaves those two bits clear: 0x7FFFF without 0x30 is 0x7FFCF, so a full core
    // mask does not survive a round trip unchanged.
    EXPECT_EQ(ovmd_bed_bits_to_core(0x1FFFF), 0x7FFCFu);
    EXPECT_EQ(core_bed_bits_to_ovmd(0x30), 0u);  // core bits 4 and 5 have no OVMD bit
    EXPECT_EQ(core_bed_bits_to_ovmd(8), 8u);
    // Bits 17 to 31 name no bed channel and are dropped, which leaves an empty mask.
    EXPECT_EQ(ovmd_bed_bits_to_core(0xFFFE0000), 0u);

    tavrel_storage_content_info info = defaultInfo();
    info.room_width = 1234;
    tavrel_ovmd o;
    content_info_to_ovmd(o, info, nullptr);
    EXPECT_EQ(o.room_width.m, 12);
    EXPECT_EQ(o.room_width.cm, 34);
    // Cleared first, so that 1234 can come from nowhere but the 12 m 34 cm in the OVMD record.
    info.room_width = 0;
    ovmd_to_content_info(o, info, nullptr);
    EXPECT_EQ(info.room_width, 1234);
}

TEST(OvmdSettings, SpatialCodingConfigurations)
{
    // Mode 3 is 14 in OVMD and bucketing mode 1 is 2; the element count 200 is carried as it is.
    // The bed mask comes back as 0x7FFCF because it loses bits 4 and 5 on the way.
    tavrel_storage_sp_config config{3, 1, 200, 0x7FFFF};
    OvmdMetadata m;
    emission_sp_config_to_ovmd(m, config, nullptr);
    EXPECT_EQ(m.tavrel_ovmd.emission_sp_config.sp_mode, 14u);
    EXPECT_EQ(m.tavrel_ovmd.emission_sp_config.sp_content_bucketing_mode, 2u);
    EXPECT_EQ(m.tavrel_ovmd.emission_sp_config.sp_output_bed_config, 0x1FFFFu);
    EXPECT_EQ(m.tavrel_ovmd.int_mezz_sp_config.sp_mode, 15u);  // untouched
    tavrel_storage_sp_config back{};
    ovmd_to_emission_sp_config(m, back, nullptr);
    EXPECT_EQ(back.sp_mode, 3);
    EXPECT_EQ(back.sp_content_bucketing_mode, 1);
    EXPECT_EQ(back.sp_elements, 200);
    EXPECT_EQ(back.sp_output_bed_config, 0x7FFCFu);

    Messages messages;
    // Each field here is refused. Bucketing mode 1 is valid in the core but not in OVMD, where the
    // enabled mode is 2. A mask with all 32 bits set is not trimmed to its known bits but replaced
    // by 8, the LFE bit. The target still holds the values of the previous conversion, so the
    // zeros below were really written.
    m.tavrel_ovmd.ldr_sp_config = {7, 1, 256, 0xFFFFFFFF};
    ovmd_to_ldr_sp_config(m, back, messages.sink());
    EXPECT_EQ(back.sp_mode, 0);
    EXPECT_EQ(back.sp_content_bucketing_mode, 0);
    EXPECT_EQ(back.sp_elements, 0);
    EXPECT_EQ(back.sp_output_bed_config, 8u);
    EXPECT_EQ(messages.texts,
              (std::vector<std::string>{"Invalid spatial processing mode value: 7. Using not_indicated",
                                        "Invalid content bucketing mode value: 1. Using 'disabled'",
                                        "number of spatial coding elements is out of range: 256. Setting to 0.",
                                        "invalid output bed configuration value: -1. Setting to LFE."}));
}

TEST(OvmdSettings, TrimRecordsAndBalances)
{
    std::map<std::uint8_t, tavrel_storage_trim_mode_record> trims;
    // The last two values are the overhead/floor and the listener balance. OVMD keeps a balance as
    // a sign and a level up to 127: -0.5 * 127 = -63.5, stored as sign -1 and level 64, and 1.0 is
    // stored as level 127.
    trims[0] = {0, -3.0f, 1.5f, 0.25f, -0.5f, 1.0f};
    trims[6] = {0, 0.0f, 0.0f, 0.0f, 0.0f, std::nanf("")};
    OvmdMetadata m;
    trim_mode_records_to_ovmd(m, trims, nullptr);
    // Entries are not in the order of the configuration numbers: entry 0 holds configuration 0,
    // entry 1 configuration 3, entry 2 configuration 6 and entry 4 configuration 4.
    const auto& first = m.tavrel_sup_ovmd.trim_config_data[0];
    EXPECT_EQ(first.trim_mode, 0u);
    EXPECT_EQ(first.center_trim, -3.0f);
    EXPECT_EQ(first.fbb_overhead_floor_sign, -1);
    EXPECT_EQ(first.fbb_overhead_floor_level, 64);
    EXPECT_EQ(first.fbb_listener_sign, 1);
    EXPECT_EQ(first.fbb_listener_level, 127);
    EXPECT_EQ(m.tavrel_sup_ovmd.trim_config_data[2].fbb_listener_level, 0);  // configuration 6, NaN balance
    EXPECT_EQ(m.tavrel_sup_ovmd.trim_config_data[4].trim_mode, 1u);          // configuration 4: no record

    std::map<std::uint8_t, tavrel_storage_trim_mode_record> back;
    ovmd_to_trim_mode_records(m, back, nullptr);
    // The way back yields a record for each of the nine configurations, although two were
    // supplied; one without a record, such as configuration 4, reads as trim mode 1.
    ASSERT_EQ(back.size(), 9u);
    EXPECT_EQ(back[0].front_back_balance_overhead_floor, -64.0f / 127.0f);
    EXPECT_NEAR(back[0].front_back_balance_overhead_floor, -0.503937f, 1e-6);
    EXPECT_EQ(back[0].front_back_balance_listener, 1.0f);
    EXPECT_EQ(back[0].surround_trim, 1.5f);
    EXPECT_EQ(back[4].trim_mode, 1);
    EXPECT_EQ(tavrel_storage::trim_config_of_entry(1), 3);
}

// Balances past full scale are full balance through the chunk, never wrapped to the centre or to
// a smaller step; NaN has no direction and is the centre.
TEST(OvmdSettings, BalancesThroughTheChunk)
{
    struct Case {
        float balance;
        float back;
    };
    // 1.004 is the narrow case: 1.004 * 127 = 127.5 rounds to 128, one above the largest level, so
    // the limit must hold after rounding too. The result is then full balance, 127/127 = 1.0.
    const Case cases[] = {
        {-1.5f, -1.0f}, {-1.0f, -1.0f}, {-0.5f, -64.0f / 127.0f}, {0.0f, 0.0f},          {0.5f, 64.0f / 127.0f},
        {1.0f, 1.0f},   {1.004f, 1.0f}, {1.01f, 1.0f},            {1.5f, 1.0f},          {std::nanf(""), 0.0f},
        {-std::numeric_limits<float>::infinity(), -1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.balance);
        std::map<std::uint8_t, tavrel_storage_trim_mode_record> trims;
        // Fills the nine configurations alike and gives the listener the negated balance, so each
        // case tests both signs in every entry.
        for (std::uint8_t config = 0; config < 9; ++config)
            trims[config] = {0, -3.0f, 0.0f, 0.0f, c.balance, -c.balance};
        Messages messages;
        OvmdMetadata out;
        trim_mode_records_to_ovmd(out, trims, messages.sink());
        const std::string text = wrap_ovmd_base64(encode_ovmd_chunk(out));
        OvmdMetadata in;
        ASSERT_TRUE(decode_ovmd_xml(text, in, messages.sink()));
        std::map<std::uint8_t, tavrel_storage_trim_mode_record> back;
        ovmd_to_trim_mode_records(in, back, messages.sink());
        // Limiting a balance to full scale is silent; unlike an unmapped setting it causes no
        // message.
        EXPECT_TRUE(messages.texts.empty());
        ASSERT_EQ(back.size(), 9u);
        for (const auto& [config, record] : back) {
            SCOPED_TRACE(int(config));
            EXPECT_EQ(record.trim_mode, 0);
            EXPECT_EQ(record.center_trim, -3.0f);
            EXPECT_EQ(record.front_back_balance_overhead_floor, c.back);
            EXPECT_EQ(record.front_back_balance_listener, c.back == 0.0f ? 0.0f : -c.back);
        }
    }
}

TEST(OvmdSettings, ProgramModes)
{
    struct Case {
        std::uint8_t head, binaural, bypass;
        std::uint32_t ovmdHead, ovmdBinaural, ovmdBypass;
        std::uint8_t backHead, backBinaural, backBypass;
    };
    // Each row gives the core values, their OVMD numbers and the core values read back. An unknown
    // head tracking value such as 3 becomes OVMD 2 and returns as 0. Any bypass other than 0
    // counts as set, so 5 returns as 1.
    const Case cases[] = {
        {0, 0, 0, 2, 4, 0, 0, 0, 0},
        {1, 1, 1, 1, 0, 1, 1, 1, 1},
        {2, 2, 5, 0, 1, 1, 2, 2, 1},
        {3, 3, 0, 2, 2, 0, 0, 3, 0},
    };
    for (const Case& c : cases) {
        OvmdMetadata m;
        program_modes_to_ovmd(m, 17, c.head, c.binaural, c.bypass, nullptr);
        EXPECT_EQ(m.tavrel_sup_ovmd.headphone_metadata[17].head_track_mode, c.ovmdHead);
        EXPECT_EQ(m.tavrel_sup_ovmd.headphone_metadata[17].binaural_render_mode, c.ovmdBinaural);
        EXPECT_EQ(m.tavrel_sup_ovmd.trim_bypass[17], c.ovmdBypass);
        // 9 is not an expected result in any row, so an output left unwritten fails the checks.
        std::uint8_t head = 9, binaural = 9, bypass = 9;
        ovmd_to_program_modes(m, 17, head, binaural, bypass, nullptr);
        EXPECT_EQ(head, c.backHead);
        EXPECT_EQ(binaural, c.backBinaural);
        EXPECT_EQ(bypass, c.backBypass);
    }
    OvmdMetadata m;
    program_modes_to_ovmd(m, 2048, 1, 1, 1, nullptr);  // outside the records: ignored
    std::uint8_t head = 9, binaural = 9, bypass = 9;
    // Reading outside the records still writes the three outputs. They are unsigned, so a sum of 0
    // means each of them is 0.
    ovmd_to_program_modes(m, 5000, head, binaural, bypass, nullptr);
    EXPECT_EQ(head + binaural + bypass, 0);
}

TEST(OvmdSettings, CoreRecordsSurviveTheWholeTrackRoad)
{
    // Core records -> OVMD records -> chunk -> wrapper text -> chunk -> OVMD -> core records.
    tavrel_storage_content_info info = defaultInfo();
    // Clears the default tool name first, because the final memcmp compares the whole buffer.
    // Copying "Mixer" over "OTSSIDK" alone would leave the old "K" behind the terminator.
    std::memset(info.content_creation_tool, 0, sizeof info.content_creation_tool);
    std::strcpy(info.content_creation_tool, "Mixer");
    info.monitor_renderer = 2;
    info.content_type = 1;
    info.video_frame_rate = 4;
    info.ffoa_seconds = 12.5;
    info.is_position_smoothed = 1;
    info.dialog_normalization = 27;
    info.room_length = 2550;
    info.monitored_sp_mode_applied = 3;
    // The full core mask without bits 4 and 5, hence the largest one that returns unchanged. The
    // mask 0x4F below avoids those bits for the same reason.
    info.monitored_sp_bed_configuration = 0x7FFCF;
    info.warp_mode = 2;
    const tavrel_storage_sp_config sp{2, 1, 7, 0x4F};
    tavrel_storage_ovp_metadata ovp;
    tavrel_storage_set_ovp_metadata_defaults(&ovp);
    ovp.roomtyp = 2;
    ovp.compr1 = 5;
    ovp.mixlevel = 20;
    std::map<std::uint8_t, tavrel_storage_trim_mode_record> trims;
    // Balances of 0 and -1 are met exactly by the 127 steps, so the record can be compared for
    // equality at the end; -0.5 would return as -64/127.
    trims[8] = {0, -6.0f, 0.5f, -1.0f, 0.0f, -1.0f};

    Messages messages;
    OvmdMetadata out;
    content_info_to_ovmd(out.tavrel_ovmd, info, messages.sink());
    int_mezz_sp_config_to_ovmd(out, sp, messages.sink());
    emission_sp_config_to_ovmd(out, sp, messages.sink());
    ldr_sp_config_to_ovmd(out, sp, messages.sink());
    ovp_metadata_to_ovmd(out, ovp, messages.sink());
    trim_mode_records_to_ovmd(out, trims, messages.sink());
    out.tavrel_sup_ovmd.object_count = 3;
    // Object index 2 is the last of the three objects counted in the line above.
    program_modes_to_ovmd(out, 2, 1, 3, 1, messages.sink());
    const std::string text = wrap_ovmd_base64(encode_ovmd_chunk(out));

    OvmdMetadata in;
    ASSERT_TRUE(decode_ovmd_xml(text, in, messages.sink()));
    tavrel_storage_content_info infoBack = defaultInfo();
    tavrel_storage_sp_config spBack{};
    tavrel_storage_ovp_metadata ovpBack{};
    std::map<std::uint8_t, tavrel_storage_trim_mode_record> trimsBack;
    ovmd_to_content_info(in.tavrel_ovmd, infoBack, messages.sink());
    ovmd_to_ldr_sp_config(in, spBack, messages.sink());
    ovmd_to_ovp_metadata(in, ovpBack, messages.sink());
    ovmd_to_trim_mode_records(in, trimsBack, messages.sink());
    std::uint8_t head, binaural, bypass;
    ovmd_to_program_modes(in, 2, head, binaural, bypass, messages.sink());
    // One collector serves all the conversions and the decoder, so a single replaced value
    // anywhere on the way fails here.
    EXPECT_TRUE(messages.texts.empty());

    EXPECT_EQ(std::memcmp(&infoBack, &info, sizeof info), 0);
    EXPECT_TRUE(tavrel_storage::sp_config_equal(spBack, sp));
    EXPECT_TRUE(tavrel_storage::ovp_metadata_equal(ovpBack, ovp));
    EXPECT_TRUE(tavrel_storage::trim_mode_record_equal(trimsBack[8], trims[8]));
    EXPECT_EQ(trimsBack[0].trim_mode, 1);
    EXPECT_EQ(in.tavrel_sup_ovmd.object_count, 3);
    EXPECT_EQ(head, 1);
    EXPECT_EQ(binaural, 3);
    EXPECT_EQ(bypass, 1);
}
