/*
 * Runs one task at a time on a single thread, created by the first start and reused afterwards.
 * start hands the task over under the mutex, run executes it, and wait blocks for the result or
 * rethrows the task's exception. Each start needs its wait before the next one: run clears queued_
 * when a task ends, so a task queued meanwhile would be dropped.
 */
#include "engine/BackgroundTask.h"

#include <utility>

namespace Orvane {
namespace Vantor {

BackgroundTask::~BackgroundTask()
{
    if (!thread_.joinable())
        return;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // A task already handed over is finished before the thread is told to stop.
        changed_.wait(lock, [this] { return !queued_; });
        stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void BackgroundTask::start(std::function<int()> task)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        task_ = std::move(task);
        thrown_ = nullptr;
        result_ = 0;
        finished_ = false;
        queued_ = true;
    }
    busy_ = true;
    // A new thread needs no notification: queued_ is already set, so its first wait passes at
    // once.
    if (!thread_.joinable())
        thread_ = std::thread(&BackgroundTask::run, this);
    else
        changed_.notify_all();
}

int BackgroundTask::wait()
{
    if (!busy_)
        return 0;
    busy_ = false;
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return finished_; });
    // The exchange empties thrown_, so the exception is delivered once.
    if (thrown_)
        std::rethrow_exception(std::exchange(thrown_, nullptr));
    return result_;
}

void BackgroundTask::run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return queued_ || stop_; });
        if (!queued_)
            return;
        std::function<int()> task = std::move(task_);
        // The task runs unlocked, so wait can take the mutex and sleep meanwhile.
        lock.unlock();
        int result = 1;
        std::exception_ptr thrown;
        try {
            result = task();
        } catch (...) {
            thrown = std::current_exception();
        }
        lock.lock();
        result_ = result;
        thrown_ = thrown;
        queued_ = false;
        finished_ = true;
        changed_.notify_all();
    }
}

}  // namespace Vantor
}  // namespace Orvane
