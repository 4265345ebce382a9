/*
 * Loads a composition file on the worker thread: its source masters go into the master cache and
 * its clips become a flat timeline of clips and silences for the interface. doLoadComposition
 * drives the load and reports the outcome to the delegate, while readComposition calls the storage
 * library, checks the result and builds the layout. Until a master is handed to the cache, the
 * composition's clips hold the only reference to it, so every early exit has to close the masters
 * as well as free the composition. Positions are counted in samples and aligned to each master's
 * own frame grid.
 */
#include "backend/BackEndProxy.h"

#include <set>

#include "engine/Timecode.h"
#include "tavrel_storage_composite/composite.h"
#include "tavrel_storage_composite_xml/composite_xml.h"

namespace Orvane {
namespace Vantor {

namespace {

using ProgressFunction = std::function<bool(float)>;

// Carries the caller's answer through the C callback: true becomes 0 and false becomes 1, the same
// code readComposition treats as a cancel when the library returns it.
uint8_t compositionReadProgress(float fraction, void* context)
{
    auto* progress = static_cast<ProgressFunction*>(context);
    return (*progress)(fraction) ? 0 : 1;
}

// Without a frame grid a position stays where it is.
int64_t snapDown(FrameRate rate, double hz, int64_t samples)
{
    return rate.isValid() && hz > 0.0 ? snapSamplesDownToFrame(rate, hz, samples) : samples;
}

int64_t snapUp(FrameRate rate, double hz, int64_t samples)
{
    return rate.isValid() && hz > 0.0 ? snapSamplesUpToFrame(rate, hz, samples) : samples;
}

// Frees a read composition and closes the source masters it opened (each once).
void discardComposition(tavrel_storage_composite_composition* composition)
{
    if (!composition)
        return;
    // Clips can share a master, so the set prevents a double close. The pointers are copied out
    // before the destroy call because the clip array belongs to the composition.
    std::set<tavrel_storage_master_i*> masters;
    for (uint32_t i = 0; i < composition->clip_count && composition->clips; ++i)
        masters.insert(composition->clips[i].source_master);
    tavrel_storage_composition_destroy(composition);
    for (tavrel_storage_master_i* master : masters)
        BackEndProxy::closeMaster(master);
}

BackEndError compositionError(uint32_t code, const char* message, const std::string& path)
{
    return BackEndError(code, {message, path});
}

}  // namespace

void BackEndProxy::doLoadComposition(const std::string& path)
{
    delegate_->loadCompositionStarted(path);
    // Masters from an earlier load are dropped before reading, so a cancelled or failed load does
    // not bring them back.
    masterCache_.clear();
    startCollecting();
    ProgressFunction progress = [this, path](float fraction) {
        return delegate_->loadCompositionProgress(path, fraction);
    };
    CompositionReadResult result = readComposition(storage_.handle(), path, masterCache_, std::move(progress));
    if (result.status == 2) {
        delegate_->loadCompositionCanceled(path);
        return;
    }
    // Texts collected during the read take precedence over the general error in the result, which
    // is used only when nothing was collected. The lock covers just the check, so the delegate is
    // called without it.
    if (result.status != 0 || !result.layout) {
        bool collected;
        {
            std::lock_guard<std::mutex> lock(errorsMutex_);
            collected = !collectedErrors_.empty();
        }
        if (collected)
            reportCollectedErrors(path);
        else if (result.error)
            delegate_->loadCompositionError(path, *result.error);
        return;
    }
    const CompositionLayout layout = *result.layout;
    std::map<std::string, MasterInfo> infos;
    for (const ClipSpec& clip : layout.clips) {
        // Silences have no master, and a master used by several clips is described once. The map
        // also means the masters are delivered in path order, not timeline order.
        if (clip.path.empty() || infos.count(clip.path))
            continue;
        auto cached = masterCache_.find(clip.path);
        std::optional<MasterInfo> info;
        if (cached != masterCache_.end())
            info = buildMasterInfo(clip.path, cached->second);
        if (!info) {
            const std::string text = "The file is invalid or corrupted: " + path;
            if (logger_.level() >= Orvane::Logging::Level::ERROR)
                logger_ << Orvane::Logging::Level::ERROR << text << Orvane::Logging::End();
            reportCollectedErrors(path);
            return;
        }
        infos.emplace(clip.path, std::move(*info));
    }
    std::vector<MasterInfo> masters;
    for (auto& entry : infos)
        masters.push_back(std::move(entry.second));
    delegate_->loadCompositionFinished(masters, layout);
}

// On success the cache owns one open master per path. The error returns leave the status at its
// initial 1, so only success and cancel set it.
CompositionReadResult BackEndProxy::readComposition(tavrel_storage_sys_s* sys, const std::string& path,
                                                    MasterCache& cache, std::function<bool(float)> progress)
{
    CompositionReadResult result;
    tavrel_storage_composite_composition* composition = nullptr;
    uint8_t music = 0;
    uint8_t r = tavrel_storage_composite_read_xml(sys, path.c_str(), compositionReadProgress, &progress, &composition,
                                                  &music);
    // Remembers that the reader itself succeeded, because r may be overwritten by the trial below.
    // Later exits use it to decide whether there is a composition to discard.
    const bool read = r == 0 && composition;
    if (read) {
        tavrel_storage_master_i* trial = nullptr;
        const tavrel_storage_master_desc* trialDesc = nullptr;
        // Opens the composition as a whole only to learn whether that works, then closes the trial
        // at once. The source masters stay open for the steps below.
        const uint8_t opened = tavrel_storage_composite_open_composition(sys, composition, &trial, &trialDesc);
        if (opened == 0)
            tavrel_storage_master_close(trial);
        else
            r = opened;
    }
    // Tested before r, so an unsupported type is reported as such even when the trial opening
    // failed too.
    if (read && music == 1) {
        result.error = compositionError(BackEndError::UnsupportedComposition, "Composite type not supported.", path);
        discardComposition(composition);
        return result;
    }
    if (r == 1) {
        discardComposition(read ? composition : nullptr);
        result.status = 2;
        return result;
    }
    if (r != 0 || !composition) {
        if (r == 3)
            result.error = compositionError(BackEndError::InvalidFile, "The file is invalid or corrupted", path);
        else if (r == 10)
            result.error = compositionError(BackEndError::UnsupportedSampleRate, "Invalid Sample Rate.", path);
        else
            result.error = compositionError(BackEndError::InitializationFailed, "Unknown Error", path);
        discardComposition(read ? composition : nullptr);
        return result;
    }
    if (composition->clip_count == 0 || !composition->clips) {
        // The reader never returns an empty composition; without a first clip there is no start.
        result.error = compositionError(BackEndError::InvalidFile, "The file is invalid or corrupted", path);
        discardComposition(composition);
        return result;
    }
    // Runs before anything is cached, so discarding can close every master without leaving a
    // closed one in the cache.
    for (uint32_t i = 0; i < composition->clip_count; ++i) {
        const tavrel_storage_master_desc* desc = composition->clips[i].source_master_desc;
        if (desc && desc->audio_sample_rate_hz == 96000) {
            result.error = compositionError(BackEndError::UnsupportedSampleRate,
                                            "Masters with 96k sample rate are not supported.", path);
            discardComposition(composition);
            return result;
        }
    }

    CompositionLayout layout;
    uint64_t p = 0;
    for (uint32_t i = 0; i < composition->clip_count; ++i) {
        const tavrel_storage_composite_clip& clip = composition->clips[i];
        const tavrel_storage_content_info* content = tavrel_storage_get_content_info(clip.source_master);
        const FrameRate rate = FrameRate::fromStorage(content ? content->video_frame_rate : 0);
        const double hz = clip.source_master_desc ? static_cast<double>(clip.source_master_desc->audio_sample_rate_hz) : 0.0;
        // Clips start on frames and increase; a start behind the running position adds no gap.
        const int64_t distance = static_cast<int64_t>(clip.target_sample_start) - static_cast<int64_t>(p);
        // The gap is rounded down to whole frames and the remainder goes to the clip. With 2000
        // samples per frame, p at 0 and a clip starting at 4100, the gap is 4000.
        const int64_t gap = distance > 0 ? snapDown(rate, hz, distance) : 0;
        if (gap > 0) {
            layout.clips.push_back({std::string(), 0, static_cast<uint64_t>(gap)});
            p += static_cast<uint64_t>(gap);
        }
        // Measured from p to the clip's end, then rounded up, so rounding does not build up from
        // clip to clip. Continuing the example, 10000 source samples give 100 + 10000 = 10100,
        // rounded up to 12000, and p moves to 16000. A clip starting behind p is shortened by the
        // overlap.
        const int64_t lengthSigned = snapUp(rate, hz,
                                            static_cast<int64_t>(clip.target_sample_start) - static_cast<int64_t>(p) +
                                                static_cast<int64_t>(clip.source_sample_count));
        const uint64_t length = lengthSigned > 0 ? static_cast<uint64_t>(lengthSigned) : 0;
        const int64_t offset = secondsToSampleCount(content ? content->start_time_seconds : 0.0, hz);
        int64_t position = snapDown(rate, hz, static_cast<int64_t>(clip.source_sample_start) + offset);
        if (position == 0)
            position = static_cast<int64_t>(clip.source_sample_start);
        const char* first = tavrel_storage_get_master_file_list_item(clip.source_master, 0);
        const std::string clipPath = first ? first : "";
        layout.clips.push_back({clipPath, static_cast<uint64_t>(position), length});
        p += length;
        // After the last clip, silence fills the timeline up to the composition's stated length.
        if (i + 1 == composition->clip_count && p < composition->target_sample_count)
            layout.clips.push_back({std::string(), 0, composition->target_sample_count - p});
        // The lookup comes first so that no second owning handle is built for a master the cache
        // may already hold.
        if (!cache.count(clipPath))
            cache.emplace(clipPath, MasterHandle(clip.source_master, clip.source_master_desc));
    }
    const double firstRate = composition->clips[0].source_master_desc
                                 ? static_cast<double>(composition->clips[0].source_master_desc->audio_sample_rate_hz)
                                 : 0.0;
    // The start is converted at the first clip's sample rate, and is 0 when that clip has no
    // description.
    layout.startSamples = saturatingUint64(composition->target_start_time_seconds * firstRate);
    layout.primaryIndex = composition->primary_clip_index;

    // Masters of clips that share a cached master (the same first file) are closed here: only
    // the cached one stays open.
    std::set<tavrel_storage_master_i*> kept;
    for (const auto& entry : cache)
        kept.insert(entry.second.master());
    std::set<tavrel_storage_master_i*> extra;
    for (uint32_t i = 0; i < composition->clip_count; ++i)
        if (!kept.count(composition->clips[i].source_master))
            extra.insert(composition->clips[i].source_master);
    // The surplus masters were gathered above because the clips cannot be read after this call.
    tavrel_storage_composition_destroy(composition);
    for (tavrel_storage_master_i* master : extra)
        closeMaster(master);

    // A refusal at this last step still cancels the load. The masters already belong to the cache,
    // so there is nothing to discard here.
    if (!progress(1.0f)) {
        result.status = 2;
        return result;
    }
    result.status = 0;
    result.layout = std::move(layout);
    return result;
}

}  // namespace Vantor
}  // namespace Orvane
