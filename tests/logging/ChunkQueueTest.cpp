/*
 * Feeds messages to the manager as 64-bit chunks and compares the lines that come out. Chunks
 * carry a stream number, a type and a payload, and a line appears once its stream's end chunk is
 * taken. The tests queue with send, then flush and read the STRING output, so results do not
 * depend on when the background thread runs.
 */
#include "LoggingTestSupport.h"

#include "logging/ChunkQueue.h"
#include "logging/Logger.h"
#include "logging/Manager.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Orvane::Logging;
using namespace LoggingTest;

namespace {

// The assertion leaves only this helper, so after a refused batch the calling test goes on and
// fails at its own checks.
void send(Manager& m, std::vector<std::uint64_t> chunks) { ASSERT_TRUE(m.enqueue(chunks.data(), chunks.size())); }

std::vector<std::string> drainedLines(Manager& m) {
    m.flush();
    return splitLines(m.takeStringText());
}

}  // namespace

TEST(ChunkQueue, EmptyDrainWritesNothing) {
    auto m = makeManager();
    m->setDefaultOutput("STRING");
    m->flush();
    m->flush();
    EXPECT_EQ(m->takeStringText(), "");
}

TEST(ChunkQueue, NameLevelAndValuesMakeOneLine) {
    auto m = makeManager();
    m->setDefaultOutput("STRING");
    send(*m, ChunkMessage(3, "Q", Level::DEBUG).text("x").value(3).finish());
    auto lines = drainedLines(*m);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(isLine(lines[0], "DEBUG ", "Q", "x3")) << lines[0];

    // Only the level right after the name sets the tag. The later one is an ordinary value and
    // prints as the number 2.
    send(*m, ChunkMessage(0, "Types", Level::INFO)
                 .value(-5LL).text(" ").value(18446744073709551615ull).text(" ").value(true).value(false)
                 .value('c').text(" ").value(0.5).text(" ").value(2.25f).text(" ").value(4000000000u).text(" ")
                 .level(Level::ERROR).text(" ").text("abcd").text("|").text(std::string(1500, 'z')).finish());
    lines = drainedLines(*m);
    ASSERT_EQ(lines.size(), 1u);
    // The long text keeps what fits its 1024-byte buffer.
    EXPECT_TRUE(isLine(lines[0], "INFO  ", "Types",
                       "-5 18446744073709551615 truefalsec 0.5 2.25 4000000000 2 abcd|" + std::string(1020, 'z')))
        << lines[0];
}

TEST(ChunkQueue, MissingNameOrLevel) {
    auto m = makeManager();
    m->setDefaultOutput("STRING");
    // Not a text first: the empty logger name, the value kept in the text.
    send(*m, ChunkMessage(1).value(7).level(Level::WARN).text("t").finish());
    // No level second: level 0, no tag.
    send(*m, ChunkMessage(1).text("N").value(1).finish());
    const auto lines = drainedLines(*m);
    ASSERT_EQ(lines.size(), 2u);
    // substr(19) keeps the blank that ends the 20-character stamp. The tag is padded to six
    // characters, then come the empty name and " - ".
    EXPECT_EQ(lines[0].substr(19), " WARN   - 7t");
    EXPECT_EQ(lines[1].substr(19), " N - 1");
}

TEST(ChunkQueue, StreamsInterleaveAndBadChunksAreDropped) {
    auto m = makeManager();
    m->setDefaultOutput("STRING");
    const auto a = ChunkMessage(5, "A", Level::WARN).text("alpha").finish();
    const auto b = ChunkMessage(1023, "B", Level::WARN).text("beta").finish();
    std::vector<std::uint64_t> mixed;
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        if (i < b.size()) mixed.push_back(b[i]);
        if (i < a.size()) mixed.push_back(a[i]);
    }
    // A stream number outside 0..1023 and continuations before any value are ignored.
    mixed.insert(mixed.begin(), ChunkQueue::makeChunk(1024, ChunkQueue::String, 0x41414141));
    mixed.insert(mixed.begin(), ChunkQueue::makeChunk(-1, ChunkQueue::EndOfMessage, 0));
    send(*m, mixed);
    // The Continue chunk has nothing to continue and is dropped. The integer then opens the
    // message, so the line has neither name nor level.
    send(*m, {ChunkQueue::makeChunk(9, ChunkQueue::Continue, 0x42424242), ChunkQueue::makeChunk(9, 'i', 6),
              ChunkQueue::makeChunk(9, ChunkQueue::EndOfMessage, 0)});
    const auto lines = drainedLines(*m);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(isLine(lines[0], "WARN  ", "B", "beta"));
    // A comes second although it was built first: beta needs no more chunks than alpha and goes
    // first in each round, so its end chunk arrives earlier.
    EXPECT_TRUE(isLine(lines[1], "WARN  ", "A", "alpha"));
    EXPECT_EQ(lines[2].substr(19), "  - 6");
}

TEST(ChunkQueue, RingRefusesWhatDoesNotFitAndWrapsAround) {
    auto m = makeManager();
    m->setDefaultOutput("STRING");
    // A batch larger than the ring can never fit, so enqueue answers false even while the ring is
    // empty.
    std::vector<std::uint64_t> tooMany(ChunkQueue::capacity + 1, ChunkQueue::makeChunk(0, 'i', 1));
    EXPECT_FALSE(m->enqueue(tooMany.data(), tooMany.size()));
    // Several passes over the ring's end.
    const auto one = ChunkMessage(2, "R", Level::ERROR).value(1).finish();
    // Holds whole messages only, so the division below is exact. Draining after each batch makes
    // room for the next.
    std::vector<std::uint64_t> batch;
    while (batch.size() + one.size() <= 20000) batch.insert(batch.end(), one.begin(), one.end());
    const std::size_t perBatch = batch.size() / one.size();
    std::size_t total = 0;
    for (int pass = 0; pass < 4; ++pass) {
        send(*m, batch);
        total += drainedLines(*m).size();
    }
    EXPECT_EQ(total, 4 * perBatch);
}

TEST(ChunkQueue, StoppedManagerStillDrainsOnFlush) {
    // No smart pointer here: after shutdown the manager deletes itself with its last handle, and a
    // second delete would follow.
    auto* m = new Manager;
    m->setDefaultOutput("STRING");
    {
        Logger keep(*m, "keep");
        m->shutdown();   // the thread ends; the manager lives on for the handle
        // With the thread gone, it is the flush in drainedLines that turns these chunks into a
        // line.
        send(*m, ChunkMessage(0, "S", Level::WARN).text("late").finish());
        const auto lines = drainedLines(*m);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(isLine(lines[0], "WARN  ", "S", "late"));
    }
}
