#pragma once

// The converters of one conversion: one converter for all channels on the calling thread, or one
// per channel spread over worker threads a batch at a time. Built once per conversion, fed one
// planar block per call (the last with endOfInput), destroyed with the conversion.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/Resampler.h"

namespace Orvane {
namespace Vantor {

class ResamplerSet {
public:
    ResamplerSet(ResamplerErrorCallback callback, void* client);

    // workers 0 picks defaultWorkerCount(). singleGroup makes one converter for all channels.
    void setupResamplers(uint64_t channels, uint64_t framesPerBlock, double ratio, int converterType,
                         uint64_t workers, bool singleGroup);

    // Returns the output frames common to every channel, 0 when every converter failed. The
    // parallel path throws std::runtime_error when the channels disagree or a task failed, and
    // std::system_error when a thread cannot start.
    int32_t resampleParallel(float* const* inPlanes, float* const* outPlanes, uint64_t channels,
                             uint64_t minOutputFrames, uint64_t inputFrames, bool endOfInput);

    // Processors minus one, at least one.
    static uint64_t defaultWorkerCount(unsigned processors);

    uint64_t workerCount() const { return workers_; }
    std::size_t converterCount() const { return converters_.size(); }
    // True once anything went wrong; the conversion must then fail rather than finish.
    bool hasFailed() const;
    uint64_t lostFrames() const;

private:
    void fail(const char* text);

    uint64_t workers_ = 0;
    std::vector<std::shared_ptr<Resampler>> converters_;
    bool oneGroup_ = false;
    bool failed_ = false;
    ResamplerErrorCallback callback_;
    void* client_;
};

}  // namespace Vantor
}  // namespace Orvane
