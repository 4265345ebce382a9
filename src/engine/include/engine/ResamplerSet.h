#pragma once

// The converters of one conversion: one converter for all channels on the calling thread, or the
// channels split into slices, each run by a worker thread of its own that lives as long as the
// set. Built once per conversion, fed planar blocks in order (the last with endOfInput),
// destroyed with the conversion.
//
// A sinc converter computes each of its channels with the same bits as a converter of that
// channel alone, and shares each filter coefficient among its channels: a slice is one converter
// of all its channels, as many as a core takes. The hold and linear converters hand out block
// counts that depend on their channel count, so a slice of them keeps one converter per channel.
//
// Blocks go through a bounded queue: the caller hands in up to depth() blocks and takes them back
// resampled in the same order, while each worker runs its slice of every block as soon as the
// block is there, without waiting for the other slices of the block before.

#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <vector>

#include "engine/Resampler.h"

namespace Orvane {
namespace Vantor {

class ResamplerSet {
public:
    ResamplerSet(ResamplerErrorCallback callback, void* client);
    // Stops the workers; a block under way is finished first, those not begun are dropped.
    ~ResamplerSet();
    ResamplerSet(const ResamplerSet&) = delete;
    ResamplerSet& operator=(const ResamplerSet&) = delete;

    // workers 0 picks defaultWorkerCount(). singleGroup makes one converter for all channels, run
    // on the calling thread; otherwise the channels are split into at most `workers` slices.
    // depth is how many blocks may be handed in before the oldest is taken back.
    void setupResamplers(uint64_t channels, uint64_t framesPerBlock, double ratio, int converterType,
                         uint64_t workers, bool singleGroup, std::size_t depth = 1);

    // Hands in the next block. The planes must stay untouched until collect() has given it back.
    // Throws std::logic_error when depth() blocks are already in, and std::system_error when a
    // worker thread cannot start.
    void submit(float* const* inPlanes, float* const* outPlanes, uint64_t channels, uint64_t minOutputFrames,
                uint64_t inputFrames, bool endOfInput);
    // Waits for the oldest block handed in and returns the output frames common to every
    // channel, 0 when every converter failed or nothing is in. Throws std::runtime_error when
    // the slices disagree or one threw.
    int32_t collect();
    // Blocks handed in and not yet taken back.
    std::size_t inFlight() const { return pending_.size(); }
    std::size_t depth() const { return depth_; }

    // One block in and out.
    int32_t resampleParallel(float* const* inPlanes, float* const* outPlanes, uint64_t channels,
                             uint64_t minOutputFrames, uint64_t inputFrames, bool endOfInput);

    // Processors, at least one: the calling thread reads and writes while the workers resample.
    static uint64_t defaultWorkerCount(unsigned processors);

    uint64_t workerCount() const { return workers_; }
    // One for a single group; else one per slice of sinc channels, or one per channel.
    std::size_t converterCount() const { return converters_.size(); }
    // True once anything went wrong in a block taken back; the conversion must then fail rather
    // than finish.
    bool hasFailed() const;
    // Frames the converters dropped; meaningful only while no block is in.
    uint64_t lostFrames() const;

private:
    struct Pool;
    struct Job {
        float* const* inPlanes = nullptr;
        float* const* outPlanes = nullptr;
        uint64_t minOutputFrames = 0;
        uint64_t inputFrames = 0;
        bool endOfInput = false;
    };
    // A block handed in: run by the workers, or already done on the calling thread.
    struct Pending {
        bool onWorkers = false;
        int32_t result = 0;
    };

    void fail(const char* text);
    void startWorkers();
    void stopWorkers();
    void workerLoop(std::size_t slice);
    void runSlice(std::size_t slice, const Job& job, int32_t* results);
    int32_t takeFromWorkers();

    uint64_t workers_ = 0;
    uint64_t channels_ = 0;
    std::size_t depth_ = 1;
    std::vector<std::shared_ptr<Resampler>> converters_;
    // Per converter, its first channel; per slice, its first converter (and a last entry past them).
    std::vector<uint64_t> firstChannels_;
    std::vector<std::size_t> sliceStarts_;
    std::unique_ptr<Pool> pool_;
    std::deque<Pending> pending_;
    uint64_t handedIn_ = 0;   // blocks given to the workers
    uint64_t takenBack_ = 0;  // of those, blocks taken back
    bool oneGroup_ = false;
    bool failed_ = false;
    ResamplerErrorCallback callback_;
    void* client_;
};

}  // namespace Vantor
}  // namespace Orvane
