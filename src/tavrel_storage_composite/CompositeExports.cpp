// The exported functions of the composition library.

#include <new>

#include "CompositeMaster.h"
#include "tavrel_storage_composite/composite.h"

namespace {
}  // namespace

void tavrel_storage_set_composite_clip_defaults(tavrel_storage_composite_clip* clip)
{
    // Replaces the whole record; a null pointer is ignored.
    if (clip)
        *clip = tavrel_storage_composite_clip{nullptr, nullptr, 0, 0, 0};
}

void tavrel_storage_set_composite_composition_defaults(tavrel_storage_composite_composition* composition)
{
    // The last field starts at -1.0, the others at null or zero.
    if (composition)
        *composition = tavrel_storage_composite_composition{nullptr, 0, 0, 0, 0.0, -1.0};
}

// On success the caller owns the new master and ends it with tavrel_storage_master_close. The
// descriptor is the one compose_layout hands out, a member of that master, so it must not be used
// after the master is gone.
uint8_t tavrel_storage_composite_open_composition(tavrel_storage_sys_s* sys,
                                                  const tavrel_storage_composite_composition* composition,
                                                  tavrel_storage_master_i** outMaster,
                                                  const tavrel_storage_master_desc** outDesc)
{
    // Checked before anything is written, so this return leaves the outputs as they were. Later
    // failures leave both null.
    if (!sys || !composition || !outMaster || !outDesc)
        return TAVREL_STORAGE_RES_MISSING_OUTPUT_ARGUMENT;
    *outMaster = nullptr;
    *outDesc = nullptr;
    tavrel_storage_composite_master* master = nullptr;
    try {
        master = new tavrel_storage_composite_master(sys);
    } catch (const std::bad_alloc&) {
        return TAVREL_STORAGE_RES_NOT_MADE;
    } catch (...) {
        return TAVREL_STORAGE_RES_UNEXPECTED_EXCEPTION;
    }
    uint8_t status;
    // Kept local until success is certain, so the caller never receives a pointer into a master
    // that is deleted below.
    const tavrel_storage_master_desc* desc = nullptr;
    try {
        status = master->open_composition(composition, &desc);
    } catch (const std::bad_alloc&) {
        status = TAVREL_STORAGE_RES_NOT_MADE;
    } catch (...) {
        status = TAVREL_STORAGE_RES_UNEXPECTED_EXCEPTION;
    }
    // The half-built master is deleted here because the caller was given no handle to it.
    if (status != TAVREL_STORAGE_RES_SUCCESS) {
        delete master;
        return status;
    }
    *outMaster = master;
    *outDesc = desc;
    return TAVREL_STORAGE_RES_SUCCESS;
}

const tavrel_storage_version_record* tavrel_storage_composite_get_version(void)
{
    return tavrel_storage_get_version();
}

uint8_t tavrel_storage_composite_sys_reg(tavrel_storage_sys_s*)
{
    return TAVREL_STORAGE_RES_SUCCESS;
}
