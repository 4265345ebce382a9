#include "backend/BackEndProxy.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "engine/FpsRatioTables.h"
#include "engine/SpokenLanguages.h"
#include "engine/Timecode.h"
#include "print_master/FrameRate.h"
#include "tavrel_storage_composite/composite.h"

namespace Orvane {
namespace Vantor {

void BackEndProxy::doConvert(const ConvertItem& item)
{
    delegate_->conversionStarted(item.outputPath);
    MasterHandle composed;
    const MasterHandle* input = nullptr;
    if (item.inputPath.empty()) {
        CompositionOpenResult opened = openCompositionForConversion(
            storage_.handle(), item.clips, static_cast<double>(item.sampleRate), item.sourceFrameRate, item.start,
            item.ffoa, masterCache_, item.primaryMasterPath);
        if (opened.status != 0) {
            reportCollectedErrors(item.outputPath);
            return;
        }
        composed = std::move(opened.handle);
        input = &composed;
    } else {
        auto cached = masterCache_.find(item.inputPath);
        if (cached == masterCache_.end() || !cached->second) {
            // The gateways never ask for a master they have not loaded; report it, change nothing.
            startCollecting();
            collectText("The master is not loaded: " + item.inputPath);
            reportCollectedErrors(item.outputPath);
            return;
        }
        input = &cached->second;
    }
    startCollecting();
    const int r = engine_->loadInputDescriptor(input->master(), input->description(), item.inputPath);
    if (r == 0 && item.inputPath.empty()) {
        // A composition made here lists no files: its masters' files are what the output must spare.
        for (const ClipSpec& clip : item.clips) {
            const auto cached = masterCache_.find(clip.path);
            if (clip.path.empty() || cached == masterCache_.end() || !cached->second)
                continue;
            std::vector<std::string> files{clip.path};
            uint64_t count = 0;
            if (tavrel_storage_get_master_file_list_count(cached->second.master(), &count) == 0)
                for (uint64_t i = 0; i < count; ++i)
                    if (const char* file = tavrel_storage_get_master_file_list_item(cached->second.master(), i))
                        files.emplace_back(file);
            engine_->addInputFiles(files);
        }
    }
    if (r == 0 && outputMayBeReplaced(item.outputPath, *input))
        runConversion(item);
    else
        reportCollectedErrors(item.outputPath);
}

// The operator has agreed to replace an existing output file; the new output takes its place only
// once it is complete. A name that is one of the loaded masters' own files is refused here, and
// anything but a plain file is never replaced.
bool BackEndProxy::outputMayBeReplaced(const std::string& outputPath, const MasterHandle& input)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path output = fs::u8path(outputPath);
    const fs::file_status status = fs::symlink_status(output, ec);
    if (ec || !fs::exists(status))
        return true;
    if (!fs::is_regular_file(status)) {
        collectText("The output is not a file that can be replaced: " + outputPath);
        return false;
    }
    auto isMasterFile = [&](const MasterHandle& handle) {
        uint64_t count = 0;
        if (!handle || tavrel_storage_get_master_file_list_count(handle.master(), &count) != 0)
            return false;
        for (uint64_t i = 0; i < count; ++i) {
            const char* file = tavrel_storage_get_master_file_list_item(handle.master(), i);
            std::error_code same;
            if (file && fs::equivalent(output, fs::u8path(file), same))
                return true;
        }
        return false;
    };
    bool clash = isMasterFile(input);
    for (const auto& cached : masterCache_) {
        std::error_code same;
        clash = clash || isMasterFile(cached.second) || fs::equivalent(output, fs::u8path(cached.first), same);
    }
    if (clash) {
        collectText("The output would replace a file of the master being converted: " + outputPath);
        return false;
    }
    // An existing output is replaced only when the new one is complete.
    return true;
}

void BackEndProxy::runConversion(const ConvertItem& item)
{
    double ffoaSeconds =
        item.ffoa < 0 ? -1.0
                      : tavrel_storage::samples_to_timecode_seconds(item.sourceFrameRate, static_cast<uint64_t>(item.ffoa),
                                                                    static_cast<double>(item.sampleRate));
    // An RPL output keeps no FFOA and offers none to choose; the master's own still places its
    // start across a rate change, as in the console. The master's own FFOA left as it came is
    // placed from the seconds it holds, as in the console: between frames, it keeps the audio it
    // marks, where the frame shown for it could place it a frame apart.
    const bool rplPlaced = item.ffoa < 0 && static_cast<OutputFormat>(item.outputFormat) == OutputFormat::Rpl;
    const bool asStored = item.ffoa >= 0 && item.ffoaAsStored;
    if ((rplPlaced || asStored) && engine_->getFfoaSeconds() >= 0.0)
        ffoaSeconds = engine_->getFfoaSeconds();
    engine_->setPrimaryLanguage(languageCodeForName(item.language));
    startCollecting();
    const int r = engine_->convert(item.outputPath, static_cast<OutputFormat>(item.outputFormat), item.sourceFrameRate,
                                   item.targetFrameRate, ffoaSeconds);
    if (r == 0) {
        delegate_->conversionFinished(item.outputPath);
    } else if (r == 2) {
        // The engine abandoned the output: nothing of it was saved, an older output stays.
        delegate_->conversionCanceled(item.outputPath);
    } else {
        reportCollectedErrors(item.outputPath);
    }
}

CompositionOpenResult BackEndProxy::openCompositionForConversion(tavrel_storage_sys_s* sys,
                                                                 const std::vector<ClipSpec>& clips, double sampleRate,
                                                                 uint32_t sourceFrameRate, uint64_t start, int64_t ffoa,
                                                                 MasterCache& cache,
                                                                 const std::string& primaryMasterPath)
{
    CompositionOpenResult result;
    tavrel_storage_composite_composition composition;
    tavrel_storage_set_composite_composition_defaults(&composition);
    composition.target_start_time_seconds = static_cast<double>(start) / sampleRate;
    composition.ffoa_seconds = ffoa < 0 ? -1.0 : static_cast<double>(ffoa) / sampleRate;
    const FrameRate sourceRate(engine_frame_rate_to_string(sourceFrameRate));

    std::vector<tavrel_storage_composite_clip> records;
    uint64_t p = 0;
    uint32_t k = 0;
    for (const ClipSpec& s : clips) {
        if (s.path.empty()) {
            p += s.length;
            continue;
        }
        auto cached = cache.find(s.path);
        if (cached == cache.end() || !cached->second) {
            // The gateways remove a master's entries together with the master; never cache an
            // empty entry for a stray path.
            collectText("The master is not loaded: " + s.path);
            return result;
        }
        tavrel_storage_composite_clip clip;
        tavrel_storage_set_composite_clip_defaults(&clip);
        tavrel_storage_master_i* master = cached->second.master();
        clip.source_master = master;
        clip.source_master_desc = cached->second.description();
        if (s.path == primaryMasterPath)
            composition.primary_clip_index = k;
        const tavrel_storage_content_info* content = tavrel_storage_get_content_info(master);
        const uint64_t offset =
            static_cast<uint64_t>(std::max<int64_t>(0, secondsToSampleCount(content ? content->start_time_seconds : 0.0,
                                                                             sampleRate)));
        FrameRate entryRate;
        if (clip.source_master_desc->master_type == TAVREL_STORAGE_MASTER_TYPE_RPL) {
            // A print master stores no frame rate: it takes the conversion's.
            tavrel_storage_set_video_frame_rate(master, internal_to_public_frame_rate(sourceFrameRate));
            entryRate = sourceRate;
        } else {
            entryRate = FrameRate::fromStorage(content ? content->video_frame_rate : 0);
        }
        const uint64_t count = tavrel_storage_get_sample_count(master);
        const uint64_t end = offset + count;
        const uint64_t head = offset > s.position ? offset - s.position : 0;
        const uint64_t tail = end < s.position + s.length ? s.position + s.length - end : 0;
        clip.source_sample_start = s.position > offset ? s.position - offset : 0;
        clip.target_sample_start = p + head;
        clip.source_sample_count = s.length > tail + head ? s.length - tail - head : 0;
        const int64_t next = static_cast<int64_t>(p + s.length);
        p = entryRate.isValid() && sampleRate > 0.0
                ? static_cast<uint64_t>(snapSamplesToNearestFrame(entryRate, sampleRate, next))
                : static_cast<uint64_t>(next);
        records.push_back(clip);
        ++k;
    }
    composition.clips = records.empty() ? nullptr : records.data();
    composition.clip_count = k;
    composition.target_sample_count = p;
    tavrel_storage_master_i* master = nullptr;
    const tavrel_storage_master_desc* description = nullptr;
    if (tavrel_storage_composite_open_composition(sys, &composition, &master, &description) == 0 && master) {
        result.handle = MasterHandle(master, description);
        result.status = 0;
    }
    return result;
}

ConvertedOutputTimes BackEndProxy::computeConvertedOutputTimes(double sampleRate, int64_t start, int64_t ffoa,
                                                               int64_t length, FrameRate source, FrameRate target,
                                                               bool ffoaKept, double ffoaSeconds)
{
    const FrameRateCode src = engine_frame_rate_from_text(source.name());
    const FrameRateCode dst = engine_frame_rate_from_text(target.name());
    const FpsRatioTables tables;
    // The length written, at 48 kHz, shown at the input's rate.
    const uint64_t written = converted_sample_count(static_cast<uint64_t>(std::max<int64_t>(0, length)), sampleRate,
                                                    tables.pcmAudioRatio(src, dst));
    const int64_t outLength = saturatingInt64(std::round(static_cast<double>(written) * sampleRate / 48000.0));
    const double startSeconds =
        tavrel_storage::samples_to_timecode_seconds(src, static_cast<uint64_t>(std::max<int64_t>(0, start)), sampleRate);
    // Placed as the engine places them (the same functions), so the preview is what is written.
    int64_t outStart = static_cast<int64_t>(
        std::llround(timecode_seconds_to_frame_real_seconds(dst, startSeconds) * sampleRate));
    int64_t outFfoa = -1;
    if (ffoa != -1) {
        if (ffoaSeconds < 0.0)
            ffoaSeconds = tavrel_storage::samples_to_timecode_seconds(
                src, static_cast<uint64_t>(std::max<int64_t>(0, ffoa)), sampleRate);
        // Refused by the engine's own rule where the output keeps it.
        if (ffoaKept && ffoa_fault(src, dst, ffoaSeconds, startSeconds,
                                   static_cast<uint64_t>(std::max<int64_t>(0, length)), sampleRate) != FfoaFault::None)
            throw std::exception();
        const FfoaPlacement placement = place_ffoa(src, dst, ffoaSeconds, startSeconds, sampleRate);
        if (ffoaKept)
            outFfoa = static_cast<int64_t>(std::llround(frame_real_seconds(dst, placement.targetFrame) * sampleRate));
        if (src != dst) {
            const int64_t startFrame = output_start_frame(src, dst, placement, tables.pcmAudioRatio(src, dst));
            if (startFrame < 0)
                throw std::exception();
            outStart = static_cast<int64_t>(std::llround(frame_real_seconds(dst, startFrame) * sampleRate));
        }
    }
    ConvertedOutputTimes times;
    times.start = frameTimecodeText(target, sampleRate, outStart);
    times.length = frameTimecodeText(target, sampleRate, outLength);
    times.end = frameTimecodeText(target, sampleRate, outStart + outLength);
    times.ffoa = outFfoa == -1 ? "Not included" : frameTimecodeText(target, sampleRate, outFfoa);
    return times;
}

}  // namespace Vantor
}  // namespace Orvane
