#pragma once

// Public records of the storage interface. Their layouts are binding for every library that
// exchanges them: tests check sizes and offsets.

#include <cstddef>
#include <cstdint>

#include "tavrel_storage/export.h"

extern "C" {

enum tavrel_storage_master_type : uint8_t {
    TAVREL_STORAGE_MASTER_TYPE_UNKNOWN = 0,
    TAVREL_STORAGE_MASTER_TYPE_RPL = 1,
    TAVREL_STORAGE_MASTER_TYPE_OTMF = 2,
    TAVREL_STORAGE_MASTER_TYPE_ADM_BWF = 3,
    TAVREL_STORAGE_MASTER_TYPE_DCP_IAB = 4,
    TAVREL_STORAGE_MASTER_TYPE_IMF_IAB = 5,
    TAVREL_STORAGE_MASTER_TYPE_LX3 = 6,
    TAVREL_STORAGE_MASTER_TYPE_COMPOSITION = 7,
};

enum tavrel_storage_sample_format : uint8_t {
    TAVREL_STORAGE_SAMPLE_FORMAT_FLOAT32 = 0,
    TAVREL_STORAGE_SAMPLE_FORMAT_INT16 = 1,
    TAVREL_STORAGE_SAMPLE_FORMAT_INT24 = 2,
    TAVREL_STORAGE_SAMPLE_FORMAT_INT32 = 3,
};

enum tavrel_storage_chan_type : uint8_t {
    TAVREL_STORAGE_CHAN_TYPE_L = 0,
    TAVREL_STORAGE_CHAN_TYPE_R = 1,
    TAVREL_STORAGE_CHAN_TYPE_C = 2,
    TAVREL_STORAGE_CHAN_TYPE_LFE = 3,
    TAVREL_STORAGE_CHAN_TYPE_LS = 4,
    TAVREL_STORAGE_CHAN_TYPE_RS = 5,
    TAVREL_STORAGE_CHAN_TYPE_LSS = 6,
    TAVREL_STORAGE_CHAN_TYPE_RSS = 7,
    TAVREL_STORAGE_CHAN_TYPE_LRS = 8,
    TAVREL_STORAGE_CHAN_TYPE_RRS = 9,
    TAVREL_STORAGE_CHAN_TYPE_LFH = 10,
    TAVREL_STORAGE_CHAN_TYPE_RFH = 11,
    TAVREL_STORAGE_CHAN_TYPE_LTS = 12,
    TAVREL_STORAGE_CHAN_TYPE_RTS = 13,
    TAVREL_STORAGE_CHAN_TYPE_LRH = 14,
    TAVREL_STORAGE_CHAN_TYPE_RRH = 15,
    TAVREL_STORAGE_CHAN_TYPE_LW = 16,
    TAVREL_STORAGE_CHAN_TYPE_RW = 17,
    TAVREL_STORAGE_CHAN_TYPE_LFE2 = 18,
    TAVREL_STORAGE_CHAN_TYPE_OBJECT = 255,
};

// Public video frame-rate codes. 4 is drop frame here; the framework's FrameRateCode swaps 4 and 5.
enum tavrel_storage_video_frame_rate : uint8_t {
    TAVREL_STORAGE_VIDEO_FRAME_RATE_NOT_INDICATED = 0,
    TAVREL_STORAGE_VIDEO_FRAME_RATE_23_976 = 1,
    TAVREL_STORAGE_VIDEO_FRAME_RATE_24 = 2,
    TAVREL_STORAGE_VIDEO_FRAME_RATE_25 = 3,
    TAVREL_STORAGE_VIDEO_FRAME_RATE_29_97_DF = 4,
    TAVREL_STORAGE_VIDEO_FRAME_RATE_29_97 = 5,
    TAVREL_STORAGE_VIDEO_FRAME_RATE_30 = 6,
};

enum tavrel_storage_res : uint8_t {
    TAVREL_STORAGE_RES_SUCCESS = 0,
    TAVREL_STORAGE_RES_CANCELLED = 1,
    TAVREL_STORAGE_RES_NOT_MADE = 2,
    TAVREL_STORAGE_RES_FILE_ERROR = 3,
    TAVREL_STORAGE_RES_INVALID_FORMAT = 6,
    TAVREL_STORAGE_RES_UNSUPPORTED = 7,
    TAVREL_STORAGE_RES_INVALID_SAMPLE_FORMAT = 9,
    TAVREL_STORAGE_RES_UNSUPPORTED_SAMPLE_RATE = 10,
    TAVREL_STORAGE_RES_INDEX_OUT_OF_RANGE = 11,
    TAVREL_STORAGE_RES_UNRECOGNIZED_BED_CHANNEL = 12,
    TAVREL_STORAGE_RES_DUPLICATE_CHANNEL = 13,
    TAVREL_STORAGE_RES_UNSUPPORTED_FRAME_RATE = 14,
    TAVREL_STORAGE_RES_INVALID_FRAME = 15,
    TAVREL_STORAGE_RES_UNEXPECTED_EXCEPTION = 16,
    TAVREL_STORAGE_RES_MISSING_OUTPUT_ARGUMENT = 17,
    TAVREL_STORAGE_RES_INVALID_COMPOSITION = 18,
};

enum : uint8_t {
    TAVREL_STORAGE_OPEN_MODE_READ_ONLY = 0,
    TAVREL_STORAGE_OPEN_MODE_READ_WRITE = 1,
    TAVREL_STORAGE_OPEN_MODE_CREATE = 2,
    TAVREL_STORAGE_OPEN_MODE_CREATE_OVERWRITE = 3,
};

enum : uint8_t {
    TAVREL_STORAGE_LOG_ERROR = 2,
    TAVREL_STORAGE_LOG_WARNING = 3,
    TAVREL_STORAGE_LOG_INFO = 4,
    TAVREL_STORAGE_LOG_DEBUG = 5,
};

struct tavrel_storage_channel_desc {
    uint16_t channel_id;   // id of the bed channel or object inside the master
    uint8_t channel_type;  // tavrel_storage_chan_type, 255 for an object
    uint16_t number;       // bed number for a bed channel, object number for an object
};

struct tavrel_storage_master_desc {
    uint8_t master_type;
    uint8_t format_version[3];
    uint32_t audio_sample_rate_hz;
    uint8_t sample_format;
    uint16_t channel_count;
    tavrel_storage_channel_desc* channels;
};

struct tavrel_storage_content_info {
    uint8_t is_tavrel;
    char content_creation_tool[64];
    uint8_t content_creation_tool_version[3];
    uint8_t monitor_renderer;
    uint8_t monitor_renderer_version[3];
    uint8_t source_master_file_type;
    uint8_t source_master_file_version[3];
    uint8_t content_type;
    uint8_t video_frame_rate;
    double start_time_seconds;  // real seconds from timecode zero
    double ffoa_seconds;        // real seconds from timecode zero, -1.0 for none
    uint8_t is_spatially_processed;
    uint8_t is_position_smoothed;
    uint8_t dialog_normalization;
    uint16_t room_width;   // centimetres
    uint16_t room_length;  // centimetres
    uint16_t room_height;  // centimetres
    uint8_t monitored_sp_mode_applied;
    uint32_t monitored_sp_bed_configuration;
    uint8_t monitored_sp_elements;
    uint8_t downmix_type_5to2;
    uint8_t phaseshift_90deg_5to2;
    uint8_t downmix_type_7to5;
    uint8_t bed_distribution;
    uint8_t warp_mode;
};

struct tavrel_storage_ovp_metadata {
    uint8_t copyrightb;
    uint8_t origbs;
    uint8_t mixlevel;
    uint32_t roomtyp;
    uint32_t lorocmixlev;
    uint32_t lorosurmixlev;
    uint32_t dmixmod;
    uint32_t ltrtcmixlev;
    uint32_t ltrtsurmixlev;
    uint32_t dsurexmod;
    uint8_t adconvtyp;
    uint32_t compr1;
    uint32_t dynrng1;
};

struct tavrel_storage_sp_config {
    uint8_t sp_mode;
    uint8_t sp_content_bucketing_mode;
    uint8_t sp_elements;
    uint32_t sp_output_bed_config;
};

struct tavrel_storage_trim_mode_record {
    uint8_t trim_mode;  // 0: the five values apply
    float center_trim;
    float surround_trim;
    float height_trim;
    float front_back_balance_overhead_floor;
    float front_back_balance_listener;
};

// One element's dynamic metadata at one sample position.
struct tavrel_storage_metadata {
    uint16_t elementIndex;     // position of the element's channel in the channel table
    uint64_t samplePosition;
    uint8_t updateFlag;        // 1 when the record carries a change at this position
    uint8_t positionActive;    // 0: no position (x and y read 0.5)
    float gain;                // linear; minus infinity dB maps to 0.0
    float aux1;                // second gain factor, written 1.0
    uint32_t carriedValue;     // carried unchanged (ramp length)
    float x;                   // 0..1, -1000 unset
    float y;                   // 0..1, -1000 unset
    float z;                   // -1..1, -1000 unset
    uint8_t snap;              // 1 when the object snaps to a speaker
    uint8_t elevation;
    uint8_t zoneCode;          // 0 none, 1..5 zone masks 48, 12, 3, 60, 51
    float size;
    float size2;
    float size3;
    float decorrelation;       // 1.0 on, 0.0 off
    uint32_t aux2;
    uint8_t aux3;
    float aux4;                // -1.0
    float aux5;                // -1.0
    uint8_t headTrackMode;
    uint8_t binauralRenderMode;
    uint32_t aux6;
    uint8_t trimBypass;
};

struct tavrel_storage_version_record {
    uint32_t major;
    uint32_t minor;
    uint32_t micro;
    uint32_t reserved;
    const char* build;
    const char* full;
};

typedef uint8_t (*tavrel_storage_progress_callback)(float fraction, void* user);

// Defaults: each overwrites the whole record.
TAVREL_STORAGE_API void tavrel_storage_set_content_info_defaults(tavrel_storage_content_info* info);
TAVREL_STORAGE_API void tavrel_storage_set_ovp_metadata_defaults(tavrel_storage_ovp_metadata* ovp);
TAVREL_STORAGE_API void tavrel_storage_set_sp_config_defaults(tavrel_storage_sp_config* sp);
TAVREL_STORAGE_API void tavrel_storage_set_trim_mode_record_defaults(tavrel_storage_trim_mode_record* trim);
TAVREL_STORAGE_API void tavrel_storage_set_metadata_defaults(tavrel_storage_metadata* records, uint32_t count);

// Names of codes.
TAVREL_STORAGE_API const char* tavrel_storage_video_frame_rate_get_name(uint8_t code);
TAVREL_STORAGE_API const char* tavrel_storage_res_get_name(uint8_t res);
TAVREL_STORAGE_API const char* tavrel_storage_master_type_get_name(uint8_t type);
TAVREL_STORAGE_API const char* tavrel_storage_chan_type_get_name(uint8_t type);

// The version record every library's version export points at.
TAVREL_STORAGE_API const tavrel_storage_version_record* tavrel_storage_get_version(void);

}  // extern "C"

namespace tavrel_storage {

// Equality rules used to decide whether source masters agree.
TAVREL_STORAGE_API bool ovp_metadata_equal(const tavrel_storage_ovp_metadata& a, const tavrel_storage_ovp_metadata& b);
TAVREL_STORAGE_API bool sp_config_equal(const tavrel_storage_sp_config& a, const tavrel_storage_sp_config& b);
TAVREL_STORAGE_API bool trim_mode_record_equal(const tavrel_storage_trim_mode_record& a,
                                               const tavrel_storage_trim_mode_record& b);
// True when the records differ in program-level data (tool, source type, rate, start and FFOA ignored).
TAVREL_STORAGE_API bool content_info_program_differs(const tavrel_storage_content_info& a,
                                                     const tavrel_storage_content_info& b);

}  // namespace tavrel_storage
