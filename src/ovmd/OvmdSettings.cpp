/*
 * Translates metadata settings between the core's compact structs and the OVMD records, in both
 * directions. Enumerated fields mostly go through small tables of value pairs, searched by toOvmd
 * and toCore; a value absent from its table is reported through the callback and replaced by a
 * default, so the conversion carries on. Out-of-range numbers such as element counts and room
 * sizes are likewise reported and replaced. Bed masks are repacked by shifting bits, while trim
 * and headphone settings are translated without reports. Target fields that a function does not
 * cover keep their earlier content.
 */
#include "ovmd/OvmdSettings.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "rules/NumericRules.h"
#include "rules/TrimRules.h"

namespace tavrel_storage_adm {

namespace {

// One row of a mapping: the same state as the core numbers it and as the OVMD record numbers it.
// Lookups compare values, so the order of rows is free, but neither column may repeat a value or a
// round trip could change it.
struct Pair {
    std::uint32_t core;
    std::uint32_t ovmd;
};

// One enumerated field: its mapping, defaults and report texts.
struct Field {
    const Pair* pairs;
    std::size_t count;
    // Returned for a core value without a row. In each field below the two defaults form one row
    // of its table, such as OVMD 3 and core 0 for position smoothed, so both directions fall back
    // to the same state.
    std::uint32_t ovmdDefault;
    std::uint32_t coreDefault;
    const char* toOvmdMessage;
    const char* toCoreMessage;
    // Ends either message and names the fallback in words, so it has to change along with the
    // defaults.
    const char* suffix;
};

const char* const kNotIndicated = ". Using 'not_indicated'";

// Core 2 is OVMD 3 and core 3 is OVMD 5. OVMD 2 and 4 have no row, so reading them gives the
// default and a report.
constexpr Pair kRenderer[] = {{0, 0}, {1, 1}, {2, 3}, {3, 5}};
constexpr Pair kContentType[] = {{0, 0}, {1, 1}, {2, 2}};
constexpr Pair kFrameRate[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}};
// The unset state is 0 for the core but 3 for OVMD, where 0 and 1 are the set states; copying the
// number across would turn unset into one of them.
constexpr Pair kThreeStates[] = {{0, 3}, {1, 0}, {2, 1}};  // position smoothed, phase shift
constexpr Pair kSpMode[] = {{0, 15}, {1, 0}, {2, 1}, {3, 14}};
constexpr Pair kDownmix5to2[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}};
constexpr Pair kDownmix7to5[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}};
constexpr Pair kBedDistribution[] = {{0, 2}, {1, 0}, {2, 1}};
constexpr Pair kWarpMode[] = {{0, 4}, {1, 0}, {2, 1}, {3, 2}, {4, 3}};
constexpr Pair kBucketing[] = {{0, 0}, {1, 2}};
constexpr Pair kRoomType[] = {{0, 0}, {1, 1}, {2, 2}};
constexpr Pair kMixLevel[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}};
constexpr Pair kDmixMode[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}};
constexpr Pair kSurroundEx[] = {{0, 0}, {1, 1}, {2, 2}};
constexpr Pair kAdConvType[] = {{0, 0}, {1, 1}};
constexpr Pair kCompression[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}};

// Expands to the first two members of a Field, the table and its row count. It works on a real
// array only: on a pointer the sizeof division would give a wrong count.
#define FIELD(table) table, sizeof table / sizeof table[0]
const Field kRendererField{FIELD(kRenderer), 0, 0, "Invalid monitor renderer value: ", "Invalid monitor renderer value: ",
                           kNotIndicated};
const Field kContentTypeField{FIELD(kContentType), 0, 0, "Invalid content type: ", "Invalid content type: ",
                              kNotIndicated};
const Field kFrameRateField{FIELD(kFrameRate), 0, 0, "Invalid frame rate value: ", "Invalid frame rate value: ",
                            kNotIndicated};
const Field kSmoothedField{FIELD(kThreeStates), 3, 0, "Invalid position smoothed value: ",
                           "Invalid position smoothed value: ", kNotIndicated};
const Field kSpModeAppliedField{FIELD(kSpMode), 15, 0, "Invalid spatial processing mode: ",
                                "Invalid spatial processing mode: ", kNotIndicated};
const Field kDownmix5to2Field{FIELD(kDownmix5to2), 0, 0, "Invalid 5.0 to 2.0 downmix type value: ",
                              "Invalid 5.0 to 2.0 downmix type value: ", kNotIndicated};
const Field kPhaseShiftField{FIELD(kThreeStates), 3, 0, "Invalid phase shift enable flag for 5.0 to 2.0 downmix: ",
                             "Invalid phase shift enable flag for 5.0 to 2.0 downmix: ", kNotIndicated};
const Field kDownmix7to5Field{FIELD(kDownmix7to5), 0, 0, "Invalid 7.0 to 5.0 downmix type value: ",
                              "Invalid 7.0 to 5.0 downmix type value: ", kNotIndicated};
const Field kBedDistributionField{FIELD(kBedDistribution), 2, 0, "Invalid bed distribution value: ",
                                  "Invalid bed distribution value: ", kNotIndicated};
const Field kWarpModeField{FIELD(kWarpMode), 4, 0, "Invalid warp mode value: ", "Invalid warm mode value: ",
                           kNotIndicated};
const Field kSpModeField{FIELD(kSpMode), 15, 0, "Invalid spatial processing mode value: ",
                         "Invalid spatial processing mode value: ", ". Using not_indicated"};
const Field kBucketingField{FIELD(kBucketing), 0, 0, "Invalid content bucketing mode value: ",
                            "Invalid content bucketing mode value: ", ". Using 'disabled'"};
const Field kRoomTypeField{FIELD(kRoomType), 0, 0, "Invalid room type value: ", "Invalid room type value: ",
                           kNotIndicated};
const Field kMixLevelField{FIELD(kMixLevel), 4, 4, "Invalid mix level value: ", "Invalid mix level value: ",
                           ". Using -3 dB"};
const Field kDmixModeField{FIELD(kDmixMode), 0, 0, "Invalid dmix mode value: ", "Invalid dmix mode value: ",
                           kNotIndicated};
const Field kSurroundExField{FIELD(kSurroundEx), 0, 0, "Invalid surround ex mode value: ",
                             "Invalid surround ex mode value: ", kNotIndicated};
const Field kAdConvTypeField{FIELD(kAdConvType), 0, 0, "Invalid ad conv type value: ", "Invalid ad conv type value: ",
                             ". Using 'standard'"};
const Field kCompressionField{FIELD(kCompression), 2, 2, "Invalid compr value: ", "Invalid compr value: ",
                              ". Using 'film_light'"};
#undef FIELD

void report(const SettingsMessageCallback& callback, const std::string& text)
{
    if (callback)
        callback(text);
}

std::uint32_t toOvmd(const Field& field, std::uint32_t core, const SettingsMessageCallback& callback)
{
    // For core 2, kRendererField gives 3 at the third row. For core 9 no row matches, so the
    // callback gets "Invalid monitor renderer value: 9. Using 'not_indicated'" and the result is
    // 0.
    for (std::size_t i = 0; i < field.count; ++i) {
        if (field.pairs[i].core == core)
            return field.pairs[i].ovmd;
    }
    report(callback, field.toOvmdMessage + std::to_string(core) + field.suffix);
    return field.ovmdDefault;
}

// OVMD fields are 32-bit integers of the file: reported as signed values.
std::uint32_t toCore(const Field& field, std::uint32_t ovmd, const SettingsMessageCallback& callback)
{
    for (std::size_t i = 0; i < field.count; ++i) {
        if (field.pairs[i].ovmd == ovmd)
            return field.pairs[i].core;
    }
    report(callback, field.toCoreMessage + std::to_string(std::int32_t(ovmd)) + field.suffix);
    return field.coreDefault;
}

using tavrel_storage::saturatingInt32;

void sp_config_to_ovmd(tavrel_ovmd_sp_config& out, const tavrel_storage_sp_config& config,
                       const SettingsMessageCallback& callback)
{
    out.sp_mode = toOvmd(kSpModeField, config.sp_mode, callback);
    out.sp_content_bucketing_mode = toOvmd(kBucketingField, config.sp_content_bucketing_mode, callback);
    out.sp_elements = config.sp_elements;
    out.sp_output_bed_config = core_bed_bits_to_ovmd(config.sp_output_bed_config);
}

void ovmd_to_sp_config(const tavrel_ovmd_sp_config& in, tavrel_storage_sp_config& config,
                       const SettingsMessageCallback& callback)
{
    // The cast to eight bits loses nothing: toCore returns a core value from the table or the
    // default, and in these tables that is at most 7.
    config.sp_mode = std::uint8_t(toCore(kSpModeField, in.sp_mode, callback));
    config.sp_content_bucketing_mode = std::uint8_t(toCore(kBucketingField, in.sp_content_bucketing_mode, callback));
    // The core field has eight bits. A larger count such as 300 becomes 0 with a report instead of
    // the 44 a plain cast would leave.
    if (in.sp_elements <= 255) {
        config.sp_elements = std::uint8_t(in.sp_elements);
    } else {
        config.sp_elements = 0;
        report(callback, "number of spatial coding elements is out of range: " + std::to_string(in.sp_elements) +
                             ". Setting to 0.");
    }
    // The cast to signed tests the top bit: 0xFFFFFFFF is reported as -1 and replaced by 8, which
    // is bit 3, the core's LFE bed.
    if (std::int32_t(in.sp_output_bed_config) < 0) {
        config.sp_output_bed_config = 8;
        report(callback, "invalid output bed configuration value: " +
                             std::to_string(std::int32_t(in.sp_output_bed_config)) + ". Setting to LFE.");
    } else {
        config.sp_output_bed_config = ovmd_bed_bits_to_core(in.sp_output_bed_config);
    }
}

std::uint16_t room_dimension_to_core(const tavrel_ovmd_room_dimension& d, const SettingsMessageCallback& callback)
{
    // Metres and centimetres join into centimetres: 5 m and 25 cm give 525. The sum is unsigned,
    // so -1 m and 0 cm wraps to 4294967196 and lands above the limit; 655 m and 35 cm, exactly
    // 65535, still fits.
    const std::uint32_t cm = std::uint32_t(d.m) * 100u + std::uint32_t(d.cm);
    if (cm > 65535u) {
        report(callback, "Room length value out of range: " + std::to_string(cm) + ". Using 0.");
        return 0;
    }
    return std::uint16_t(cm);
}

// Taking the array by reference makes the compiler insist on three bytes. Each part is cut to its
// low eight bits without a report, so 257 becomes 1.
void versionBytes(const tavrel_ovmd_version& version, std::uint8_t (&bytes)[3])
{
    bytes[0] = std::uint8_t(version.major);
    bytes[1] = std::uint8_t(version.minor);
    bytes[2] = std::uint8_t(version.micro);
}

tavrel_ovmd_room_dimension room_dimension_to_ovmd(std::uint16_t cm)
{
    // Splits 525 into 5 m and 25 cm, from which room_dimension_to_core rebuilds the same number.
    return {std::int32_t(cm / 100), std::int32_t(cm % 100)};
}

}  // namespace

// Bits 0 to 3 keep their places and core bits 6 to 18 move down two, to OVMD bits 4 to 16. Core
// bits 4 and 5 have no OVMD place and are dropped, as is anything above 18. Example: 0x48 keeps
// 0x8, while 0x48 >> 2 is 0x12, masked to 0x10, so the result is 0x18.
std::uint32_t core_bed_bits_to_ovmd(std::uint32_t core)
{
    return (core & 0xFu) | ((core >> 2) & (0x1FFFu << 4));
}

// Reverses core_bed_bits_to_ovmd. OVMD bits 17 and up are masked away, and core bits 4 and 5 come
// out as zero. 0x18 gives 0x8 and 0x10 << 2 = 0x40, together 0x48.
std::uint32_t ovmd_bed_bits_to_core(std::uint32_t ovmd)
{
    return (ovmd & 0xFu) | ((ovmd & (0x1FFFu << 4)) << 2);
}

void content_info_to_ovmd(tavrel_ovmd& out, const tavrel_storage_content_info& info, SettingsMessageCallback callback)
{
    out.is_tavrel = info.is_tavrel;
    // strnlen stops at the array's end, so a core name that fills it without a terminator is still
    // copied. The OVMD array must hold one character more than the core's, for the zero written
    // after the copy.
    const std::size_t toolLength = strnlen(info.content_creation_tool, sizeof info.content_creation_tool);
    std::memcpy(out.content_creation_tool, info.content_creation_tool, toolLength);
    out.content_creation_tool[toolLength] = '\0';

    const double x = info.ffoa_seconds;
    if (!(x >= 0.0)) {  // negative (or not a number): no first frame of action
        out.first_action_frame_hours = -1;
        out.first_action_frame_minutes = 0;
        out.first_action_frame_seconds_fract = 0;
    } else {
        // Stores hours, minutes within the hour and units of 1/100000 s within the minute, with
        // half a unit added before the integer conversion. 3661.5 s reaches the conversions as
        // about 1.017, 1.025 and 150000.5; ovmd_to_content_info turns 1, 1 and 150000 back into
        // 3661.5.
        out.first_action_frame_hours = saturatingInt32(x / 3600.0);
        out.first_action_frame_minutes = saturatingInt32(std::fmod(x / 60.0, 60.0));
        out.first_action_frame_seconds_fract = saturatingInt32((std::fmod(x, 60.0) + 0.000005) * 100000.0);
    }

    out.content_creation_tool_version = {info.content_creation_tool_version[0], info.content_creation_tool_version[1],
                                         info.content_creation_tool_version[2]};
    out.monitor_renderer = toOvmd(kRendererField, info.monitor_renderer, callback);
    out.monitor_renderer_version = {info.monitor_renderer_version[0], info.monitor_renderer_version[1],
                                    info.monitor_renderer_version[2]};
    // Unlike the table fields, an unlisted type becomes 0 without a report. Core 2 is OVMD 3 and
    // core 6 is OVMD 5; ovmd_to_content_info holds the reverse switch and has to change with this
    // one.
    switch (info.source_master_file_type) {
    case 1: out.source_master_file_type = 1; break;
    case 2: out.source_master_file_type = 3; break;
    case 6: out.source_master_file_type = 5; break;
    case 7: out.source_master_file_type = 7; break;
    default: out.source_master_file_type = 0; break;
    }
    out.source_master_file_version = {info.source_master_file_version[0], info.source_master_file_version[1],
                                      info.source_master_file_version[2]};
    out.content_type = toOvmd(kContentTypeField, info.content_type, callback);
    out.frames_per_second = toOvmd(kFrameRateField, info.video_frame_rate, callback);
    out.is_spatially_processed = info.is_spatially_processed;
    out.is_position_smoothed = toOvmd(kSmoothedField, info.is_position_smoothed, callback);
    out.dialog_normalization = info.dialog_normalization;
    out.room_width = room_dimension_to_ovmd(info.room_width);
    out.room_length = room_dimension_to_ovmd(info.room_length);
    out.room_height = room_dimension_to_ovmd(info.room_height);
    out.monitored_sp_mode_applied = toOvmd(kSpModeAppliedField, info.monitored_sp_mode_applied, callback);
    out.monitored_sp_bed_configuration = core_bed_bits_to_ovmd(info.monitored_sp_bed_configuration);
    out.monitored_sp_elements = info.monitored_sp_elements;
    out.downmix_type_5to2 = toOvmd(kDownmix5to2Field, info.downmix_type_5to2, callback);
    out.phaseshift_90deg_5to2 = toOvmd(kPhaseShiftField, info.phaseshift_90deg_5to2, callback);
    out.downmix_type_7to5 = toOvmd(kDownmix7to5Field, info.downmix_type_7to5, callback);
    out.bed_distribution = toOvmd(kBedDistributionField, info.bed_distribution, callback);
    out.warp_mode = toOvmd(kWarpModeField, info.warp_mode, callback);
}

void ovmd_to_content_info(const tavrel_ovmd& in, tavrel_storage_content_info& info, SettingsMessageCallback callback)
{
    info.is_tavrel = std::uint8_t(in.is_tavrel);
    // The core keeps 63 characters and the terminating zero.
    const std::size_t toolLength = strnlen(in.content_creation_tool, sizeof info.content_creation_tool - 1);
    // The copied length is at most one less than the array, so clearing it first supplies the
    // terminator and removes what an earlier, longer name left behind.
    std::memset(info.content_creation_tool, 0, sizeof info.content_creation_tool);
    std::memcpy(info.content_creation_tool, in.content_creation_tool, toolLength);
    versionBytes(in.content_creation_tool_version, info.content_creation_tool_version);
    info.monitor_renderer = std::uint8_t(toCore(kRendererField, in.monitor_renderer, callback));
    versionBytes(in.monitor_renderer_version, info.monitor_renderer_version);
    switch (in.source_master_file_type) {
    case 1: info.source_master_file_type = 1; break;
    case 3: info.source_master_file_type = 2; break;
    case 5: info.source_master_file_type = 6; break;
    case 7: info.source_master_file_type = 7; break;
    default: info.source_master_file_type = 0; break;
    }
    versionBytes(in.source_master_file_version, info.source_master_file_version);
    info.content_type = std::uint8_t(toCore(kContentTypeField, in.content_type, callback));
    info.video_frame_rate = std::uint8_t(toCore(kFrameRateField, in.frames_per_second, callback));
    // Negative hours mean no first frame, which the core writes as -1 s. With hours from 0 up,
    // negative minutes or fractions count as zero, so 1 h with -5 min gives 3600 s.
    info.ffoa_seconds = in.first_action_frame_hours < 0
                            ? -1.0
                            : double(std::max(in.first_action_frame_minutes, 0)) * 60.0 +
                                  double(std::max(in.first_action_frame_hours, 0)) * 3600.0 +
                                  double(std::max(in.first_action_frame_seconds_fract, 0)) / 100000.0;
    info.is_spatially_processed = in.is_spatially_processed != 0 ? 1 : 0;
    info.is_position_smoothed = std::uint8_t(toCore(kSmoothedField, in.is_position_smoothed, callback));
    if (in.dialog_normalization <= 255) {
        info.dialog_normalization = std::uint8_t(in.dialog_normalization);
    } else {
        info.dialog_normalization = 0;
        report(callback,
               "Dialog normalization value out of range: " + std::to_string(in.dialog_normalization) + ". Using 0");
    }
    info.room_width = room_dimension_to_core(in.room_width, callback);
    info.room_length = room_dimension_to_core(in.room_length, callback);
    info.room_height = room_dimension_to_core(in.room_height, callback);
    info.monitored_sp_mode_applied = std::uint8_t(toCore(kSpModeAppliedField, in.monitored_sp_mode_applied, callback));
    // A mask with its top bit set has to be caught before the repacking, which would drop that bit
    // unseen. It is replaced by 8, the LFE bit.
    if (std::int32_t(in.monitored_sp_bed_configuration) < 0) {
        info.monitored_sp_bed_configuration = 8;
        report(callback, "Invalid monitored spatial coding bed configuration value: " +
                             std::to_string(std::int32_t(in.monitored_sp_bed_configuration)) + ". Using LFE.");
    } else {
        info.monitored_sp_bed_configuration = ovmd_bed_bits_to_core(in.monitored_sp_bed_configuration);
    }
    if (in.monitored_sp_elements <= 255) {
        info.monitored_sp_elements = std::uint8_t(in.monitored_sp_elements);
    } else {
        info.monitored_sp_elements = 0;
        report(callback, "Invalid monitored spatial coding elements value: " +
                             std::to_string(in.monitored_sp_elements) + ". Using 0");
    }
    info.downmix_type_5to2 = std::uint8_t(toCore(kDownmix5to2Field, in.downmix_type_5to2, callback));
    info.phaseshift_90deg_5to2 = std::uint8_t(toCore(kPhaseShiftField, in.phaseshift_90deg_5to2, callback));
    info.downmix_type_7to5 = std::uint8_t(toCore(kDownmix7to5Field, in.downmix_type_7to5, callback));
    info.bed_distribution = std::uint8_t(toCore(kBedDistributionField, in.bed_distribution, callback));
    info.warp_mode = std::uint8_t(toCore(kWarpModeField, in.warp_mode, callback));
}

// This wrapper and the five after it only choose which of the record's three spatial
// configurations to use; the conversion is shared, so all three follow the same tables and
// defaults.
void int_mezz_sp_config_to_ovmd(OvmdMetadata& out, const tavrel_storage_sp_config& config,
                                SettingsMessageCallback callback)
{
    sp_config_to_ovmd(out.tavrel_ovmd.int_mezz_sp_config, config, callback);
}

void emission_sp_config_to_ovmd(OvmdMetadata& out, const tavrel_storage_sp_config& config,
                                SettingsMessageCallback callback)
{
    sp_config_to_ovmd(out.tavrel_ovmd.emission_sp_config, config, callback);
}

void ldr_sp_config_to_ovmd(OvmdMetadata& out, const tavrel_storage_sp_config& config, SettingsMessageCallback callback)
{
    sp_config_to_ovmd(out.tavrel_ovmd.ldr_sp_config, config, callback);
}

void ovmd_to_int_mezz_sp_config(const OvmdMetadata& in, tavrel_storage_sp_config& config,
                                SettingsMessageCallback callback)
{
    ovmd_to_sp_config(in.tavrel_ovmd.int_mezz_sp_config, config, callback);
}

void ovmd_to_emission_sp_config(const OvmdMetadata& in, tavrel_storage_sp_config& config,
                                SettingsMessageCallback callback)
{
    ovmd_to_sp_config(in.tavrel_ovmd.emission_sp_config, config, callback);
}

void ovmd_to_ldr_sp_config(const OvmdMetadata& in, tavrel_storage_sp_config& config, SettingsMessageCallback callback)
{
    ovmd_to_sp_config(in.tavrel_ovmd.ldr_sp_config, config, callback);
}

// Covers only the fields assigned here. Others of the record, such as acmod, dialnorm and
// datarate, keep their earlier content, which in a fresh OvmdMetadata is the default.
void ovp_metadata_to_ovmd(OvmdMetadata& out, const tavrel_storage_ovp_metadata& ovp, SettingsMessageCallback callback)
{
    ovp_metadata& m = out.ovp_metadata;
    m.copyrightb = ovp.copyrightb;
    m.origbs = ovp.origbs;
    m.mixlevel = ovp.mixlevel;
    m.roomtyp = toOvmd(kRoomTypeField, ovp.roomtyp, callback);
    m.lorocmixlev = toOvmd(kMixLevelField, ovp.lorocmixlev, callback);
    m.lorosurmixlev = toOvmd(kMixLevelField, ovp.lorosurmixlev, callback);
    m.dmixmod = toOvmd(kDmixModeField, ovp.dmixmod, callback);
    m.ltrtcmixlev = toOvmd(kMixLevelField, ovp.ltrtcmixlev, callback);
    m.ltrtsurmixlev = toOvmd(kMixLevelField, ovp.ltrtsurmixlev, callback);
    m.dsurexmod = toOvmd(kSurroundExField, ovp.dsurexmod, callback);
    m.adconvtyp = toOvmd(kAdConvTypeField, ovp.adconvtyp, callback);
    m.compr1 = toOvmd(kCompressionField, ovp.compr1, callback);
    m.dynrng1 = toOvmd(kCompressionField, ovp.dynrng1, callback);
}

void ovmd_to_ovp_metadata(const OvmdMetadata& in, tavrel_storage_ovp_metadata& ovp, SettingsMessageCallback callback)
{
    const ovp_metadata& m = in.ovp_metadata;
    // Nonzero flags are reduced to 1 here, while ovp_metadata_to_ovmd copies them unchanged.
    ovp.copyrightb = m.copyrightb != 0 ? 1 : 0;
    ovp.origbs = m.origbs != 0 ? 1 : 0;
    if (m.mixlevel <= 255) {
        ovp.mixlevel = std::uint8_t(m.mixlevel);
    } else {
        ovp.mixlevel = 0;
        report(callback, "Invalid mix level value: " + std::to_string(m.mixlevel) + ". Using 0");
    }
    ovp.roomtyp = toCore(kRoomTypeField, m.roomtyp, callback);
    ovp.lorocmixlev = toCore(kMixLevelField, m.lorocmixlev, callback);
    ovp.lorosurmixlev = toCore(kMixLevelField, m.lorosurmixlev, callback);
    ovp.dmixmod = toCore(kDmixModeField, m.dmixmod, callback);
    ovp.ltrtcmixlev = toCore(kMixLevelField, m.ltrtcmixlev, callback);
    ovp.ltrtsurmixlev = toCore(kMixLevelField, m.ltrtsurmixlev, callback);
    ovp.dsurexmod = toCore(kSurroundExField, m.dsurexmod, callback);
    ovp.adconvtyp = std::uint8_t(toCore(kAdConvTypeField, m.adconvtyp, callback));
    ovp.compr1 = toCore(kCompressionField, m.compr1, callback);
    ovp.dynrng1 = toCore(kCompressionField, m.dynrng1, callback);
}

void trim_mode_records_to_ovmd(OvmdMetadata& out, const std::map<std::uint8_t, tavrel_storage_trim_mode_record>& trims,
                               SettingsMessageCallback)
{
    // An entry's position stands for a configuration: trim_config_of_entry turns index i into the
    // key looked up in the map. The loop runs over the entries, not the map, so a configuration
    // without a record is written too.
    for (std::size_t i = 0; i < TAVREL_OVMD_TRIM_CONFIG_COUNT; ++i) {
        tavrel_sup_ovmd_trim_config& entry = out.tavrel_sup_ovmd.trim_config_data[i];
        const auto found = trims.find(tavrel_storage::trim_config_of_entry(i));
        if (found == trims.end()) {
            // Without a record just trim_mode changes; the trims and levels already in the entry
            // stay.
            entry.trim_mode = 1;
            continue;
        }
        tavrel_storage::trim_record_to_entry(found->second, entry);
    }
}

// The loop above counts with the OVMD constant and passes its indexes to the trim rules, so the
// build stops if the two sizes drift apart.
static_assert(tavrel_storage::kTrimConfigCount == TAVREL_OVMD_TRIM_CONFIG_COUNT, "one trim entry per configuration");

void ovmd_to_trim_mode_records(const OvmdMetadata& in, std::map<std::uint8_t, tavrel_storage_trim_mode_record>& trims,
                               SettingsMessageCallback)
{
    tavrel_storage::for_each_trim_record(in.tavrel_sup_ovmd.trim_config_data,
                                         [&](std::uint8_t config, const tavrel_storage_trim_mode_record& record) {
                                             // Adds to the caller's map: a record of the same
                                             // configuration is overwritten and others already
                                             // there stay. To get this metadata's records alone,
                                             // the caller has to pass an empty map.
                                             trims[config] = record;
                                         });
}

void program_modes_to_ovmd(OvmdMetadata& out, std::uint32_t program, std::uint8_t headTrackMode,
                           std::uint8_t binauralRenderMode, std::uint8_t trimBypass, SettingsMessageCallback)
{
    // The number indexes both arrays below, so one at or above the maximum is turned away first
    // and the record stays unchanged.
    if (program >= TAVREL_OVMD_MAX_OBJECTS)
        return;
    tavrel_sup_ovmd& sup = out.tavrel_sup_ovmd;
    // The two sides number the states differently: core 1 stays 1, core 2 becomes 0, and anything
    // else, 0 included, becomes 2.
    sup.headphone_metadata[program].head_track_mode = headTrackMode == 1 ? 1 : headTrackMode == 2 ? 0 : 2;
    switch (binauralRenderMode) {
    case 1: sup.headphone_metadata[program].binaural_render_mode = 0; break;
    case 2: sup.headphone_metadata[program].binaural_render_mode = 1; break;
    case 3: sup.headphone_metadata[program].binaural_render_mode = 2; break;
    // Core 0 and unknown modes share 4. OVMD 3 is not written here, and ovmd_to_program_modes
    // reads both 3 and 4 as 0.
    default: sup.headphone_metadata[program].binaural_render_mode = 4; break;
    }
    sup.trim_bypass[program] = trimBypass != 0 ? 1 : 0;
}

void ovmd_to_program_modes(const OvmdMetadata& in, std::uint32_t program, std::uint8_t& headTrackMode,
                           std::uint8_t& binauralRenderMode, std::uint8_t& trimBypass, SettingsMessageCallback)
{
    if (program >= TAVREL_OVMD_MAX_OBJECTS) {
        // An out-of-range program still sets all three outputs, so the caller does not read
        // leftovers in them.
        headTrackMode = binauralRenderMode = trimBypass = 0;
        return;
    }
    const tavrel_sup_ovmd& sup = in.tavrel_sup_ovmd;
    const std::uint32_t head = sup.headphone_metadata[program].head_track_mode;
    // Undoes the mapping of program_modes_to_ovmd: 0 gives 2, 1 gives 1, and 2 or an unknown value
    // gives 0.
    headTrackMode = head == 0 ? 2 : head == 1 ? 1 : 0;
    switch (sup.headphone_metadata[program].binaural_render_mode) {
    case 0: binauralRenderMode = 1; break;
    case 1: binauralRenderMode = 2; break;
    case 2: binauralRenderMode = 3; break;
    default: binauralRenderMode = 0; break;
    }
    // Just 1 counts as bypass here, whereas program_modes_to_ovmd takes any nonzero flag and
    // stores it as 1.
    trimBypass = sup.trim_bypass[program] == 1 ? 1 : 0;
}

double ovmd_first_action_frame_seconds(const tavrel_ovmd& in)
{
    if (in.first_action_frame_hours < 0)
        return -1.0;
    return double(std::max(in.first_action_frame_hours, 0)) * 3600.0 +
           double(std::max(in.first_action_frame_minutes, 0)) * 60.0 +
           double(std::max(in.first_action_frame_seconds_fract, 0)) / 100000.0;
}

}  // namespace tavrel_storage_adm
