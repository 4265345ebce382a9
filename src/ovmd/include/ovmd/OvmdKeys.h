/*
 * Gives the YAML text its spellings as named character arrays, so that the key lists, the writer
 * and the reader of OvmdYamlCodec can share a single definition of each. Being inline constexpr,
 * they can sit in a header included from many sources without duplicate definitions. The codec
 * holds its permitted keys in sets of strings and matches by exact text, so changing a spelling
 * changes the file format, and existing files would no longer match.
 */
#pragma once

// Every key of the OVMD YAML text and the few fixed words the codec writes and reads.

namespace tavrel_storage {
namespace ovmd_key {

// Sections.
inline constexpr char ovplus[] = "ovplus";
inline constexpr char tavrel[] = "tavrel";
// Parsing does not reset the supplemental record as it does the other two, so a caller who wants
// defaults must set them beforehand.
inline constexpr char tavrel_supplemental[] = "tavrel_supplemental";

// Section "ovplus".
inline constexpr char program_id[] = "program_id";
inline constexpr char lfeon[] = "lfeon";
inline constexpr char bsmod[] = "bsmod";
inline constexpr char acmod[] = "acmod";
inline constexpr char cmixlev[] = "cmixlev";
inline constexpr char surmixlev[] = "surmixlev";
inline constexpr char dsurmod[] = "dsurmod";
// The record also has a langcod_present flag, which has no key of its own.
inline constexpr char langcod[] = "langcod";
inline constexpr char copyrightb[] = "copyrightb";
inline constexpr char origbs[] = "origbs";
// The text is zero or negative but the record keeps the magnitude: -27 is stored as 27.
inline constexpr char dialnorm[] = "dialnorm";
// This and roomtyp count only when audprodie is set in the record; that flag has no key either.
inline constexpr char mixlevel[] = "mixlevel";
inline constexpr char roomtyp[] = "roomtyp";
// The loro and ltrt levels use ovp_mixlev, whose numbering differs from that of cmixlev and
// surmixlev: -3 dB is 4 here but 0 there.
inline constexpr char lorocmixlev[] = "lorocmixlev";
inline constexpr char lorosurmixlev[] = "lorosurmixlev";
inline constexpr char dmixmod[] = "dmixmod";
inline constexpr char ltrtcmixlev[] = "ltrtcmixlev";
inline constexpr char ltrtsurmixlev[] = "ltrtsurmixlev";
inline constexpr char dsurexmod[] = "dsurexmod";
inline constexpr char dheadphonmod[] = "dheadphonmod";
inline constexpr char adconvtyp[] = "adconvtyp";
inline constexpr char compr1[] = "compr1";
inline constexpr char dynrng1[] = "dynrng1";
inline constexpr char stream_type[] = "stream_type";
inline constexpr char datarate[] = "datarate";

// Section "tavrel".
inline constexpr char is_tavrel[] = "is_tavrel";
inline constexpr char content_creation_tool[] = "content_creation_tool";
inline constexpr char content_creation_tool_version[] = "content_creation_tool_version";
inline constexpr char monitor_renderer[] = "monitor_renderer";
inline constexpr char monitor_renderer_version[] = "monitor_renderer_version";
inline constexpr char source_master_file_type[] = "source_master_file_type";
inline constexpr char source_master_file_version[] = "source_master_file_version";
inline constexpr char content_type[] = "content_type";
inline constexpr char frames_per_second[] = "frames_per_second";
inline constexpr char first_action_frame_hours[] = "first_action_frame_hours";
inline constexpr char first_action_frame_minutes[] = "first_action_frame_minutes";
// With no offset, a first frame of action at 3661.5 s gives hours 1, minutes 1 and 150000 here, as
// the remaining 1.5 s is counted in units of 1/100000 s.
inline constexpr char first_action_frame_seconds_fract[] = "first_action_frame_seconds_fract";
inline constexpr char is_spatially_processed[] = "is_spatially_processed";
// Not a plain flag: besides 0 and 1 the record can hold 3 for not indicated.
inline constexpr char is_position_smoothed[] = "is_position_smoothed";
// Wider than dialnorm: -40 fits here and is stored as 40, but lies outside the -31..0 of dialnorm.
inline constexpr char dialog_normalization[] = "dialog_normalization";
inline constexpr char room_width[] = "room_width";
inline constexpr char room_length[] = "room_length";
inline constexpr char room_height[] = "room_height";
inline constexpr char monitored_sp_mode_applied[] = "monitored_sp_mode_applied";
// The record holds a sum of channel bits, so L, R, C and LFE make 1 + 2 + 4 + 8 = 15; names exist
// for the single bits, not for the sum.
inline constexpr char monitored_sp_bed_configuration[] = "monitored_sp_bed_configuration";
inline constexpr char monitored_sp_elements[] = "monitored_sp_elements";
inline constexpr char downmix_type_5to2[] = "downmix_type_5to2";
inline constexpr char phaseshift_90deg_5to2[] = "phaseshift_90deg_5to2";
inline constexpr char downmix_type_7to5[] = "downmix_type_7to5";
inline constexpr char bed_distribution[] = "bed_distribution";
inline constexpr char warp_mode[] = "warp_mode";
inline constexpr char int_mezz_sp_config[] = "int_mezz_sp_config";
inline constexpr char emission_sp_config[] = "emission_sp_config";
inline constexpr char ldr_sp_config[] = "ldr_sp_config";
// These four keys match the fields of tavrel_ovmd_sp_config and serve all three configurations
// above.
inline constexpr char sp_mode[] = "sp_mode";
// Only 0 and 2 have names; a record holding 1 makes the name lookup throw InvalidValueException.
inline constexpr char sp_content_bucketing_mode[] = "sp_content_bucketing_mode";
inline constexpr char sp_elements[] = "sp_elements";
inline constexpr char sp_output_bed_config[] = "sp_output_bed_config";

// Section "tavrel_supplemental".
inline constexpr char object_count[] = "object_count";
inline constexpr char trim_metadata[] = "trim_metadata";
inline constexpr char trim_config_data[] = "trim_config_data";
inline constexpr char trim_bypass_data[] = "trim_bypass_data";
inline constexpr char headphone_metadata[] = "headphone_metadata";
inline constexpr char center_trim[] = "center_trim";
inline constexpr char surround_trim[] = "surround_trim";
inline constexpr char height_trim[] = "height_trim";
// For a balance, one key fills two record fields, a sign and a level.
inline constexpr char front_back_balance_overhead_floor[] = "front_back_balance_overhead_floor";
inline constexpr char front_back_balance_listener[] = "front_back_balance_listener";
inline constexpr char trim_bypass[] = "trim_bypass";
inline constexpr char head_track_mode[] = "head_track_mode";
inline constexpr char binaural_render_mode[] = "binaural_render_mode";
inline constexpr char NoSurroundsNoHeights[] = "NoSurroundsNoHeights";
inline constexpr char SomeSurroundsNoHeights[] = "SomeSurroundsNoHeights";
inline constexpr char ManySurroundsNoHeights[] = "ManySurroundsNoHeights";
inline constexpr char NoSurroundsSomeHeights[] = "NoSurroundsSomeHeights";
inline constexpr char SomeSurroundsSomeHeights[] = "SomeSurroundsSomeHeights";
inline constexpr char ManySurroundsSomeHeights[] = "ManySurroundsSomeHeights";
inline constexpr char NoSurroundsManyHeights[] = "NoSurroundsManyHeights";
// The nine names run through the surrounds first, then the heights; counted from 0 this one is 1 +
// 3 * 2 = 7. Their number must agree with TAVREL_OVMD_TRIM_CONFIG_COUNT.
inline constexpr char SomeSurroundsManyHeights[] = "SomeSurroundsManyHeights";
inline constexpr char ManySurroundsManyHeights[] = "ManySurroundsManyHeights";

// Parts of a version and of a room dimension.
inline constexpr char major[] = "major";
inline constexpr char minor[] = "minor";
inline constexpr char micro[] = "micro";
inline constexpr char m[] = "m";
inline constexpr char cm[] = "cm";

// Fixed words.
inline constexpr char not_indicated[] = "not_indicated";
// YAML writes non-finite floats with a leading dot; a bare inf or nan would be an ordinary string.
inline constexpr char negative_infinity[] = "-.inf";
inline constexpr char positive_infinity[] = ".inf";
inline constexpr char not_a_number[] = ".nan";
// The only key of the restricted supplemental list: a codec holding it writes no supplemental section.
inline constexpr char empty[] = "";

}  // namespace ovmd_key
}  // namespace tavrel_storage
