// The console program's own loading of its input.

#include "engine/ConversionEngine.h"

namespace Orvane {
namespace Vantor {

int ConversionEngine::loadInputMaster(const std::string& path)
{
    progressName = path;
    progressStage = ProgressStage::Loading;
    lastProgress = 0.0f;
    tavrel_storage_master_i* master = nullptr;
    const tavrel_storage_master_desc* desc = nullptr;
    const uint8_t r = tavrel_storage_master_open(sys, path.c_str(), TAVREL_STORAGE_OPEN_MODE_READ_ONLY,
                                                 engineProgressCallback, this, &master, &desc);
    // An interrupt can also end the open as a failure of what it was doing (a read cut short):
    // either way it was the interrupt, which the caller reports.
    if (r == TAVREL_STORAGE_RES_CANCELLED || (r != 0 && isInterrupted()))
        return 2;
    if (r != 0) {
        progressName.clear();
        if (r == TAVREL_STORAGE_RES_UNSUPPORTED)
            reportError(BackEndError(BackEndError::UnsupportedMasterType, {"Unsupported master file type.", path}));
        else if (r == TAVREL_STORAGE_RES_FILE_ERROR)
            reportError(BackEndError(BackEndError::InvalidFile, {"The file is invalid or corrupted", path}));
        else
            reportError(BackEndError(BackEndError::InitializationFailed, {"An error happened while loading", path}));
        return 1;
    }
    const int loaded = loadInputDescriptor(master, desc, path);
    if (loaded != 0) {
        tavrel_storage_master_close(master);
        inputMaster = nullptr;
        inputDesc = nullptr;
        inputContentInfo = nullptr;
    }
    return loaded;
}

}  // namespace Vantor
}  // namespace Orvane
