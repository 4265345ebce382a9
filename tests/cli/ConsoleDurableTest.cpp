// The console program's saves as a power cut, an interrupt or a failure meets them: every file a
// save names is on disk before the rename that makes the save, an interrupt from the program's
// first instant keeps the older output, and a failed conversion ends on the line saying what is
// left at its output, its reason said once.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "ConsoleSupport.h"

namespace {

namespace fs = std::filesystem;

using consoletest::lastLine;
using consoletest::occurrences;
using consoletest::quote;
using consoletest::slurp;
using Outcome = consoletest::Lines;
using consoletest::Format;
using consoletest::kFormats;

// The bytes of every file below a folder.
std::map<std::string, std::string> filesUnder(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), folder).string()] = slurp(entry.path());
    return files;
}

class ConsoleDurable : public consoletest::DemoInputTest {
protected:
    ConsoleDurable() : DemoInputTest("vantor_durable_") {}
};

// What a trace of fsync, fdatasync and the renames (strace -f -y) shows: each rename whose source
// was not synced before it (a name synced keeps its state when it is renamed), and each rename
// whose folder was not synced after it.
struct TraceCheck {
    std::vector<std::string> unsynced, folderUnsynced;
    std::vector<std::string> renamed;  // every rename's target, in order
};

TraceCheck checkTrace(const std::string& trace)
{
    TraceCheck check;
    std::map<std::string, std::string> started;  // a call of a thread, waiting for its end
    std::set<std::string> synced;
    std::vector<std::pair<std::string, std::size_t>> renames;  // target, call number
    std::vector<std::pair<std::string, std::size_t>> syncs;    // file or folder, call number
    std::istringstream lines(trace);
    std::size_t number = 0;
    for (std::string line; std::getline(lines, line);) {
        const std::size_t space = line.find(' ');
        if (space == std::string::npos)
            continue;
        const std::string pid = line.substr(0, space);
        std::string call = line.substr(line.find_first_not_of(' ', space));
        const std::string unfinished = " <unfinished ...>";
        if (call.size() > unfinished.size() && call.compare(call.size() - unfinished.size(), unfinished.size(),
                                                            unfinished) == 0) {
            started[pid] = call.substr(0, call.size() - unfinished.size());
            continue;
        }
        if (call.rfind("<... ", 0) == 0) {
            const std::size_t resumed = call.find("resumed>");
            if (resumed == std::string::npos)
                continue;
            call = started[pid] + call.substr(resumed + 8);
        }
        // A call that succeeded ends in ")", spaces, "= 0".
        const std::size_t equals = call.rfind('=');
        const std::size_t close = equals == std::string::npos ? std::string::npos : call.find_last_not_of(' ', equals - 1);
        if (close == std::string::npos || call[close] != ')' || call.compare(equals, std::string::npos, "= 0") != 0)
            continue;
        ++number;
        if (call.rfind("fsync(", 0) == 0 || call.rfind("fdatasync(", 0) == 0) {
            const std::size_t open = call.find('<'), close = call.rfind('>');
            if (open == std::string::npos || close == std::string::npos || close < open)
                continue;
            const std::string path = call.substr(open + 1, close - open - 1);
            synced.insert(path);
            syncs.emplace_back(path, number);
        } else if (call.rfind("rename", 0) == 0) {
            std::vector<std::string> names;
            for (std::size_t at = call.find('"'); at != std::string::npos; at = call.find('"', at + 1)) {
                const std::size_t end = call.find('"', at + 1);
                if (end == std::string::npos)
                    break;
                names.push_back(call.substr(at + 1, end - at - 1));
                at = end;
            }
            if (names.size() != 2)
                continue;
            if (!synced.count(names[0]))
                check.unsynced.push_back(names[0] + " -> " + names[1]);
            synced.erase(names[0]);
            synced.insert(names[1]);
            renames.emplace_back(names[1], number);
            check.renamed.push_back(names[1]);
        }
    }
    for (const auto& [target, at] : renames) {
        const std::string folder = fs::path(target).parent_path().string();
        bool after = false;
        for (const auto& [path, when] : syncs)
            after = after || (path == folder && when > at);
        if (!after)
            check.folderUnsynced.push_back(target);
    }
    return check;
}

// Every file a conversion renames into place (WAV files, event files, audio, master files,
// sidecars, lists, the IMF track file) was synced before the rename, and the folder after it:
// a power cut after the program ends never leaves a master naming short or empty files. For a
// new output and for one over an older output, of each format.
TEST_F(ConsoleDurable, EveryFileASaveRenamesIsOnDiskBeforeTheRenameAndItsFolderAfter)
{
    if (!canTrace())
        GTEST_SKIP() << "strace is not installed or cannot trace here";
    const fs::path trace = dir_ / "trace.txt";
    for (const Format& f : kFormats) {
        const fs::path folder = dir_ / (std::string("out_") + f.format);
        for (const char* round : {"a new output", "over the older output"}) {
            SCOPED_TRACE(std::string(f.format) + ", " + round);
            const Outcome r = run(replacing(f, folder), kTraced + "-y -o " + quote(trace.string()) +
                                                            " -e trace=fsync,fdatasync,rename,renameat,renameat2 ");
            ASSERT_EQ(r.status, 0) << r.lines;
            const TraceCheck check = checkTrace(slurp(trace));
            const std::string master = (folder / f.name).string();
            EXPECT_EQ(std::count(check.renamed.begin(), check.renamed.end(), master), 1) << slurp(trace);
            for (const std::string& rename : check.unsynced)
                ADD_FAILURE() << "renamed before it was synced: " << rename;
            for (const std::string& target : check.folderUnsynced)
                ADD_FAILURE() << "its folder was not synced after the rename: " << target;
        }
    }
}

// Ctrl-C at any step before the save (the program's first instant, before the input opens,
// while it opens, once it is open, as the conversion starts) stops the conversion over an older
// output: the program says it was interrupted and exits 255, and the older output stays byte for
// byte, with nothing beside it.
TEST_F(ConsoleDurable, AnInterruptAtAnyStepBeforeTheSaveKeepsTheOlderOutput)
{
    for (const Format& f : kFormats) {
        const fs::path folder = makeOlderOutput(f);
        const std::map<std::string, std::string> older = filesUnder(folder);
        for (const char* step : {"start", "open", "opening", "opened", "converting"}) {
            SCOPED_TRACE(std::string(f.format) + ": SIGINT at " + step);
            bool stopped = false;
            const Outcome r = runSignalledAt(replacing(f, folder), step, SIGINT, stopped);
            ASSERT_TRUE(stopped) << "the program never reached the step\n" << r.lines;
            EXPECT_EQ(r.status, 255) << r.lines;
            EXPECT_NE(lastLine(r.lines).find("interrupted"), std::string::npos) << r.lines;
            EXPECT_EQ(r.lines.find("WARN: The conversion was interrupted after"), std::string::npos) << r.lines;
            const std::map<std::string, std::string> now = filesUnder(folder);
            EXPECT_TRUE(now == older) << "the older output stays byte for byte, nothing beside it";
        }
    }
}

// A conversion that fails ends on its state line, whatever the layers below printed before it
// (and however the two streams are read together), and says the reason of a refusal once: the
// IMF track file's sync or close failing, and an output another conversion is writing, of each
// format.
TEST_F(ConsoleDurable, AFailedConversionEndsOnItsStateLineAndSaysItsReasonOnce)
{
    for (const Format& f : kFormats) {
        SCOPED_TRACE(f.format);
        const fs::path folder = makeOlderOutput(f);
        const fs::path output = folder / f.name;
        const std::map<std::string, std::string> older = filesUnder(folder);
        const std::string state = "ERROR: ";
        const std::string kept = output.string() + " is kept as it was.";

        // Another conversion holds the output's claim.
        const fs::path claimFile = output.string() + ".claim";
        const int claim = ::open(claimFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(claim, 0);
        ASSERT_EQ(::flock(claim, LOCK_EX | LOCK_NB), 0);
        const Outcome refused = run(replacing(f, folder));
        ::close(claim);
        fs::remove(claimFile);
        EXPECT_EQ(refused.status, 255) << refused.lines;
        EXPECT_EQ(occurrences(refused.lines, "another conversion is writing it"), 1u) << refused.lines;
        EXPECT_EQ(lastLine(refused.lines).rfind(state, 0), 0u) << refused.lines;
        EXPECT_NE(lastLine(refused.lines).find(kept), std::string::npos) << refused.lines;
        EXPECT_TRUE(filesUnder(folder) == older);
    }
    if (!canTrace())
        GTEST_SKIP() << "strace is not installed or cannot trace here";
    const fs::path folder = dir_ / "out_mxf";
    const std::map<std::string, std::string> older = filesUnder(folder);
    for (const char* call : {"fsync", "close"}) {
        SCOPED_TRACE(std::string("the IMF track file's ") + call + " fails");
        const std::string strace = kTraced + "-o /dev/null -e trace=" + call + " -P " +
                                   quote((folder / "output_IMF.mxf.writing").string()) + " -e inject=" + call +
                                   ":error=EIO:when=1 ";
        const Outcome r = run(replacing(kFormats[2], folder), strace);
        EXPECT_EQ(r.status, 255) << r.lines;
        EXPECT_EQ(lastLine(r.lines), "ERROR: The output master was not saved, and " + (folder / "output_IMF.mxf").string() +
                                         " is kept as it was.")
            << r.lines;
        EXPECT_TRUE(filesUnder(folder) == older);
    }
}

}  // namespace
