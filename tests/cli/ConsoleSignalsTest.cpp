// The console program told to end in every way a job is: Ctrl-C, the terminal closed or the
// connection dropped (SIGHUP), a kill (SIGTERM). Each stops a conversion as Ctrl-C does, keeping
// the older output and leaving nothing beside it; a signal the caller set to be ignored stays
// ignored. Signals are sent at a step the program stops itself at (VANTOR_TEST_STOP_AT).

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ConsoleSupport.h"

namespace {

namespace fs = std::filesystem;
using consoletest::lastLine;
using consoletest::quote;
using consoletest::slurp;

using Outcome = consoletest::Lines;
using consoletest::Format;
using consoletest::kFormats;

// The bytes of every file below a folder.
std::map<std::string, std::string> filesUnder(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_symlink() || !it->is_directory())
            files[fs::relative(it->path(), folder).string()] = it->is_regular_file() ? slurp(it->path()) : "?";
    return files;
}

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
