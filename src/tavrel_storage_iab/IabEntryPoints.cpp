// Registration, open entry, version and the MXF log bridge of the IAB plug-in.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "IabEntryPoints.h"
#include "MxfReaders.h"
#include "MxfStorage.h"
#include "mxf/LogSink.h"
#include "tavrel_storage/export.h"
#include "tavrel_storage/master.h"
#include "tavrel_storage/tavrel_storage.h"

namespace tavrel_storage::iab {

namespace {


// The sink installed in the MXF layer; kept alive here until the next registration replaces it
// or its system is destroyed.
std::shared_ptr<MxfLogBridge> g_installedSink;
// The lock covers g_installedSink and the setLogSink call that goes with it, so a registration and
// a system's destruction on two threads can't leave the layer pointing at one bridge while another
// is kept alive here.
std::mutex g_sinkMutex;

// The MXF layer keeps a bare pointer to the bridge, so `user` is valid just as long as
// g_installedSink holds that bridge. Null text becomes an empty line, since a std::string can't be
// built from null.
void deliver(void* user, mxf::LogType type, const char* text) {
    static_cast<MxfLogBridge*>(user)->write(static_cast<int>(type), text ? text : "");
}

void detachOnDestroy(tavrel_storage_sys_s* sys) {
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    // Only the system the installed sink logs to takes it down: a sink must never outlive the
    // system whose logger it calls, and another system's sink stays in place.
    if (g_installedSink && g_installedSink->system() == sys) {
        // The layer has to let go of the raw pointer before the reset frees the bridge behind it.
        mxf::setLogSink(nullptr, nullptr);
        g_installedSink.reset();
    }
}

}  // namespace

uint8_t mxf_log_level(int entryType) {
    switch (entryType) {
    case 1:
    case 4: return 4;
    case 2:
    case 5: return 3;
    case 3:
    case 6: return 2;
    default: return 5;
    }
}

// The system is remembered here so that detachOnDestroy can compare it without going through the
// logger.
MxfLogBridge::MxfLogBridge(Logger* logger) : logger_(logger), sys_(logger ? logger->getSys() : nullptr) {}

tavrel_storage_sys_s* MxfLogBridge::system() const { return sys_; }

// Without a logger the entry is dropped. Text ending in two line feeds keeps the first of them.
void MxfLogBridge::write(int entryType, const std::string& text) const {
    if (!logger_) return;
    std::string line = text;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    tavrel_storage_log_event(logger_->getSys(), logger_->getName(), line.c_str(), mxf_log_level(entryType));
}

}  // namespace tavrel_storage::iab

using namespace tavrel_storage::iab;

TAVREL_PLUGIN_EXPORT uint8_t tavrel_storage_iab_open(tavrel_storage_sys_s* sys, const char* path, uint8_t mode,
                                                     tavrel_storage_progress_callback progress, void* user,
                                                     tavrel_storage_master_i** outMaster,
                                                     const tavrel_storage_master_desc** outDesc)
{
    try {
        auto factory = std::make_shared<MxfStorage::Factory>(sys);
        if (!path)
            return TAVREL_STORAGE_RES_MISSING_OUTPUT_ARGUMENT;
        // The file is probed before the master exists, because the master's type has to be given
        // when it is made.
        const uint8_t type = is_as02_iab_file(std::filesystem::path(path)) ? TAVREL_STORAGE_MASTER_TYPE_IMF_IAB
                                                                         : TAVREL_STORAGE_MASTER_TYPE_DCP_IAB;
        tavrel_storage_master_i* master = tavrel_storage_make_master(sys, factory, type);
        if (!master)
            return TAVREL_STORAGE_RES_NOT_MADE;
        const uint8_t status = master->open(path, mode, progress, user, outDesc);
        // Until it is handed to the caller the master belongs to this function, so a failed open,
        // or a caller with nowhere to put it, ends in its deletion here.
        if (status != TAVREL_STORAGE_RES_SUCCESS || !outMaster) {
            tavrel_storage_delete_master(master);
            if (outMaster)
                *outMaster = nullptr;
            return status != TAVREL_STORAGE_RES_SUCCESS ? status : uint8_t(TAVREL_STORAGE_RES_MISSING_OUTPUT_ARGUMENT);
        }
        *outMaster = master;
        return TAVREL_STORAGE_RES_SUCCESS;
    } catch (const std::bad_alloc&) {
        // Exceptions stop at this entry and become result codes; running out of memory reads the
        // same as a master that could not be made.
        return TAVREL_STORAGE_RES_NOT_MADE;
    } catch (...) {
        return TAVREL_STORAGE_RES_UNEXPECTED_EXCEPTION;
    }
}

TAVREL_PLUGIN_EXPORT uint8_t tavrel_storage_iab_sys_reg(tavrel_storage_sys_s* sys)
{
    if (!sys)
        return TAVREL_STORAGE_RES_SUCCESS;
    tavrel_storage_register_open(sys, TAVREL_STORAGE_MASTER_TYPE_DCP_IAB, &tavrel_storage_iab_open);
    tavrel_storage_register_destroy(sys, &detachOnDestroy);
    try {
        auto sink = std::make_shared<MxfLogBridge>(tavrel_storage_get_logger(sys, "ASDCP"));
        std::lock_guard<std::mutex> lock(g_sinkMutex);
        // The new bridge is installed before the assignment below releases the old one. The other
        // way round, the layer would briefly hold a pointer to a freed bridge.
        tavrel_storage::mxf::setLogSink(&deliver, sink.get());
        g_installedSink = std::move(sink);  // the previous sink is no longer called once replaced
    } catch (const std::bad_alloc&) {
    }
    // Running out of memory for the bridge costs the MXF log lines, not the registration: the open
    // entry is already in place by then.
    return TAVREL_STORAGE_RES_SUCCESS;
}

TAVREL_PLUGIN_EXPORT const tavrel_storage_version_record* tavrel_storage_iab_get_version()
{
    return tavrel_storage_get_version();
}
