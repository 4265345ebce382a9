// One job per output: a second conversion into an output being written is refused and touches
// nothing, a working file replaced meanwhile is never saved, a master open for writing through the
// public interface holds its output as a conversion does, and a reader racing a save reads one
// master whole.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>

#include "ConsoleFixture.h"

namespace {

namespace fs = std::filesystem;
using consoletest::Console;
using consoletest::Outcome;
using consoletest::slurp;

// Every name in a folder, links and working files included.
std::set<std::string> namesIn(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// Two conversions into one output: the first is stopped part of the way through its writing and
// the second, run meanwhile, is refused at once, naming the output, and touches nothing; the first
// then completes and its output opens whole, with nothing beside it. A conversion killed part of
// the way leaves its working files with no one holding the output: the next one clears them.
TEST_F(Console, ASecondConversionIntoAnOutputBeingWrittenIsRefusedAndTouchesNothing)
{
    const struct {
        const char *format, *name;
    } outputs[] = {{"rpl", "dub_out.rpl"}, {"tavrel", "output.tavrel"}, {"mxf", "output_IMF.mxf"}};
    const std::string first = makeMaster("first.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 2.0);
    const std::string second = makeMaster("second.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 1.0);
    for (const auto& o : outputs) {
        SCOPED_TRACE(o.format);
        const fs::path folder = dir_ / (std::string("out_") + o.format);
        const fs::path output = folder / o.name;
        const fs::path reference = dir_ / (std::string("reference_") + o.format);
        auto argsInto = [&](const fs::path& into) {
            return std::vector<std::string>{"--pm_in", first, "-o", into.string(), "-f", o.format};
        };
        ASSERT_EQ(run(argsInto(reference)).status, 0);
        const Opened expected = open((reference / o.name).string());

        fs::create_directories(folder);
        bool stopped = false;
        Outcome refused;
        std::map<std::string, std::string> before, after;
        const int status = runStopped(
            argsInto(folder), 40,
            [&] {
                before = snapshot(folder);
                // Bounded: a second conversion that waited for the first would wait for ever.
                refused = run({"--pm_in", second, "-o", folder.string(), "-f", o.format}, "timeout -s KILL 120 ");
                after = snapshot(folder);
            },
            stopped);
        ASSERT_TRUE(stopped) << "the first conversion finished before it could be stopped";
        EXPECT_EQ(refused.status, 255) << refused.err;
        EXPECT_NE(refused.err.find("Cannot write \"" + output.string() + "\": another conversion is writing it"),
                  std::string::npos)
            << refused.err;
        EXPECT_EQ(after, before) << "the second conversion touched nothing of the first";
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        const Opened made = open(output.string());
        EXPECT_TRUE(same(made, expected)) << made.samples << " samples";
        EXPECT_EQ(made.names, expected.names);
        EXPECT_EQ(namesIn(folder), namesIn(reference)) << "nothing stays beside the output";

        fs::remove_all(folder);
        fs::create_directories(folder);
        bool sent = false;
        runSignalled(argsInto(folder), 40, SIGKILL, sent);
        ASSERT_TRUE(sent);
        ASSERT_NE(namesIn(folder), namesIn(reference)) << "the killed conversion left its working files";
        const Outcome next = run(argsInto(folder));
        EXPECT_EQ(next.status, 0) << next.err;
        EXPECT_TRUE(same(open(output.string()), expected));
        EXPECT_EQ(namesIn(folder), namesIn(reference)) << "the working files a killed conversion left are gone";
    }
}

// A working file that is no longer the one the conversion wrote (another file put at its name
// while the conversion was stopped) is never saved as the output: the conversion fails saying so,
// no output appears and the file put there stays as it is.
TEST_F(Console, AWorkingFileReplacedDuringAConversionIsNeverSaved)
{
    const struct {
        const char *format, *name, *working;
    } outputs[] = {{"rpl", "dub_out.rpl", "dub_out_Obj_1.wav.writing"},
                   {"tavrel", "output.tavrel", "output.tavrel.audio.writing"},
                   {"mxf", "output_IMF.mxf", "output_IMF.mxf.writing"}};
    const std::string input = makeMaster("input.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 2.0);
    for (const auto& o : outputs) {
        SCOPED_TRACE(o.format);
        const fs::path folder = dir_ / (std::string("out_") + o.format);
        const fs::path working = folder / o.working;
        fs::create_directories(folder);
        bool replaced = false;
        std::string planted;
        const int status = runStopped(
            {"--pm_in", input, "-o", folder.string(), "-f", o.format, "--target_fps", "25"}, 40,
            [&] {
                // The same bytes under the same name, in a file of its own.
                fs::copy_file(working, folder / "planted");
                fs::rename(folder / "planted", working);
                planted = slurp(working);
            },
            replaced);
        ASSERT_TRUE(replaced) << "the conversion finished before its working file could be replaced";
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_NE(WEXITSTATUS(status), 0);
        EXPECT_FALSE(fs::exists(folder / o.name)) << "no output made of another file";
        EXPECT_TRUE(fs::exists(working)) << "the file put there stays";
        EXPECT_EQ(slurp(working), planted);
        EXPECT_FALSE(fs::exists(folder / (std::string(o.name) + ".claim")));
    }
}

// A master open for writing through the public interface holds its output as a conversion does:
// a conversion into it is refused while it is open, and goes ahead once it is closed.
TEST_F(Console, AMasterOpenForWritingThroughTheInterfaceRefusesAConversionIntoIt)
{
    const std::string input = makeMaster("input.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 0.5);
    for (const std::string name : {"rpl/dub_out.rpl", "otmf/output.tavrel"}) {
        SCOPED_TRACE(name);
        const bool rpl = name[0] == 'r';
        const fs::path path = dir_ / name;
        const std::vector<std::string> args = {"--pm_in", input, "-o", path.string(), "-f", rpl ? "rpl" : "tavrel"};
        const std::string refusal = "Cannot write \"" + path.string() + "\": another conversion is writing it";

        // Created and not yet closed.
        fs::create_directories(path.parent_path());
        const tavrel_storage_master_desc* desc = nullptr;
        tavrel_storage_master_i* reader = nullptr;
        ASSERT_EQ(tavrel_storage_master_open(sys_, input.c_str(), 0, nullptr, nullptr, &reader, &desc), 0);
        tavrel_storage_master_desc layout = *desc;
        layout.master_type = rpl ? TAVREL_STORAGE_MASTER_TYPE_RPL : TAVREL_STORAGE_MASTER_TYPE_OTMF;
        std::vector<tavrel_storage_channel_desc> channels(desc->channels, desc->channels + desc->channel_count);
        for (auto& c : channels)
            if (rpl && c.channel_type == TAVREL_STORAGE_CHAN_TYPE_OBJECT)
                c.channel_id = uint16_t(10 + c.number);
        layout.channels = channels.data();
        tavrel_storage_master_close(reader);
        tavrel_storage_master_i* m = nullptr;
        ASSERT_EQ(tavrel_storage_master_create(sys_, path.c_str(), 2, &layout, &m), 0);
        Outcome r = run(args);
        EXPECT_EQ(r.status, 255);
        EXPECT_NE(r.err.find(refusal), std::string::npos) << r.err;
        EXPECT_EQ(tavrel_storage_master_abandon(m), 0);
        r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;

        // Opened read-write.
        ASSERT_EQ(tavrel_storage_master_open(sys_, path.c_str(), TAVREL_STORAGE_OPEN_MODE_READ_WRITE, nullptr, nullptr,
                                             &m, &desc),
                  0);
        r = run(args);
        EXPECT_EQ(r.status, 255);
        EXPECT_NE(r.err.find(refusal), std::string::npos) << r.err;
        EXPECT_EQ(tavrel_storage_master_close(m), 0);
        EXPECT_FALSE(fs::exists(path.string() + ".claim"));
        r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
    }
}

// The claim beside an output is never made through a link or into a FIFO put at its name: the
// conversion is refused and what is there stays as it is.
TEST_F(Console, AnOutputsClaimNameTakenByALinkOrFifoIsNeverFollowed)
{
    const std::string input = makeMaster("input.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 0.5);
    const fs::path other = dir_ / "other.txt";
    const fs::path folder = dir_ / "out";
    const fs::path claim = folder / "dub_out.rpl.claim";
    for (const bool fifo : {false, true}) {
        SCOPED_TRACE(fifo ? "FIFO" : "link");
        fs::remove_all(folder);
        fs::create_directories(folder);
        std::ofstream(other) << "someone else's file";
        if (fifo)
            ASSERT_EQ(::mkfifo(claim.c_str(), 0644), 0);
        else
            fs::create_symlink(other, claim);
        const Outcome r = run({"--pm_in", input, "-o", folder.string(), "-f", "rpl"}, "timeout -s KILL 120 ");
        EXPECT_EQ(r.status, 255) << r.err;
        EXPECT_NE(r.err.find(claim.string() + "\" is not a regular file"), std::string::npos) << r.err;
        EXPECT_EQ(namesIn(folder), std::set<std::string>{"dub_out.rpl.claim"});
        EXPECT_TRUE(fifo ? fs::is_fifo(fs::symlink_status(claim)) : fs::is_symlink(claim));
        EXPECT_EQ(slurp(other), "someone else's file");
    }
}

// A read-only open racing a save over a master that no save has locked yet (no lock file beside
// it, as a master saved once leaves it) reads the older master or the new one whole, never files
// of both: here the whole save happens while the reader is between the files of its objects.
TEST_F(Console, AnOpenRacingASaveOverAnUnlockedMasterReadsOneMasterWhole)
{
    const std::string oldInput = makeMaster("old.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 1.0);
    // Converted from 24 to 25 fps, as long as the older one with other audio and moves: a reader
    // that mixed them would find no length that differs.
    const std::string newInput = makeMaster("new.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 50000.0 / 48000.0);
    const fs::path folder = dir_ / "out";
    const fs::path output = folder / "dub_out.rpl";
    ASSERT_EQ(run({"--pm_in", oldInput, "-o", folder.string(), "-f", "rpl"}).status, 0);
    fs::remove(folder / "dub_out.rpl.lock");
    const Opened older = open(output.string());
    const Outcome made =
        run({"--pm_in", newInput, "-o", (dir_ / "reference").string(), "-f", "rpl", "--target_fps", "25"});
    ASSERT_EQ(made.status, 0) << made.err;
    const Opened newer = open((dir_ / "reference" / "dub_out.rpl").string());
    ASSERT_EQ(older.samples, newer.samples);
    ASSERT_FALSE(same(older, newer));

    Outcome saving;
    bool saved = false;
    // Past four fifths the reader has read the first object whole and reads the second one's events.
    const Opened read = openRacing(
        output.string(), 0.8f,
        [&] { saving = run({"--pm_in", newInput, "-o", folder.string(), "-f", "rpl", "--target_fps", "25"}); },
        saved);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saving.status, 0) << saving.err;
    EXPECT_TRUE(same(read, older) || same(read, newer)) << "a mix of the two masters";
    EXPECT_TRUE(same(open(output.string()), newer));
}

// An OTMF master's sidecar holds what its master file does not (the downmix levels): a reader
// racing a save over the master reads the master file and the sidecar of one save, never the
// sidecar of the older master with the newer master file.
TEST_F(Console, AnOpenRacingASaveOverAnOtmfMasterReadsOneMasterWhole)
{
    const std::string oldInput = makeMaster("old.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 1.0);
    const std::string newInput = makeMaster("new.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 50000.0 / 48000.0);
    {
        tavrel_storage_master_i* m = nullptr;
        const tavrel_storage_master_desc* d = nullptr;
        ASSERT_EQ(tavrel_storage_master_open(sys_, newInput.c_str(), 1, nullptr, nullptr, &m, &d), 0);
        tavrel_storage_ovp_metadata ovp = *tavrel_storage_get_ovp_metadata(m);
        ovp.lorocmixlev = ovp.lorocmixlev == 6 ? 5 : 6;
        tavrel_storage_set_ovp_metadata(m, &ovp);
        ASSERT_EQ(tavrel_storage_master_close(m), 0);
    }
    const fs::path folder = dir_ / "out";
    const fs::path output = folder / "output.tavrel";
    const std::vector<std::string> newArgs = {"--pm_in", newInput, "-o", folder.string(), "--target_fps", "25"};
    ASSERT_EQ(run({"--pm_in", oldInput, "-o", folder.string()}).status, 0);
    const Opened older = open(output.string());
    ASSERT_EQ(run({"--pm_in", newInput, "-o", (dir_ / "reference").string(), "--target_fps", "25"}).status, 0);
    const Opened newer = open((dir_ / "reference" / "output.tavrel").string());
    ASSERT_EQ(older.samples, newer.samples);
    ASSERT_FALSE(same(older, newer));
    ASSERT_NE(older.ovp, newer.ovp) << "the sidecars differ";

    Outcome saving;
    bool saved = false;
    // The first report of the open comes once the sidecar is read, before the master file.
    const Opened read = openRacing(output.string(), 0.0f, [&] { saving = run(newArgs); }, saved);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saving.status, 0) << saving.err;
    EXPECT_TRUE((same(read, older) && read.ovp == older.ovp) || (same(read, newer) && read.ovp == newer.ovp))
        << "a mix of the two masters (the newer one's audio: " << same(read, newer) << ")";
    const Opened now = open(output.string());
    EXPECT_TRUE(same(now, newer) && now.ovp == newer.ovp);
}

}  // namespace
