/*
 * Spreads the indices of one job over a fixed set of helper threads and the calling thread. run
 * publishes the job under the mutex and raises generation_; each thread then draws indices from
 * next_ until they run out, and the last helper to finish wakes run. The job state is shared, so
 * only one run may be active at a time.
 */
#include "ChannelWorkers.h"

#include <algorithm>

namespace tavrel_storage {

ChannelWorkers::ChannelWorkers(unsigned helpers)
{
    threads_.reserve(helpers);
    for (unsigned i = 0; i < helpers; ++i)
        threads_.emplace_back([this] { helperLoop(); });
}

ChannelWorkers::~ChannelWorkers()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    started_.notify_all();
    for (auto& thread : threads_)
        thread.join();
}

unsigned ChannelWorkers::defaultHelpers()
{
    const unsigned cores = std::thread::hardware_concurrency();
    // Eight cores give 3 helpers, two give 1; one core, or the 0 that stands for an unknown
    // number, gives none.
    return cores > 1 ? std::min(3u, cores - 1) : 0u;
}

void ChannelWorkers::work()
{
    const auto& job = *job_;
    for (size_t i = next_.fetch_add(1); i < count_; i = next_.fetch_add(1)) {
        try {
            job(i);
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!failure_ || i < failedIndex_) {
                failure_ = std::current_exception();
                failedIndex_ = i;
            }
        }
    }
}

void ChannelWorkers::helperLoop()
{
    unsigned seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // Comparing generations keeps a helper from taking the same job twice and lets it
            // notice a job published before it began to wait.
            started_.wait(lock, [&] { return stop_ || generation_ != seen; });
            if (stop_)
                return;
            seen = generation_;
        }
        work();
        std::lock_guard<std::mutex> lock(mutex_);
        if (--running_ == 0)
            finished_.notify_one();
    }
}

void ChannelWorkers::run(size_t count, const std::function<void(size_t)>& job)
{
    if (threads_.empty() || count < 2) {
        // In index order, so the first failure stops the rest as a plain loop does.
        for (size_t i = 0; i < count; ++i)
            job(i);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        job_ = &job;
        count_ = count;
        next_.store(0);
        failure_ = nullptr;
        // Helpers that find no index left are counted too, so run cannot return while one may
        // still read job_, which points at the caller's function.
        running_ = unsigned(threads_.size());
        ++generation_;
    }
    started_.notify_all();
    work();
    std::exception_ptr failure;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        finished_.wait(lock, [&] { return running_ == 0; });
        job_ = nullptr;
        failure = std::move(failure_);
        failure_ = nullptr;
    }
    if (failure)
        std::rethrow_exception(failure);
}

}  // namespace tavrel_storage
