/*
 * Exercises the logging manager through logger handles: level and output settings, file rotation,
 * chained outputs, shutdown and concurrent use. A setting made for a name wins over the default
 * until that name is told to follow it again. Lines are read back from captured streams, files,
 * the STRING output or a callback. A manager from makeManager is declared before its handles so
 * that it outlives them; one that is shut down deletes itself once the last handle is gone.
 */
#include "LoggingTestSupport.h"

#include "logging/Logger.h"
#include "logging/Logging.h"
#include "logging/Manager.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

using namespace Orvane::Logging;
using namespace LoggingTest;

namespace {

// Levels grow with detail, so WARN passes when the logger stands at WARN or at something more
// detailed, such as INFO. The caller asks before streaming, which spares building an unwanted
// message.
void warn(const Logger& log, const std::string& text) {
    if (log.level() >= Level::WARN) log << Level::WARN << text << End();
}

}  // namespace

TEST(Manager, ProcessWideDefaultsWriteWarningsToStderr) {
    // No manager is named, so this handle belongs to Manager::instance(). What is set here
    // outlasts the test, so the name must not be shared with other tests.
    Logger log("ManagerTest.Singleton");
    EXPECT_EQ(log.level(), Level::WARN);
    testing::internal::CaptureStderr();
    log << Level::ERROR << "first" << ": " << std::string("second") << End();
    warn(log, "w");
    // The level is still WARN, so this check fails and only two lines reach stderr.
    if (log.level() >= Level::INFO) log << Level::INFO << "hidden" << End();
    const auto lines = splitLines(testing::internal::GetCapturedStderr());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(isLine(lines[0], "ERROR ", "ManagerTest.Singleton", "first: second")) << lines[0];
    EXPECT_TRUE(isLine(lines[1], "WARN  ", "ManagerTest.Singleton", "w")) << lines[1];

    // The free functions act on the same manager.
    setLevel("ManagerTest.Singleton", Level::TRACE);
    EXPECT_EQ(log.level(), Level::TRACE);
    setOutput("ManagerTest.Singleton", "STRING");
    log << Level::TRACE << "kept" << End();
    EXPECT_TRUE(isLine(splitLines(Manager::instance().takeStringText()).at(0), "TRACE ", "ManagerTest.Singleton", "kept"));
}

TEST(Manager, LevelsFollowTheDefaultUntilSetAndAgainAfter) {
    auto m = makeManager();
    Logger plain(*m, "plain");
    Logger own(*m, "own");
    m->setLevel("own", Level::ERROR);
    m->setDefaultLevel(Level::INFO);
    EXPECT_EQ(plain.level(), Level::INFO);
    EXPECT_EQ(own.level(), Level::ERROR);
    // Dropping the own level picks up the current default, INFO, and later changes of it too:
    // DEBUG after the next call.
    m->followDefaultLevel("own");
    EXPECT_EQ(own.level(), Level::INFO);
    m->setDefaultLevel(Level::DEBUG);
    EXPECT_EQ(own.level(), Level::DEBUG);
    // An entry made by a setter before any handle exists keeps its settings.
    m->setLevel("later", Level::FATAL);
    Logger later(*m, "later");
    EXPECT_EQ(later.level(), Level::FATAL);
    Logger fresh(*m, "fresh");
    EXPECT_EQ(fresh.level(), Level::DEBUG);
}

TEST(Manager, OutputsFollowTheDefaultUntilSet) {
    auto m = makeManager();
    Logger a(*m, "a");
    Logger b(*m, "b");
    // Set before the default changes, which shows that a new default leaves b on STDOUT.
    m->setOutput("b", "STDOUT");
    m->setDefaultOutput("STRING");
    warn(a, "to string");
    testing::internal::CaptureStdout();
    warn(b, "to stdout");
    const auto out = splitLines(testing::internal::GetCapturedStdout());
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(isLine(out[0], "WARN  ", "b", "to stdout"));
    m->followDefaultOutput("b");
    warn(b, "back");
    const auto lines = splitLines(m->takeStringText());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(isLine(lines[0], "WARN  ", "a", "to string"));
    EXPECT_TRUE(isLine(lines[1], "WARN  ", "b", "back"));
}

TEST(Manager, SameFileTwiceRotatesOnceAndANewManagerAgain) {
    TempFolder tmp;
    const std::string file = tmp.path("vantor.log");
    writeFile(file, "previous run\n");
    {
        auto m = makeManager();
        Logger log(*m, "file");
        m->setDefaultOutput(file);
        warn(log, "one");
        // This manager already writes to the file, so naming it again neither rotates nor empties
        // it: "one" stays and "two" is appended.
        m->setDefaultOutput(file);
        warn(log, "two");
        const auto lines = splitLines(readFile(file));
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_TRUE(isLine(lines[1], "WARN  ", "file", "two"));
        EXPECT_EQ(readFile(file + ".1"), "previous run\n");
        EXPECT_FALSE(Manager::fileExists(file + ".2"));
    }
    // A new manager rotates again even within the same process: .1 becomes .2, the two lines
    // become .1, and the file starts empty.
    auto next = makeManager();
    next->setDefaultOutput(file);
    EXPECT_EQ(readFile(file + ".2"), "previous run\n");
    EXPECT_EQ(splitLines(readFile(file + ".1")).size(), 2u);
    EXPECT_EQ(readFile(file), "");
}

TEST(Manager, RotationKeepsTwentyNineBackups) {
    TempFolder tmp;
    const std::string f = tmp.path("r.log");
    Manager::rotateLogFiles(f, 30);   // no file: nothing happens
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path("")));

    // Each backup holds its own number and the live file holds 0, so after a shift by one the file
    // .k must hold k - 1.
    for (int k = 1; k <= 3; ++k) writeFile(f + "." + std::to_string(k), std::to_string(k));
    writeFile(f, "0");
    Manager::rotateLogFiles(f, 30);
    EXPECT_FALSE(Manager::fileExists(f));
    for (int k = 1; k <= 4; ++k) EXPECT_EQ(readFile(f + "." + std::to_string(k)), std::to_string(k - 1));

    // The limit of 30 counts the live file, which leaves .1 to .29. The old .28 ends as .29, and
    // the old contents from .29 up are lost, including backups already past the limit.
    for (int k = 1; k <= 40; ++k) writeFile(f + "." + std::to_string(k), std::to_string(k));
    writeFile(f, "0");
    Manager::rotateLogFiles(f, 30);
    for (int k = 1; k <= 29; ++k) EXPECT_EQ(readFile(f + "." + std::to_string(k)), std::to_string(k - 1)) << k;
    for (int k = 30; k <= 41; ++k) EXPECT_FALSE(Manager::fileExists(f + "." + std::to_string(k))) << k;
}

TEST(Manager, ChainsCopyLinesAndRefuseLoops) {
    TempFolder tmp;
    const std::string a = tmp.path("a.log");
    auto m = makeManager();
    Logger log(*m, "chained");
    m->setOutput("chained", a);
    m->chain(a, "STDERR");
    testing::internal::CaptureStderr();
    warn(log, "both");
    const auto err = splitLines(testing::internal::GetCapturedStderr());
    ASSERT_EQ(err.size(), 1u);
    EXPECT_TRUE(isLine(err[0], "WARN  ", "chained", "both"));
    // Compared without the time. splitLines removed the newline on one side, so it is added back.
    EXPECT_EQ(readFile(a).substr(19), err[0].substr(19) + "\n");

    // Replacing the successor: only the new one stays behind a.
    m->chain(a, "STRING");
    // Now a leads to STRING and STRING to SYSLOG. A link from SYSLOG back to either closes a ring,
    // as does an output linked to itself, so chain throws; otherwise a line would circulate for
    // ever.
    m->chain("STRING", "SYSLOG");
    EXPECT_THROW(m->chain("SYSLOG", a), std::runtime_error);
    EXPECT_THROW(m->chain("STRING", "STRING"), std::runtime_error);
    EXPECT_THROW(m->chain("SYSLOG", "STRING"), std::runtime_error);
    testing::internal::CaptureStderr();
    warn(log, "three");
    const std::string syslog = testing::internal::GetCapturedStderr();
    // The exact text also proves that STDERR was unhooked, since its copy of the line would show
    // up here too. The SYSLOG line appears on stderr with a second newline.
    EXPECT_EQ(syslog.substr(19), " WARN  chained - three\n\n");
    EXPECT_TRUE(isLine(splitLines(m->takeStringText()).at(0), "WARN  ", "chained", "three"));
    EXPECT_EQ(splitLines(readFile(a)).size(), 2u);
}

namespace {

// Makes the callback's lifetime visible: the manager owns it, so destroyed_ turns true when the
// manager lets it go. Both references point to variables of the test, which must outlive the
// manager.
class Counter : public LogCallback {
public:
    Counter(int& lines, bool& destroyed) : lines_(lines), destroyed_(destroyed) {}
    ~Counter() override { destroyed_ = true; }
    void onLine(Level, std::int64_t, const char*, const char*) override { ++lines_; }

private:
    int& lines_;
    bool& destroyed_;
};

}  // namespace

TEST(Manager, ShutdownWaitsForTheLastHandle) {
    int lines = 0;
    bool destroyed = false;
    // A raw pointer, since shutdown leads the manager to delete itself; m must not be used after
    // the block below.
    auto* m = new Manager;
    m->setCallback(std::make_unique<Counter>(lines, destroyed));
    m->setDefaultOutput("CALLBACK");
    {
        Logger log(*m, "late");
        // The open handle keeps the manager alive, so the request is completed only when log is
        // destroyed.
        m->shutdown();
        m->shutdown();   // a second request changes nothing
        EXPECT_FALSE(destroyed);
        warn(log, "still working");
        EXPECT_EQ(lines, 1);
    }
    EXPECT_TRUE(destroyed);   // the manager, and with it the callback, is gone

    bool idleDestroyed = false;
    auto* idle = new Manager;
    idle->setCallback(std::make_unique<Counter>(lines, idleDestroyed));
    // With no handle to wait for, the manager is deleted within this call.
    idle->shutdown();
    EXPECT_TRUE(idleDestroyed);
}

namespace {

class Collector : public LogCallback {
public:
    explicit Collector(std::vector<std::string>& lines) : lines_(lines) {}
    // Runs under the output's lock, so appends never overlap.
    void onLine(Level, std::int64_t, const char* name, const char* text) override {
        // The same form as a STRING line without its stamp and level, so lines from both outputs
        // can go into one set.
        lines_.push_back(std::string(name) + " - " + text);
    }

private:
    std::vector<std::string>& lines_;
};

}  // namespace

TEST(Manager, ConcurrentMessagesNeverMixNorGetLost) {
    // Declared before the manager, whose callback refers to it, so that it is destroyed after it.
    std::vector<std::string> callbackLines;
    auto m = makeManager();
    m->setCallback(std::make_unique<Collector>(callbackLines));
    m->setDefaultOutput("STRING");
    m->setDefaultLevel(Level::TRACE);
    constexpr int threadCount = 3;
    constexpr int perThread = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back([&m, t] {
            // Each thread has its own handle, gone before the join returns. The thread number is
            // captured by value because the loop goes on changing it.
            Logger log(*m, ("t" + std::to_string(t)).c_str());
            for (int i = 0; i < perThread; ++i)
                log << Level::DEBUG << "a" << std::to_string(i) << "b" << std::to_string(t) << End();
        });
    // Meanwhile the default output is switched back and forth.
    threads.emplace_back([&m] {
        // The last pass, i = 199, is odd, so the switching ends on STRING. Which output gets a
        // given message depends on timing, so only the two together are checked.
        for (int i = 0; i < 200; ++i) m->setDefaultOutput(i % 2 ? "STRING" : "CALLBACK");
    });
    // Both results are read below without a lock, so all writers must have finished first.
    for (auto& th : threads) th.join();

    std::set<std::string> seen;
    const auto stringLines = splitLines(m->takeStringText());
    // 3 * 300 = 900 messages over both outputs. The set must then hold 900 too, so a duplicate
    // cannot make up for a lost line.
    EXPECT_EQ(stringLines.size() + callbackLines.size(), std::size_t(threadCount * perThread));
    for (const std::string& line : stringLines) {
        ASSERT_GT(line.size(), 20u) << line;
        ASSERT_EQ(line.substr(20, 6), "DEBUG ") << line;
        // 20 characters of stamp and 6 of level are cut off, which leaves the name and the text.
        seen.insert(line.substr(26));
    }
    for (const std::string& line : callbackLines) seen.insert(line);
    EXPECT_EQ(seen.size(), std::size_t(threadCount * perThread));
    for (int t = 0; t < threadCount; ++t)
        for (int i = 0; i < perThread; ++i) {
            const std::string name = "t" + std::to_string(t);
            EXPECT_EQ(seen.count(name + " - a" + std::to_string(i) + "b" + std::to_string(t)), 1u) << name << i;
        }
}
