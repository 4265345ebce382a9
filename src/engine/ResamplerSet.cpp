#include "engine/ResamplerSet.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace Orvane {
namespace Vantor {

namespace {

// Groups per thread. The threads take groups as they come free, so a thread that is late to wake
// leaves its groups to the others; the calling thread joins only once it has written the last
// block and read the next, so the groups are small enough for the workers to share its part.
constexpr uint64_t kGroupsPerThread = 4;
// Channels of one sinc converter. The library shares each filter coefficient among the channels of
// a converter and has an unrolled path for four: four channels cost per channel what 128 do, while
// 6, 8 or 16 cost up to half as much again and make groups too coarse to balance.
constexpr uint64_t kSincChannels = 4;

bool isSinc(int converterType)
{
    return converterType == SRC_SINC_BEST_QUALITY || converterType == SRC_SINC_MEDIUM_QUALITY ||
           converterType == SRC_SINC_FASTEST;
}

}  // namespace

struct ResamplerSet::Pool {
    std::mutex mutex;
    std::condition_variable start;
    std::condition_variable done;
    uint64_t generation = 0;
    // Workers still taking groups of the current block.
    std::size_t pending = 0;
    // The next group to take.
    std::atomic<std::size_t> next{0};
    bool stop = false;
    Job job;
    // Per converter; each group writes only its own converters' entries.
    std::vector<int32_t> results;
    // Per group.
    std::vector<std::exception_ptr> errors;
    std::vector<std::thread> threads;
};

ResamplerSet::ResamplerSet(ResamplerErrorCallback callback, void* client) : callback_(callback), client_(client) {}

ResamplerSet::~ResamplerSet()
{
    stopWorkers();
}

uint64_t ResamplerSet::defaultWorkerCount(unsigned processors)
{
    return processors > 1 ? processors - 1 : 1;
}

void ResamplerSet::setupResamplers(uint64_t channels, uint64_t framesPerBlock, double ratio, int converterType,
                                   uint64_t workers, bool singleGroup)
{
    stopWorkers();
    oneGroup_ = singleGroup;
    channels_ = channels;
    workers_ = workers == 0 ? defaultWorkerCount(std::thread::hardware_concurrency()) : workers;
    converters_.clear();
    firstChannels_.clear();
    groupStarts_.clear();
    if (oneGroup_) {
        converters_.push_back(
            std::make_shared<Resampler>(channels, framesPerBlock, ratio, converterType, callback_, client_));
        firstChannels_.push_back(0);
        groupStarts_ = {0, 1};
        return;
    }
    // Converters of a few channels each (one each for the hold and linear types), then contiguous
    // runs of them as the groups the threads take.
    const uint64_t perConverter = isSinc(converterType) ? kSincChannels : 1;
    for (uint64_t first = 0; first < channels; first += perConverter) {
        const uint64_t count = std::min(perConverter, channels - first);
        converters_.push_back(
            std::make_shared<Resampler>(count, framesPerBlock, ratio, converterType, callback_, client_));
        firstChannels_.push_back(first);
    }
    const uint64_t converters = converters_.size();
    const uint64_t groups = std::max<uint64_t>(1, std::min<uint64_t>((workers_ + 1) * kGroupsPerThread, converters));
    std::size_t start = 0;
    for (uint64_t g = 0; g < groups; ++g) {
        groupStarts_.push_back(start);
        start += converters / groups + (g < converters % groups ? 1 : 0);
    }
    groupStarts_.push_back(converters_.size());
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

void ResamplerSet::runGroup(std::size_t group, const Job& job, int32_t* results)
{
    for (std::size_t i = groupStarts_[group]; i < groupStarts_[group + 1]; ++i) {
        const uint64_t first = firstChannels_[i];
        results[i] = converters_[i]->processGroup(job.inPlanes + first, job.outPlanes + first, job.minOutputFrames,
                                                  job.inputFrames, job.endOfInput);
    }
}

void ResamplerSet::runGroups(const Job& job, std::exception_ptr* errors)
{
    Pool& pool = *pool_;
    const std::size_t groups = groupStarts_.size() - 1;
    for (std::size_t g = pool.next.fetch_add(1); g < groups; g = pool.next.fetch_add(1)) {
        try {
            // Each group writes only its own entries, so no lock is needed while it runs.
            runGroup(g, job, pool.results.data());
        } catch (...) {
            errors[g] = std::current_exception();
        }
    }
}

void ResamplerSet::workerLoop()
{
    Pool& pool = *pool_;
    uint64_t seen = 0;
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(pool.mutex);
            pool.start.wait(lock, [&] { return pool.stop || pool.generation != seen; });
            if (pool.stop)
                return;
            seen = pool.generation;
            job = pool.job;
        }
        runGroups(job, pool.errors.data());
        std::lock_guard<std::mutex> lock(pool.mutex);
        if (--pool.pending == 0)
            pool.done.notify_one();
    }
}

void ResamplerSet::startWorkers()
{
    if (pool_)
        return;
    pool_ = std::make_unique<Pool>();
    const std::size_t groups = groupStarts_.size() - 1;
    pool_->results.assign(converters_.size(), 0);
    pool_->errors.assign(groups, nullptr);
    try {
        // The calling thread takes groups too; no more workers than there are groups for them.
        const uint64_t threads = std::min<uint64_t>(workers_, groups - 1);
        for (uint64_t t = 0; t < threads; ++t)
            pool_->threads.emplace_back(&ResamplerSet::workerLoop, this);
    } catch (...) {
        stopWorkers();
        throw;
    }
}

void ResamplerSet::stopWorkers()
{
    if (!pool_)
        return;
    {
        std::lock_guard<std::mutex> lock(pool_->mutex);
        pool_->stop = true;
    }
    pool_->start.notify_all();
    for (std::thread& t : pool_->threads)
        t.join();
    pool_.reset();
}

int32_t ResamplerSet::resampleParallel(float* const* inPlanes, float* const* outPlanes, uint64_t channels,
                                       uint64_t minOutputFrames, uint64_t inputFrames, bool endOfInput)
{
    beginParallel(inPlanes, outPlanes, channels, minOutputFrames, inputFrames, endOfInput);
    return finishParallel();
}

void ResamplerSet::beginParallel(float* const* inPlanes, float* const* outPlanes, uint64_t channels,
                                 uint64_t minOutputFrames, uint64_t inputFrames, bool endOfInput)
{
    singleResult_ = 0;
    if (oneGroup_) {
        if (converters_.empty()) {
            fail("Mismatched channel count in resampler.");
            return;
        }
        singleResult_ = converters_.front()->process(inPlanes, outPlanes, channels, minOutputFrames, inputFrames,
                                                     endOfInput);
        running_ = true;
        return;
    }
    if (converters_.empty() || channels != channels_) {
        fail("Mismatched channel count in resampler.");
        return;
    }

    startWorkers();
    Pool& pool = *pool_;
    const Job job{inPlanes, outPlanes, minOutputFrames, inputFrames, endOfInput};
    std::fill(pool.errors.begin(), pool.errors.end(), nullptr);
    pool.next = 0;
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        pool.job = job;
        pool.pending = pool.threads.size();
        ++pool.generation;
    }
    running_ = true;
    if (!pool.threads.empty())
        pool.start.notify_all();
}

int32_t ResamplerSet::finishParallel()
{
    if (!running_)
        return 0;
    running_ = false;
    if (oneGroup_)
        return singleResult_;
    Pool& pool = *pool_;
    Job job;
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        job = pool.job;
    }
    // The calling thread takes what the workers have not taken yet.
    runGroups(job, pool.errors.data());
    {
        // The workers write into the caller's planes: wait for every one, whatever happened here.
        std::unique_lock<std::mutex> lock(pool.mutex);
        pool.done.wait(lock, [&] { return pool.pending == 0; });
    }
    const std::vector<std::exception_ptr>& errors = pool.errors;
    const std::size_t groups = groupStarts_.size() - 1;

    int32_t reference = 0;
    for (std::size_t g = 0; g < groups; ++g) {
        if (errors[g]) {
            fail("Resampler: asynchronous computation has thrown an exception");
            throw std::runtime_error("asynchronous computation has thrown an exception");
        }
        for (std::size_t i = groupStarts_[g]; i < groupStarts_[g + 1]; ++i) {
            const int32_t frames = pool.results[i];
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
