/*
 * Splits the channels of each audio block over Resampler objects and, unless a single group was
 * asked for, runs them on one thread per slice of channels. setupResamplers() must come first; it
 * fixes the slices and the queue depth. submit() then puts a block into a ring of slots and
 * collect() takes the oldest one back, so handedIn_ and takenBack_ are positions in that ring and
 * pending_ keeps the order. The threads start with the first block that needs them and end in
 * stopWorkers(), which has to run before the converters change.
 */
#include "engine/ResamplerSet.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace Orvane {
namespace Vantor {

namespace {

// Fewest channels of a sinc converter while the channels allow it: below four the library's
// per-channel cost climbs steeply, so a few wide converters beat many narrow ones.
constexpr uint64_t kMinSincChannels = 4;

// Decides the split in setupResamplers(): true gives one converter per slice, false one per
// channel.
bool isSinc(int converterType)
{
    return converterType == SRC_SINC_BEST_QUALITY || converterType == SRC_SINC_MEDIUM_QUALITY ||
           converterType == SRC_SINC_FASTEST;
}

}  // namespace

// One entry of the queue of blocks: the job, and what each slice made of it.
struct ResamplerSetSlot {
    // Written by the caller under the pool's lock before the block is counted in.
    float* const* inPlanes = nullptr;
    // The workers write through these pointers until the block is taken back, so the planes must
    // stay valid until then.
    float* const* outPlanes = nullptr;
    uint64_t minOutputFrames = 0;
    uint64_t inputFrames = 0;
    bool endOfInput = false;
    // Per converter; each slice writes only its own converters' entries, then counts itself done
    // under the lock, which is what makes them visible to the caller.
    std::vector<int32_t> results;
    // Per slice, under the lock.
    std::vector<std::exception_ptr> errors;
    // Cleared by submit() together with errors and done before the slot is used again.
    std::vector<char> failed;
    std::size_t done = 0;
};

// What the caller and the workers share. Blocks are not divided among the threads: each worker
// handles every block, but only for its own slice.
struct ResamplerSet::Pool {
    std::mutex mutex;
    std::condition_variable handedIn;
    std::condition_variable finished;
    // Blocks handed in so far; block n lives in slots[n % slots.size()].
    uint64_t count = 0;
    // Checked ahead of count, so blocks a worker has not begun are dropped when the pool stops.
    bool stop = false;
    // Sized before the first thread starts and not resized after that, because workers keep
    // pointers into it outside the lock.
    std::vector<ResamplerSetSlot> slots;
    std::vector<std::thread> threads;
};

ResamplerSet::ResamplerSet(ResamplerErrorCallback callback, void* client) : callback_(callback), client_(client) {}

// The threads run on this object, so they must be joined before its members go.
ResamplerSet::~ResamplerSet()
{
    stopWorkers();
}

// hardware_concurrency() may return 0 when the number is unknown; that counts as one processor.
uint64_t ResamplerSet::defaultWorkerCount(unsigned processors)
{
    return processors > 0 ? processors : 1;
}

void ResamplerSet::setupResamplers(uint64_t channels, uint64_t framesPerBlock, double ratio, int converterType,
                                   uint64_t workers, bool singleGroup, std::size_t depth)
{
    // Workers read converters_ and sliceStarts_ without a lock, so none may be running while these
    // are rebuilt.
    stopWorkers();
    oneGroup_ = singleGroup;
    channels_ = channels;
    // With a depth of 0 every submit() would find the queue full.
    depth_ = std::max<std::size_t>(1, depth);
    workers_ = workers == 0 ? defaultWorkerCount(std::thread::hardware_concurrency()) : workers;
    converters_.clear();
    firstChannels_.clear();
    sliceStarts_.clear();
    pending_.clear();
    // A new pool counts its blocks from 0, and so does each worker's loop; both positions have to
    // start there too.
    handedIn_ = 0;
    takenBack_ = 0;
    if (oneGroup_) {
        converters_.push_back(
            std::make_shared<Resampler>(channels, framesPerBlock, ratio, converterType, callback_, client_));
        firstChannels_.push_back(0);
        sliceStarts_ = {0, 1};
        return;
    }
    // Contiguous slices of the channels, one per worker: a sinc slice is one converter of all its
    // channels, a hold or linear slice one converter per channel.
    const bool sinc = isSinc(converterType);
    // No more slices than channels, so that none is empty.
    uint64_t slices = std::min(workers_, channels);
    // Rounded up: 10 channels and 8 workers give min(8, 13 / 4) = 3 slices, of 3, 3 and 4
    // channels.
    if (sinc)
        slices = std::min(slices, (channels + kMinSincChannels - 1) / kMinSincChannels);
    for (uint64_t s = 0; s < slices; ++s) {
        // Neighbouring slices share a bound, so no channel is skipped or doubled: 10 channels in 4
        // slices split at 0, 2, 5, 7 and 10.
        const uint64_t first = channels * s / slices;
        const uint64_t end = channels * (s + 1) / slices;
        sliceStarts_.push_back(converters_.size());
        const uint64_t perConverter = sinc ? end - first : 1;
        // For sinc the step is the whole slice, so this runs once per slice.
        for (uint64_t c = first; c < end; c += perConverter) {
            converters_.push_back(
                std::make_shared<Resampler>(perConverter, framesPerBlock, ratio, converterType, callback_, client_));
            firstChannels_.push_back(c);
        }
    }
    // The closing bound: slice s owns converters sliceStarts_[s] up to sliceStarts_[s + 1], and
    // the slice count is size() - 1.
    sliceStarts_.push_back(converters_.size());
}

// Reached only from submit() and takeFromWorkers(), on the caller's thread, so failed_ needs no
// lock.
void ResamplerSet::fail(const char* text)
{
    failed_ = true;
    if (callback_)
        callback_(text, client_);
}

bool ResamplerSet::hasFailed() const
{
    // The workers' converters are read only through what each taken-back block reported.
    return failed_ || (oneGroup_ && !converters_.empty() && converters_.front()->hasFailed());
}

// Counted per converter, not per block: six one-channel converters that each lose 10 frames add up
// to 60.
uint64_t ResamplerSet::lostFrames() const
{
    uint64_t lost = 0;
    for (const auto& r : converters_)
        lost += r->lostFrames();
    return lost;
}

// Runs on the worker's thread, so the converters' error callback can be entered by several threads
// at once.
void ResamplerSet::runSlice(std::size_t slice, const Job& job, int32_t* results)
{
    for (std::size_t i = sliceStarts_[slice]; i < sliceStarts_[slice + 1]; ++i) {
        const uint64_t first = firstChannels_[i];
        // Shifting the plane arrays by the first channel lets a converter number its channels from
        // 0.
        results[i] = converters_[i]->processGroup(job.inPlanes + first, job.outPlanes + first, job.minOutputFrames,
                                                  job.inputFrames, job.endOfInput);
    }
}

// Each worker takes the blocks strictly in order, since its converters carry their state from one
// block to the next.
void ResamplerSet::workerLoop(std::size_t slice)
{
    Pool& pool = *pool_;
    const std::size_t slices = sliceStarts_.size() - 1;
    for (uint64_t next = 0;; ++next) {
        ResamplerSetSlot* slot = nullptr;
        Job job;
        {
            std::unique_lock<std::mutex> lock(pool.mutex);
            // Testing count against next also catches blocks handed in while this worker was still
            // busy, whose notification it missed.
            pool.handedIn.wait(lock, [&] { return pool.stop || pool.count > next; });
            if (pool.stop)
                return;
            // The slot cannot be refilled under a running worker: submit() refuses a block while
            // depth_ others are pending.
            slot = &pool.slots[next % pool.slots.size()];
            job = Job{slot->inPlanes, slot->outPlanes, slot->minOutputFrames, slot->inputFrames, slot->endOfInput};
        }
        std::exception_ptr error;
        try {
            runSlice(slice, job, slot->results.data());
        } catch (...) {
            // An exception leaving a thread's function would end the program, so it is kept for
            // the caller to find.
            error = std::current_exception();
        }
        // Read here because this thread is the one that runs these converters.
        bool failed = false;
        for (std::size_t i = sliceStarts_[slice]; i < sliceStarts_[slice + 1]; ++i)
            failed = failed || converters_[i]->hasFailed();
        std::lock_guard<std::mutex> lock(pool.mutex);
        slot->errors[slice] = error;
        slot->failed[slice] = failed ? 1 : 0;
        // The last slice to finish wakes the caller.
        if (++slot->done == slices)
            pool.finished.notify_all();
    }
}

void ResamplerSet::startWorkers()
{
    if (pool_)
        return;
    pool_ = std::make_unique<Pool>();
    const std::size_t slices = sliceStarts_.size() - 1;
    pool_->slots.resize(depth_);
    for (ResamplerSetSlot& slot : pool_->slots) {
        slot.results.assign(converters_.size(), 0);
        slot.errors.assign(slices, nullptr);
        slot.failed.assign(slices, 0);
    }
    // If a thread cannot be created, those already running must be joined, as destroying a
    // joinable std::thread terminates the program.
    try {
        for (std::size_t s = 0; s < slices; ++s)
            pool_->threads.emplace_back(&ResamplerSet::workerLoop, this, s);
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
        // Set under the lock so that it cannot slip in between a worker's test and its sleep,
        // which would leave join() waiting forever.
        pool_->stop = true;
    }
    pool_->handedIn.notify_all();
    for (std::thread& t : pool_->threads)
        t.join();
    pool_.reset();
}

// collect() returns the oldest block, so the result belongs to this block only if nothing else was
// pending.
int32_t ResamplerSet::resampleParallel(float* const* inPlanes, float* const* outPlanes, uint64_t channels,
                                       uint64_t minOutputFrames, uint64_t inputFrames, bool endOfInput)
{
    submit(inPlanes, outPlanes, channels, minOutputFrames, inputFrames, endOfInput);
    return collect();
}

void ResamplerSet::submit(float* const* inPlanes, float* const* outPlanes, uint64_t channels,
                          uint64_t minOutputFrames, uint64_t inputFrames, bool endOfInput)
{
    if (pending_.size() >= depth_)
        throw std::logic_error("Resampler queue is full");
    // These blocks are finished on the caller's thread. With one group, a wrong channel count is
    // left to Resampler::process(), which reports it.
    if (oneGroup_ || converters_.empty() || channels != channels_) {
        Pending done;
        if (converters_.empty() || (!oneGroup_ && channels != channels_))
            fail("Mismatched channel count in resampler.");
        else
            done.result = converters_.front()->process(inPlanes, outPlanes, channels, minOutputFrames, inputFrames,
                                                       endOfInput);
        // Queued even though it is done, so that each submit() is matched by one collect().
        pending_.push_back(done);
        return;
    }
    // Comes before any counter moves: if it throws, no block is left pending.
    startWorkers();
    Pool& pool = *pool_;
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        ResamplerSetSlot& slot = pool.slots[handedIn_ % pool.slots.size()];
        slot.inPlanes = inPlanes;
        slot.outPlanes = outPlanes;
        slot.minOutputFrames = minOutputFrames;
        slot.inputFrames = inputFrames;
        slot.endOfInput = endOfInput;
        std::fill(slot.errors.begin(), slot.errors.end(), nullptr);
        std::fill(slot.failed.begin(), slot.failed.end(), 0);
        slot.done = 0;
        // Publishes the block, so it must follow the filling of the slot.
        pool.count = ++handedIn_;
    }
    pending_.push_back(Pending{true, 0});
    pool.handedIn.notify_all();
}

// Returns 0 when nothing is pending. The entry is removed before the result is examined, so a
// block that throws is not met again.
int32_t ResamplerSet::collect()
{
    if (pending_.empty())
        return 0;
    const Pending front = pending_.front();
    pending_.pop_front();
    return front.onWorkers ? takeFromWorkers() : front.result;
}

int32_t ResamplerSet::takeFromWorkers()
{
    Pool& pool = *pool_;
    const std::size_t slices = sliceStarts_.size() - 1;
    ResamplerSetSlot& slot = pool.slots[takenBack_ % pool.slots.size()];
    // Advanced before anything can throw, to keep in step with pending_.
    ++takenBack_;
    {
        // The workers write into the caller's planes: wait for every slice, whatever happened.
        std::unique_lock<std::mutex> lock(pool.mutex);
        pool.finished.wait(lock, [&] { return slot.done == slices; });
    }
    if (std::any_of(slot.failed.begin(), slot.failed.end(), [](char f) { return f != 0; }))
        failed_ = true;
    int32_t reference = 0;
    for (std::size_t s = 0; s < slices; ++s) {
        if (slot.errors[s]) {
            fail("Resampler: asynchronous computation has thrown an exception");
            throw std::runtime_error("asynchronous computation has thrown an exception");
        }
        for (std::size_t i = sliceStarts_[s]; i < sliceStarts_[s + 1]; ++i) {
            const int32_t frames = slot.results[i];
            // All converters must make the same number of frames: 480, 480, 479 is an error,
            // because the channels would drift apart.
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
