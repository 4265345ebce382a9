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

// Blocks in the resamplers' queue of a multi-threaded rate change: enough for a worker that lost
// its core for a while to catch up without the others waiting.
constexpr std::size_t kResampleQueueBlocks = 8;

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
    // An IAB output's frames go through its frame writer instead, read straight into its slots.
    SampleBlock spareBlock;
    if (!imfFrames)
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
        SampleBlock* target = imfFrames ? imfFrames->next() : block;
        if (!target || target->frameCapacity < frames)
            return 1;
        uint64_t count = 0;
        if (tavrel_storage_get_event_count(inputMaster, frames, &count) != 0)
            return 1;
        records.assign(count, tavrel_storage_metadata{});
        uint64_t read = 0;
        if (tavrel_storage_read_float(inputMaster, target->rows.data(), records.data(), frames, 0, &read) != 0)
            return 1;
        if (read == 0)
            break;
        if (!outputHoldsHeights(records))
            return 1;
        reportDroppedRamps(records);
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
        if (imfFrames) {
            done += read;
            if (imfFrames->submit(read, out, done) != 0)
                return 1;
            imfFrames->reportWritten([&](uint64_t written) { reportProgress(fractionOf(written, total)); });
            continue;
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
    if (imfFrames && !interrupted.load()) {
        if (imfFrames->finish() != 0)
            return 1;
        imfFrames->reportWritten([&](uint64_t written) { reportProgress(fractionOf(written, total)); });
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
    // A ring of blocks: the workers resample those handed in while this thread reads the blocks
    // after them and writes the oldest, in order. Declared before the resamplers, so that they
    // outlive the workers.
    struct Slot {
        SampleBlock in;
        SampleBlock out;
        // The block's records, filtered, at input positions.
        std::vector<tavrel_storage_metadata> records;
        uint64_t readAfter = 0;  // input frames read up to the end of this block
        bool last = false;
    };
    std::vector<Slot> slots(multithreading ? kResampleQueueBlocks : 1);
    for (Slot& slot : slots) {
        slot.in.resize(inputBlock.frameCapacity, inputBlock.channelCount);
        slot.out.resize(outputBlock.frameCapacity, outputBlock.channelCount);
    }
    ResamplerSet resamplers(resamplerErrorRelay, client);
    resamplers.setupResamplers(inputBlock.channelCount, blockSize, ratio, static_cast<int>(quality), 0,
                               !multithreading, slots.size());
    const uint64_t total = tavrel_storage_get_sample_count(inputMaster);
    reportProgress(0.0f);
    std::vector<tavrel_storage_metadata> records;
    std::vector<tavrel_storage_metadata> blockRecords;
    std::vector<tavrel_storage_metadata> deferred;
    std::vector<tavrel_storage_metadata> later;
    RepeatedStateFilter repeats(inputDesc->channel_count);
    uint64_t readFrames = 0;
    uint64_t consumed = 0;
    uint64_t written = 0;
    std::size_t nextSlot = 0;

    // Reads the next block and its records; 0, or 1 after a failure (reported by the core).
    auto readBlock = [&](SampleBlock& block, uint64_t& read) {
        read = 0;
        if (!checkDiskSpace())
            return 1;
        uint64_t count = 0;
        if (tavrel_storage_get_event_count(inputMaster, blockSize, &count) != 0)
            return 1;
        records.assign(count, tavrel_storage_metadata{});
        return tavrel_storage_read_float(inputMaster, block.rows.data(), records.data(), blockSize, 0, &read) != 0 ? 1 : 0;
    };

    bool reading = total > 0;
    for (;;) {
        // Keep the queue full, then write the oldest block.
        while (reading && resamplers.inFlight() < slots.size()) {
            if (interrupted.load()) {
                reading = false;
                break;
            }
            Slot& slot = slots[nextSlot];
            uint64_t read = 0;
            if (readBlock(slot.in, read) != 0)
                return 1;
            if (read == 0) {
                reading = false;
                break;
            }
            if (!outputHoldsHeights(records))
                return 1;
            reportDroppedRamps(records);
            slot.last = readFrames + read >= total;
            // Only the frames made are written: nothing past them needs zeroing.
            resamplers.submit(slot.in.rows.data(), slot.out.rows.data(), slot.in.channelCount, 0, read, slot.last);
            repeats.apply(records, readFrames);
            preprocessor->filterRecords(records.data(), records.size(), slot.records);
            preprocessor->process(*inputDesc, outputDesc, slot.records);
            readFrames += read;
            slot.readAfter = readFrames;
            reading = !slot.last;
            nextSlot = (nextSlot + 1) % slots.size();
        }
        if (resamplers.inFlight() == 0)
            break;
        Slot& slot = slots[(nextSlot + slots.size() - resamplers.inFlight()) % slots.size()];
        const int32_t made = resamplers.collect();
        const uint64_t generated = made > 0 ? static_cast<uint64_t>(made) : 0;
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
                if (!slot.last) {
                    later.push_back(r);
                    return;
                }
                r.samplePosition = end > 0 ? end - 1 : 0;
            }
            blockRecords.push_back(r);
        };
        for (const auto& r : deferred)
            place(r);
        for (tavrel_storage_metadata r : slot.records) {
            r.samplePosition = rescaledPosition(r.samplePosition, trimmedSamples, ratio);
            place(r);
        }
        deferred.swap(later);
        std::stable_sort(blockRecords.begin(), blockRecords.end(),
                         [](const auto& a, const auto& b) { return a.samplePosition < b.samplePosition; });
        slot.records.clear();
        consumed = slot.readAfter;
        written += generated;
        if (writeBlock(slot.out, generated, blockRecords.data(), blockRecords.size()) != 0)
            return 1;
        blockRecords.clear();
        reportProgress(fractionOf(consumed, total));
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
    // Room for everything one block can give, the resampler's margin included.
    const auto mostResampled = static_cast<uint64_t>(static_cast<double>(mostRead) * ratio) + 1024;
    if (!imfFrames || inputBlock.frameCapacity < mostRead)
        return 1;
    // A ring of blocks read ahead and handed to the workers, taken back in order as the frames
    // need their samples. Declared before the resamplers, so that they outlive the workers.
    struct Slot {
        SampleBlock in;
        SampleBlock resampled;
        // The block's records, filtered, at input positions.
        std::vector<tavrel_storage_metadata> records;
        uint64_t read = 0;
        bool ended = false;
    };
    std::vector<Slot> slots(multithreading ? kResampleQueueBlocks : 1);
    for (Slot& slot : slots) {
        slot.in.resize(mostRead, inputBlock.channelCount);
        slot.resampled.resize(mostResampled, inputBlock.channelCount);
    }
    ResamplerSet resamplers(resamplerErrorRelay, client);
    resamplers.setupResamplers(inputBlock.channelCount, mostRead, ratio, static_cast<int>(quality), 0, !multithreading,
                               slots.size());

    uint64_t toRead = total;
    if (trimmedSamples != 0) {
        if (tavrel_storage_seek(inputMaster, trimmedSamples) != 0)
            return 1;
        toRead = total > trimmedSamples ? total - trimmedSamples : 0;
    }
    reportProgress(0.0f);

    std::vector<tavrel_storage_metadata> records;
    std::vector<tavrel_storage_metadata> waiting;  // rescaled, not yet written
    std::vector<tavrel_storage_metadata> later;
    std::vector<tavrel_storage_metadata> frameList;
    std::vector<tavrel_storage_metadata> out;
    RepeatedStateFilter repeats(inputDesc->channel_count);
    ImfFrameStates frameStates(inputDesc->channels, inputDesc->channel_count);
    // The frame being assembled, in a slot of the frame writer; null until samples arrive for it.
    SampleBlock* frame = nullptr;
    uint64_t filled = 0;
    uint64_t readFrames = 0;
    uint64_t consumed = 0;
    uint64_t written = 0;
    uint64_t blockIndex = 0;
    uint64_t pending = 0;
    uint64_t staging = 0;
    const Slot* current = nullptr;
    std::size_t nextSlot = 0;
    bool reading = toRead > 0;
    bool ended = toRead == 0;

    // A frame is written only once it is whole, or with what is left once the input has ended:
    // the output is the resampled stream itself, never a sample more or less. The loop ends when
    // nothing is pending.
    while (!interrupted.load()) {
        if (pending > 0 && filled < frameSamples) {
            if (!frame && !(frame = imfFrames->next()))
                return 1;
            const uint64_t k = std::min(pending, frameSamples - filled);
            frame->append(current->resampled.rows.data(), staging, filled, k);
            filled += k;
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
            if (imfFrames->submit(filled, out, consumed) != 0)
                return 1;
            written += filled;
            frame = nullptr;
            filled = 0;
            imfFrames->reportWritten([&](uint64_t mark) { reportProgress(fractionOf(mark, toRead)); });
            continue;
        }
        if (ended)
            break;
        // Keep the queue full, then take back the oldest block.
        while (reading && resamplers.inFlight() < slots.size()) {
            if (!checkDiskSpace())
                return 1;
            const uint64_t n = ratioTables.inputSamplesForOutputFrame(blockIndex, sourceRate, targetRate,
                                                                      static_cast<double>(inputSampleRate), 48000.0);
            uint64_t count = 0;
            if (tavrel_storage_get_event_count(inputMaster, n, &count) != 0)
                return 1;
            records.assign(count, tavrel_storage_metadata{});
            Slot& slot = slots[nextSlot];
            uint64_t read = 0;
            if (tavrel_storage_read_float(inputMaster, slot.in.rows.data(), records.data(), n, 0, &read) != 0)
                return 1;
            if (read == 0) {
                reading = false;
                break;
            }
            if (!outputHoldsHeights(records))
                return 1;
            reportDroppedRamps(records);
            slot.read = read;
            slot.ended = readFrames + read >= toRead;
            // The frames take exactly the samples made: nothing past them needs zeroing.
            resamplers.submit(slot.in.rows.data(), slot.resampled.rows.data(), slot.in.channelCount, 0, read,
                              slot.ended);
            repeats.apply(records, trimmedSamples + readFrames);
            preprocessor->filterRecords(records.data(), records.size(), slot.records);
            preprocessor->process(*inputDesc, outputDesc, slot.records);
            readFrames += read;
            ++blockIndex;
            reading = !slot.ended;
            nextSlot = (nextSlot + 1) % slots.size();
        }
        if (resamplers.inFlight() == 0)
            break;
        Slot& slot = slots[(nextSlot + slots.size() - resamplers.inFlight()) % slots.size()];
        const int32_t made = resamplers.collect();
        // A resampler that failed has reported; the conversion must not finish as if it had not.
        if (resamplers.hasFailed())
            return 1;
        current = &slot;
        pending = made > 0 ? static_cast<uint64_t>(made) : 0;
        staging = 0;
        for (tavrel_storage_metadata r : slot.records) {
            r.samplePosition = rescaledPosition(r.samplePosition, trimmedSamples, ratio);
            waiting.push_back(r);
        }
        slot.records.clear();
        consumed += slot.read;
        ended = slot.ended;
    }
    if (!interrupted.load()) {
        if (imfFrames->finish() != 0)
            return 1;
        imfFrames->reportWritten([&](uint64_t mark) { reportProgress(fractionOf(mark, toRead)); });
    }
    if (!interrupted.load() && consumed < toRead) {
        error(BackEndError::ConversionFailed, "Conversion was interrupted.");
        return 1;
    }
    return 0;
}

}  // namespace Vantor
}  // namespace Orvane
