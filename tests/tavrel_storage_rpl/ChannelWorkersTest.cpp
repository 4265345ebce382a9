// The threads that share a block among a print master's channel files.

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChannelWorkers.h"

using tavrel_storage::ChannelWorkers;

TEST(ChannelWorkers, EveryIndexRunsOnceAndTheLowestFailureIsThrownAfterTheRest)
{
    for (const unsigned helpers : {0u, 1u, 3u}) {
        SCOPED_TRACE("helpers " + std::to_string(helpers));
        ChannelWorkers workers(helpers);
        // Many runs of changing sizes: a helper late from one run must not take part in the next.
        for (size_t run = 0; run < 300; ++run) {
            const size_t count = run % 37;
            std::vector<std::atomic<int>> calls(count);
            workers.run(count, [&](size_t i) { calls[i].fetch_add(1); });
            for (size_t i = 0; i < count; ++i)
                ASSERT_EQ(calls[i].load(), 1) << "run " << run << " index " << i;
        }
        // Failures: the one a loop would have met first comes out, and no call is still running.
        std::atomic<int> ended{0};
        try {
            workers.run(64, [&](size_t i) {
                ended.fetch_add(1);
                if (i == 9 || i == 40)
                    throw std::runtime_error("index " + std::to_string(i));
            });
            FAIL() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "index 9");
        }
        // Without helpers the loop stops at its first failure, as a plain loop does.
        EXPECT_EQ(ended.load(), helpers == 0 ? 10 : 64);
        // And the workers go on working after a failure.
        std::atomic<int> after{0};
        workers.run(20, [&](size_t) { after.fetch_add(1); });
        EXPECT_EQ(after.load(), 20);
    }
}
