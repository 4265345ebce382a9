// Entry points of the open build of the master-file plug-in.

#include <new>

#include "TavrelMasterFileStorage.h"
#include "tavrel_storage/tavrel_storage.h"

// This declaration lets tavrel_storage_otmf_sys_reg hand the function over before its body
// appears.
TAVREL_PLUGIN_EXPORT uint8_t tavrel_storage_otmf_open(tavrel_storage_sys_s* sys, const char* path, uint8_t mode,
                                                      tavrel_storage_progress_callback progress, void* user,
                                                      tavrel_storage_master_i** outMaster,
                                                      const tavrel_storage_master_desc** outDesc);

TAVREL_PLUGIN_EXPORT uint8_t tavrel_storage_otmf_sys_reg(tavrel_storage_sys_s* sys)
{
    tavrel_storage_register_open(sys, TAVREL_STORAGE_MASTER_TYPE_OTMF, tavrel_storage_otmf_open);
    return TAVREL_STORAGE_RES_SUCCESS;
}

// Hands on the record of tavrel_storage_get_version, so the plug-in keeps no version of its own to
// update.
TAVREL_PLUGIN_EXPORT const tavrel_storage_version_record* tavrel_storage_otmf_get_version()
{
    return tavrel_storage_get_version();
}

// Makes a factory and a master, then leaves the reading to the master's open, which receives the
// progress callback together with user. outDesc is passed through as it is: this function does not
// write it.
uint8_t tavrel_storage_otmf_open(tavrel_storage_sys_s* sys, const char* path, uint8_t mode,
                                 tavrel_storage_progress_callback progress, void* user,
                                 tavrel_storage_master_i** outMaster, const tavrel_storage_master_desc** outDesc)
{
    // Both outputs are checked before anything is allocated, so this return has nothing to
    // release.
    if (!outMaster || !outDesc)
        return TAVREL_STORAGE_RES_MISSING_OUTPUT_ARGUMENT;
    try {
        // A null factory and a bad_alloc from the shared pointer's bookkeeping end in the same
        // NOT_MADE status.
        std::shared_ptr<tavrel_storage::PrintmasterStorageFactory> factory(
            new (std::nothrow) tavrel_storage::TavrelMasterFileStorage::Factory(sys));
        if (!factory)
            return TAVREL_STORAGE_RES_NOT_MADE;
        tavrel_storage_master_i* master = tavrel_storage_make_master(sys, factory, TAVREL_STORAGE_MASTER_TYPE_OTMF);
        if (!master)
            return TAVREL_STORAGE_RES_NOT_MADE;
        const uint8_t status = master->open(path, mode, progress, user, outDesc);
        // Deleting the master before returning keeps ownership simple: the caller has a master to
        // release only when the status is SUCCESS.
        if (status != TAVREL_STORAGE_RES_SUCCESS) {
            tavrel_storage_delete_master(master);
            *outMaster = nullptr;
            return status;
        }
        *outMaster = master;
        return status;
    } catch (const std::bad_alloc&) {
        return TAVREL_STORAGE_RES_NOT_MADE;
    }
}
