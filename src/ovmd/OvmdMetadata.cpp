/*
 * Fills the metadata records with their starting values and converts two single settings into OVMD
 * form. Constructing an OvmdMetadata runs the three default setters, one per record, so a
 * converter that follows can write just the fields it covers. Each setter can also be called alone
 * to reset its record. A first frame of action is split into hours, minutes and
 * hundred-thousandths of a second, and a frame rate code is mapped to the OVMD frame rate.
 */
#include "ovmd/OvmdMetadata.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "rules/NumericRules.h"

namespace {

// Shared by the three spatial configurations of the record, so they start out alike: mode not
// indicated, bucketing off, no elements and an LFE bed.
void setSpConfigDefaults(tavrel_ovmd_sp_config& sp)
{
    sp.sp_mode = TAVREL_OVMD_SP_MODE_NOT_INDICATED;
    sp.sp_content_bucketing_mode = TAVREL_OVMD_CONTENT_BUCKETING_DISABLED;
    sp.sp_elements = 0;
    sp.sp_output_bed_config = TAVREL_OVMD_BED_LFE;
}

}  // namespace

void set_tavrel_ovmd_defaults(tavrel_ovmd& r)
{
    r.is_tavrel = 1;
    // Zeroes the whole array, not just its first character, so no bytes of an earlier tool name
    // stay behind the terminator.
    std::memset(r.content_creation_tool, 0, sizeof r.content_creation_tool);
    r.content_creation_tool_version = {0, 0, 0};
    r.monitor_renderer = TAVREL_OVMD_RENDERER_NOT_INDICATED;
    r.monitor_renderer_version = {0, 0, 0};
    r.source_master_file_type = TAVREL_OVMD_MASTER_FILE_OTMF;
    r.source_master_file_version = {0, 0, 0};
    r.content_type = TAVREL_OVMD_CONTENT_TYPE_HOME;
    r.frames_per_second = TAVREL_OVMD_FPS_24;
    r.is_spatially_processed = 0;
    // Zero in all three parts means action from the very start; the absence of a first frame is
    // written as -1 hours, as in set_ovmd_first_action_frame.
    r.first_action_frame_hours = 0;
    r.first_action_frame_minutes = 0;
    r.first_action_frame_seconds_fract = 0;
    r.is_position_smoothed = TAVREL_OVMD_POSITION_SMOOTHED_NOT_INDICATED;
    r.dialog_normalization = 0;
    r.room_width = {0, 0};
    r.room_length = {0, 0};
    r.room_height = {0, 0};
    r.monitored_sp_mode_applied = TAVREL_OVMD_SP_MODE_NOT_INDICATED;
    r.monitored_sp_bed_configuration = TAVREL_OVMD_BED_LFE;
    r.monitored_sp_elements = 0;
    r.downmix_type_5to2 = TAVREL_OVMD_DOWNMIX_5TO2_NOT_INDICATED;
    r.phaseshift_90deg_5to2 = TAVREL_OVMD_PHASESHIFT_NOT_INDICATED;
    r.downmix_type_7to5 = TAVREL_OVMD_DOWNMIX_7TO5_NOT_INDICATED;
    r.bed_distribution = TAVREL_OVMD_BED_DISTRIBUTION_NOT_INDICATED;
    r.warp_mode = TAVREL_OVMD_WARP_MODE_NOT_INDICATED;
    setSpConfigDefaults(r.int_mezz_sp_config);
    setSpConfigDefaults(r.emission_sp_config);
    setSpConfigDefaults(r.ldr_sp_config);
}

void set_ovp_metadata_defaults(ovp_metadata& r)
{
    r.program_id = 0;
    r.lfeon = 1;
    r.bsmod = OVP_BSMOD_COMPLETE_MAIN;
    r.acmod = OVP_ACMOD_3_2;
    r.cmixlev = OVP_CMIXLEV_M3DB;
    r.surmixlev = OVP_SURMIXLEV_M3DB;
    r.dsurmod = OVP_DSURMOD_NOT_INDICATED;
    r.langcod_present = 0;
    r.copyrightb = 1;
    r.origbs = 1;
    r.dialnorm = 0;
    r.langcod = 0;
    r.audprodie = 0;
    r.mixlevel = 0;
    r.roomtyp = OVP_ROOMTYP_NOT_INDICATED;
    r.lorocmixlev = OVP_MIXLEV_M3DB;
    r.lorosurmixlev = OVP_MIXLEV_M3DB;
    r.dmixmod = OVP_DMIXMOD_NOT_INDICATED;
    r.ltrtcmixlev = OVP_MIXLEV_M3DB;
    r.ltrtsurmixlev = OVP_MIXLEV_M3DB;
    r.dsurexmod = OVP_DSUREXMOD_NOT_INDICATED;
    r.dheadphonmod = OVP_DHEADPHONMOD_NOT_INDICATED;
    r.adconvtyp = OVP_ADCONVTYP_STANDARD;
    r.compr1 = OVP_COMPR_FILM_LIGHT;
    r.dynrng1 = OVP_COMPR_FILM_LIGHT;
    r.stream_type = OVP_STREAM_TYPE_INDEPENDENT;
    r.datarate = 0;
}

void set_tavrel_sup_ovmd_defaults(tavrel_sup_ovmd& r)
{
    r.object_count = 0;
    // The loops run over the arrays themselves, so they follow a change of array size without an
    // edit here.
    for (tavrel_sup_ovmd_trim_config& t : r.trim_config_data) {
        t.default_trims = 1;
        t.center_trim = 0.0f;
        t.surround_trim = 0.0f;
        t.height_trim = 0.0f;
        t.fbb_overhead_floor_sign = -1;
        t.fbb_overhead_floor_level = 0;
        t.fbb_listener_sign = -1;
        t.fbb_listener_level = 0;
    }
    for (uint32_t& b : r.trim_bypass)
        b = TAVREL_OVMD_TRIM_BYPASS_FALSE;
    for (tavrel_sup_ovmd_headphone_entry& h : r.headphone_metadata) {
        h.head_track_mode = TAVREL_OVMD_HEAD_TRACK_NOT_INDICATED;
        h.binaural_render_mode = TAVREL_OVMD_BINAURAL_NOT_INDICATED;
    }
}

OvmdMetadata::OvmdMetadata()
{
    set_ovp_metadata_defaults(ovp_metadata);
    set_tavrel_ovmd_defaults(tavrel_ovmd);
    set_tavrel_sup_ovmd_defaults(tavrel_sup_ovmd);
}

void set_ovmd_first_action_frame(double ffoa, double offset, tavrel_ovmd& record)
{
    // A NaN first frame of action means none, like a negative one.
    if (ffoa < 0.0 || std::isnan(ffoa)) {
        record.first_action_frame_hours = -1;
        record.first_action_frame_minutes = 0;
        record.first_action_frame_seconds_fract = 0;
        return;
    }
    double x = ffoa - offset;
    // An offset beyond the first frame gives zero, not the -1 that means none: 10 s with an offset
    // of 20 s starts at 0. The negated test also turns a NaN difference into zero, which x <= 0.0
    // would let through.
    if (!(x > 0.0))
        x = 0.0;
    record.first_action_frame_hours = tavrel_storage::saturatingInt32(x / 3600.0);
    record.first_action_frame_minutes = tavrel_storage::saturatingInt32(std::fmod(x / 60.0, 60.0));
    // Counts units of 1/100000 s and adds half a unit before the integer conversion. For x =
    // 3661.5 the three conversions receive about 1.017 hours, 1.025 minutes and 150000.5 units.
    record.first_action_frame_seconds_fract =
        tavrel_storage::saturatingInt32((std::fmod(x, 60.0) + 0.000005) * 100000.0);
}

tavrel_ovmd_frames_per_second ovmd_frames_per_second_from_frame_rate(uint32_t frameRateCode)
{
    switch (frameRateCode) {
    case 1:
        return TAVREL_OVMD_FPS_24_PULL_DOWN;
    case 2:
        return TAVREL_OVMD_FPS_24;
    case 3:
        return TAVREL_OVMD_FPS_25;
    case 4:  // 29.97
        return TAVREL_OVMD_FPS_30_PULL_DOWN;
    case 5:  // 29.97 drop frame
        return TAVREL_OVMD_FPS_30_PULL_DOWN_DF;
    case 6:
        return TAVREL_OVMD_FPS_30;
    // Code 0 and codes above 6 end here, without an error.
    default:
        return TAVREL_OVMD_FPS_NOT_INDICATED;
    }
}
