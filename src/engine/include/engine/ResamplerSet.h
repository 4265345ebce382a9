#pragma once

// The converters of one conversion: one converter for all channels on the calling thread, or the
// channels split into groups run by worker threads that live as long as the set. Built once per
// conversion, fed one planar block per call (the last with endOfInput), destroyed with the
// conversion.
//
// A sinc converter takes four channels: the library computes each of its channels with the same
// bits as a converter of that channel alone, for a fraction of the work. The hold and linear
// converters hand out block counts that depend on their channel count, so they keep one converter
// per channel. The groups the threads take are runs of converters, four per thread.

#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include "engine/Resampler.h"

namespace Orvane {
namespace Vantor {

class ResamplerSet {
public:
    ResamplerSet(ResamplerErrorCallback callback, void* client);
    ~ResamplerSet();
    ResamplerSet(const ResamplerSet&) = delete;
    ResamplerSet& operator=(const ResamplerSet&) = delete;

    // workers 0 picks defaultWorkerCount(). singleGroup makes one converter for all channels;
    // otherwise the converters are split into groups, which the workers and the calling thread take
    // as they come free.
    void setupResamplers(uint64_t channels, uint64_t framesPerBlock, double ratio, int converterType,
                         uint64_t workers, bool singleGroup);

    // Returns the output frames common to every channel, 0 when every converter failed. The
    // parallel path throws std::runtime_error when the groups disagree or a group threw, and
    // std::system_error when a worker thread cannot start. It returns only once every worker is
    // done with the planes.
    int32_t resampleParallel(float* const* inPlanes, float* const* outPlanes, uint64_t channels,
                             uint64_t minOutputFrames, uint64_t inputFrames, bool endOfInput);

    // The same in two halves, so that the caller can read and write other blocks while the
    // workers resample: begin hands the block to the workers and returns at once (a single group
    // runs it there and then); finish takes the groups still left, waits for the workers and
    // returns what resampleParallel would. Every begin needs its finish before the planes are
    // touched or the set is used again; finish without a begin returns 0.
    void beginParallel(float* const* inPlanes, float* const* outPlanes, uint64_t channels, uint64_t minOutputFrames,
                       uint64_t inputFrames, bool endOfInput);
    int32_t finishParallel();

    // Processors minus one, at least one.
    static uint64_t defaultWorkerCount(unsigned processors);

    uint64_t workerCount() const { return workers_; }
    // One for a single group; else one per four sinc channels, or one per channel.
    std::size_t converterCount() const { return converters_.size(); }
    // True once anything went wrong; the conversion must then fail rather than finish.
    bool hasFailed() const;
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

    void fail(const char* text);
    void startWorkers();
    void stopWorkers();
    void workerLoop();
    void runGroups(const Job& job, std::exception_ptr* errors);
    void runGroup(std::size_t group, const Job& job, int32_t* results);

    uint64_t workers_ = 0;
    uint64_t channels_ = 0;
    std::vector<std::shared_ptr<Resampler>> converters_;
    // Per converter, its first channel; per group, its first converter (and a last entry past them).
    std::vector<uint64_t> firstChannels_;
    std::vector<std::size_t> groupStarts_;
    std::unique_ptr<Pool> pool_;
    bool oneGroup_ = false;
    bool running_ = false;      // a begun block waits for its finish
    int32_t singleResult_ = 0;  // what a single group's begun block gave
    bool failed_ = false;
    ResamplerErrorCallback callback_;
    void* client_;
};

}  // namespace Vantor
}  // namespace Orvane
