#pragma once

// A few threads that live as long as a print master and share the work of one block among its
// channel files: every channel has a wave file of its own, and the page-cache copies and sample
// conversions of 128 of them one after another are what a conversion waits for. The caller's
// thread takes its share too, so nothing is handed off for small jobs.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tavrel_storage {

class ChannelWorkers {
public:
    // helpers: threads besides the caller's (0: everything runs on the caller's thread).
    explicit ChannelWorkers(unsigned helpers);
    ChannelWorkers(const ChannelWorkers&) = delete;
    ChannelWorkers& operator=(const ChannelWorkers&) = delete;
    ~ChannelWorkers();

    // The helpers a print master gets on this machine: up to three, one core left to the rest.
    static unsigned defaultHelpers();

    // Calls job(i) once for every i below count, on the helpers and the calling thread, and returns
    // when every call has returned. When calls throw, the one of the lowest index is rethrown
    // (as a loop would have thrown it), after every call has ended.
    void run(size_t count, const std::function<void(size_t)>& job);

private:
    void helperLoop();
    // Takes indices until none is left; records the lowest failing index.
    void work();

    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable started_;
    std::condition_variable finished_;
    const std::function<void(size_t)>* job_ = nullptr;
    size_t count_ = 0;
    std::atomic<size_t> next_{0};
    unsigned generation_ = 0;
    unsigned running_ = 0;  // helpers still working on the current job
    bool stop_ = false;
    size_t failedIndex_ = 0;
    std::exception_ptr failure_;
};

}  // namespace tavrel_storage
