// Defaults, names and equality rules of the public records.

#include <cstring>

#include "tavrel_storage/records.h"
#include "rules/VersionRules.h"
#include "tavrel_storage/tavrel_storage.h"

extern "C" {

void tavrel_storage_set_content_info_defaults(tavrel_storage_content_info* info)
{
    if (!info)
        return;
    // Clearing has to come first: the lines below set only chosen fields and rely on all others
    // being zero.
    std::memset(info, 0, sizeof(*info));
    info->is_tavrel = 1;
    // Copies the 7 letters without a terminator; the zero left by the memset above ends the text,
    // which needs the field to be longer than 7 bytes.
    std::memcpy(info->content_creation_tool, "OTSSIDK", 7);
    info->source_master_file_type = TAVREL_STORAGE_MASTER_TYPE_OTMF;
    info->content_type = 2;
    info->video_frame_rate = TAVREL_STORAGE_VIDEO_FRAME_RATE_24;
    info->start_time_seconds = 0.0;
    // Needs its own line because clearing alone would leave 0.0, the same value as the start time.
    info->ffoa_seconds = -1.0;
    info->monitored_sp_bed_configuration = 8;
}

void tavrel_storage_set_ovp_metadata_defaults(tavrel_storage_ovp_metadata* ovp)
{
    if (!ovp)
        return;
    // The fields not set below, such as mixlevel, roomtyp and dmixmod, keep the zero from this
    // call as their default.
    std::memset(ovp, 0, sizeof(*ovp));
    ovp->copyrightb = 1;
    ovp->origbs = 1;
    ovp->lorocmixlev = 4;
    ovp->lorosurmixlev = 4;
    ovp->ltrtcmixlev = 4;
    ovp->ltrtsurmixlev = 4;
    ovp->compr1 = 2;
    ovp->dynrng1 = 2;
}

void tavrel_storage_set_sp_config_defaults(tavrel_storage_sp_config* sp)
{
    if (!sp)
        return;
    std::memset(sp, 0, sizeof(*sp));
    // The same bed configuration number that the content information defaults use for the
    // monitored bed.
    sp->sp_output_bed_config = 8;
}

// All zero is the default here, so two records reset by this call compare equal in
// trim_mode_record_equal.
void tavrel_storage_set_trim_mode_record_defaults(tavrel_storage_trim_mode_record* trim)
{
    if (trim)
        std::memset(trim, 0, sizeof(*trim));
}

// The caller's array must hold at least count records; a count of 0 changes nothing. Each record
// is cleared before its non-zero defaults are set, so old values do not survive.
void tavrel_storage_set_metadata_defaults(tavrel_storage_metadata* records, uint32_t count)
{
    if (!records)
        return;
    for (uint32_t i = 0; i < count; ++i) {
        tavrel_storage_metadata& r = records[i];
        std::memset(&r, 0, sizeof(r));
        r.positionActive = 1;
        r.gain = 1.0f;
        r.aux1 = 1.0f;
        r.x = 0.5f;
        r.y = 0.5f;
        r.z = 0.0f;
        r.elevation = 1;
        r.aux4 = -1.0f;
        r.aux5 = -1.0f;
    }
}

const char* tavrel_storage_video_frame_rate_get_name(uint8_t code)
{
    // The position in the table is the code, so the order must follow the frame rate constants.
    // Code 3 gives "25" and 6 gives "30"; 7 and above fail the bound and give "Unknown", while 0
    // is a known code named "Not Indicated".
    static const char* const names[] = {"Not Indicated", "23.976", "24", "25", "29.97DF", "29.97", "30"};
    return code < sizeof(names) / sizeof(names[0]) ? names[code] : "Unknown";
}

// A switch rather than a table because the codes have gaps: 4, 5 and 8 fall to the default like
// anything above 18. The case numbers are literals and must be kept in step with the result
// constants.
const char* tavrel_storage_res_get_name(uint8_t res)
{
    switch (res) {
    case 0: return "TAVREL_STORAGE_RES_SUCCESS";
    case 1: return "TAVREL_STORAGE_RES_CANCELLED";
    case 2: return "TAVREL_STORAGE_RES_NOT_MADE";
    case 3: return "TAVREL_STORAGE_RES_FILE_ERROR";
    case 6: return "TAVREL_STORAGE_RES_INVALID_FORMAT";
    case 7: return "TAVREL_STORAGE_RES_UNSUPPORTED";
    case 9: return "TAVREL_STORAGE_RES_INVALID_SAMPLE_FORMAT";
    case 10: return "TAVREL_STORAGE_RES_UNSUPPORTED_SAMPLE_RATE";
    case 11: return "TAVREL_STORAGE_RES_INDEX_OUT_OF_RANGE";
    case 12: return "TAVREL_STORAGE_RES_UNRECOGNIZED_BED_CHANNEL";
    case 13: return "TAVREL_STORAGE_RES_DUPLICATE_CHANNEL";
    case 14: return "TAVREL_STORAGE_RES_UNSUPPORTED_FRAME_RATE";
    case 15: return "TAVREL_STORAGE_RES_INVALID_FRAME";
    case 16: return "TAVREL_STORAGE_RES_UNEXPECTED_EXCEPTION";
    case 17: return "TAVREL_STORAGE_RES_MISSING_OUTPUT_ARGUMENT";
    case 18: return "TAVREL_STORAGE_RES_INVALID_COMPOSITION";
    default: return "TAVREL_STORAGE_RES_UNKNOWN";
    }
}

const char* tavrel_storage_master_type_get_name(uint8_t type)
{
    // Eight names cover types 0 to 7. Type 0 and those past the end both read "Unknown", and so
    // does the test slot 23.
    static const char* const names[] = {"Unknown", "RPL", "OTMF", "ADM BWF", "DCP IAB", "IMF IAB", "LX3", "Composition"};
    return type < sizeof(names) / sizeof(names[0]) ? names[type] : "Unknown";
}

const char* tavrel_storage_chan_type_get_name(uint8_t type)
{
    static const char* const names[] = {"L",   "R",   "C",   "LFE", "Ls",  "Rs", "Lss", "Rss", "Lrs", "Rrs",
                                        "Lfh", "Rfh", "Lts", "Rts", "Lrh", "Rrh", "Lw", "Rw",  "LFE2"};
    // Tested before the table lookup, so objects get their name whatever number the constant has.
    // The table itself covers 0 ("L") to 18 ("LFE2").
    if (type == TAVREL_STORAGE_CHAN_TYPE_OBJECT)
        return "Object";
    return type < sizeof(names) / sizeof(names[0]) ? names[type] : "Unknown";
}

const tavrel_storage_version_record* tavrel_storage_get_version(void)
{
    // Static, so the returned pointer stays valid after the call and must not be freed. The values
    // are given by position and have to follow the order of the record's fields.
    static const tavrel_storage_version_record version = {
        tavrel_storage::kStorageVersionMajor, tavrel_storage::kStorageVersionMinor,
        tavrel_storage::kStorageVersionMicro, 0, tavrel_storage::kStorageVersionBuild,
        tavrel_storage::kStorageVersionText};
    return &version;
}

}  // extern "C"

namespace tavrel_storage {

// Compares field by field, so padding bytes cannot make equal records look different. A field
// added to the record has to be added here too, or a change in it goes unnoticed.
bool ovp_metadata_equal(const tavrel_storage_ovp_metadata& a, const tavrel_storage_ovp_metadata& b)
{
    return a.copyrightb == b.copyrightb && a.origbs == b.origbs && a.mixlevel == b.mixlevel &&
           a.roomtyp == b.roomtyp && a.lorocmixlev == b.lorocmixlev && a.lorosurmixlev == b.lorosurmixlev &&
           a.dmixmod == b.dmixmod && a.ltrtcmixlev == b.ltrtcmixlev && a.ltrtsurmixlev == b.ltrtsurmixlev &&
           a.dsurexmod == b.dsurexmod && a.adconvtyp == b.adconvtyp && a.compr1 == b.compr1 &&
           a.dynrng1 == b.dynrng1;
}

bool sp_config_equal(const tavrel_storage_sp_config& a, const tavrel_storage_sp_config& b)
{
    return a.sp_mode == b.sp_mode && a.sp_content_bucketing_mode == b.sp_content_bucketing_mode &&
           a.sp_elements == b.sp_elements && a.sp_output_bed_config == b.sp_output_bed_config;
}

bool trim_mode_record_equal(const tavrel_storage_trim_mode_record& a, const tavrel_storage_trim_mode_record& b)
{
    // Compared as floats: a NaN never equals anything.
    return a.trim_mode == b.trim_mode && a.center_trim == b.center_trim && a.surround_trim == b.surround_trim &&
           a.height_trim == b.height_trim &&
           a.front_back_balance_overhead_floor == b.front_back_balance_overhead_floor &&
           a.front_back_balance_listener == b.front_back_balance_listener;
}

// True at the first difference, the opposite sense of the equality functions above. The creation
// tool, source file type, frame rate, start time and ffoa_seconds are not compared: two records
// that differ only in 24 against 25 frames per second give false.
bool content_info_program_differs(const tavrel_storage_content_info& a, const tavrel_storage_content_info& b)
{
    return a.is_tavrel != b.is_tavrel || a.monitor_renderer != b.monitor_renderer ||
           std::memcmp(a.monitor_renderer_version, b.monitor_renderer_version, 3) != 0 ||
           a.content_type != b.content_type || a.is_spatially_processed != b.is_spatially_processed ||
           a.is_position_smoothed != b.is_position_smoothed || a.dialog_normalization != b.dialog_normalization ||
           a.room_width != b.room_width || a.room_length != b.room_length || a.room_height != b.room_height ||
           a.monitored_sp_mode_applied != b.monitored_sp_mode_applied ||
           a.monitored_sp_bed_configuration != b.monitored_sp_bed_configuration ||
           a.monitored_sp_elements != b.monitored_sp_elements || a.downmix_type_5to2 != b.downmix_type_5to2 ||
           a.phaseshift_90deg_5to2 != b.phaseshift_90deg_5to2 || a.downmix_type_7to5 != b.downmix_type_7to5 ||
           a.bed_distribution != b.bed_distribution || a.warp_mode != b.warp_mode;
}

}  // namespace tavrel_storage
