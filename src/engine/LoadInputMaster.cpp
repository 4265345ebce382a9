// The console program's own loading of its input.

#include <cmath>

#include "engine/ConversionEngine.h"
#include "engine/Timecode.h"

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
    tavrel_storage_content_info info = *tavrel_storage_get_content_info(master);
    const FrameRateCode code = engine_input_frame_rate(desc->master_type, info.video_frame_rate);
    if (info.ffoa_seconds >= 0.0 && info.video_frame_rate != 0 && code.isIndicated()) {
        const double rate = static_cast<double>(desc->audio_sample_rate_hz);
        // The record holds real seconds; frames are counted on the timecode, so round there.
        const double at = tavrel_storage::real_seconds_to_timecode_seconds(code, info.ffoa_seconds);
        const double start = tavrel_storage::real_seconds_to_timecode_seconds(code, info.start_time_seconds);
        bool rounded = false;
        const int64_t frame = ffoa_frame(code, at, start, rate, &rounded);
        // Within half a sample of a frame it is on that frame, and stays as stored.
        if (rounded && frame >= 0) {
            info.ffoa_seconds = frame_real_seconds(code, frame);
            tavrel_storage_set_content_info(master, &info);
            if (client)
                client->onWarning("FFOA has been rounded to the nearest frame " +
                                  timecodeText(FrameRate(engine_frame_rate_to_string(code)), rate,
                                               std::llround(info.ffoa_seconds * rate)));
        }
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
