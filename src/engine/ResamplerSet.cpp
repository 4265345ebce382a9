#include "engine/ResamplerSet.h"

#include <algorithm>
#include <future>
#include <stdexcept>
#include <thread>

namespace Orvane {
namespace Vantor {

ResamplerSet::ResamplerSet(ResamplerErrorCallback callback, void* client) : callback_(callback), client_(client) {}

uint64_t ResamplerSet::defaultWorkerCount(unsigned processors)
{
    return processors > 1 ? processors - 1 : 1;
}

void ResamplerSet::setupResamplers(uint64_t channels, uint64_t framesPerBlock, double ratio, int converterType,
                                   uint64_t workers, bool singleGroup)
{
    oneGroup_ = singleGroup;
    workers_ = workers == 0 ? defaultWorkerCount(std::thread::hardware_concurrency()) : workers;
    converters_.clear();
    if (oneGroup_) {
        converters_.push_back(
            std::make_shared<Resampler>(channels, framesPerBlock, ratio, converterType, callback_, client_));
        return;
    }
    converters_.reserve(channels);
    for (uint64_t c = 0; c < channels; ++c)
        converters_.push_back(std::make_shared<Resampler>(1, framesPerBlock, ratio, converterType, callback_, client_));
}

void ResamplerSet::fail(const char* text)
{
    failed_ = true;
    if (callback_)
        callback_(text, client_);
}

bool ResamplerSet::hasFailed() const
{
    return failed_ || std::any_of(converters_.begin(), converters_.end(),
                                  [](const std::shared_ptr<Resampler>& r) { return r->hasFailed(); });
}

uint64_t ResamplerSet::lostFrames() const
{
    uint64_t lost = 0;
    for (const auto& r : converters_)
        lost += r->lostFrames();
    return lost;
}

int32_t ResamplerSet::resampleParallel(float* const* inPlanes, float* const* outPlanes, uint64_t channels,
                                       uint64_t minOutputFrames, uint64_t inputFrames, bool endOfInput)
{
    if (oneGroup_) {
        if (converters_.empty()) {
            fail("Mismatched channel count in resampler.");
            return 0;
        }
        return converters_.front()->process(inPlanes, outPlanes, channels, minOutputFrames, inputFrames, endOfInput);
    }
    if (channels != converters_.size()) {
        fail("Mismatched channel count in resampler.");
        return 0;
    }

    const uint64_t batch = std::max<uint64_t>(workers_, 1);
    int32_t reference = 0;
    for (uint64_t first = 0; first < channels; first += batch) {
        const uint64_t last = std::min(channels, first + batch);
        // A thread per channel; each touches only its own converter and channel buffers.
        std::vector<std::future<int32_t>> results;
        results.reserve(last - first);
        for (uint64_t c = first; c < last; ++c) {
            Resampler* converter = converters_[c].get();
            const float* in = inPlanes[c];
            float* out = outPlanes[c];
            results.push_back(std::async(std::launch::async, [=] {
                return converter->processChannel(in, out, inputFrames, minOutputFrames, endOfInput);
            }));
        }
        for (auto& result : results)
            result.wait();
        for (auto& result : results) {
            int32_t frames = 0;
            try {
                frames = result.get();
            } catch (...) {
                fail("Resampler: asynchronous computation has thrown an exception");
                throw std::runtime_error("asynchronous computation has thrown an exception");
            }
            if (reference == 0) {
                reference = frames;
            } else if (frames != reference) {
                fail("Resampler: Error processing multichannel input");
                throw std::runtime_error("Error processing multichannel input");
            }
        }
    }
    return reference;
}

}  // namespace Vantor
}  // namespace Orvane
