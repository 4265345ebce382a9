// The conversion loops of outputs written through the core: samples and records move block by
// block, unchanged, or resampled with every event position rescaled.

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/BackgroundTask.h"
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
    // Two blocks: while a second thread writes one, this thread reads the next into the other.
    // Blocks and records are written in order, one at a time, and progress follows the writes.
    SampleBlock spareBlock;
    spareBlock.resize(inputBlock.frameCapacity, inputBlock.channelCount);
    SampleBlock* block = &inputBlock;
    SampleBlock* writing = &spareBlock;
    std::vector<tavrel_storage_metadata> writingRecords;
    uint64_t writingCount = 0;
    uint64_t writingDone = 0;
    // Declared last: whatever leaves the loop waits here for the write under way first.
    BackgroundTask writer;
    // 0, or 1 when the write under way failed (reported by the core).
    auto finishWrite = [&] {
        if (!writer.busy())
            return 0;
        if (writer.wait() != 0)
            return 1;
        reportProgress(fractionOf(writingDone, total));
        return 0;
    };
    uint64_t done = 0;
    while (!interrupted.load() && done < total) {
        if (!checkDiskSpace())
            return 1;
        uint64_t count = 0;
        if (tavrel_storage_get_event_count(inputMaster, frames, &count) != 0)
            return 1;
        records.assign(count, tavrel_storage_metadata{});
        uint64_t read = 0;
        if (tavrel_storage_read_float(inputMaster, block->rows.data(), records.data(), frames, 0, &read) != 0)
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
        if (finishWrite() != 0)
            return 1;
        if (outputFormat == OutputFormat::Rpl && !gainDropReported)
            reportDroppedGains(out.data(), out.size());
        std::swap(block, writing);
        writingRecords.swap(out);
        out.clear();
        writingCount = read;
        done += read;
        writingDone = done;
        writer.start([this, writing, writingCount, &writingRecords] {
            return writeSamples(*writing, writingCount, writingRecords.data(), writingRecords.size());
        });
    }
    if (finishWrite() != 0)
        return 1;
    if (!interrupted.load() && done < total) {
        error(BackEndError::ConversionFailed, "Conversion was interrupted.");
        return 1;
    }
    return 0;
}

int ConversionEngine::convertFramesResampled()
{
    const double ratio = 48000.0 / static_cast<double>(inputSampleRate) * ratioTables.pcmAudioRatio(sourceRate, targetRate);
    // Two blocks of each: while the workers resample one, this thread writes the block before it
    // and reads the one after it. Declared before the resamplers, so they outlive the workers.
    SampleBlock aheadBlock;
    SampleBlock behindBlock;
    aheadBlock.resize(inputBlock.frameCapacity, inputBlock.channelCount);
    behindBlock.resize(outputBlock.frameCapacity, outputBlock.channelCount);
    SampleBlock* in = &inputBlock;
    SampleBlock* ahead = &aheadBlock;
    SampleBlock* out = &outputBlock;
    SampleBlock* behind = &behindBlock;
    ResamplerSet resamplers(resamplerErrorRelay, client);
    resamplers.setupResamplers(inputBlock.channelCount, blockSize, ratio, static_cast<int>(quality), 0,
                               !multithreading);
    const uint64_t total = tavrel_storage_get_sample_count(inputMaster);
    reportProgress(0.0f);
    std::vector<tavrel_storage_metadata> records;
    std::vector<tavrel_storage_metadata> aheadRecords;
    std::vector<tavrel_storage_metadata> filtered;
    std::vector<tavrel_storage_metadata> blockRecords;
    std::vector<tavrel_storage_metadata> behindRecords;
    std::vector<tavrel_storage_metadata> deferred;
    std::vector<tavrel_storage_metadata> later;
    RepeatedStateFilter repeats(inputDesc->channel_count);
    uint64_t consumed = 0;
    uint64_t written = 0;

    // Reads the next block and its records; 0, or 1 after a failure (reported by the core).
    auto readBlock = [&](SampleBlock& block, std::vector<tavrel_storage_metadata>& into, uint64_t& read) {
        read = 0;
        if (!checkDiskSpace())
            return 1;
        uint64_t count = 0;
        if (tavrel_storage_get_event_count(inputMaster, blockSize, &count) != 0)
            return 1;
        into.assign(count, tavrel_storage_metadata{});
        return tavrel_storage_read_float(inputMaster, block.rows.data(), into.data(), blockSize, 0, &read) != 0 ? 1 : 0;
    };
    // The block resampled last waits in *behind until the next one is under way.
    bool behindWaits = false;
    uint64_t behindFrames = 0;
    uint64_t behindConsumed = 0;
    auto writeBehind = [&] {
        if (!behindWaits)
            return 0;
        behindWaits = false;
        if (writeBlock(*behind, behindFrames, behindRecords.data(), behindRecords.size()) != 0)
            return 1;
        behindRecords.clear();
        reportProgress(fractionOf(behindConsumed, total));
        return 0;
    };
    // Whatever leaves the loop, the workers are done with the blocks first.
    struct Finish {
        ResamplerSet& set;
        bool open = false;
        int32_t now()
        {
            open = false;
            return set.finishParallel();
        }
        ~Finish()
        {
            if (open) {
                try {
                    set.finishParallel();
                } catch (...) {
                }
            }
        }
    };

    uint64_t read = 0;
    if (!interrupted.load() && consumed < total && readBlock(*in, records, read) != 0)
        return 1;
    while (read > 0) {
        const bool last = consumed + read >= total;
        Finish finish{resamplers};
        resamplers.beginParallel(in->rows.data(), out->rows.data(), in->channelCount, out->frameCapacity, read, last);
        finish.open = true;
        if (writeBehind() != 0)
            return 1;
        repeats.apply(records, consumed);
        preprocessor->filterRecords(records.data(), records.size(), filtered);
        preprocessor->process(*inputDesc, outputDesc, filtered);
        uint64_t nextRead = 0;
        if (!interrupted.load() && !last && readBlock(*ahead, aheadRecords, nextRead) != 0)
            return 1;
        const int32_t made = finish.now();
        const uint64_t generated = made > 0 ? static_cast<uint64_t>(made) : 0;
        out->zeroTail(generated);
        // A resampler that failed has reported; the conversion must not finish as if it had not.
        if (resamplers.hasFailed())
            return 1;
        // Every record lands inside the block written with it, in time order: one rescaled to
        // before the block (the resampler's delay) moves to its first sample, one beyond it waits
        // for the next block, and the last block takes everything that is left.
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
        filtered.clear();
        consumed += read;
        written += generated;
        // This block is written while the next one is resampled.
        std::swap(out, behind);
        behindRecords.swap(blockRecords);
        blockRecords.clear();
        behindFrames = generated;
        behindConsumed = consumed;
        behindWaits = true;
        std::swap(in, ahead);
        records.swap(aheadRecords);
        read = nextRead;
    }
    if (writeBehind() != 0)
        return 1;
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
