#pragma once

// Brings up the storage system with every format plug-in, in a fixed order, and tears it down.
// The owner calls destroy after the engine and every master are gone; the destructor does not.

#include <cstdint>
#include <vector>

#include "tavrel_storage/tavrel_storage.h"

namespace Orvane {
namespace Vantor {

using RegistrationFunction = uint8_t (*)(tavrel_storage_sys_s* sys);

class StorageSystem {
public:
    StorageSystem() = default;
    // The registrations to run instead of the plug-ins' own (tests).
    explicit StorageSystem(std::vector<RegistrationFunction> registrations);

    // 0, or the first non-zero result of a step; the handle stays set either way once made.
    uint8_t init();
    uint8_t setLogCallback(tavrel_storage_log_callback callback, void* user, uint8_t level);
    void destroy();
    tavrel_storage_sys_s* handle() const { return handle_; }

    // The plug-ins' registrations in start-up order.
    static std::vector<RegistrationFunction> pluginRegistrations();

private:
    std::vector<RegistrationFunction> registrations_ = pluginRegistrations();
    tavrel_storage_sys_s* handle_ = nullptr;
};

}  // namespace Vantor
}  // namespace Orvane
