/*
 * Checks the life of a background task object: start hands it a callable, wait blocks until that
 * has ended and gives its int or rethrows its exception, and the destructor does the waiting when
 * nobody called wait.
 */
#include "engine/BackgroundTask.h"

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using Orvane::Vantor::BackgroundTask;

// Tasks run one at a time, in the order started, each on the same thread but never the caller's;
// results and exceptions come back through wait(); the destructor waits for a task under way.
TEST(BackgroundTask, RunsEachTaskOnItsThreadAndReturnsWhatItGave)
{
    std::vector<int> order;
    std::thread::id first;
    {
        BackgroundTask task;
        EXPECT_FALSE(task.busy());
        EXPECT_EQ(task.wait(), 0) << "nothing started";
        for (int i = 0; i < 50; ++i) {
            task.start([&, i] {
                // The worker writes first and the test thread reads it after the loop; the wait()
                // in between orders the two.
                if (i == 0)
                    first = std::this_thread::get_id();
                EXPECT_EQ(std::this_thread::get_id(), first);
                order.push_back(i);
                return i % 3;
            });
            // The task may already have finished here, so busy() has to stay true until wait()
            // collects the result.
            EXPECT_TRUE(task.busy());
            EXPECT_EQ(task.wait(), i % 3);
            EXPECT_FALSE(task.busy());
        }
        EXPECT_NE(first, std::this_thread::get_id());

        task.start([]() -> int { throw std::runtime_error("disk gone"); });
        try {
            task.wait();
            ADD_FAILURE() << "the task's exception did not reach wait()";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "disk gone");
        }
        task.start([] { return 7; });
        EXPECT_EQ(task.wait(), 7) << "a task after one that threw runs normally";
    }
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(order[i], i);

    std::atomic<bool> done{false};
    {
        BackgroundTask task;
        // No wait() follows, so only the destructor can hold the scope open until done is set; the
        // 50 ms sleep exposes one that returns early.
        task.start([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            done = true;
            return 0;
        });
    }
    EXPECT_TRUE(done.load()) << "the destructor waits for the task under way";
}
