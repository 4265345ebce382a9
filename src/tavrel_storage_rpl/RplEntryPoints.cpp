// The six exported functions of the RPL plug-in.

#include <cstdint>
#include <memory>
#include <new>
#include <string>

#include "OrvWavFile.h"
#include "SimplePrintmasterStorage.h"
#include "tavrel_storage/export.h"
#include "tavrel_storage/master.h"
#include "tavrel_storage/tavrel_storage.h"

using tavrel_storage::SimplePrintmasterStorage;

namespace {


// Buffer size of the wave streams by bits 4-5 of the option byte.
uint32_t bufferSizeOf(uint8_t options)
{
    // Only bits 4 and 5 count: options 0x21 gives 0x20 and so 131072 bytes, while options 0 gives
    // 8192.
    switch (options & 0x30) {
    case 0x10: return 2097152;
    case 0x20: return 131072;
    case 0x30: return 65536;
    default: return 8192;
    }
}

// Makes a master, runs call on it and passes it to the caller only on success, who then owns it.
// On any other status the master is deleted, outMaster is set to null and the status of call is
// returned.
template <class Call>
uint8_t withMaster(tavrel_storage_sys_s* sys, tavrel_storage_master_i** outMaster, Call&& call)
{
    try {
        auto factory = std::make_shared<SimplePrintmasterStorage::Factory>(sys);
        tavrel_storage_master_i* master = tavrel_storage_make_master(sys, factory, TAVREL_STORAGE_MASTER_TYPE_RPL);
        // outMaster is left untouched here, so callers must go by the status, not by the pointer.
        if (!master)
            return TAVREL_STORAGE_RES_NOT_MADE;
        const uint8_t status = call(master);
        if (status != TAVREL_STORAGE_RES_SUCCESS) {
            tavrel_storage_delete_master(master);
            if (outMaster)
                *outMaster = nullptr;
        } else if (outMaster) {
            *outMaster = master;
        } else {
            // call has already run when a missing outMaster is noticed, so a create may have done
            // its work on disk although the caller gets an error.
            tavrel_storage_delete_master(master);
            return TAVREL_STORAGE_RES_MISSING_OUTPUT_ARGUMENT;
        }
        return status;
    } catch (const std::bad_alloc&) {
        return TAVREL_STORAGE_RES_NOT_MADE;
    }
}

}  // namespace

TAVREL_PLUGIN_EXPORT uint8_t tavrel_storage_rpl_open(tavrel_storage_sys_s* sys, const char* path, uint8_t mode,
                                                     tavrel_storage_progress_callback progress, void* user,
                                                     tavrel_storage_master_i** outMaster,
                                                     const tavrel_storage_master_desc** outDesc)
{
    return withMaster(sys, outMaster, [&](tavrel_storage_master_i* master) {
        return master->open(path, mode, progress, user, outDesc);
    });
}

TAVREL_PLUGIN_EXPORT uint8_t tavrel_storage_rpl_create(tavrel_storage_sys_s* sys, const char* path, uint8_t mode,
                                                       const tavrel_storage_master_desc* desc,
                                                       tavrel_storage_master_i** outMaster)
{
    return withMaster(sys, outMaster,
                      [&](tavrel_storage_master_i* master) { return master->create(path, mode, desc); });
}

TAVREL_PLUGIN_EXPORT uint8_t tavrel_storage_rpl_sys_reg_with_io_options(tavrel_storage_sys_s* sys, uint8_t ioOptions)
{
    const uint32_t bufferSize = bufferSizeOf(ioOptions);
    // A set bit turns its flag off: options 0x21 gives flag1 0 and flag2 1.
    const uint8_t flag1 = (ioOptions & 0x01) ? 0 : 1;
    const uint8_t flag2 = (ioOptions & 0x02) ? 0 : 1;
    tavrel_storage::set_file_io_options(bufferSize, flag1, flag2);
    // Process-wide and silent otherwise: the log says which options every wave file will use.
    try {
        // Running out of memory for the log line must not keep the plug-in from being registered,
        // so that failure is swallowed. The flags are promoted to int by to_string and appear as
        // digits.
        const std::string line = "wave file I/O: " + std::to_string(bufferSize) + "-byte buffers, flags " +
                                 std::to_string(flag1) + " " + std::to_string(flag2);
        tavrel_storage_log_event(sys, "SimplePrintmasterStorage", line.c_str(), 5);
    } catch (const std::bad_alloc&) {
    }
    // Both functions are registered under the type that withMaster passes when it makes a master,
    // so opening and creating lead to the same kind.
    tavrel_storage_register_open(sys, TAVREL_STORAGE_MASTER_TYPE_RPL, &tavrel_storage_rpl_open);
    tavrel_storage_register_create(sys, TAVREL_STORAGE_MASTER_TYPE_RPL, &tavrel_storage_rpl_create);
    return TAVREL_STORAGE_RES_SUCCESS;
}

TAVREL_PLUGIN_EXPORT uint8_t tavrel_storage_rpl_sys_reg(tavrel_storage_sys_s* sys)
{
    // Options 0 means 8192-byte buffers and both flags 1. As the options are process-wide, calling
    // this after a registration with other options resets them.
    tavrel_storage_rpl_sys_reg_with_io_options(sys, 0);
    return TAVREL_STORAGE_RES_SUCCESS;
}

TAVREL_PLUGIN_EXPORT const tavrel_storage_version_record* tavrel_storage_rpl_get_version()
{
    return tavrel_storage_get_version();
}

TAVREL_PLUGIN_EXPORT uint8_t tavrel_storage_rpl_set_video_frame_rate(uint8_t frameRate, tavrel_storage_master_i* master)
{
    // A null master gets the same status as a missing output argument; otherwise the master itself
    // judges the frame rate.
    if (!master)
        return TAVREL_STORAGE_RES_MISSING_OUTPUT_ARGUMENT;
    return master->set_video_frame_rate(frameRate);
}
