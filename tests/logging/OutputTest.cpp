/*
 * Drives four log outputs through the same sequence, writeHeader, then stream, then endLine, and
 * checks what arrives in a string, a callback, stderr or a file. The header and the text gather in
 * the output until endLine completes the line. The callback test shares one Received record
 * between the test body and the receiver that the output owns.
 */
#include "LoggingTestSupport.h"

#include "logging/Output.h"

#include <gtest/gtest.h>


using namespace Orvane::Logging;
using namespace LoggingTest;

TEST(Output, HeaderTagsAndTime) {
    const struct {
        int level;
        const char* tag;
    } table[] = {{1, "FATAL "}, {2, "ERROR "}, {3, "WARN  "}, {4, "INFO  "}, {5, "DEBUG "}, {6, "TRACE "},
                 {0, ""},       {7, ""},       {-1, ""}};
    // Levels outside 1 to 6 still produce a line, only without a tag: level 7 gives "Name - text".
    // Time 0 adds no time to the header.
    for (const auto& row : table) {
        StrOutput out;
        out.writeHeader(static_cast<Level>(row.level), 0, "Name");
        out.stream() << "text";
        out.endLine();
        EXPECT_EQ(out.takeText(), std::string(row.tag) + "Name - text\n") << row.level;
        // Taking the text also empties the output, so a second call finds nothing.
        EXPECT_EQ(out.takeText(), "");
    }
    StrOutput timed;
    timed.writeHeader(Level::INFO, 86400 * 365, "T");
    EXPECT_TRUE(isLine(timed.takeText(), "INFO  ", "T", ""));
    EXPECT_EQ(formatTime(0).size(), 19u);
}

namespace {

struct Received {
    int level = 0;
    std::int64_t time = -1;
    std::string name, text;
    int calls = 0;
    bool destroyed = false;
};

class Recorder : public LogCallback {
public:
    explicit Recorder(Received& r) : r_(r) {}
    // Writes through the reference, so the Received must outlive the recorder.
    ~Recorder() override { r_.destroyed = true; }
    void onLine(Level level, std::int64_t time, const char* name, const char* text) override {
        r_.level = static_cast<int>(level);
        r_.time = time;
        r_.name = name;
        r_.text = text;
        ++r_.calls;
    }

private:
    Received& r_;
};

}  // namespace

TEST(Output, CallbackGetsTheBareTextAndIsOwned) {
    Received r;
    {
        CallbackOutput out;
        // Without a receiver the lines stay collected, header-less.
        out.writeHeader(Level::WARN, 5, "A");
        out.stream() << "one";
        out.endLine();
        // Ownership moves to the output; the inner scope ends while r still lives, which makes the
        // destruction observable.
        out.setCallback(std::make_unique<Recorder>(r));
        out.writeHeader(Level::ERROR, 7, "B");
        out.stream() << "two";
        out.endLine();
        EXPECT_EQ(r.calls, 1);
        EXPECT_EQ(r.level, 2);
        EXPECT_EQ(r.time, 7);
        EXPECT_EQ(r.name, "B");
        // The collected "one" goes out with the next line, under the level, time and name of the
        // latest header.
        EXPECT_EQ(r.text, "onetwo");
        out.writeHeader(Level::INFO, 0, "C");
        out.stream() << "three";
        out.endLine();
        EXPECT_EQ(r.text, "three");
        EXPECT_FALSE(r.destroyed);
    }
    EXPECT_TRUE(r.destroyed);
}

TEST(Output, SyslogFollowsEachLineWithAnEmptyLine) {
    SyslogOutput out;
    testing::internal::CaptureStderr();
    for (const char* text : {"first", "second"}) {
        out.writeHeader(Level::WARN, 0, "S");
        out.stream() << text;
        out.endLine();
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "WARN  S - first\n\nWARN  S - second\n\n");
    EXPECT_EQ(out.takeText(), "");
}

TEST(Output, FileOutputTruncatesAndSwallowsWhenUnopenable) {
    TempFolder tmp;
    const std::string path = tmp.path("a.log");
    // Old text longer than nothing proves that opening truncates instead of appending.
    writeFile(path, "old content\n");
    {
        FileOutput out(path);
        out.writeHeader(Level::INFO, 0, "F");
        out.stream() << "new";
        out.endLine();
        EXPECT_EQ(readFile(path), "INFO  F - new\n");   // flushed at each line end
    }
    // The parent folders do not exist, and neither the constructor nor the three calls may throw.
    FileOutput lost(tmp.path("no/such/folder/b.log"));
    lost.writeHeader(Level::INFO, 0, "F");
    lost.stream() << "lost";
    lost.endLine();
    EXPECT_FALSE(std::filesystem::exists(tmp.path("no")));
}
