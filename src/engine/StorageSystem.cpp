/*
 * Owns the handle of the storage library and registers a list of plugins on it. init() creates the
 * handle and has to come before setLogCallback(); destroy() releases it.
 */
#include "engine/StorageSystem.h"

#include "tavrel_storage_composite_xml/composite_xml.h"

extern "C" {
// Declared by hand with C linkage: the linker will not notice if a signature differs from the
// library's.
uint8_t tavrel_storage_otmf_sys_reg(tavrel_storage_sys_s* sys);
uint8_t tavrel_storage_otmf_create_sys_reg(tavrel_storage_sys_s* sys);
uint8_t tavrel_storage_rpl_sys_reg_with_io_options(tavrel_storage_sys_s* sys, uint8_t ioOptions);
uint8_t tavrel_storage_iab_sys_reg(tavrel_storage_sys_s* sys);
}

namespace Orvane {
namespace Vantor {

namespace {

// Option byte 19: 2 MiB wave-file buffers, both flag options clear.
uint8_t registerRpl(tavrel_storage_sys_s* sys)
{
    return tavrel_storage_rpl_sys_reg_with_io_options(sys, 19);
}

}  // namespace

// Only stores the list; the functions run in init().
StorageSystem::StorageSystem(std::vector<RegistrationFunction> registrations)
    : registrations_(std::move(registrations))
{
}

std::vector<RegistrationFunction> StorageSystem::pluginRegistrations()
{
    return {tavrel_storage_otmf_sys_reg,    tavrel_storage_otmf_create_sys_reg,   registerRpl,
            tavrel_storage_adm_bwf_sys_reg, tavrel_storage_composite_xml_sys_reg, tavrel_storage_iab_sys_reg};
}

// Stops at the first non-zero code and returns it. If a registration fails, the handle stays set,
// so destroy() is still needed.
uint8_t StorageSystem::init()
{
    if (uint8_t r = tavrel_storage_sys_init(&handle_))
        return r;
    for (RegistrationFunction registration : registrations_) {
        if (uint8_t r = registration(handle_))
            return r;
    }
    return 0;
}

uint8_t StorageSystem::setLogCallback(tavrel_storage_log_callback callback, void* user, uint8_t level)
{
    if (uint8_t r = tavrel_storage_log_set_callback(handle_, callback, user))
        return r;
    return tavrel_storage_log_set_level(handle_, level);
}

void StorageSystem::destroy()
{
    if (handle_)
        tavrel_storage_sys_destroy(handle_);
    // Makes a second destroy() harmless.
    handle_ = nullptr;
}

}  // namespace Vantor
}  // namespace Orvane
