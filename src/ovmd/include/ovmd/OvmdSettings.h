#pragma once

// Conversion of a master's program-level settings between the core's public records (content
// information, spatial coding configurations, codec settings, trim records, per-program modes)
// and the OVMD records that the metadata chunk carries. The numberings differ for most
// enumerated fields; a value without a mapping is reported through the callback and replaced by
// the field's default. No conversion fails.

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "ovmd/OvmdMetadata.h"
#include "tavrel_storage/export.h"
#include "tavrel_storage/records.h"

namespace tavrel_storage_adm {

using SettingsMessageCallback = std::function<void(const std::string&)>;

// Core bed channel bits (19) <-> OVMD bed channel bits (17): bits 0-3 shared, core 4 and 5
// have no OVMD bit, core 6-18 are OVMD 4-16.
TAVREL_STORAGE_API std::uint32_t core_bed_bits_to_ovmd(std::uint32_t core);
TAVREL_STORAGE_API std::uint32_t ovmd_bed_bits_to_core(std::uint32_t ovmd);

TAVREL_STORAGE_API void content_info_to_ovmd(tavrel_ovmd& out, const tavrel_storage_content_info& info, SettingsMessageCallback callback);
TAVREL_STORAGE_API void int_mezz_sp_config_to_ovmd(OvmdMetadata& out, const tavrel_storage_sp_config& config,
                                SettingsMessageCallback callback);
TAVREL_STORAGE_API void emission_sp_config_to_ovmd(OvmdMetadata& out, const tavrel_storage_sp_config& config,
                                SettingsMessageCallback callback);
TAVREL_STORAGE_API void ldr_sp_config_to_ovmd(OvmdMetadata& out, const tavrel_storage_sp_config& config, SettingsMessageCallback callback);
TAVREL_STORAGE_API void ovp_metadata_to_ovmd(OvmdMetadata& out, const tavrel_storage_ovp_metadata& ovp, SettingsMessageCallback callback);
TAVREL_STORAGE_API void trim_mode_records_to_ovmd(OvmdMetadata& out, const std::map<std::uint8_t, tavrel_storage_trim_mode_record>& trims,
                               SettingsMessageCallback callback);
// Program indexes at or past the records' capacity (2048) are ignored.
TAVREL_STORAGE_API void program_modes_to_ovmd(OvmdMetadata& out, std::uint32_t program, std::uint8_t headTrackMode,
                           std::uint8_t binauralRenderMode, std::uint8_t trimBypass, SettingsMessageCallback callback);

TAVREL_STORAGE_API void ovmd_to_content_info(const tavrel_ovmd& in, tavrel_storage_content_info& info, SettingsMessageCallback callback);
TAVREL_STORAGE_API void ovmd_to_int_mezz_sp_config(const OvmdMetadata& in, tavrel_storage_sp_config& config,
                                SettingsMessageCallback callback);
TAVREL_STORAGE_API void ovmd_to_emission_sp_config(const OvmdMetadata& in, tavrel_storage_sp_config& config,
                                SettingsMessageCallback callback);
TAVREL_STORAGE_API void ovmd_to_ldr_sp_config(const OvmdMetadata& in, tavrel_storage_sp_config& config, SettingsMessageCallback callback);
TAVREL_STORAGE_API void ovmd_to_ovp_metadata(const OvmdMetadata& in, tavrel_storage_ovp_metadata& ovp, SettingsMessageCallback callback);
TAVREL_STORAGE_API void ovmd_to_trim_mode_records(const OvmdMetadata& in, std::map<std::uint8_t, tavrel_storage_trim_mode_record>& trims,
                               SettingsMessageCallback callback);
// Program indexes at or past the records' capacity give the "none" modes (0, 0, 0).
TAVREL_STORAGE_API void ovmd_to_program_modes(const OvmdMetadata& in, std::uint32_t program, std::uint8_t& headTrackMode,
                           std::uint8_t& binauralRenderMode, std::uint8_t& trimBypass, SettingsMessageCallback callback);

// Seconds of the first frame of action; -1.0 when there is none.
TAVREL_STORAGE_API double ovmd_first_action_frame_seconds(const tavrel_ovmd& in);

}  // namespace tavrel_storage_adm
