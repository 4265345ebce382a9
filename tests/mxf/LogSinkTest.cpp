/*
 * Checks the library-wide log sink with a callback that appends entries to a vector. Failed opens
 * of missing files show which sink receives an entry, and a second thread logs while the sink is
 * being swapped.
 */
#include "mxf/ImfIabReader.h"
#include "mxf/LogSink.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace tavrel_storage::mxf;

namespace {
struct Captured {
    std::vector<std::pair<LogType, std::string>> entries;
};
void capture(void* user, LogType type, const char* text) {
    static_cast<Captured*>(user)->entries.emplace_back(type, text);
}
}  // namespace

TEST(MxfLogSink, ReaderFailuresReachTheInstalledSinkUntilItIsRemoved) {
    Captured first, second;
    // The sink keeps a raw pointer to a local, so the test has to remove it before that local goes
    // out of scope.
    setLogSink(capture, &first);
    ImfIabReader reader;
    EXPECT_THROW(reader.open("/nonexistent/dir/file.mxf"), IoError);
    ASSERT_EQ(first.entries.size(), 1u);
    EXPECT_EQ(first.entries[0].first, LogType::Error);
    EXPECT_NE(first.entries[0].second.find("\"/nonexistent/dir/file.mxf\""), std::string::npos);

    setLogSink(capture, &second);  // replaces, as a second registration does
    EXPECT_THROW(reader.open("/nonexistent/other.mxf"), IoError);
    EXPECT_EQ(first.entries.size(), 1u);
    EXPECT_EQ(second.entries.size(), 1u);

    setLogSink(nullptr, nullptr);
    EXPECT_THROW(reader.open("/nonexistent/third.mxf"), IoError);
    EXPECT_EQ(second.entries.size(), 1u);
}

TEST(MxfLogSink, ConcurrentLoggingAndReplacementIsSafe) {
    Captured a, b;
    setLogSink(capture, &a);
    std::thread t([] {
        for (int i = 0; i < 2000; ++i) logEntry(LogType::Debug, "x");
    });
    for (int i = 0; i < 200; ++i) setLogSink(capture, i % 2 ? &a : &b);
    t.join();
    setLogSink(nullptr, nullptr);
    // The vectors have no lock of their own. A sum of 2000 shows that no entry was lost or
    // delivered twice during the 200 swaps.
    EXPECT_EQ(a.entries.size() + b.entries.size(), 2000u);
}
