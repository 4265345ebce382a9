#pragma once

// Exported functions of the composition XML plug-in: reading a composition file into a
// composition record over opened source masters, writing a record back, and the open entry of
// master type 7 (".xml") that plays a whole composition file.

#include <cstdint>

#include "tavrel_storage/export.h"
#include "tavrel_storage/master.h"
#include "tavrel_storage/records.h"
#include "tavrel_storage_composite/records.h"

struct tavrel_storage_sys_s;

// 0 with a new composition whose clips refer to masters this call opened (the caller closes
// them); isMusic (optional) is 1 when no source gave timecodes. On failure nothing stays open.
TAVREL_PLUGIN_EXPORT uint8_t tavrel_storage_composite_read_xml(tavrel_storage_sys_s* sys, const char* path,
                                                               tavrel_storage_progress_callback progress, void* user,
                                                               tavrel_storage_composite_composition** outComposition,
                                                               uint8_t* isMusic);
TAVREL_PLUGIN_EXPORT uint8_t tavrel_storage_composite_write_xml(
    tavrel_storage_sys_s* sys, const char* path, const tavrel_storage_composite_composition* composition);
// Frees a composition made by the reader; its masters stay open.
TAVREL_PLUGIN_EXPORT void tavrel_storage_composition_destroy(tavrel_storage_composite_composition* composition);
TAVREL_PLUGIN_EXPORT const tavrel_storage_version_record* tavrel_storage_composite_xml_get_version(void);
TAVREL_PLUGIN_EXPORT uint8_t tavrel_storage_composite_xml_sys_reg(tavrel_storage_sys_s* sys);
TAVREL_PLUGIN_EXPORT uint8_t tavrel_storage_composite_xml_open(tavrel_storage_sys_s* sys, const char* path,
                                                               uint8_t mode, tavrel_storage_progress_callback progress,
                                                               void* user, tavrel_storage_master_i** outMaster,
                                                               const tavrel_storage_master_desc** outDesc);
