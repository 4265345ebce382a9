#pragma once

// Exported functions of the composition library: record defaults and opening a composition as
// one read-only master. The library is linked and called directly, never opened by extension.

#include <cstdint>

#include "tavrel_storage/export.h"
#include "tavrel_storage/records.h"
#include "tavrel_storage_composite/records.h"

struct tavrel_storage_sys_s;

// Every field 0 or null; nothing happens for a null pointer.
TAVREL_PLUGIN_EXPORT void tavrel_storage_set_composite_clip_defaults(tavrel_storage_composite_clip* clip);
// Every field 0 or null, ffoa_seconds -1.0 (not set); nothing happens for a null pointer.
TAVREL_PLUGIN_EXPORT void tavrel_storage_set_composite_composition_defaults(
    tavrel_storage_composite_composition* composition);
// 0 with the composed master and its description; 17 for a null argument; 18 for an invalid
// composition (the reason is logged); 6 when a clip's layout cannot be flattened; 2 out of
// memory; 16 otherwise. On failure both outputs are null and no master is left behind.
TAVREL_PLUGIN_EXPORT uint8_t tavrel_storage_composite_open_composition(
    tavrel_storage_sys_s* sys, const tavrel_storage_composite_composition* composition,
    tavrel_storage_master_i** outMaster, const tavrel_storage_master_desc** outDesc);
TAVREL_PLUGIN_EXPORT const tavrel_storage_version_record* tavrel_storage_composite_get_version(void);
// Registers nothing: the library is called directly.
TAVREL_PLUGIN_EXPORT uint8_t tavrel_storage_composite_sys_reg(tavrel_storage_sys_s* sys);
