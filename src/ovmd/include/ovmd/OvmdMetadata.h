#pragma once

// The OVMD block: program-level settings of a master that are neither audio nor object events.
// Three plain records, copyable by value, no owned memory. Enumerated fields are held as 32-bit
// integers so that any value read from a file can be stored (and refused by the writer); the
// enumerations below name the values that have a text form.

#include <cstdint>

#include "rules/TrimEntry.h"
#include "tavrel_storage/export.h"

enum : uint32_t {
    TAVREL_OVMD_CONTENT_CREATION_TOOL_CAPACITY = 65,  // 64 characters and the terminating zero
    TAVREL_OVMD_TRIM_CONFIG_COUNT = 9,
    TAVREL_OVMD_MAX_OBJECTS = 2048,  // entries of trim_bypass and headphone_metadata
};

enum tavrel_ovmd_renderer : uint32_t {
    TAVREL_OVMD_RENDERER_NOT_INDICATED = 0,
    TAVREL_OVMD_RENDERER_CINEMA_KBX = 1,
    TAVREL_OVMD_RENDERER_HT_KBX = 3,
    TAVREL_OVMD_RENDERER_VR_LOOM = 5,
};

enum tavrel_ovmd_master_file : uint32_t {
    TAVREL_OVMD_MASTER_FILE_NOT_INDICATED = 0,
    TAVREL_OVMD_MASTER_FILE_RPL = 1,
    TAVREL_OVMD_MASTER_FILE_OTMF = 3,
    TAVREL_OVMD_MASTER_FILE_LX3 = 5,
    TAVREL_OVMD_MASTER_FILE_STITCHED = 7,
};

enum tavrel_ovmd_content_type : uint32_t {
    TAVREL_OVMD_CONTENT_TYPE_NOT_INDICATED = 0,
    TAVREL_OVMD_CONTENT_TYPE_CINEMA = 1,
    TAVREL_OVMD_CONTENT_TYPE_HOME = 2,
};

enum tavrel_ovmd_frames_per_second : uint32_t {
    TAVREL_OVMD_FPS_NOT_INDICATED = 0,
    TAVREL_OVMD_FPS_24_PULL_DOWN = 1,
    TAVREL_OVMD_FPS_24 = 2,
    TAVREL_OVMD_FPS_25 = 3,
    TAVREL_OVMD_FPS_30_PULL_DOWN_DF = 4,
    TAVREL_OVMD_FPS_30_PULL_DOWN = 5,
    TAVREL_OVMD_FPS_30 = 6,
};

enum tavrel_ovmd_position_smoothed : uint32_t {
    TAVREL_OVMD_POSITION_SMOOTHED_FALSE = 0,
    TAVREL_OVMD_POSITION_SMOOTHED_TRUE = 1,
    TAVREL_OVMD_POSITION_SMOOTHED_NOT_INDICATED = 3,
};

enum tavrel_ovmd_spatial_processing_mode : uint32_t {
    TAVREL_OVMD_SP_MODE_CHANNEL_OPTIMIZED = 0,
    TAVREL_OVMD_SP_MODE_FREE_RANGE = 1,
    TAVREL_OVMD_SP_MODE_NOT_SPATIALLY_PROCESSED = 14,
    TAVREL_OVMD_SP_MODE_NOT_INDICATED = 15,
};

enum tavrel_ovmd_downmix_type_5to2 : uint32_t {
    TAVREL_OVMD_DOWNMIX_5TO2_NOT_INDICATED = 0,
    TAVREL_OVMD_DOWNMIX_5TO2_LO_RO = 1,
    TAVREL_OVMD_DOWNMIX_5TO2_LT_RT_SX = 2,
    TAVREL_OVMD_DOWNMIX_5TO2_LT_RT_SX2 = 3,
    TAVREL_OVMD_DOWNMIX_5TO2_DIRECT_STEREO = 4,
};

enum tavrel_ovmd_phaseshift_90deg_5to2 : uint32_t {
    TAVREL_OVMD_PHASESHIFT_DISABLED = 0,
    TAVREL_OVMD_PHASESHIFT_ENABLED = 1,
    TAVREL_OVMD_PHASESHIFT_NOT_INDICATED = 3,
};

enum tavrel_ovmd_downmix_type_7to5 : uint32_t {
    TAVREL_OVMD_DOWNMIX_7TO5_NOT_INDICATED = 0,
    TAVREL_OVMD_DOWNMIX_7TO5_LO_RO = 1,
    TAVREL_OVMD_DOWNMIX_7TO5_LT_RT = 2,
    TAVREL_OVMD_DOWNMIX_7TO5_DIRECT_5_1 = 3,
};

enum tavrel_ovmd_bed_distribution : uint32_t {
    TAVREL_OVMD_BED_DISTRIBUTION_DISABLED = 0,
    TAVREL_OVMD_BED_DISTRIBUTION_ENABLED = 1,
    TAVREL_OVMD_BED_DISTRIBUTION_NOT_INDICATED = 2,
};

enum tavrel_ovmd_warp_mode : uint32_t {
    TAVREL_OVMD_WARP_MODE_NORMAL = 0,
    TAVREL_OVMD_WARP_MODE_WARPING = 1,
    TAVREL_OVMD_WARP_MODE_DOWNMIX_SX2X = 2,
    TAVREL_OVMD_WARP_MODE_DOWNMIX_LORO = 3,
    TAVREL_OVMD_WARP_MODE_NOT_INDICATED = 4,
};

enum tavrel_ovmd_content_bucketing_mode : uint32_t {
    TAVREL_OVMD_CONTENT_BUCKETING_DISABLED = 0,
    TAVREL_OVMD_CONTENT_BUCKETING_SEPARATED = 2,
};

// Bits of a bed configuration set; only bits 0 to 16 are named.
enum tavrel_ovmd_bed_channel_bits : uint32_t {
    TAVREL_OVMD_BED_L = 1u << 0,
    TAVREL_OVMD_BED_R = 1u << 1,
    TAVREL_OVMD_BED_C = 1u << 2,
    TAVREL_OVMD_BED_LFE = 1u << 3,
    TAVREL_OVMD_BED_LS = 1u << 4,
    TAVREL_OVMD_BED_RS = 1u << 5,
    TAVREL_OVMD_BED_LRS = 1u << 6,
    TAVREL_OVMD_BED_RRS = 1u << 7,
    TAVREL_OVMD_BED_LFH = 1u << 8,
    TAVREL_OVMD_BED_RFH = 1u << 9,
    TAVREL_OVMD_BED_LTM = 1u << 10,
    TAVREL_OVMD_BED_RTM = 1u << 11,
    TAVREL_OVMD_BED_LRH = 1u << 12,
    TAVREL_OVMD_BED_RRH = 1u << 13,
    TAVREL_OVMD_BED_LW = 1u << 14,
    TAVREL_OVMD_BED_RW = 1u << 15,
    TAVREL_OVMD_BED_LFE2 = 1u << 16,
};

enum tavrel_ovmd_trim_bypass : uint32_t {
    TAVREL_OVMD_TRIM_BYPASS_FALSE = 0,
    TAVREL_OVMD_TRIM_BYPASS_TRUE = 1,
    TAVREL_OVMD_TRIM_BYPASS_NOT_INDICATED = 2,
};

enum tavrel_ovmd_head_track_mode : uint32_t {
    TAVREL_OVMD_HEAD_TRACK_HEAD_RELATIVE = 0,
    TAVREL_OVMD_HEAD_TRACK_SCENE_RELATIVE = 1,
    TAVREL_OVMD_HEAD_TRACK_NOT_INDICATED = 2,
};

enum tavrel_ovmd_binaural_render_mode : uint32_t {
    TAVREL_OVMD_BINAURAL_OFF = 0,
    TAVREL_OVMD_BINAURAL_NEAR = 1,
    TAVREL_OVMD_BINAURAL_FAR = 2,
    TAVREL_OVMD_BINAURAL_MIDDLE = 3,
    TAVREL_OVMD_BINAURAL_NOT_INDICATED = 4,
};

enum ovp_bsmod : uint32_t {
    OVP_BSMOD_COMPLETE_MAIN = 0,
    OVP_BSMOD_MUSIC_AND_EFFECTS = 1,
    OVP_BSMOD_VISUALLY_IMPAIRED = 2,
    OVP_BSMOD_HEARING_IMPAIRED = 3,
    OVP_BSMOD_DIALOGUE = 4,
    OVP_BSMOD_COMMENTARY = 5,
    OVP_BSMOD_EMERGENCY = 6,
    OVP_BSMOD_VOICE_OVER_OR_KARAOKE = 7,
};

enum ovp_acmod : uint32_t {
    OVP_ACMOD_1_0 = 1,
    OVP_ACMOD_2_0 = 2,
    OVP_ACMOD_3_0 = 3,
    OVP_ACMOD_2_1 = 4,
    OVP_ACMOD_3_1 = 5,
    OVP_ACMOD_2_2 = 6,
    OVP_ACMOD_3_2 = 7,
};

enum ovp_cmixlev : uint32_t { OVP_CMIXLEV_M3DB = 0, OVP_CMIXLEV_M4_5DB = 1, OVP_CMIXLEV_M6DB = 2 };
enum ovp_surmixlev : uint32_t { OVP_SURMIXLEV_M3DB = 0, OVP_SURMIXLEV_M6DB = 1, OVP_SURMIXLEV_0DB = 2 };
enum ovp_dsurmod : uint32_t {
    OVP_DSURMOD_NOT_INDICATED = 0,
    OVP_DSURMOD_NOT_SURROUND_ENCODED = 1,
    OVP_DSURMOD_SURROUND_ENCODED = 2,
};
enum ovp_dsurexmod : uint32_t {
    OVP_DSUREXMOD_NOT_INDICATED = 0,
    OVP_DSUREXMOD_NOT_EX_ENCODED = 1,
    OVP_DSUREXMOD_EX_ENCODED = 2,
};
enum ovp_roomtyp : uint32_t { OVP_ROOMTYP_NOT_INDICATED = 0, OVP_ROOMTYP_LARGE_ROOM = 1, OVP_ROOMTYP_SMALL_ROOM = 2 };
enum ovp_mixlev : uint32_t {
    OVP_MIXLEV_P3DB = 0,
    OVP_MIXLEV_P1_5DB = 1,
    OVP_MIXLEV_0DB = 2,
    OVP_MIXLEV_M1_5DB = 3,
    OVP_MIXLEV_M3DB = 4,
    OVP_MIXLEV_M4_5DB = 5,
    OVP_MIXLEV_M6DB = 6,
    OVP_MIXLEV_MINF = 7,
};
enum ovp_dmixmod : uint32_t {
    OVP_DMIXMOD_NOT_INDICATED = 0,
    OVP_DMIXMOD_SURREX = 1,
    OVP_DMIXMOD_STEREO = 2,
    OVP_DMIXMOD_SURREX_II = 3,
};
enum ovp_dheadphonmod : uint32_t {
    OVP_DHEADPHONMOD_NOT_INDICATED = 0,
    OVP_DHEADPHONMOD_NOT_HEADPHONE_ENCODED = 1,
    OVP_DHEADPHONMOD_HEADPHONE_ENCODED = 2,
};
enum ovp_adconvtyp : uint32_t { OVP_ADCONVTYP_STANDARD = 0, OVP_ADCONVTYP_HDCD = 1 };
enum ovp_compr : uint32_t {
    OVP_COMPR_NONE = 0,
    OVP_COMPR_FILM_STANDARD = 1,
    OVP_COMPR_FILM_LIGHT = 2,
    OVP_COMPR_MUSIC_STANDARD = 3,
    OVP_COMPR_MUSIC_LIGHT = 4,
    OVP_COMPR_SPEECH = 5,
};
enum ovp_stream_type : uint32_t {
    OVP_STREAM_TYPE_INDEPENDENT = 0,
    OVP_STREAM_TYPE_DEPENDENT = 1,
    OVP_STREAM_TYPE_INDEPENDENT_OV = 2,
};

struct tavrel_ovmd_version {
    int32_t major;
    int32_t minor;
    int32_t micro;
};

struct tavrel_ovmd_room_dimension {
    int32_t m;   // whole metres
    int32_t cm;  // centimetres
};

struct tavrel_ovmd_sp_config {
    uint32_t sp_mode;                    // tavrel_ovmd_spatial_processing_mode
    uint32_t sp_content_bucketing_mode;  // tavrel_ovmd_content_bucketing_mode
    uint32_t sp_elements;                // 0 to 255
    uint32_t sp_output_bed_config;       // set of tavrel_ovmd_bed_channel_bits
};

// The program record.
struct tavrel_ovmd {
    uint32_t is_tavrel;
    char content_creation_tool[TAVREL_OVMD_CONTENT_CREATION_TOOL_CAPACITY];
    tavrel_ovmd_version content_creation_tool_version;
    uint32_t monitor_renderer;  // tavrel_ovmd_renderer
    tavrel_ovmd_version monitor_renderer_version;
    uint32_t source_master_file_type;  // tavrel_ovmd_master_file
    tavrel_ovmd_version source_master_file_version;
    uint32_t content_type;       // tavrel_ovmd_content_type
    uint32_t frames_per_second;  // tavrel_ovmd_frames_per_second
    uint32_t is_spatially_processed;
    int32_t first_action_frame_hours;          // -1: no first frame of action
    int32_t first_action_frame_minutes;        // 0 to 59
    int32_t first_action_frame_seconds_fract;  // units of 1/100000 s
    uint32_t is_position_smoothed;             // tavrel_ovmd_position_smoothed
    uint32_t dialog_normalization;             // magnitude of the -63..0 value of the text
    tavrel_ovmd_room_dimension room_width;
    tavrel_ovmd_room_dimension room_length;
    tavrel_ovmd_room_dimension room_height;
    uint32_t monitored_sp_mode_applied;       // tavrel_ovmd_spatial_processing_mode
    uint32_t monitored_sp_bed_configuration;  // set of tavrel_ovmd_bed_channel_bits
    uint32_t monitored_sp_elements;
    uint32_t downmix_type_5to2;      // tavrel_ovmd_downmix_type_5to2
    uint32_t phaseshift_90deg_5to2;  // tavrel_ovmd_phaseshift_90deg_5to2
    uint32_t downmix_type_7to5;      // tavrel_ovmd_downmix_type_7to5
    uint32_t bed_distribution;       // tavrel_ovmd_bed_distribution
    uint32_t warp_mode;              // tavrel_ovmd_warp_mode
    tavrel_ovmd_sp_config int_mezz_sp_config;
    tavrel_ovmd_sp_config emission_sp_config;
    tavrel_ovmd_sp_config ldr_sp_config;
};

// The codec settings record.
struct ovp_metadata {
    uint32_t program_id;
    uint32_t lfeon;
    uint32_t bsmod;      // ovp_bsmod
    uint32_t acmod;      // ovp_acmod
    uint32_t cmixlev;    // ovp_cmixlev
    uint32_t surmixlev;  // ovp_surmixlev
    uint32_t dsurmod;    // ovp_dsurmod
    union {
        uint32_t langcod_present;  // langcod holds a language code
        uint32_t langcod_exists;   // the same flag under the name the metadata chunk uses
    };
    uint32_t copyrightb;
    uint32_t origbs;
    uint32_t dialnorm;  // magnitude of the -31..0 value of the text
    int32_t langcod;
    uint32_t audprodie;  // mixlevel and roomtyp are present
    uint32_t mixlevel;
    uint32_t roomtyp;        // ovp_roomtyp
    uint32_t lorocmixlev;    // ovp_mixlev
    uint32_t lorosurmixlev;  // ovp_mixlev
    uint32_t dmixmod;        // ovp_dmixmod
    uint32_t ltrtcmixlev;    // ovp_mixlev
    uint32_t ltrtsurmixlev;  // ovp_mixlev
    uint32_t dsurexmod;      // ovp_dsurexmod
    uint32_t dheadphonmod;   // ovp_dheadphonmod
    uint32_t adconvtyp;      // ovp_adconvtyp
    uint32_t compr1;         // ovp_compr
    uint32_t dynrng1;        // ovp_compr
    uint32_t stream_type;    // ovp_stream_type
    uint32_t datarate;
};

struct tavrel_sup_ovmd_headphone_entry {
    uint32_t head_track_mode;       // tavrel_ovmd_head_track_mode
    uint32_t binaural_render_mode;  // tavrel_ovmd_binaural_render_mode
};

// The supplemental record: trims per trim configuration and per-object modes.
struct tavrel_sup_ovmd {
    int32_t object_count;  // leading entries of the two arrays in use; at most TAVREL_OVMD_MAX_OBJECTS
    tavrel_sup_ovmd_trim_config trim_config_data[TAVREL_OVMD_TRIM_CONFIG_COUNT];
    uint32_t trim_bypass[TAVREL_OVMD_MAX_OBJECTS];  // tavrel_ovmd_trim_bypass
    tavrel_sup_ovmd_headphone_entry headphone_metadata[TAVREL_OVMD_MAX_OBJECTS];
};

TAVREL_STORAGE_API void set_tavrel_ovmd_defaults(tavrel_ovmd& record);
TAVREL_STORAGE_API void set_ovp_metadata_defaults(ovp_metadata& record);
TAVREL_STORAGE_API void set_tavrel_sup_ovmd_defaults(tavrel_sup_ovmd& record);

// The whole block; constructed with every default.
struct TAVREL_STORAGE_API OvmdMetadata {
    struct tavrel_ovmd tavrel_ovmd;
    struct ovp_metadata ovp_metadata;
    struct tavrel_sup_ovmd tavrel_sup_ovmd;

    OvmdMetadata();
};

// Splits the first frame of action (seconds; negative for none) after the offset into the
// three first_action_frame_ fields.
TAVREL_STORAGE_API void set_ovmd_first_action_frame(double ffoa, double offset, tavrel_ovmd& record);

// The metadata frame rate of a framework frame-rate code (FrameRateCode converts to it); the two
// numberings order the 29.97 rates differently.
TAVREL_STORAGE_API tavrel_ovmd_frames_per_second ovmd_frames_per_second_from_frame_rate(uint32_t frameRateCode);

namespace tavrel_storage {
using ::OvmdMetadata;
using ::ovmd_frames_per_second_from_frame_rate;
using ::set_ovmd_first_action_frame;
using ::set_ovp_metadata_defaults;
using ::set_tavrel_ovmd_defaults;
using ::set_tavrel_sup_ovmd_defaults;
}  // namespace tavrel_storage
