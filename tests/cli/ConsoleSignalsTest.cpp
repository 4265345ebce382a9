// The console program told to end in every way a job is: Ctrl-C, the terminal closed or the
// connection dropped (SIGHUP), a kill (SIGTERM). Each stops a conversion as Ctrl-C does, keeping
// the older output and leaving nothing beside it; a signal the caller set to be ignored stays
// ignored. Signals are sent at a step the program stops itself at (VANTOR_TEST_STOP_AT), or once
// it says it waits.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ConsoleSupport.h"

namespace {

namespace fs = std::filesystem;
using consoletest::filesUnder;
using consoletest::lastLine;
using consoletest::quote;
using consoletest::slurp;

using Outcome = consoletest::Lines;
using consoletest::Format;
using consoletest::kFormats;

const char* signalName(int signal)
{
    return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : signal == SIGHUP ? "SIGHUP" : "?";
}

class ConsoleSignals : public consoletest::DemoInputTest {
protected:
    ConsoleSignals() : DemoInputTest("vantor_signals_") {}
};

// SIGHUP at the steps before the save (the program's first instant, once the input is open, once
// the output's audio is being written), and SIGTERM at the last, end the conversion as Ctrl-C
// does: it says it was interrupted, exits 255, the older output stays byte for byte and nothing is
// left beside it (no working file, no claim file). Into folders the conversion made, nothing at
// all is left.
TEST_F(ConsoleSignals, HangUpAndTerminateEndAConversionAsAnInterruptDoes)
{
    const std::pair<int, std::string> sent[] = {
        {SIGHUP, "start"}, {SIGHUP, "opened"}, {SIGHUP, "writing"}, {SIGTERM, "writing"}};
    for (const Format& f : kFormats) {
        const fs::path folder = makeOlderOutput(f);
        const std::map<std::string, std::string> older = filesUnder(folder);
        ASSERT_FALSE(older.empty());
        for (const auto& [signal, step] : sent) {
            SCOPED_TRACE(std::string(f.format) + ": " + signalName(signal) + " at " + step);
            bool stopped = false, working = false;
            const Outcome r = runSignalledAt(replacing(f, folder), step.c_str(), signal, stopped, {}, [&] {
                working = fs::exists(folder / (std::string(f.name) + ".claim"));
            });
            ASSERT_TRUE(stopped) << "the program never reached the step\n" << r.lines;
            if (step == "writing") {
                EXPECT_TRUE(working) << "the output's claim file is there at the step";
            }
            EXPECT_EQ(r.signal, 0) << "ended by the signal itself\n" << r.lines;
            EXPECT_EQ(r.status, 255) << r.lines;
            EXPECT_NE(lastLine(r.lines).find("interrupted"), std::string::npos) << r.lines;
            if (step != "start") {
                EXPECT_NE(lastLine(r.lines).find((folder / f.name).string() + " is kept as it was"), std::string::npos)
                    << r.lines;
            }
            EXPECT_TRUE(filesUnder(folder) == older) << "the older output stays byte for byte, nothing beside it";
        }
        // A new output in folders the conversion makes: nothing of it stays.
        SCOPED_TRACE(std::string(f.format) + ": SIGHUP while a new output is written");
        const fs::path made = dir_ / "made";
        bool stopped = false, working = false;
        const Outcome r = runSignalledAt(replacing(f, made / "inner"), "writing", SIGHUP, stopped, {},
                                         [&] { working = !filesUnder(made).empty(); });
        ASSERT_TRUE(stopped) << r.lines;
        EXPECT_TRUE(working) << "the output's files are there at the step";
        EXPECT_EQ(r.status, 255) << r.lines;
        EXPECT_NE(lastLine(r.lines).find("nothing of it was kept"), std::string::npos) << r.lines;
        EXPECT_FALSE(fs::exists(made)) << "the folders the conversion made go with it";
    }
}

// A save of an RPL output waits for the output's lock while a reader of the master holds it
// (`flock -s dub_out.rpl.lock sleep 60 &`, or a reader stopped with Ctrl-Z), and says so. Each
// way a job is told to end ends that wait as it ends a conversion before its save: exit 255, the
// older output kept byte for byte, nothing left beside it, while the reader still holds the lock.
TEST_F(ConsoleSignals, AnInterruptEndsASaveWaitingForItsOutputsLock)
{
    const Format& f = kFormats[0];
    ASSERT_EQ(std::string(f.format), "rpl");
    ASSERT_NO_FATAL_FAILURE(useSmallInput());
    const fs::path folder = makeOlderOutput(f);
    const fs::path lock = folder / (std::string(f.name) + ".lock");
    const int reader = ::open(lock.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(::flock(reader, LOCK_SH), 0);
    const std::map<std::string, std::string> older = filesUnder(folder);
    // Only a guard against a program that never ends: every wait below is for a state.
    const auto guard = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signalName(signal));
        const fs::path lines = dir_ / "lines.txt";
        const int fd = ::open(lines.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const pid_t child = consoletest::startConsole(replacing(f, folder), nullptr, fd, fd);
        ASSERT_GT(child, 0);
        int status = 0;
        bool ended = false, said = false;
        // Until it ends, or says that it waits for the lock.
        auto poll = [&] {
            ended = ended || ::waitpid(child, &status, WNOHANG) == child;
            if (!ended)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return ended || std::chrono::steady_clock::now() > guard;
        };
        while (!said && !poll())
            said = slurp(lines).find("Waiting to save") != std::string::npos;
        if (said)
            ::kill(child, signal);
        while (!poll()) {
        }
        if (!ended) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
        }
        const std::string text = slurp(lines);
        ASSERT_TRUE(said) << "the program says it waits for the lock\n" << text;
        ASSERT_TRUE(ended) << "the program ends while the reader holds the lock\n" << text;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << status << "\n" << text;
        EXPECT_NE(lastLine(text).find("interrupted"), std::string::npos) << text;
        EXPECT_NE(lastLine(text).find((folder / f.name).string() + " is kept as it was"), std::string::npos) << text;
        EXPECT_TRUE(filesUnder(folder) == older) << "the older output stays byte for byte, nothing beside it";
    }
    ::close(reader);
}

// The connection dropped while the output went through a pipe (`vantor_cli ... | tee log`): the
// reader goes with the hang-up, and the program's next line meets a closed pipe. The conversion
// ends as an interrupt ends it, and nothing is left beside the older output.
TEST_F(ConsoleSignals, AHangUpWithItsReaderGoneEndsTheConversionAsAnInterruptDoes)
{
    const Format& f = kFormats[0];
    const fs::path folder = makeOlderOutput(f);
    const std::map<std::string, std::string> older = filesUnder(folder);
    // Both ends close on exec: the program has only the end it writes to.
    int lines[2];
    ASSERT_EQ(::pipe2(lines, O_CLOEXEC), 0);
    bool stopped = false;
    const int status = consoletest::runStoppedAt(
        replacing(f, folder), "writing", lines[1], lines[1],
        [&](pid_t child) {
            ::close(lines[0]);  // the reader is gone
            ::kill(child, SIGHUP);
        },
        stopped);
    if (!stopped)
        ::close(lines[0]);
    ASSERT_TRUE(stopped);
    EXPECT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << status;
    EXPECT_TRUE(filesUnder(folder) == older) << "the older output stays byte for byte, nothing beside it";
}

// A signal set to be ignored by whoever started the program (a shell starts `cmd &` with SIGINT
// ignored; `nohup` ignores SIGHUP) stays ignored: sent while the output is written, the
// conversion goes on and saves its output, which replaces the older one.
TEST_F(ConsoleSignals, ASignalTheCallerIgnoresStaysIgnored)
{
    const Format& f = kFormats[0];
    const fs::path folder = makeOlderOutput(f);
    const std::map<std::string, std::string> older = filesUnder(folder);
    for (const int signal : {SIGINT, SIGHUP, SIGTERM}) {
        SCOPED_TRACE(std::string(signalName(signal)) + " ignored");
        bool stopped = false;
        const Outcome r = runSignalledAt(replacing(f, folder), "writing", signal, stopped, {signal});
        ASSERT_TRUE(stopped) << r.lines;
        EXPECT_EQ(r.status, 0) << r.lines;
        EXPECT_EQ(r.lines.find("interrupted"), std::string::npos) << r.lines;
        const std::map<std::string, std::string> now = filesUnder(folder);
        ASSERT_TRUE(now.count(f.name)) << r.lines;
        EXPECT_NE(now.at(f.name), older.at(f.name)) << "the new output is in place";
        for (const auto& [name, bytes] : now) {
            EXPECT_EQ(name.find(".writing"), std::string::npos) << name;
            EXPECT_EQ(name.find(".claim"), std::string::npos) << name;
        }
        // The next round replaces the older output again.
        fs::remove_all(folder);
        makeOlderOutput(f);
    }
}

}  // namespace
