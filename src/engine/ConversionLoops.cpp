// The conversion loops of outputs written through the core: samples and records move block by
// block, unchanged, or resampled with every event position rescaled.

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/ConversionEngine.h"
#include "rules/FrameSamples.h"
#include "engine/ResamplerSet.h"
#include "engine/FrameRate.h"

namespace Orvane {
namespace Vantor {

namespace {

// (position - trim) x ratio, rounded half away from zero, on unsigned positions.
uint64_t rescaledPosition(uint64_t position, uint64_t trim, double ratio)
{
    return static_cast<uint64_t>(std::llround(static_cast<double>(position - trim) * ratio));
}

float fractionOf(uint64_t done, uint64_t total)
{
    return total == 0 ? 1.0f : static_cast<float>(static_cast<double>(done) / static_cast<double>(total));
}

}  // namespace

int ConversionEngine::runLoop(int (ConversionEngine::*loop)())
{
    try {
        return (this->*loop)();
    } catch (const std::exception& e) {
        error(BackEndError::ConversionFailed, std::string("Exception thrown while processing audio: ") + e.what());
    } catch (...) {
        error(BackEndError::ConversionFailed, "Fatal error while processing audio.");
    }
    return 1;
}

int ConversionEngine::convertFrames()
{
    const uint64_t frames =
        outputFormat == OutputFormat::ImfIab
            ? ratioTables.maxInputSamplesPerOutputFrame(sourceRate, targetRate, inputSampleRate, 48000.0)
            : blockSize;
    uint64_t total = tavrel_storage_get_sample_count(inputMaster);
    if (trimmedSamples != 0) {
        if (tavrel_storage_seek(inputMaster, trimmedSamples) != 0)
            return 1;
        total = total > trimmedSamples ? total - trimmedSamples : 0;
    }
    reportProgress(0.0f);
    std::vector<tavrel_storage_metadata> records;
    std::vector<tavrel_storage_metadata> out;
    std::vector<tavrel_storage_metadata> frameRecords;
    RepeatedStateFilter repeats(inputDesc->channel_count);
    // Each block of an IAB output is one frame, which must carry every object's state.
    std::unique_ptr<ImfFrameStates> frameStates;
    if (rawOutput)
        frameStates = std::make_unique<ImfFrameStates>(inputDesc->channels, inputDesc->channel_count);
    uint64_t done = 0;
    while (!interrupted.load() && done < total) {
        if (!checkDiskSpace())
            return 1;
        uint64_t count = 0;
        if (tavrel_storage_get_event_count(inputMaster, frames, &count) != 0)
            return 1;
        records.assign(count, tavrel_storage_metadata{});
        uint64_t read = 0;
        if (tavrel_storage_read_float(inputMaster, inputBlock.rows.data(), records.data(), frames, 0, &read) != 0)
            return 1;
        if (read == 0)
            break;
        repeats.apply(records, trimmedSamples + done);
        preprocessor->filterRecords(records.data(), records.size(), out);
        preprocessor->process(*inputDesc, outputDesc, out);
        if (trimmedSamples != 0)
            for (auto& r : out)
                r.samplePosition -= trimmedSamples;
        if (frameStates) {
            frameStates->build(done, out, frameRecords);
            out.swap(frameRecords);
        }
        if (writeBlock(inputBlock, read, out.data(), out.size()) != 0)
            return 1;
        out.clear();
        done += read;
        reportProgress(fractionOf(done, total));
    }
    if (!interrupted.load() && done < total) {
        error(BackEndError::ConversionFailed, "Conversion was interrupted.");
        return 1;
    }
    return 0;
}

int ConversionEngine::convertFramesResampled()
{
    const double ratio = 48000.0 / static_cast<double>(inputSampleRate) * ratioTables.pcmAudioRatio(sourceRate, targetRate);
    ResamplerSet resamplers(resamplerErrorRelay, client);
    resamplers.setupResamplers(inputBlock.channelCount, blockSize, ratio, static_cast<int>(quality), 0,
                               !multithreading);
    const uint64_t total = tavrel_storage_get_sample_count(inputMaster);
    reportProgress(0.0f);
    std::vector<tavrel_storage_metadata> records;
    std::vector<tavrel_storage_metadata> filtered;
    std::vector<tavrel_storage_metadata> blockRecords;
    std::vector<tavrel_storage_metadata> deferred;
    std::vector<tavrel_storage_metadata> later;
    RepeatedStateFilter repeats(inputDesc->channel_count);
    uint64_t consumed = 0;
    uint64_t written = 0;
    while (!interrupted.load() && consumed < total) {
        if (!checkDiskSpace())
            return 1;
        uint64_t count = 0;
        if (tavrel_storage_get_event_count(inputMaster, blockSize, &count) != 0)
            return 1;
        records.assign(count, tavrel_storage_metadata{});
        uint64_t read = 0;
        if (tavrel_storage_read_float(inputMaster, inputBlock.rows.data(), records.data(), blockSize, 0, &read) != 0)
            return 1;
        if (read == 0)
            break;
        const int32_t made = resamplers.resampleParallel(inputBlock.rows.data(), outputBlock.rows.data(),
                                                         inputBlock.channelCount, outputBlock.frameCapacity, read,
                                                         consumed + read >= total);
        const uint64_t generated = made > 0 ? static_cast<uint64_t>(made) : 0;
        outputBlock.zeroTail(generated);
        // A resampler that failed has reported; the conversion must not finish as if it had not.
        if (resamplers.hasFailed())
            return 1;
        repeats.apply(records, consumed);
        preprocessor->filterRecords(records.data(), records.size(), filtered);
        preprocessor->process(*inputDesc, outputDesc, filtered);
        // Every record lands inside the block written with it, in time order: one rescaled to
        // before the block (the resampler's delay) moves to its first sample, one beyond it waits
        // for the next block, and the last block takes everything that is left.
        const bool last = consumed + read >= total;
        const uint64_t end = written + generated;
        later.clear();
        auto place = [&](tavrel_storage_metadata r) {
            if (r.samplePosition < written)
                r.samplePosition = written;
            if (r.samplePosition >= end) {
                if (!last) {
                    later.push_back(r);
                    return;
                }
                r.samplePosition = end > 0 ? end - 1 : 0;
            }
            blockRecords.push_back(r);
        };
        for (const auto& r : deferred)
            place(r);
        for (tavrel_storage_metadata r : filtered) {
            r.samplePosition = rescaledPosition(r.samplePosition, trimmedSamples, ratio);
            place(r);
        }
        deferred.swap(later);
        std::stable_sort(blockRecords.begin(), blockRecords.end(),
                         [](const auto& a, const auto& b) { return a.samplePosition < b.samplePosition; });
        if (writeBlock(outputBlock, generated, blockRecords.data(), blockRecords.size()) != 0)
            return 1;
        blockRecords.clear();
        filtered.clear();
        consumed += read;
        reportProgress(fractionOf(consumed, total));
        written += generated;
    }
    if (!interrupted.load() && consumed < total) {
        error(BackEndError::ConversionFailed, "Conversion was interrupted.");
        return 1;
    }
    return 0;
}

int ConversionEngine::convertFramesResampledImfIab()
{
    const double ratio = 48000.0 / static_cast<double>(inputSampleRate) * ratioTables.pcmAudioRatio(sourceRate, targetRate);
    const auto frameSamples = tavrel_storage::frame_samples(48000.0, engine_frame_rate_to_fps(targetRate));
    const uint64_t total = tavrel_storage_get_sample_count(inputMaster);
    const uint64_t mostRead =
        ratioTables.maxInputSamplesPerOutputFrame(sourceRate, targetRate, static_cast<double>(inputSampleRate), 48000.0);
    ResamplerSet resamplers(resamplerErrorRelay, client);
    resamplers.setupResamplers(inputBlock.channelCount, mostRead, ratio, static_cast<int>(quality), 0, !multithreading);
    // Room for everything one block can give, the resampler's margin included.
    const auto mostResampled = static_cast<uint64_t>(static_cast<double>(mostRead) * ratio) + 1024;
    if (resampledBlock.frameCapacity < mostResampled)
        resampledBlock.resize(mostResampled, inputBlock.channelCount);
    if (outputBlock.frameCapacity <= frameSamples || inputBlock.frameCapacity < mostRead)
        return 1;

    uint64_t toRead = total;
    if (trimmedSamples != 0) {
        if (tavrel_storage_seek(inputMaster, trimmedSamples) != 0)
            return 1;
        toRead = total > trimmedSamples ? total - trimmedSamples : 0;
    }
    reportProgress(0.0f);

    std::vector<tavrel_storage_metadata> records;
    std::vector<tavrel_storage_metadata> filtered;
    std::vector<tavrel_storage_metadata> waiting;  // rescaled, not yet written
    std::vector<tavrel_storage_metadata> later;
    std::vector<tavrel_storage_metadata> frameList;
    std::vector<tavrel_storage_metadata> out;
    RepeatedStateFilter repeats(inputDesc->channel_count);
    ImfFrameStates frameStates(inputDesc->channels, inputDesc->channel_count);
    outputBlock.zeroTail(0);
    outputBlock.filledFrames = 0;
    uint64_t consumed = 0;
    uint64_t written = 0;
    uint64_t blockIndex = 0;
    uint64_t pending = 0;
    uint64_t staging = 0;
    bool ended = toRead == 0;

    // A frame is written only once it is whole, or with what is left once the input has ended:
    // the output is the resampled stream itself, never a sample more or less. The loop ends when
    // nothing is pending.
    while (!interrupted.load()) {
        uint64_t& filled = outputBlock.filledFrames;
        if (pending > 0 && filled < frameSamples) {
            const uint64_t k = std::min(pending, frameSamples - filled);
            outputBlock.append(resampledBlock.rows.data(), staging, filled, k);
            staging += k;
            pending -= k;
        }
        const bool last = ended && pending == 0;
        if (filled == frameSamples || (last && filled > 0)) {
            if (!checkDiskSpace())
                return 1;
            // Every record lands in the frame written with it, in time order: one rescaled to
            // before the frame (the resampler's rounding) moves to its first sample, one beyond it
            // waits for the next frame, and the last frame takes everything that is left.
            const uint64_t end = written + filled;
            const bool finalFrame = last;
            frameList.clear();
            later.clear();
            for (tavrel_storage_metadata r : waiting) {
                if (r.samplePosition >= end && !finalFrame) {
                    later.push_back(r);
                    continue;
                }
                r.samplePosition = std::min(std::max(r.samplePosition, written), end - 1);
                frameList.push_back(r);
            }
            waiting.swap(later);
            frameStates.build(written, frameList, out);
            if (writeBlock(outputBlock, filled, out.data(), out.size()) != 0)
                return 1;
            written += filled;
            outputBlock.zeroTail(0);
            filled = 0;
            reportProgress(fractionOf(consumed, toRead));
            continue;
        }
        if (ended)
            break;
        if (!checkDiskSpace())
            return 1;
        const uint64_t n = ratioTables.inputSamplesForOutputFrame(blockIndex, sourceRate, targetRate,
                                                                  static_cast<double>(inputSampleRate), 48000.0);
        uint64_t count = 0;
        if (tavrel_storage_get_event_count(inputMaster, n, &count) != 0)
            return 1;
        records.assign(count, tavrel_storage_metadata{});
        uint64_t read = 0;
        if (tavrel_storage_read_float(inputMaster, inputBlock.rows.data(), records.data(), n, 0, &read) != 0)
            return 1;
        if (read == 0)
            break;
        ended = consumed + read >= toRead;
        const int32_t made = resamplers.resampleParallel(inputBlock.rows.data(), resampledBlock.rows.data(),
                                                         inputBlock.channelCount, resampledBlock.frameCapacity, read,
                                                         ended);
        // A resampler that failed has reported; the conversion must not finish as if it had not.
        if (resamplers.hasFailed())
            return 1;
        pending = made > 0 ? static_cast<uint64_t>(made) : 0;
        staging = 0;
        repeats.apply(records, trimmedSamples + consumed);
        preprocessor->filterRecords(records.data(), records.size(), filtered);
        preprocessor->process(*inputDesc, outputDesc, filtered);
        for (tavrel_storage_metadata r : filtered) {
            r.samplePosition = rescaledPosition(r.samplePosition, trimmedSamples, ratio);
            waiting.push_back(r);
        }
        filtered.clear();
        consumed += read;
        ++blockIndex;
    }
    if (!interrupted.load() && consumed < toRead) {
        error(BackEndError::ConversionFailed, "Conversion was interrupted.");
        return 1;
    }
    return 0;
}

}  // namespace Vantor
}  // namespace Orvane
