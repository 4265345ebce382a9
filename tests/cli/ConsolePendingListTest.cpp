// The list of an unfinished save of an RPL output ("<descriptor>.commit"), which the next
// conversion into that output carries out first, met as a user meets it through the console: a
// long list made by hand syncs each file once, an interrupt stops carrying it out, a list the
// files cannot take is refused before anything changes, and the last line says what the output
// holds when the conversion fails after carrying a list out.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ConsoleSupport.h"

namespace {

namespace fs = std::filesystem;
using consoletest::lastLine;
using consoletest::occurrences;
using consoletest::quote;
using consoletest::slurp;

using Outcome = consoletest::Lines;

void spit(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Every file of a folder with its bytes.
std::map<std::string, std::string> filesIn(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder))
        files[entry.path().filename().string()] = entry.is_regular_file() ? slurp(entry.path()) : "?";
    return files;
}

// The frames a mono 24-bit wave file of our writer holds, from its data chunk's size.
uint64_t framesOf(const fs::path& wave)
{
    const std::string bytes = slurp(wave);
    const size_t data = bytes.find("data");
    if (data == std::string::npos || data + 8 > bytes.size())
        return 0;
    uint64_t size = 0;
    for (int i = 3; i >= 0; --i)
        size = size << 8 | static_cast<unsigned char>(bytes[data + 4 + size_t(i)]);
    return size / 3;
}

class ConsolePendingList : public consoletest::DemoInputTest {
protected:
    ConsolePendingList() : DemoInputTest("vantor_pending_") {}

    void SetUp() override
    {
        DemoInputTest::SetUp();
        if (HasFatalFailure())
            return;
        folder_ = dir_ / "out";
        ASSERT_EQ(run({"--pm_in", input_, "-o", folder_.string(), "-f", "rpl"}).status, 0);
        descriptor_ = folder_ / "dub_out.rpl";
    }

    // The conversion into the output, at another rate than the output was made at.
    std::vector<std::string> replacing() const
    {
        return {"--pm_in", input_, "-o", folder_.string(), "-f", "rpl", "--target_fps", "25"};
    }

    // Leaves an unfinished save of the output as a stopped job leaves one, and as a user could
    // write one by hand: a new descriptor and a new audio file of the first object under working
    // names, the list that renames them into place (the descriptor last), and `repeats` times a
    // line for each wave file of the master giving it the length it has.
    void leaveUnfinishedSave(int repeats)
    {
        std::string descriptor = slurp(descriptor_);
        const size_t at = descriptor.find("Circling 1");
        ASSERT_NE(at, std::string::npos) << descriptor;
        descriptor.replace(at, 10, "Unfinished");
        spit(folder_ / "dub_out.rpl.partial", descriptor);
        fs::copy_file(folder_ / "dub_out_Obj_2.wav", folder_ / "dub_out_Obj_1.wav.writing");
        std::ostringstream list;
        list << "vantor rpl save 1\nrename\tdub_out_Obj_1.wav.writing\tdub_out_Obj_1.wav\n"
             << "rename\tdub_out.rpl.partial\tdub_out.rpl\n";
        std::vector<std::pair<std::string, uint64_t>> waves;
        for (const auto& [name, bytes] : filesIn(folder_)) {
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".wav") == 0)
                waves.emplace_back(name, framesOf(folder_ / name));
        }
        ASSERT_GE(waves.size(), 4u);
        for (int n = 0; n < repeats; ++n)
            for (const auto& [name, frames] : waves)
                list << "length\t" << name << '\t' << frames << '\n';
        list << "end\n";
        spit(folder_ / "dub_out.rpl.commit", list.str());
    }

    fs::path folder_, descriptor_;
};

// A list made by hand that says the same lengths a thousand times over is carried out with one
// sync of each file it names, not one per line; the conversion then saves over it.
TEST_F(ConsolePendingList, ALongListIsCarriedOutWithOneSyncOfEachFile)
{
    if (!canTrace())
        GTEST_SKIP() << "strace is not installed or cannot trace here";
    leaveUnfinishedSave(1000);
    const fs::path trace = dir_ / "trace.txt";
    const Outcome r = run(replacing(), kTraced + "-y -o " + quote(trace.string()) + " -e trace=fsync,fdatasync ");
    ASSERT_EQ(r.status, 0) << r.lines;
    EXPECT_FALSE(fs::exists(folder_ / "dub_out.rpl.commit"));
    // Each sync's file, where the call starts ("fsync(5</path>" ...): the wave files at their names.
    std::map<std::string, int> syncs;
    std::istringstream lines(slurp(trace));
    for (std::string line; std::getline(lines, line);) {
        const size_t call = line.find("sync(");
        const size_t open = call == std::string::npos ? call : line.find('<', call);
        const size_t close = open == std::string::npos ? open : line.find('>', open);
        if (close == std::string::npos)
            continue;
        const std::string file = line.substr(open + 1, close - open - 1);
        if (file.size() > 4 && file.compare(file.size() - 4, 4, ".wav") == 0)
            ++syncs[file];
    }
    ASSERT_GE(syncs.size(), 4u) << slurp(trace);
    for (const auto& [file, count] : syncs)
        EXPECT_LE(count, 2) << file << " synced " << count << " times";
}

// An interrupt (Ctrl-C, a kill) that comes while the list is carried out, at its first rename,
// stops it there: the conversion says it was interrupted and that the output is kept as it was;
// what the list still names waits under its working names with the list, for the next conversion,
// which carries it out and saves.
TEST_F(ConsolePendingList, AnInterruptStopsCarryingOutTheList)
{
    if (!canTrace())
        GTEST_SKIP() << "strace is not installed or cannot trace here";
    for (const char* signal : {"INT", "TERM"}) {
        SCOPED_TRACE(std::string("SIG") + signal + " at the list's first rename");
        leaveUnfinishedSave(3);
        const std::string olderDescriptor = slurp(descriptor_);
        const std::string calls = "rename,renameat,renameat2";
        const Outcome r = run(replacing(), kTraced + "-o /dev/null -e trace=" + calls + " -P " +
                                               quote((folder_ / "dub_out_Obj_1.wav.writing").string()) +
                                               " -e inject=" + calls + ":signal=" + signal + ":when=1 ");
        EXPECT_EQ(r.status, 255) << r.lines;
        EXPECT_NE(lastLine(r.lines).find("interrupted"), std::string::npos) << r.lines;
        EXPECT_NE(lastLine(r.lines).find(descriptor_.string() + " is kept as it was"), std::string::npos) << r.lines;
        EXPECT_TRUE(fs::exists(folder_ / "dub_out.rpl.commit")) << "the list waits for the next conversion";
        EXPECT_TRUE(fs::exists(folder_ / "dub_out.rpl.partial")) << "nothing after the interrupt is carried out";
        EXPECT_EQ(slurp(descriptor_), olderDescriptor);

        const Outcome next = run(replacing());
        EXPECT_EQ(next.status, 0) << next.lines;
        EXPECT_FALSE(fs::exists(folder_ / "dub_out.rpl.commit"));
        EXPECT_FALSE(fs::exists(folder_ / "dub_out.rpl.partial"));
    }
}

// A copy of the descriptor made while a list waits (cp dub_out.rpl keep.rpl) names the files the
// list would replace: a read-write open through the C interface and the next conversion are each
// refused naming that master, once, before anything of the list is carried out. Not one file
// changes; the list waits.
TEST_F(ConsolePendingList, AListThatWouldChangeAnotherMastersFilesIsRefused)
{
    leaveUnfinishedSave(1);
    fs::copy_file(descriptor_, folder_ / "keep.rpl");
    auto before = filesIn(folder_);
    before.erase("dub_out.rpl.lock");
    const std::string refusal = "it would change dub_out_Obj_1.wav, a file of the master keep.rpl beside it too";

    tavrel_storage_sys_s* sys = nullptr;
    ASSERT_EQ(tavrel_storage_sys_init(&sys), 0);
    ASSERT_EQ(tavrel_storage_rpl_sys_reg_with_io_options(sys, 19), 0);
    tavrel_storage_master_i* master = nullptr;
    const tavrel_storage_master_desc* desc = nullptr;
    EXPECT_NE(tavrel_storage_master_open(sys, descriptor_.c_str(), 1, nullptr, nullptr, &master, &desc), 0);
    if (master)
        tavrel_storage_master_close(master);
    tavrel_storage_sys_destroy(sys);

    const Outcome r = run(replacing());
    EXPECT_EQ(r.status, 255) << r.lines;
    EXPECT_EQ(occurrences(r.lines, refusal), 1u) << r.lines;
    EXPECT_NE(lastLine(r.lines).find(descriptor_.string() + " is kept as it was"), std::string::npos) << r.lines;
    auto after = filesIn(folder_);
    after.erase("dub_out.rpl.lock");
    EXPECT_TRUE(after == before) << "not one file changed";
}

// The last line says what the output holds. A list giving a wave file more frames than it holds
// is refused before anything of it is carried out: the output is kept as it was, byte for byte,
// as the line says. A list carried out whole before the conversion is interrupted leaves the
// master that unfinished save made in place of the older one, and the line says so.
TEST_F(ConsolePendingList, TheLastLineSaysWhatTheOutputHolds)
{
    {
        SCOPED_TRACE("a length the file cannot take");
        leaveUnfinishedSave(1);
        std::string list = slurp(folder_ / "dub_out.rpl.commit");
        const std::string line = "length\tdub_out_Obj_3.wav\t";
        const size_t at = list.find(line);
        ASSERT_NE(at, std::string::npos) << list;
        list.replace(at + line.size(), list.find('\n', at) - at - line.size(), "99999999999");
        spit(folder_ / "dub_out.rpl.commit", list);
        auto before = filesIn(folder_);
        const Outcome r = run(replacing());
        EXPECT_EQ(r.status, 255) << r.lines;
        EXPECT_NE(r.lines.find("dub_out_Obj_3.wav a length of 99999999999 frames"), std::string::npos) << r.lines;
        EXPECT_NE(lastLine(r.lines).find(descriptor_.string() + " is kept as it was"), std::string::npos) << r.lines;
        // The conversion takes the output's lock, making its file; nothing else changes.
        auto after = filesIn(folder_);
        after.erase("dub_out.rpl.lock");
        before.erase("dub_out.rpl.lock");
        EXPECT_TRUE(after == before) << "not one file changed";
        fs::remove(folder_ / "dub_out.rpl.commit");
        fs::remove(folder_ / "dub_out.rpl.partial");
        fs::remove(folder_ / "dub_out_Obj_1.wav.writing");
    }
    if (!canTrace())
        GTEST_SKIP() << "strace is not installed or cannot trace here";
    {
        SCOPED_TRACE("a list carried out, then an interrupt");
        leaveUnfinishedSave(1);
        const std::string unfinished = slurp(folder_ / "dub_out.rpl.partial");
        // Ctrl-C as the conversion makes the first file of its own output.
        const Outcome r = run(replacing(), kTraced + "-o /dev/null -e trace=open,openat -P " +
                                               quote((folder_ / "dub_out_Bed.01.L.wav.writing").string()) +
                                               " -e inject=open,openat:signal=INT:when=1 ");
        EXPECT_EQ(r.status, 255) << r.lines;
        EXPECT_NE(lastLine(r.lines).find("interrupted"), std::string::npos) << r.lines;
        EXPECT_NE(lastLine(r.lines).find(descriptor_.string() +
                                         " holds the master an earlier unfinished save of it made, now put in place"),
                  std::string::npos)
            << r.lines;
        EXPECT_EQ(slurp(descriptor_), unfinished);
        EXPECT_FALSE(fs::exists(folder_ / "dub_out.rpl.commit"));
    }
}

}  // namespace
