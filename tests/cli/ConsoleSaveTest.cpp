// How a conversion saves its output: one rename names it; a failure at any step of the save leaves
// the output its exit status names; a sidecar left waiting goes with its own master; a save list
// planted beside an output never reaches past the master it saves over; and working files are
// written through their own descriptors.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ConsoleFixture.h"

namespace {

namespace fs = std::filesystem;
using consoletest::Console;
using consoletest::lastLine;
using consoletest::occurrences;
using consoletest::Outcome;
using consoletest::quote;
using consoletest::slurp;

// A WAV file of a new RPL master is written under a working name made exclusively; a link put
// at that name afterwards (the real file moved away) never leads the master's writes elsewhere,
// also after a save reopened the file.
TEST_F(Console, WorkingFilesAreReopenedThroughTheirDescriptors)
{
    const uint8_t bedTypes[8] = {0, 1, 2, 3, 6, 7, 8, 9};
    std::vector<tavrel_storage_channel_desc> channels;
    for (uint16_t c = 0; c < 8; ++c)
        channels.push_back({c, bedTypes[c], 1});
    tavrel_storage_master_desc desc{};
    desc.master_type = TAVREL_STORAGE_MASTER_TYPE_RPL;
    desc.audio_sample_rate_hz = 48000;
    desc.sample_format = TAVREL_STORAGE_SAMPLE_FORMAT_INT24;
    desc.channel_count = 8;
    desc.channels = channels.data();
    const fs::path folder = dir_ / "rw";
    tavrel_storage_master_i* m = nullptr;
    ASSERT_EQ(tavrel_storage_master_create(sys_, (folder / "dub_out.rpl").c_str(), TAVREL_STORAGE_OPEN_MODE_CREATE,
                                           &desc, &m),
              0);
    std::vector<std::vector<int32_t>> audio(8, std::vector<int32_t>(48000, 0x123400));
    std::vector<int32_t*> planes;
    for (auto& p : audio)
        planes.push_back(p.data());
    ASSERT_EQ(tavrel_storage_write_int(m, planes.data(), 0, 48000, nullptr, 0), 0);
    fs::path working;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".writing")
            working = entry.path();
    ASSERT_FALSE(working.empty());
    // A WAV file of another master, which the link leads to.
    makeMaster("other.rpl", TAVREL_STORAGE_MASTER_TYPE_RPL, 1.0);
    fs::path victim;
    for (const auto& entry : fs::directory_iterator(dir_))
        if (entry.path().extension() == ".wav")
            victim = entry.path();
    ASSERT_FALSE(victim.empty());
    const std::string before = slurp(victim);
    fs::rename(working, dir_ / "moved.wav");
    fs::create_symlink(victim, working);

    // Whether the save then goes through is for the save to decide; the samples go nowhere else.
    tavrel_storage_master_flush(m, nullptr, nullptr);
    for (auto& p : audio)
        p.assign(48000, 0x432100);
    tavrel_storage_write_int(m, planes.data(), 0, 48000, nullptr, 0);
    tavrel_storage_master_flush(m, nullptr, nullptr);
    tavrel_storage_master_close(m);
    // The other master's samples are its own, and no more.
    const std::string after = slurp(victim);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_TRUE(after.compare(512, std::string::npos, before, 512, std::string::npos) == 0);
    EXPECT_EQ(fs::file_size(dir_ / "moved.wav"), fs::file_size(victim) + 48000u * 3u);
}

// A conversion saves its output once: the descriptor (the master file) takes its name by one
// rename, over an older output as for a new one, and a new output leaves nothing beside the files
// it lists (no lock, list or working file).
TEST_F(Console, AConversionSavesItsOutputOnce)
{
    if (!canTrace())
        GTEST_SKIP() << "strace is not installed or cannot trace here";
    const std::string input = makeMaster("a.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 1.0);
    const std::pair<std::string, std::string> outputs[] = {{"rpl", "dub_out.rpl"}, {"tavrel", "output.tavrel"}};
    for (const auto& [format, name] : outputs) {
        const fs::path folder = dir_ / ("out_" + format);
        const fs::path trace = dir_ / "renames.txt";
        for (const char* round : {"new", "over the older output"}) {
            SCOPED_TRACE(format + ", " + round);
            const Outcome r = run({"--pm_in", input, "-o", folder.string(), "-f", format},
                                  kTraced + "-o " + quote(trace.string()) + " -e trace=rename,renameat,renameat2 ");
            ASSERT_EQ(r.status, 0) << r.err;
            std::istringstream lines(slurp(trace));
            int renames = 0;
            for (std::string line; std::getline(lines, line);)
                renames += line.find("/" + name + "\") = 0") != std::string::npos ||
                           line.find("/" + name + "\", RENAME_NOREPLACE) = 0") != std::string::npos;
            EXPECT_EQ(renames, 1) << slurp(trace);
            if (std::string(round) == "new") {
                std::set<std::string> files;
                for (const auto& entry : fs::directory_iterator(folder))
                    files.insert(entry.path().filename().string());
                EXPECT_EQ(files, masterFileNames((folder / name).string()));
            }
        }
    }
}

// The exit status tells which output the next open finds: 0 exactly when it is the new one, and
// then no line says ERROR; otherwise the last line says the older output is kept. A failure after
// the save (a step it leaves for the next open, told in a warning), an interrupt at its last syncs
// and a failing close after it leave the new output; an interrupt before the save keeps the older.
TEST_F(Console, TheExitStatusTellsWhichOutputOpensNext)
{
    if (!canTrace())
        GTEST_SKIP() << "strace is not installed or cannot trace here";
    struct Case {
        const char* what;
        std::vector<std::string> paths;  // the first call on any of them is hit
        std::string call, fault;
        bool saved, warns;  // warns: a warning says what the next open completes
    };
    const struct {
        const char *format, *name;
        std::vector<Case> cases;
    } outputs[] = {
        {"rpl",
         "dub_out.rpl",
         {{"the descriptor's rename fails after the save", {"dub_out.rpl.partial"}, "rename", "error=EIO", true, true},
          {"an interrupt at the descriptor's sync", {"dub_out.rpl.partial"}, "fsync", "signal=INT", false, false},
          {"an interrupt at the last sync", {"dub_out.rpl.commit.partial"}, "fsync", "signal=INT", true, false},
          {"a wave file's close fails after the save", {"dub_out_Obj_1.wav"}, "close", "error=EIO", true, false}}},
        {"tavrel",
         "output.tavrel",
         {{"the sidecar's rename fails after the save", {"output.tavrel.2.ovmd.pending"}, "rename", "error=EIO", true,
           true},
          {"an interrupt at the master file's sync", {"output.tavrel.writing.partial"}, "fsync", "signal=INT", false,
           false},
          {"an interrupt as the older files go", {"output.tavrel.audio"}, "unlink,unlinkat", "signal=INT", true, false},
          {"the audio file's close fails after the save", {"output.tavrel.2.audio"}, "close", "error=EIO", true,
           false}}},
    };
    for (const auto& o : outputs) {
        const Replacement r = prepareReplacement(o.format, o.name);
        const fs::path saved = dir_ / (std::string("saved_") + o.format);
        fs::copy(r.folder, saved, fs::copy_options::recursive);
        for (const Case& c : o.cases) {
            SCOPED_TRACE(std::string(o.format) + ": " + c.what);
            fs::remove_all(r.folder);
            fs::copy(saved, r.folder, fs::copy_options::recursive);
            std::string strace = kTraced + "-o /dev/null -e trace=" + c.call;
            for (const std::string& path : c.paths)
                strace += " -P " + quote((r.folder / path).string());
            strace += " -e inject=" + c.call + ":" + c.fault + ":when=1 ";
            const Outcome result = run(replacementArgs(r, r.folder), strace);
            const std::string lines = result.out + result.err;
            const Opened now = open(r.output.string());
            if (c.saved) {
                EXPECT_EQ(result.status, 0) << lines;
                EXPECT_EQ(lines.find("ERROR"), std::string::npos) << lines;
                EXPECT_EQ(lines.find("next open") != std::string::npos, c.warns) << lines;
                if (c.fault == "signal=INT") {
                    EXPECT_NE(result.out.find("interrupted after its output was saved: " + r.output.string()),
                              std::string::npos)
                        << lines;
                }
                EXPECT_TRUE(same(now, r.newer)) << "exit 0: the new output opens";
            } else {
                EXPECT_EQ(result.status, 255) << lines;
                EXPECT_NE(result.err.find("interrupted"), std::string::npos) << lines;
                EXPECT_NE(result.err.find(r.output.string() + " is kept as it was"), std::string::npos) << result.err;
                EXPECT_TRUE(same(now, r.older)) << "exit 255: the older output opens";
            }
        }
    }
}

// An IMF output takes its name when it is closed, after every frame is written: a failure there
// (its last sync, its rename) saves nothing, and the last line says what stays at the output, as
// for a failure while the frames are written.
TEST_F(Console, AnImfOutputThatFailsAtItsCloseSaysWhatIsKept)
{
    if (!canTrace())
        GTEST_SKIP() << "strace is not installed or cannot trace here";
    const Replacement r = prepareReplacement("mxf", "output_IMF.mxf");
    const fs::path working = r.output.string() + ".writing";
    const fs::path fresh = dir_ / "fresh";
    // A new output's name is taken without replacing (renameat2).
    for (const char* call : {"fsync", "rename,renameat2"}) {
        for (const bool older : {true, false}) {
            const fs::path folder = older ? r.folder : fresh;
            SCOPED_TRACE(std::string(call) + (older ? " over the older output" : " of a new output"));
            const std::string strace = kTraced + "-o /dev/null -e trace=" + call + " -P " +
                                       quote((folder / "output_IMF.mxf.writing").string()) + " -e inject=" + call +
                                       ":error=EIO:when=1 ";
            const Outcome result = run(replacementArgs(r, folder), strace);
            EXPECT_EQ(result.status, 255) << result.out << result.err;
            const std::string state =
                older ? r.output.string() + " is kept as it was." : "nothing of it was kept.";
            EXPECT_NE(lastLine(result.err).find("was not saved, and " + state), std::string::npos) << result.err;
            if (older) {
                EXPECT_EQ(snapshot(r.folder), r.files) << "the older output stays, nothing beside it";
            } else {
                EXPECT_FALSE(fs::exists(fresh)) << "nothing of the new output stays";
            }
        }
    }
    EXPECT_FALSE(fs::exists(working));
}

// The master file or descriptor is written under its working name before the sidecar: a sidecar
// the disk refuses (no space) fails the save, and the working file written before it goes too, so
// the folder holds what the last line says: the older output alone, or nothing.
TEST_F(Console, ASidecarTheDiskRefusesLeavesNoWorkingFileOfTheSave)
{
    if (!canTrace())
        GTEST_SKIP() << "strace is not installed or cannot trace here";
    const struct {
        const char *format, *name, *newSidecar, *olderSidecar;  // the sidecar's working names
    } outputs[] = {{"rpl", "dub_out.rpl", "dub_out.ovmd.partial", "dub_out.ovmd.partial"},
                   {"tavrel", "output.tavrel", "output.tavrel.ovmd.pending.partial",
                    "output.tavrel.2.ovmd.pending.partial"}};
    for (const auto& o : outputs) {
        const Replacement r = prepareReplacement(o.format, o.name);
        const fs::path fresh = dir_ / (std::string("fresh_") + o.format);
        for (const bool older : {true, false}) {
            SCOPED_TRACE(std::string(o.format) + (older ? " over the older output" : ", a new output"));
            const fs::path folder = older ? r.folder : fresh;
            const fs::path sidecar = folder / (older ? o.olderSidecar : o.newSidecar);
            const Outcome result = run(replacementArgs(r, folder), kTraced + "-o /dev/null -e trace=openat -P " +
                                                                       quote(sidecar.string()) +
                                                                       " -e inject=openat:error=ENOSPC:when=1 ");
            EXPECT_EQ(result.status, 255) << result.out << result.err;
            EXPECT_NE(result.err.find("No space left on device"), std::string::npos) << result.err;
            if (older) {
                EXPECT_NE(lastLine(result.err).find(r.output.string() + " is kept as it was."), std::string::npos)
                    << result.err;
                EXPECT_EQ(snapshot(r.folder), r.files) << "the older output stays, nothing beside it";
            } else {
                EXPECT_NE(lastLine(result.err).find("nothing of it was kept."), std::string::npos) << result.err;
                EXPECT_FALSE(fs::exists(fresh)) << "nothing of the new output stays";
            }
        }
    }
}

// Whichever rename of a conversion over an older output fails, the exit status tells which output
// opens next: 0, and no line says ERROR, with the new one; 255, and the last line says the older
// output is kept, with the older one. (Syncs: the cases of the test above.)
TEST_F(Console, AtEveryFailedRenameTheExitStatusTellsWhichOutputOpens)
{
    if (!canTrace())
        GTEST_SKIP() << "strace is not installed or cannot trace here";
    const std::pair<std::string, std::string> outputs[] = {{"rpl", "dub_out.rpl"}, {"tavrel", "output.tavrel"}};
    for (const auto& [format, name] : outputs) {
        const Replacement r = prepareReplacement(format, name);
        const fs::path saved = dir_ / ("saved_" + format), trace = dir_ / "trace.txt";
        fs::copy(r.folder, saved, fs::copy_options::recursive);
        int kept = 0;
        // Renames over a name, and renames to a new name, which never replace (renameat2).
        for (const std::string call : {"rename", "renameat2"}) {
            for (int n = 1;; ++n) {
                SCOPED_TRACE(format + ": " + call + " #" + std::to_string(n) + " fails");
                fs::remove_all(r.folder);
                fs::copy(saved, r.folder, fs::copy_options::recursive);
                const Outcome result = run(replacementArgs(r, r.folder),
                                           kTraced + "-o " + quote(trace.string()) + " -e trace=" + call +
                                               " -e inject=" + call + ":error=EIO:when=" + std::to_string(n) + " ");
                const std::string lines = result.out + result.err;
                // The save's lock file aside, which a save over an existing master leaves.
                std::map<std::string, std::string> files = snapshot(r.folder);
                files.erase(name + ".lock");
                const Opened now = open(r.output.string());
                if (result.status == 0) {
                    EXPECT_EQ(lines.find("ERROR"), std::string::npos) << lines;
                    EXPECT_TRUE(same(now, r.newer)) << "exit 0: the new output opens";
                } else {
                    ++kept;
                    EXPECT_EQ(result.status, 255) << lines;
                    EXPECT_NE(lastLine(result.err).find(r.output.string() + " is kept as it was."), std::string::npos)
                        << result.err;
                    EXPECT_TRUE(same(now, r.older)) << "exit 255: the older output opens";
                    EXPECT_EQ(files, r.files) << "the older output is kept as it was, nothing beside it";
                }
                if (slurp(trace).find("(INJECTED)") == std::string::npos)
                    break;
                ASSERT_LT(n, 100) << "the conversion never ended without a failed call";
            }
        }
        EXPECT_GT(kept, 0) << "some failure came before the save";
    }
}

// A new OTMF master's audio and event files take their names before its master file: when a
// rename up to the master file's fails, nothing is saved and none of them stays, so the folder the
// conversion made goes as the last line says.
TEST_F(Console, ANewOtmfOutputThatFailsBeforeItsMasterFileTakesItsNameLeavesNothing)
{
    if (!canTrace())
        GTEST_SKIP() << "strace is not installed or cannot trace here";
    const std::string input = makeMaster("a.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 1.0);
    const fs::path folder = dir_ / "out";
    for (const char* working : {"output.tavrel.metadata.writing", "output.tavrel.writing"}) {
        SCOPED_TRACE(working);
        const Outcome result = run({"--pm_in", input, "-o", folder.string()},
                                   kTraced + "-o /dev/null -e trace=rename,renameat2 -P " +
                                       quote((folder / working).string()) +
                                       " -e inject=rename,renameat2:error=EIO:when=1 ");
        EXPECT_EQ(result.status, 255) << result.out << result.err;
        EXPECT_NE(lastLine(result.err).find("nothing of it was kept."), std::string::npos) << result.err;
        EXPECT_FALSE(fs::exists(folder)) << "nothing of the new output stays";
        fs::remove_all(folder);
    }
}

// A new OTMF master's sidecar takes its name just after the master file: a save stopped between
// the two leaves it waiting under the new presentation's name. A read-only open reads it and
// changes nothing; a read-write open puts it in place. Waiting beside the older master file
// (stopped before the save), it is not that master's.
TEST_F(Console, AnOtmfSidecarLeftWaitingIsReadWithItsMasterOnly)
{
    const std::string older = makeMaster("older.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 1.0);
    const std::string newer = makeMaster("newer.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 2.0);
    const fs::path folder = dir_ / "out";
    const fs::path master = folder / "output.tavrel", sidecar = folder / "output.tavrel.ovmd";
    // What the sidecar holds and the master file does not: the downmix levels.
    auto levelsOf = [&] {
        tavrel_storage_master_i* m = nullptr;
        const tavrel_storage_master_desc* d = nullptr;
        EXPECT_EQ(tavrel_storage_master_open(sys_, master.c_str(), 0, nullptr, nullptr, &m, &d), 0);
        std::string bytes;
        if (m) {
            const tavrel_storage_ovp_metadata* ovp = tavrel_storage_get_ovp_metadata(m);
            bytes.assign(reinterpret_cast<const char*>(ovp), sizeof *ovp);
            tavrel_storage_master_close(m);
        }
        return bytes;
    };
    ASSERT_EQ(run({"--pm_in", older, "-o", folder.string(), "-f", "tavrel"}).status, 0);
    ASSERT_EQ(run({"--pm_in", newer, "-o", folder.string(), "-f", "tavrel"}).status, 0);
    ASSERT_TRUE(fs::exists(folder / "output.tavrel.2.audio")) << "the new master's files take other names";
    ASSERT_FALSE(fs::exists(folder / "output.tavrel.audio")) << "the older master's files go after the save";
    const std::string newerLevels = levelsOf();
    // The older master's sidecar, told apart by one level.
    const std::string newerSidecar = slurp(sidecar);
    std::string olderSidecar = newerSidecar;
    const std::size_t at = olderSidecar.find("lorocmixlev: -3dB");
    ASSERT_NE(at, std::string::npos) << olderSidecar;
    olderSidecar.replace(at, 17, "lorocmixlev: -6dB");

    // Stopped after the master file, before the sidecar.
    fs::rename(sidecar, folder / "output.tavrel.2.ovmd.pending");
    std::ofstream(sidecar, std::ios::binary) << olderSidecar;
    const auto files = snapshot(folder);
    EXPECT_EQ(levelsOf(), newerLevels);
    EXPECT_EQ(snapshot(folder), files) << "a read-only open changes nothing";
    tavrel_storage_master_i* m = nullptr;
    const tavrel_storage_master_desc* d = nullptr;
    ASSERT_EQ(tavrel_storage_master_open(sys_, master.c_str(), 1, nullptr, nullptr, &m, &d), 0);
    tavrel_storage_master_abandon(m);
    EXPECT_FALSE(fs::exists(folder / "output.tavrel.2.ovmd.pending"));
    EXPECT_EQ(levelsOf(), newerLevels);

    // Beside a master file that names other presentation files it is some unsaved master's.
    std::ofstream(sidecar, std::ios::binary) << olderSidecar;
    const std::string olderLevels = levelsOf();
    EXPECT_NE(olderLevels, newerLevels) << "the sidecar decides the levels";
    std::ofstream(folder / "output.tavrel.3.ovmd.pending", std::ios::binary) << newerSidecar;
    EXPECT_EQ(levelsOf(), olderLevels);
}

// A new master's first sidecar left waiting (its rename failed after the save) belongs to that
// save only: a later save of the same session puts a newer sidecar in place and the waiting one
// goes, so no later open puts the older one back.
TEST_F(Console, ALaterSaveOfAnOtmfMasterRemovesItsSidecarLeftWaiting)
{
    const fs::path folder = dir_ / "later";
    fs::create_directories(folder);
    const std::string path = (folder / "x.tavrel").string();
    const fs::path sidecar = folder / "x.tavrel.ovmd", waiting = folder / "x.tavrel.ovmd.pending";
    std::vector<tavrel_storage_channel_desc> channels = {{0, 0, 0}, {10, TAVREL_STORAGE_CHAN_TYPE_OBJECT, 0}};
    const tavrel_storage_master_desc desc = describe(TAVREL_STORAGE_MASTER_TYPE_OTMF, channels);
    tavrel_storage_master_i* m = nullptr;
    ASSERT_EQ(tavrel_storage_master_create(sys_, path.c_str(), 2, &desc, &m), 0);
    std::vector<int32_t> a(4800, 1 << 20), b(4800, 0);
    int32_t* planes[] = {a.data(), b.data()};
    ASSERT_EQ(tavrel_storage_write_int(m, planes, 0, 4800, nullptr, 0), 0);
    ASSERT_EQ(tavrel_storage_master_flush(m, nullptr, nullptr), 0);
    const std::string first = slurp(sidecar);
    // As a failed rename after the first save leaves it.
    fs::copy_file(sidecar, waiting);
    tavrel_storage_ovp_metadata ovp = *tavrel_storage_get_ovp_metadata(m);
    ovp.lorocmixlev = ovp.lorocmixlev == 6 ? 5 : 6;
    tavrel_storage_set_ovp_metadata(m, &ovp);
    ASSERT_EQ(tavrel_storage_master_flush(m, nullptr, nullptr), 0);
    EXPECT_EQ(tavrel_storage_master_close(m), 0);
    const std::string later = slurp(sidecar);
    ASSERT_NE(later, first) << "the later save changes the sidecar";
    EXPECT_FALSE(fs::exists(waiting));
    const tavrel_storage_master_desc* opened = nullptr;
    ASSERT_EQ(tavrel_storage_master_open(sys_, path.c_str(), 1, nullptr, nullptr, &m, &opened), 0);
    tavrel_storage_master_close(m);
    EXPECT_EQ(slurp(sidecar), later) << "a read-write open keeps the later sidecar";
}

// A sidecar left waiting beside an older master (its rename failed after that master's save) is
// that master's: a new conversion over it puts its own sidecar in place, and the waiting one goes
// with the rest of the older master, leaving only the new master's files.
TEST_F(Console, AnOtmfSidecarLeftWaitingGoesWithTheMasterItBelongsTo)
{
    if (!canTrace())
        GTEST_SKIP() << "strace is not installed or cannot trace here";
    const std::string input = makeMaster("a.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 1.0);
    const fs::path folder = dir_ / "out";
    const fs::path output = folder / "output.tavrel", waiting = folder / "output.tavrel.2.ovmd.pending";
    ASSERT_EQ(run({"--pm_in", input, "-o", folder.string()}).status, 0);
    const Outcome second = run({"--pm_in", input, "-o", folder.string(), "--target_fps", "25"},
                               kTraced + "-o /dev/null -e trace=rename -P " + quote(waiting.string()) +
                                   " -e inject=rename:error=EIO:when=1 ");
    ASSERT_EQ(second.status, 0) << second.out << second.err;
    ASSERT_TRUE(fs::exists(waiting)) << "the second master's sidecar waits";
    ASSERT_EQ(run({"--pm_in", input, "-o", folder.string(), "--target_fps", "30"}).status, 0);
    std::set<std::string> files;
    for (const auto& entry : fs::directory_iterator(folder))
        files.insert(entry.path().filename().string());
    EXPECT_EQ(files, masterFileNames(output.string())) << "nothing of the older master stays beside the new one";
    EXPECT_EQ(open(output.string()).info.video_frame_rate, TAVREL_STORAGE_VIDEO_FRAME_RATE_30) << "the third conversion's master opens";
}

TEST_F(Console, AnInputWhoseUnfinishedSaveListReachesBeyondItIsRefusedSayingHowToKeepIt)
{
    // A list no save of this master writes: it would set the length of another master's file.
    const std::string input = makeMaster("in/dub_out.rpl", TAVREL_STORAGE_MASTER_TYPE_RPL, 0.5);
    makeMaster("in/other.rpl", TAVREL_STORAGE_MASTER_TYPE_RPL, 0.5);
    const std::string list = input + ".commit";
    std::ofstream(list) << "vantor rpl save 1\nlength\tother_Obj_2.wav\t7\nend\n";
    const auto before = snapshot(dir_ / "in");
    const Outcome r = run({"--pm_in", input, "-o", (dir_ / "out.tavrel").string()});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("remove " + list), std::string::npos) << r.out << r.err;
    EXPECT_EQ(snapshot(dir_ / "in"), before);
}

// A list of an unfinished save planted in the output folder is carried out only where it stays
// inside the master it saves over: it may replace only files that master's descriptor in place
// lists, or make files that do not exist, and rename only working files that are regular files
// of a single link. A list bringing its own descriptor that names another master's files, or the
// audio file of an OTMF master beside it, and a working file that is a hard link to a file
// outside the folder, are refused: the conversion fails saying how to keep the master, and no
// file of the other masters, nor the file outside, changes. A save makes no list an open would
// refuse: a file at a name of the new output that no master there lists is not replaced either.
TEST_F(Console, AConversionRefusesAPlantedListThatReachesBeyondTheMasterItSavesOver)
{
    const std::string input = makeMaster("a.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 0.5);
    const fs::path outside = dir_ / "outside.wav";
    enum Plant { OwnDescriptor, HardLink, StrayFile };
    for (Plant plant : {OwnDescriptor, HardLink, StrayFile}) {
        SCOPED_TRACE(plant == OwnDescriptor ? "a list with its own descriptor"
                     : plant == HardLink    ? "a hard-linked working file"
                                            : "a file no master lists at a name of the output");
        const fs::path folder = dir_ / "out";
        fs::remove_all(folder);
        fs::create_directories(folder);
        const std::string other = makeMaster("out/other.rpl", TAVREL_STORAGE_MASTER_TYPE_RPL, 0.5);
        makeMaster("out/x.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 0.5);
        ASSERT_TRUE(fs::exists(folder / "other_Obj_1.wav") && fs::exists(folder / "x.tavrel.audio"));
        const fs::path list = folder / "dub_out.rpl.commit";
        if (plant == OwnDescriptor) {
            // The other master's descriptor, naming the OTMF audio file in place of a bed file.
            std::string descriptor = slurp(other);
            const std::size_t bed = descriptor.find("other_Bed");
            ASSERT_NE(bed, std::string::npos) << descriptor;
            descriptor.replace(bed, descriptor.find(".wav", bed) + 4 - bed, "x.tavrel.audio");
            std::ofstream(folder / "dub_out.rpl.partial", std::ios::binary) << descriptor;
            fs::copy_file(folder / "other_Obj_2.wav", folder / "other_Obj_1.wav.writing");
            fs::copy_file(folder / "other_Obj_2.wav", folder / "x.tavrel.audio.writing");
            std::ofstream(list, std::ios::binary)
                << "vantor rpl save 1\nrename\tother_Obj_1.wav.writing\tother_Obj_1.wav\n"
                << "rename\tx.tavrel.audio.writing\tx.tavrel.audio\n"
                << "rename\tdub_out.rpl.partial\tdub_out.rpl\nlength\tother_Obj_2.wav\t7\nend\n";
        } else if (plant == StrayFile) {
            fs::copy_file(folder / "other_Obj_2.wav", folder / "dub_out_Obj_1.wav");
        } else {
            // An output made before; its working wave file is a link to a file outside the folder.
            ASSERT_EQ(run({"--pm_in", input, "-o", folder.string(), "-f", "rpl"}).status, 0);
            fs::remove(outside);
            fs::copy_file(folder / "other_Obj_2.wav", outside);
            fs::create_hard_link(outside, folder / "dub_out_Obj_1.wav.writing");
            std::ofstream(list, std::ios::binary)
                << "vantor rpl save 1\nrename\tdub_out_Obj_1.wav.writing\tdub_out_Obj_1.wav\n"
                << "length\tdub_out_Obj_1.wav\t7\nend\n";
        }
        auto before = snapshot(folder);
        const std::string outsideBytes = plant == HardLink ? slurp(outside) : "";
        const Outcome r = run({"--pm_in", input, "-o", folder.string(), "-f", "rpl"});
        EXPECT_EQ(r.status, 255) << r.out << r.err;
        const std::string how = plant == StrayFile ? "dub_out_Obj_1.wav, which is no file of the master it saves over; "
                                                     "remove that file"
                                                   : "remove " + list.string();
        EXPECT_NE(r.err.find(how), std::string::npos) << r.out << r.err;
        if (plant == StrayFile) {
            // Refused when the output is made, before any audio is converted: loading reaches 100 %, the
            // conversion never does.
            EXPECT_EQ(occurrences(r.out, "Progress - 100 %"), 1u) << r.out;
        }
        // The conversion takes the output's lock, making its file; nothing else in the folder changes.
        auto after = snapshot(folder);
        after.erase("dub_out.rpl.lock");
        before.erase("dub_out.rpl.lock");
        EXPECT_EQ(after, before);
        if (plant == HardLink) {
            EXPECT_EQ(slurp(outside), outsideBytes) << "the file outside the folder is never written";
        }
    }
}

}  // namespace
