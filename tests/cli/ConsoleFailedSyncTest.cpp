// A failed sync is a failed save, never a warning after success. A conversion whose output goes
// into folders it makes syncs each folder it made, and the folder it made the first in, once made,
// so that a power cut after the program ends never loses the output with a folder; a folder the
// disk fails to sync fails the conversion, which keeps nothing of its output. So does any failed
// sync of an OTMF output's audio.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ConsoleSupport.h"

namespace {

namespace fs = std::filesystem;
using consoletest::lastLine;
using consoletest::quote;
using consoletest::slurp;

using Outcome = consoletest::Lines;
using consoletest::Format;
using consoletest::kFormats;

// The calls of a trace (strace -f -y) that succeeded, in the order they ended: a call split over
// two lines ("<unfinished ...>", "<... resumed>") is put together.
std::vector<std::string> succeededCalls(const std::string& trace)
{
    std::vector<std::string> calls;
    std::map<std::string, std::string> started;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        const size_t space = line.find(' ');
        if (space == std::string::npos)
            continue;
        const std::string pid = line.substr(0, space);
        std::string call = line.substr(line.find_first_not_of(' ', space));
        const std::string unfinished = " <unfinished ...>";
        if (call.size() > unfinished.size() &&
            call.compare(call.size() - unfinished.size(), unfinished.size(), unfinished) == 0) {
            started[pid] = call.substr(0, call.size() - unfinished.size());
            continue;
        }
        if (call.rfind("<... ", 0) == 0) {
            const size_t resumed = call.find("resumed>");
            if (resumed == std::string::npos)
                continue;
            call = started[pid] + call.substr(resumed + 8);
        }
        if (call.size() > 4 && call.compare(call.size() - 4, 4, " = 0") == 0)
            calls.push_back(call);
    }
    return calls;
}

class ConsoleFailedSync : public consoletest::DemoInputTest {
protected:
    ConsoleFailedSync() : DemoInputTest("vantor_failed_sync_") {}
};

// Into three nested folders the conversion makes: after each folder is made, the folder it was
// made in is synced (the test folder for the first, then each made folder), and the innermost
// too. Of each format.
TEST_F(ConsoleFailedSync, EveryFolderAConversionMakesIsSyncedWithTheOneItIsIn)
{
    if (!canTrace())
        GTEST_SKIP() << "strace is not installed or cannot trace here";
    const fs::path trace = dir_ / "trace.txt";
    for (const Format& f : kFormats) {
        SCOPED_TRACE(f.format);
        const fs::path first = dir_ / (std::string("made_") + f.format);
        const std::vector<fs::path> made = {first, first / "b", first / "b" / "c"};
        const Outcome r = run({"--pm_in", input_, "-o", made.back().string(), "-f", f.format},
                              kTraced + "-y -o " + quote(trace.string()) + " -e trace=mkdir,mkdirat,fsync,fdatasync ");
        ASSERT_EQ(r.status, 0) << r.lines;
        ASSERT_TRUE(fs::exists(made.back() / f.name));
        const std::vector<std::string> calls = succeededCalls(slurp(trace));
        // Where each folder was made, and where each folder was synced.
        auto madeAt = [&](const fs::path& folder) {
            const std::string named = "\"" + folder.string() + "\"";
            for (size_t i = 0; i < calls.size(); ++i)
                if (calls[i].rfind("mkdir", 0) == 0 && calls[i].find(named) != std::string::npos)
                    return i;
            return calls.size();
        };
        auto syncedAfter = [&](const fs::path& folder, size_t at) {
            const std::string named = "<" + folder.string() + ">)";
            for (size_t i = at + 1; i < calls.size(); ++i)
                if (calls[i].find("sync(") != std::string::npos && calls[i].find(named) != std::string::npos)
                    return true;
            return false;
        };
        for (const fs::path& folder : made) {
            const size_t at = madeAt(folder);
            ASSERT_LT(at, calls.size()) << folder << " was made\n" << slurp(trace);
            EXPECT_TRUE(syncedAfter(folder.parent_path(), at)) << folder.parent_path() << " synced after " << folder
                                                               << " was made in it\n" << slurp(trace);
        }
        EXPECT_TRUE(syncedAfter(made.back(), madeAt(made.back()))) << slurp(trace);
    }
}

// The disk fails the sync of a folder the conversion made: the conversion fails, saying so, and
// keeps nothing of its output, the folders it made included. Of each format.
TEST_F(ConsoleFailedSync, AFolderThatCannotBeSyncedFailsTheConversion)
{
    if (!canTrace())
        GTEST_SKIP() << "strace is not installed or cannot trace here";
    for (const Format& f : kFormats) {
        SCOPED_TRACE(f.format);
        const fs::path first = dir_ / (std::string("made_") + f.format);
        const fs::path inner = first / "b";
        const Outcome r = run({"--pm_in", input_, "-o", inner.string(), "-f", f.format},
                              kTraced + "-o /dev/null -e trace=fsync,fdatasync -P " + quote(first.string()) +
                                  " -e inject=fsync,fdatasync:error=EIO:when=1 ");
        EXPECT_EQ(r.status, 255) << r.lines;
        EXPECT_NE(r.lines.find("cannot sync the folder " + first.string() + ": Input/output error"), std::string::npos)
            << r.lines;
        EXPECT_EQ(lastLine(r.lines), "ERROR: The output master was not saved, and nothing of it was kept.") << r.lines;
        EXPECT_FALSE(fs::exists(first)) << "the folders it made go with it";
    }
}

// The disk fails a sync of a new OTMF output's audio, under its working name or its own, at each
// of the syncs a conversion makes of it: the conversion fails, and nothing of the output stays.
TEST_F(ConsoleFailedSync, AnyFailedSyncOfAnOutputsAudioFailsTheConversion)
{
    if (!canTrace())
        GTEST_SKIP() << "strace is not installed or cannot trace here";
    const fs::path folder = dir_ / "out";
    const std::vector<std::string> args = {"--pm_in", input_, "-o", folder.string(), "-f", "tavrel"};
    const std::string audio = (folder / "output.tavrel.audio").string();
    const std::string paths = " -P " + quote(audio + ".writing") + " -P " + quote(audio) + " ";
    const fs::path trace = dir_ / "trace.txt";
    const Outcome clean = run(args, kTraced + "-y -o " + quote(trace.string()) + " -e trace=fsync,fdatasync" + paths);
    ASSERT_EQ(clean.status, 0) << clean.lines;
    int syncs = 0;
    for (const std::string& call : succeededCalls(slurp(trace)))
        syncs += call.find("sync(") != std::string::npos ? 1 : 0;
    ASSERT_GE(syncs, 1) << slurp(trace);
    for (int when = 1; when <= syncs; ++when) {
        SCOPED_TRACE("EIO at the audio's sync #" + std::to_string(when) + " of " + std::to_string(syncs));
        fs::remove_all(folder);
        const Outcome r = run(args, kTraced + "-o /dev/null -e trace=fsync,fdatasync" + paths +
                                        "-e inject=fsync,fdatasync:error=EIO:when=" + std::to_string(when) + " ");
        EXPECT_EQ(r.status, 255) << r.lines;
        EXPECT_EQ(lastLine(r.lines).rfind("ERROR: ", 0), 0u) << r.lines;
        EXPECT_FALSE(fs::exists(folder / "output.tavrel")) << r.lines;
    }
}

// The disk fails the sync of the output's folder once the new master took its name (its master
// file, the RPL save's list, the IMF file), with an older output there. The save fails (exit 255)
// and its last line says so plainly: the new master is in place, but may not outlast a power cut.
// The older master's files stay (RPL and OTMF), so either master opens after a power cut.
TEST_F(ConsoleFailedSync, AFolderThatFailsItsSyncOnceTheNewMasterTookItsNameFailsTheSave)
{
    if (!canTrace())
        GTEST_SKIP() << "strace is not installed or cannot trace here";
    ASSERT_NO_FATAL_FAILURE(useSmallInput());
    const fs::path trace = dir_ / "trace.txt";
    for (const Format& f : kFormats) {
        SCOPED_TRACE(f.format);
        const bool rpl = std::string(f.format) == "rpl", imf = std::string(f.format) == "mxf";
        const fs::path folder = makeOlderOutput(f);
        const std::map<std::string, std::string> older = consoletest::filesUnder(folder);
        // Which of the folder's syncs follows the rename that takes the name, seen in a copy.
        const fs::path copy = dir_ / (std::string("copy_") + f.format);
        fs::copy(folder, copy, fs::copy_options::recursive);
        const std::string taken = std::string(f.name) + (rpl ? ".commit" : "");
        const Outcome clean = run(replacing(f, copy), kTraced + "-y -o " + quote(trace.string()) +
                                                          " -e trace=fsync,fdatasync,rename,renameat,renameat2 ");
        ASSERT_EQ(clean.status, 0) << clean.lines;
        int syncs = 0, when = 0;
        bool renamed = false;
        for (const std::string& call : succeededCalls(slurp(trace))) {
            if (call.rfind("rename", 0) == 0 && call.find("\"" + (copy / taken).string() + "\"") != std::string::npos)
                renamed = true;
            if (call.find("sync(") == std::string::npos || call.find("<" + copy.string() + ">)") == std::string::npos)
                continue;
            ++syncs;
            if (renamed && when == 0)
                when = syncs;
        }
        ASSERT_GT(when, 0) << slurp(trace);
        const Outcome r = run(replacing(f, folder), kTraced + "-o /dev/null -e trace=fsync,fdatasync -P " +
                                                        quote(folder.string()) +
                                                        " -e inject=fsync,fdatasync:error=EIO:when=" +
                                                        std::to_string(when) + "+ ");
        EXPECT_EQ(r.status, 255) << r.lines;
        const std::string last = lastLine(r.lines);
        EXPECT_EQ(last.rfind("ERROR: The new output master " + (folder / f.name).string() +
                                 " is in place, but may not outlast a power cut",
                             0),
                  0u)
            << r.lines;
        EXPECT_NE(last.find(imf ? "may hold the older master again" : "The older master's files were kept"),
                  std::string::npos)
            << r.lines;
        const std::map<std::string, std::string> now = consoletest::filesUnder(folder);
        for (const auto& [name, bytes] : older) {
            if (name == f.name && !rpl)
                continue;  // the name the new master took
            EXPECT_TRUE(now.count(name) && now.at(name) == bytes) << name << " is kept as it was";
        }
        ASSERT_TRUE(now.count(taken)) << r.lines;
        if (!rpl) {
            EXPECT_NE(now.at(f.name), older.at(f.name)) << "the new master is in place";
        }
        for (const auto& [name, bytes] : now)
            EXPECT_EQ(name.find(".claim"), std::string::npos) << name;
    }
}

}  // namespace
