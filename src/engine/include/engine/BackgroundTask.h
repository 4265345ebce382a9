#pragma once

// One task at a time on a thread of its own that lives as long as this object: the block
// writer of a conversion, which hands it a block to write while it reads the next one. Cheaper
// than a thread per block, and an exception in the task reaches the caller of wait().

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace Orvane {
namespace Vantor {

class BackgroundTask {
public:
    BackgroundTask() = default;
    BackgroundTask(const BackgroundTask&) = delete;
    BackgroundTask& operator=(const BackgroundTask&) = delete;
    // Waits for the task under way, then ends the thread.
    ~BackgroundTask();

    // Runs task on the thread; the one before must have been waited for.
    void start(std::function<int()> task);
    // True between start() and wait().
    bool busy() const { return busy_; }
    // The task's result; rethrows what it threw. 0 when no task was started.
    int wait();

private:
    void run();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<int()> task_;
    std::exception_ptr thrown_;
    int result_ = 0;
    bool queued_ = false;
    bool finished_ = false;
    bool stop_ = false;
    bool busy_ = false;  // touched by the owner's thread only
    std::thread thread_;
};

}  // namespace Vantor
}  // namespace Orvane
