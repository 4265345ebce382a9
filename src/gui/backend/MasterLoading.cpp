/*
 * Opens a master file, describes it for the front end and keeps it open in a cache. doLoadMaster
 * drives the sequence and tells the delegate how it ended; openMaster calls the storage library,
 * has buildMasterInfo hand the opened master to the engine, and moves the handle into the cache
 * once that has succeeded. Between the two, status 0 means opened, 1 failed and 2 canceled.
 * engineInputPath_ names the cache entry the engine goes back to when a later open does not
 * succeed.
 */
#include "backend/BackEndProxy.h"

#include <cstring>

#include "logging/Logger.h"

namespace Orvane {
namespace Vantor {

namespace {

using ProgressFunction = std::function<bool(float)>;

// The library takes 0 as go on and 1 as stop, the reverse of the delegate's bool. The context
// points at a ProgressFunction on openMaster's stack, so it is valid only while the open call
// runs.
uint8_t masterOpenProgress(float fraction, void* context)
{
    auto* progress = static_cast<ProgressFunction*>(context);
    return (*progress)(fraction) ? 0 : 1;
}

}  // namespace

void BackEndProxy::doLoadMaster(std::string path)
{
    // Collecting starts before the open because openMaster may add error text, which
    // reportCollectedErrors picks up below.
    startCollecting();
    delegate_->loadMasterStarted(path);
    MasterLoadResult result = openMaster(path, masterCache_);
    if (result.status == 0 && result.info) {
        // Set on success and left alone otherwise, so after a refused open it still names the
        // previous good master.
        engineInputPath_ = path;
        delegate_->loadMasterFinished(*result.info);
        return;
    }
    if (result.status == 2)
        delegate_->loadMasterCanceled(path);
    else
        reportCollectedErrors(path);
    // The engine may have been handed the refused master: it goes back to the one open before.
    const auto previous = masterCache_.find(engineInputPath_);
    if (previous != masterCache_.end() && previous->second)
        engine_->loadInputDescriptor(previous->second.master(), previous->second.description(), engineInputPath_);
}

MasterLoadResult BackEndProxy::openMaster(std::string path, MasterCache& cache)
{
    ProgressFunction progress = [this, path](float fraction) { return delegate_->loadMasterProgress(path, fraction); };
    tavrel_storage_master_i* master = nullptr;
    const tavrel_storage_master_desc* description = nullptr;
    const uint8_t r =
        tavrel_storage_master_open(storage_.handle(), path.c_str(), 0, masterOpenProgress, &progress, &master, &description);
    MasterLoadResult result;
    // A result of 1 is masterOpenProgress having asked to stop. It becomes status 2, since
    // doLoadMaster takes 1 as a failure.
    if (r == 1) {
        result.status = 2;
        return result;
    }
    if (r != 0 || !master || !description) {
        explainOpenFailure(r, path);
        result.status = 1;
        return result;
    }
    MasterHandle handle(master, description);
    std::optional<MasterInfo> info = buildMasterInfo(path, handle);
    if (!info) {
        result.status = 1;
        return result;  // the handle closes the master
    }
    // Stored last: a refused master leaves an older entry for the same path in place, and an
    // accepted one replaces it after the engine has already moved to the new descriptor.
    cache[path] = std::move(handle);
    result.status = 0;
    result.info = std::move(info);
    return result;
}

// A refused open that logged nothing still tells the operator why.
void BackEndProxy::explainOpenFailure(uint8_t status, const std::string& path)
{
    {
        // The lock covers this check alone and is released before collectText runs. A std::mutex
        // is not recursive, so keeping it would deadlock if collectText takes it too.
        std::lock_guard<std::mutex> lock(errorsMutex_);
        if (!collectedErrors_.empty())
            return;
    }
    std::string reason;
    switch (status) {
    case TAVREL_STORAGE_RES_UNSUPPORTED:
        reason = tavrel_storage_master_type_from_path(path.c_str()) == TAVREL_STORAGE_MASTER_TYPE_ADM_BWF
                     ? "ADM BWF masters are not supported: "
                     : "This kind of file cannot be read as a master: ";
        break;
    case TAVREL_STORAGE_RES_FILE_ERROR:
        reason = "The file cannot be read: ";
        break;
    case TAVREL_STORAGE_RES_INVALID_FORMAT:
        reason = "The file is not a valid master or is damaged: ";
        break;
    case TAVREL_STORAGE_RES_INVALID_SAMPLE_FORMAT:
        reason = "The master's sample format is not supported: ";
        break;
    case TAVREL_STORAGE_RES_UNSUPPORTED_SAMPLE_RATE:
        reason = "The master's sample rate is not supported: ";
        break;
    case TAVREL_STORAGE_RES_UNSUPPORTED_FRAME_RATE:
        reason = "The master's frame rate is not supported: ";
        break;
    default:
        reason = std::string("The master could not be opened (") + tavrel_storage_res_get_name(status) + "): ";
        break;
    }
    collectText(reason + path);
}

std::optional<MasterInfo> BackEndProxy::buildMasterInfo(const std::string& path, const MasterHandle& handle)
{
    // The engine has to accept the descriptor first, because the start, FFOA, frame rate and
    // language below are read back from the engine and not from the file's description.
    if (!handle || engine_->loadInputDescriptor(handle.master(), handle.description(), path) != 0)
        return std::nullopt;
    const tavrel_storage_master_desc& description = *handle.description();
    const tavrel_storage_content_info* content = tavrel_storage_get_content_info(handle.master());
    ChannelSummary summary = summariseChannels(description);

    MasterInfo info;
    info.path = path;
    info.masterType = description.master_type;
    info.sampleRate = static_cast<double>(description.audio_sample_rate_hz);
    info.sampleFormat = description.sample_format;
    info.sampleCount = tavrel_storage_get_sample_count(handle.master());
    info.startSamples = engine_->getStartSamples();
    info.ffoaSamples = engine_->getFfoaSamples();
    info.ffoaSeconds = engine_->getFfoaSeconds();
    info.frameRate = frameRateFromEngine(engine_->getInputFrameRate());
    info.frameRateAssumed = engine_->inputHoldsNoFrameRate();
    info.channelCount = description.channel_count;
    info.objectCount = summary.objectCount;
    info.beds = std::move(summary.beds);
    if (content) {
        const char* tool = content->content_creation_tool;
        // The length is bounded by the field's size, so a name that fills the field without a
        // terminating zero is not read past its end.
        info.createdWith.assign(tool, strnlen(tool, sizeof(content->content_creation_tool)));
        for (int i = 0; i < 3; ++i)
            info.createdWithVersion[i] = content->content_creation_tool_version[i];
    }
    info.languageName = engine_->getPrimaryLanguageName();
    return info;
}

ChannelSummary BackEndProxy::summariseChannels(const tavrel_storage_master_desc& description)
{
    ChannelSummary summary;
    // A null channel table gives an empty summary even if channel_count is not zero. Three object
    // channels and two others that share one number give objectCount 3 and a single bed with two
    // entries.
    for (uint16_t i = 0; i < description.channel_count && description.channels; ++i) {
        const tavrel_storage_channel_desc& channel = description.channels[i];
        if (channel.channel_type == TAVREL_STORAGE_CHAN_TYPE_OBJECT)
            ++summary.objectCount;
        else
            summary.beds[channel.number].push_back(static_cast<int32_t>(static_cast<int8_t>(channel.channel_type)));
    }
    return summary;
}

int32_t BackEndProxy::frameRateFromEngine(uint32_t engineCode)
{
    // Engine codes 1 to 6 become 0 to 5; 0, 7 and above become -1. The range is tested before the
    // cast, so a huge unsigned code cannot turn into a valid rate.
    return engineCode >= 1 && engineCode <= 6 ? static_cast<int32_t>(engineCode) - 1 : -1;
}

void BackEndProxy::closeMaster(tavrel_storage_master_i* master)
{
    if (!master)
        return;
    if (tavrel_storage_master_close(master) != 0) {
        // The handle counts as empty afterwards whatever the close answered.
        Orvane::Logging::Logger logger("BackEndProxy");
        if (logger.level() >= Orvane::Logging::Level::ERROR)
            logger << Orvane::Logging::Level::ERROR << "Error closing master" << Orvane::Logging::End();
    }
}

}  // namespace Vantor
}  // namespace Orvane
