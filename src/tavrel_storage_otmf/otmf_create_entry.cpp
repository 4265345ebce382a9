// Entry points of the create build of the master-file plug-in.

#include <new>

#include "TavrelMasterFileStorage.h"
#include "tavrel_storage/tavrel_storage.h"

// Declared ahead of its definition because the registration function below passes its address.
TAVREL_PLUGIN_EXPORT uint8_t tavrel_storage_otmf_create(tavrel_storage_sys_s* sys, const char* path, uint8_t mode,
                                                        const tavrel_storage_master_desc* desc,
                                                        tavrel_storage_master_i** outMaster);

TAVREL_PLUGIN_EXPORT uint8_t tavrel_storage_otmf_create_sys_reg(tavrel_storage_sys_s* sys)
{
    tavrel_storage_register_create(sys, TAVREL_STORAGE_MASTER_TYPE_OTMF, tavrel_storage_otmf_create);
    return TAVREL_STORAGE_RES_SUCCESS;
}

TAVREL_PLUGIN_EXPORT const tavrel_storage_version_record* tavrel_storage_otmf_create_get_version()
{
    return tavrel_storage_get_version();
}

// Wraps a new factory for sys in a shared pointer, has a master made from it and runs that
// master's own create with path, mode and desc. *outMaster is written only after that call has
// returned.
uint8_t tavrel_storage_otmf_create(tavrel_storage_sys_s* sys, const char* path, uint8_t mode,
                                   const tavrel_storage_master_desc* desc, tavrel_storage_master_i** outMaster)
{
    if (!outMaster)
        return TAVREL_STORAGE_RES_MISSING_OUTPUT_ARGUMENT;
    try {
        // The nothrow form gives null when the factory object does not fit, hence the test below.
        // The shared pointer's own allocation can still throw bad_alloc, which the handler at the
        // end turns into the same NOT_MADE.
        std::shared_ptr<tavrel_storage::PrintmasterStorageFactory> factory(
            new (std::nothrow) tavrel_storage::TavrelMasterFileStorage::Factory(sys));
        if (!factory)
            return TAVREL_STORAGE_RES_NOT_MADE;
        tavrel_storage_master_i* master = tavrel_storage_make_master(sys, factory, TAVREL_STORAGE_MASTER_TYPE_OTMF);
        if (!master)
            return TAVREL_STORAGE_RES_NOT_MADE;
        const uint8_t status = master->create(path, mode, desc);
        // The failed master is deleted here and the output cleared, so the caller gets the status
        // but no pointer to a deleted object.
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
