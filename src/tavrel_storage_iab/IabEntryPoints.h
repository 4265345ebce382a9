#pragma once

// The plug-in's registration, open entry and version, and the bridge that carries the MXF layer's
// log entries to the storage system's logger "ASDCP".

#include <cstdint>
#include <string>

#include "tavrel_storage/export.h"
#include "tavrel_storage/master.h"
#include "tavrel_storage/records.h"
#include "tavrel_storage/tavrel_storage.h"

namespace tavrel_storage::iab {

// Level of an MXF log entry type: info and notice 4, warn and alert 3, error and crit 2, else 5.
uint8_t mxf_log_level(int entryType);

class MxfLogBridge {
public:
    explicit MxfLogBridge(Logger* logger);
    // One entry: a single trailing line feed is dropped, no prefix is added.
    void write(int entryType, const std::string& text) const;
    // The system the bridge logs to; compared only, never used once that system is gone.
    tavrel_storage_sys_s* system() const;

private:
    Logger* logger_;
    tavrel_storage_sys_s* sys_;
};

}  // namespace tavrel_storage::iab

// Registers the open entry of DCP IAB masters (IMF files come through it too) and installs the
// MXF log bridge. Always 0.
TAVREL_PLUGIN_EXPORT uint8_t tavrel_storage_iab_sys_reg(tavrel_storage_sys_s* sys);
// Opens an IAB track file as a master: type 5 for an IMF file, 4 otherwise.
TAVREL_PLUGIN_EXPORT uint8_t tavrel_storage_iab_open(tavrel_storage_sys_s* sys, const char* path, uint8_t mode,
                                                     tavrel_storage_progress_callback progress, void* user,
                                                     tavrel_storage_master_i** outMaster,
                                                     const tavrel_storage_master_desc** outDesc);
TAVREL_PLUGIN_EXPORT const tavrel_storage_version_record* tavrel_storage_iab_get_version();
