// What lies beside an output is kept whatever the save can read of it and whenever it comes: a
// kept master the folder scan cannot read (another account's private copy, a file too large to
// read whole) or reads only through a link or past a NUL, a file that comes to a new master's name
// while the conversion runs, and what a killed save left, which the next save clears. The console
// program is run as a user runs it.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ConsoleSupport.h"
#include "tavrel_storage/tavrel_storage.h"
#include "vantor_test/WrittenMaster.h"

namespace {

namespace fs = std::filesystem;
using consoletest::lastLine;
using consoletest::Outcome;
using consoletest::quote;
using consoletest::slurp;

std::string digest(const std::string& bytes)
{
    return std::to_string(bytes.size()) + ":" + std::to_string(std::hash<std::string>()(bytes));
}

// Each output format: its -f value, the names of its master file and sidecar in the output folder,
// and those of a master kept beside it.
struct Format {
    const char *format, *master, *sidecar, *keep, *keepSidecar;
};
const Format kOtmf{"tavrel", "output.tavrel", "output.tavrel.ovmd", "keep.tavrel", "keep.tavrel.ovmd"};
const Format kRpl{"rpl", "dub_out.rpl", "dub_out.ovmd", "keep.rpl", "keep.ovmd"};

class ConsoleNeighbours : public consoletest::StorageTest {
protected:
    ConsoleNeighbours() : StorageTest("vantor_neighbours_") {}

    void SetUp() override
    {
        StorageTest::SetUp();
        if (HasFatalFailure())
            return;
        input_ = (dir_ / "input.tavrel").string();
        makeInput();
    }

    // Two bed channels and two objects, half a second at 24 fps: small, so each export is quick.
    void makeInput()
    {
        vantor_test::WrittenMaster master;
        master.channels = {
            {0, 0, 1}, {1, 1, 1}, {10, TAVREL_STORAGE_CHAN_TYPE_OBJECT, 0}, {11, TAVREL_STORAGE_CHAN_TYPE_OBJECT, 1}};
        master.samples = 24000;
        master.block = 24000;  // one write, each object's one record at its start
        master.sample = [](uint16_t c, uint64_t i) { return int32_t(((c + 1) * 400000 + i * 3) % 8000000) * 256; };
        master.move = [](tavrel_storage_metadata& record, uint16_t o, uint64_t) {
            record.samplePosition = 10;
            record.x = 0.25f * float(o + 1);
        };
        ASSERT_EQ(vantor_test::writeMaster(sys_, input_, master), 0);
    }

    // The input's conversion into `folder` in the format, at `fps` when given; `shell` runs before
    // the program in the same shell (another account, a tracer).
    Outcome convert(const fs::path& folder, const Format& f, const std::string& fps = "", const std::string& shell = "")
    {
        return run(arguments(folder, f, fps), shell);
    }

    std::vector<std::string> arguments(const fs::path& folder, const Format& f, const std::string& fps) const
    {
        std::vector<std::string> args{"-i", input_, "-o", folder.string(), "-f", f.format};
        if (!fps.empty())
            args.insert(args.end(), {"--target_fps", fps});
        return args;
    }

    // Runs the conversion stopped at the named step, does `atStop` there and lets it go on; false
    // in `stopped` when it never reached the step.
    Outcome convertStoppedAt(const fs::path& folder, const Format& f, const std::string& fps, const char* step,
                             const std::function<void()>& atStop, bool& stopped)
    {
        const fs::path out = dir_ / "stdout.txt", err = dir_ / "stderr.txt";
        const int status = consoletest::runStoppedAt(
            arguments(folder, f, fps), step, ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600),
            ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600), [&](pid_t) { atStop(); }, stopped);
        Outcome r;
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = slurp(out);
        r.err = slurp(err);
        return r;
    }

    // What an open of a master finds: its length and the bytes of every file it names; not opened
    // when it does not open.
    struct Opened {
        bool opened = false;
        uint64_t samples = 0;
        std::map<std::string, std::string> files;
        bool operator==(const Opened& o) const { return opened == o.opened && samples == o.samples && files == o.files; }
    };
    Opened open(const fs::path& path)
    {
        Opened o;
        tavrel_storage_master_i* m = nullptr;
        const tavrel_storage_master_desc* d = nullptr;
        if (tavrel_storage_master_open(sys_, path.c_str(), 0, nullptr, nullptr, &m, &d) != 0 || !m)
            return o;
        o.opened = true;
        o.samples = tavrel_storage_get_sample_count(m);
        uint64_t count = 0;
        if (tavrel_storage_get_master_file_list_count(m, &count) == 0) {
            for (uint64_t i = 0; i < count; ++i) {
                const fs::path file = tavrel_storage_get_master_file_list_item(m, i);
                o.files[file.filename().string()] = digest(slurp(file));
            }
        }
        tavrel_storage_master_close(m);
        return o;
    }

    // Every name in a folder but the lock file a save over an RPL master makes, which stays.
    static std::set<std::string> names(const fs::path& folder)
    {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder))
            found.insert(entry.path().filename().string());
        found.erase(std::string(kRpl.master) + ".lock");
        return found;
    }

    // The program under strace, the calls of `calls` on `path` (their first path) failing with
    // EIO, and with SIGKILL too when `kill`.
    std::string failing(const fs::path& path, const std::string& calls, bool kill) const
    {
        return kTraced + "-o /dev/null -P " + quote(path.string()) + " -e trace=" + calls + " -e inject=" + calls +
               ":error=EIO" + (kill ? ":signal=KILL" : "") + " ";
    }

    std::string input_;
};

// A master kept beside an output that the folder scan cannot read, or would once have passed
// over, keeps every file it names through later exports: another account's copy it may not read,
// one larger than a master file is read whole (with a NUL in its first bytes too), a link to a
// master file, one holding a NUL in its first bytes, one saved as UTF-16 as some editors save
// text, one whose first line starts as an audio file does, and ones naming the output's files by
// another spelling (through a link "here" to the folder, or absolutely through a link to it). An
// OTMF export goes ahead with new files and says which file it could not read; an RPL export,
// whose names are fixed, is refused naming that file.
TEST_F(ConsoleNeighbours, AKeptMasterTheScanCannotReadOrWouldPassOverKeepsItsFiles)
{
    enum Kept { Unreadable, Large, LargeNul, Link, Nul, Utf16, CaffLine, Here, ThroughLink };
    const struct {
        const char* name;
        Kept kept;
        bool told;  // the scan reads it: no warning, its files are simply kept
        bool twice;  // through two later exports, not one
    } cases[] = {{"another account's copy of mode 600", Unreadable, false, true},
                 {"a copy over 16 MiB", Large, false, true},
                 {"a copy over 16 MiB with a NUL in its first bytes", LargeNul, false, false},
                 {"a link to a copy", Link, true, true},
                 {"a copy with a NUL in its first bytes", Nul, true, true},
                 {"a copy saved as UTF-16", Utf16, true, false},
                 {"a copy whose first line starts with caff", CaffLine, true, false},
                 {"a copy naming the files through here/, a link to the folder", Here, true, false},
                 {"a copy naming the files absolutely through a link to the folder", ThroughLink, true, false}};
    // Root reads every file: the exports then run as another account, as in a shared folder.
    const bool root = ::geteuid() == 0;
    const std::string other = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    for (const Format& f : {kOtmf, kRpl}) {
        const bool rpl = std::string(f.format) == "rpl";
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(f.format) + ", " + c.name);
            // An RPL descriptor holds no NUL its reader takes, nor starts as anything but XML: no
            // kept master of those kinds.
            if (rpl && (c.kept == Nul || c.kept == LargeNul || c.kept == CaffLine))
                continue;
            std::string shell;
            bool ownedByOther = false;
            if (c.kept == Unreadable && root) {
                // A build folder closed to others: root without the capabilities that pass over a
                // file's mode, the kept copy then owned by another account.
                const std::string uncapped = "setpriv --bounding-set=-all --inh-caps=-all ";
                const auto runs = [](const std::string& as) {
                    return std::system((as + quote(VANTOR_CLI) + " --help >/dev/null 2>&1").c_str()) == 0;
                };
                if (runs(other)) {
                    shell = other;
                } else if (runs(uncapped)) {
                    shell = uncapped;
                    ownedByOther = true;
                } else {
                    ADD_FAILURE() << "running as root, and setpriv cannot run " << VANTOR_CLI
                                  << " as another account or without capabilities";
                    continue;
                }
                fs::permissions(dir_, fs::perms::all);
            }
            const fs::path folder = dir_ / "D";
            fs::remove_all(folder);
            ASSERT_EQ(convert(folder, f, "", shell).status, 0);
            const fs::path keep = folder / f.keep;
            fs::copy_file(folder / f.sidecar, folder / f.keepSidecar);
            const std::string text = slurp(folder / f.master);
            // The text with the names of the output's files spelt another way.
            auto respelt = [&](const std::string& prefix) {
                std::string named = text;
                const std::string from = rpl ? ">dub_out_" : ": output.tavrel.";
                const std::string to = rpl ? ">" + prefix + "dub_out_" : ": " + prefix + "output.tavrel.";
                for (size_t at = named.find(from); at != std::string::npos; at = named.find(from, at + to.size()))
                    named.replace(at, from.size(), to);
                return named;
            };
            switch (c.kept) {
            case Unreadable:
                fs::copy_file(folder / f.master, keep);
                break;
            case Large:
            case LargeNul: {
                // A comment after the text: the master reads as before.
                std::ofstream out(keep, std::ios::binary);
                if (c.kept == LargeNul)
                    out << std::string("# kept\0\n", 8);
                out << text << (rpl ? "<!--" : "#");
                for (int line = 0; line < 17 * 1024; ++line)
                    out << (rpl ? "\n" : "\n#") << std::string(1023, 'x');
                out << (rpl ? "-->\n" : "\n");
                break;
            }
            case Link:
                fs::create_directories(folder / "saved");
                fs::copy_file(folder / f.master, folder / "saved" / f.master);
                fs::create_symlink(fs::path("saved") / f.master, keep);
                break;
            case Nul:
                std::ofstream(keep, std::ios::binary) << std::string("# kept\0\n", 8) << text;
                break;
            case Utf16: {
                // As a user's editor saves it, the declaration saying so.
                std::string declared = text;
                const size_t at = declared.find("encoding=\"UTF-8\"");
                if (at != std::string::npos)
                    declared.replace(at, 16, "encoding=\"UTF-16\"");
                std::ofstream(folder / "utf8", std::ios::binary) << declared;
                ASSERT_EQ(std::system(("iconv -f UTF-8 -t UTF-16 " + quote((folder / "utf8").string()) + " > " +
                                       quote(keep.string()))
                                          .c_str()),
                          0);
                fs::remove(folder / "utf8");
                ASSERT_EQ(slurp(keep).compare(0, 2, "\xff\xfe"), 0) << "UTF-16 with its byte-order mark";
                break;
            }
            case CaffLine:
                std::ofstream(keep, std::ios::binary) << "caffkeeper: mine\n" << text;
                break;
            case Here:
                fs::create_directory_symlink(".", folder / "here");
                std::ofstream(keep, std::ios::binary) << respelt("here/");
                break;
            case ThroughLink:
                fs::create_directory_symlink(folder, dir_ / "L");
                std::ofstream(keep, std::ios::binary) << respelt((dir_ / "L").string() + "/");
                break;
            }
            const Opened before = open(keep);
            ASSERT_TRUE(before.opened);
            ASSERT_GT(before.samples, 0u);
            ASSERT_GE(before.files.size(), 3u);
            // Another account's copy, which the exporting account may not read: mode 600 where the
            // program runs as another account, none where it runs as the test's own (no other
            // account to be had; the owner of a file of mode 000 may not read it either).
            auto unreadable = [&](bool yes) {
                if (c.kept != Unreadable)
                    return;
                const fs::perms mode = yes && !root ? fs::perms::none : fs::perms::owner_read | fs::perms::owner_write;
                fs::permissions(keep, mode);
                fs::permissions(folder / f.keepSidecar, mode);
                if (ownedByOther) {
                    const uid_t owner = yes ? 65534 : 0;
                    ASSERT_EQ(::chown(keep.c_str(), owner, owner), 0);
                    ASSERT_EQ(::chown((folder / f.keepSidecar).c_str(), owner, owner), 0);
                }
            };
            unreadable(true);
            for (const char* fps : {"25", "30"}) {
                if (!c.twice && std::string(fps) == "30")
                    break;
                const Outcome r = convert(folder, f, fps, shell);
                // What cannot be told is said naming the file: in the refusal, or in a warning.
                const std::string said = rpl ? r.err : r.out;
                const std::string why =
                    c.kept == Large || c.kept == LargeNul ? "larger than 16 MiB" : "Permission denied";
                const bool named = said.find("\"" + keep.string() + "\" (" + why + ")") != std::string::npos ||
                                   said.find("\"" + keep.string() + "\" cannot be read (" + why + ")") != std::string::npos;
                EXPECT_EQ(named, !c.told) << said;
                if (rpl) {
                    EXPECT_EQ(r.status, 255) << r.out << r.err;
                    if (c.told) {
                        EXPECT_NE(r.err.find(", a file of the master keep.rpl beside it too"), std::string::npos) << r.err;
                    }
                } else {
                    EXPECT_EQ(r.status, 0) << r.out << r.err;
                    EXPECT_TRUE(open(folder / f.master).opened);
                }
                unreadable(false);
                EXPECT_TRUE(open(keep) == before) << "after the export at " << fps << " fps";
                unreadable(true);
            }
            fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
            fs::remove(dir_ / "L");
        }
    }
}

// A file that comes to a name of the new master while the conversion runs (after its names were
// chosen, before it is saved) is never replaced: a user's file at the OTMF presentation files'
// names or at a new master's sidecar name, and a copy of the RPL descriptor made during the export
// (which would then open as the new master). So too in the moment of the save itself, between two
// of its renames: at a new OTMF master file's or RPL descriptor's name once another file of the
// master took its own, at a new IMF track file's name once its last bytes are synced. The save is
// refused naming it, the file stays as it came, and the older output stays as it was, with
// nothing beside it.
TEST_F(ConsoleNeighbours, AFileThatComesToANameOfTheNewMasterDuringTheConversionIsNeverReplaced)
{
    const Format imf{"mxf", "output_IMF.mxf", "", "", ""};
    const std::string renames = "rename,renameat,renameat2";
    const struct {
        const Format& f;
        bool older;          // an older output is there first
        const char* comes;   // the file that comes during the conversion
        const char* named;   // what the refusal says
        const char* after = nullptr;  // it comes right after this call on this file, else at the save's start
        std::string calls = "";
    } cases[] = {
        {kOtmf, true, "output.tavrel.2.audio", "it replaces output.tavrel.2.audio, which is no file of the master"},
        {kOtmf, true, "output.tavrel.2.metadata", "it replaces output.tavrel.2.metadata, which is no file of the master"},
        {kOtmf, false, "output.tavrel.ovmd", "it replaces output.tavrel.ovmd, which is no file of the master"},
        {kRpl, true, "keep.rpl", "a file of the master keep.rpl beside it too"},
        {kOtmf, false, "output.tavrel", "it replaces output.tavrel, which is no file of the master",
         "output.tavrel.audio", renames},
        {imf, false, "output_IMF.mxf", "a file came to its name during the conversion; it stays",
         "output_IMF.mxf.writing", "fsync"},
        {kRpl, false, "dub_out.rpl", "it replaces dub_out.rpl, which is no file of the master", "dub_out.ovmd",
         renames},
    };
    const std::string notes = "the user's own notes\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.f.format) + ": " + c.comes);
        const fs::path folder = dir_ / "D";
        fs::remove_all(folder);
        fs::create_directories(folder);
        Opened older;
        if (c.older) {
            ASSERT_EQ(convert(folder, c.f).status, 0);
            older = open(folder / c.f.master);
            ASSERT_TRUE(older.opened);
        }
        std::set<std::string> expected = names(folder);
        expected.insert(c.comes);
        const bool copy = std::string(c.comes) == c.f.keep;
        if (copy)
            expected.insert(c.f.keepSidecar);
        bool stopped = false;
        Opened copied;
        const auto comes = [&] {
            if (copy) {
                fs::copy_file(folder / c.f.master, folder / c.f.keep);
                fs::copy_file(folder / c.f.sidecar, folder / c.f.keepSidecar);
                copied = open(folder / c.f.keep);
            } else {
                std::ofstream(folder / c.comes, std::ios::binary) << notes;
            }
        };
        const Outcome r = c.after ? runStoppedAtCall(arguments(folder, c.f, "25"), folder / c.after, c.calls, comes,
                                                     stopped)
                                  : convertStoppedAt(folder, c.f, "25", "saving", comes, stopped);
        ASSERT_TRUE(stopped) << "the program never reached the save\n" << r.out << r.err;
        EXPECT_EQ(r.status, 255) << r.out << r.err;
        EXPECT_EQ(consoletest::occurrences(r.out + r.err, c.named), 1u) << "said once: " << r.out << r.err;
        EXPECT_NE(lastLine(r.err).find(c.older ? "is kept as it was" : "nothing of it was kept"), std::string::npos)
            << r.err;
        if (copy) {
            EXPECT_TRUE(copied.opened);
            EXPECT_TRUE(open(folder / c.f.keep) == copied) << "the copy opens as the master it copied";
        } else {
            EXPECT_EQ(slurp(folder / c.comes), notes);
        }
        if (c.older) {
            EXPECT_TRUE(open(folder / c.f.master) == older);
        }
        EXPECT_EQ(names(folder), expected) << "nothing else stays beside the output";
    }
}

// A save killed just before its master file takes its name leaves its presentation files under
// their new names, and one killed just after leaves the older master's files; the next save of the
// output clears all of it, so a clean export after three such kills and one more leaves the
// master's four files and nothing else.
TEST_F(ConsoleNeighbours, WhatKilledSavesLeftGoesWithTheNextSave)
{
    if (!canTrace())
        GTEST_SKIP() << "strace is not installed or cannot trace here";
    const fs::path folder = dir_ / "D";
    ASSERT_EQ(convert(folder, kOtmf).status, 0);
    const std::string renames = "rename,renameat,renameat2";
    // Killed at the rename of the named file: the new master file's, and that of its sidecar
    // waiting under the name of the new presentation files (the older master's take the first).
    const struct {
        const char* fps;
        const char* at;
    } kills[] = {{"25", "output.tavrel.writing"},
                 {"30", "output.tavrel.writing"},
                 {"25", "output.tavrel.writing"},
                 {"30", "output.tavrel.2.ovmd.pending"}};
    for (const auto& k : kills) {
        SCOPED_TRACE(std::string("killed at the rename of ") + k.at);
        const Outcome r = convert(folder, kOtmf, k.fps, failing(folder / k.at, renames, true));
        EXPECT_NE(r.status, 0) << r.out << r.err;
    }
    ASSERT_GT(names(folder).size(), 6u) << "the kills left files behind";
    const Outcome r = convert(folder, kOtmf, "25");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const Opened made = open(folder / kOtmf.master);
    ASSERT_TRUE(made.opened);
    std::set<std::string> expected{kOtmf.master, kOtmf.sidecar};
    for (const auto& file : made.files)
        expected.insert(file.first);
    EXPECT_EQ(expected.size(), 4u);
    EXPECT_EQ(names(folder), expected);
}

// What a killed save of an output left goes with its next save, which says so: the files its
// record lists (written down in its claim before it made them) that no master file names. Nothing
// else goes, whatever its name or bytes: a user's copies of the master's files under names a save
// could give (output.tavrel.20261218.audio, output.tavrel.1.audio), a user's notes at a name a
// save uses, files at another output's names.
TEST_F(ConsoleNeighbours, TheNextSaveClearsWhatAnEarlierSaveOfItsOutputLeft)
{
    const struct {
        const Format& f;
        std::vector<std::string> left;  // as a killed save leaves them, in its record
        std::vector<std::string> stay;  // beside them
    } cases[] = {
        {kOtmf,
         {"output.tavrel.writing", "output.tavrel.ovmd.writing", "output.tavrel.7.audio", "output.tavrel.7.metadata",
          "output.tavrel.7.ovmd.pending", "output.tavrel.8.audio.writing", "output.tavrel.8.metadata.writing",
          "output.tavrel.metadata.edit"},
         {"output.tavrel.txt", "output.tavrel.9.audio.notes", "other.tavrel.3.audio", "output.tavrel.5.audio",
          "output.tavrel.5", "output.tavrel.6.audio", "output.tavrel.6.metadata", "output.tavrel.20261218.audio",
          "output.tavrel.20261218.metadata", "output.tavrel.1.audio", "output.tavrel.4.ovmd.pending",
          "output.tavrel.4.audio.writing"}},
        {kRpl,
         {"dub_out.rpl.partial", "dub_out.ovmd.partial", "dub_out_Obj_9.wav.writing", "dub_out_Obj_9.prm.partial",
          "dub_out_Bed.02.Lss.wav.writing"},
         {"dub_out_Obj_9_notes.wav.writing", "other_Obj_1.wav.writing", "dub_out_Obj_9.txt",
          "dub_out_Obj_8.wav.writing", "dub_out_Obj_8.prm.partial"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.f.format);
        const fs::path folder = dir_ / "D";
        fs::remove_all(folder);
        ASSERT_EQ(convert(folder, c.f).status, 0);
        const std::set<std::string> saved = names(folder);
        // Audio and event files as a save writes them, but for a user's own notes at such names.
        auto plant = [&](const std::string& name) {
            const bool audio = name.size() > 6 && name.compare(name.size() - 6, 6, ".audio") == 0;
            const bool events = name.size() > 9 && name.compare(name.size() - 9, 9, ".metadata") == 0;
            const bool notes = name.find(".6.") != std::string::npos;
            std::ofstream(folder / name, std::ios::binary)
                << (notes    ? "the user's own notes\n"
                    : audio  ? std::string("caff\0\1\0\0", 8)
                    : events ? "sampleRate: 48000\nevents:"
                             : "a file\n");
        };
        for (const auto& name : c.left)
            plant(name);
        for (const auto& name : c.stay)
            plant(name);
        // The master's own audio copied under a dated name and a numbered one, as a user keeps it.
        if (&c.f == &kOtmf) {
            for (const char* copy : {"output.tavrel.20261218.audio", "output.tavrel.1.audio"})
                fs::copy_file(folder / "output.tavrel.audio", folder / copy, fs::copy_options::overwrite_existing);
            fs::copy_file(folder / "output.tavrel.metadata", folder / "output.tavrel.20261218.metadata",
                          fs::copy_options::overwrite_existing);
        }
        std::string record = "vantor output claim: files this job makes, for the next job to clear if it stops\n";
        for (const auto& name : c.left)
            record += name + "\n";
        std::ofstream(folder / (std::string(c.f.master) + ".claim"), std::ios::binary) << record;
        std::map<std::string, std::string> kept;
        for (const auto& name : c.stay)
            kept[name] = digest(slurp(folder / name));
        const Outcome r = convert(folder, c.f, "25");
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        std::set<std::string> cleared(c.left.begin(), c.left.end());
        std::string list;
        for (const auto& name : cleared)
            list += (list.empty() ? "" : ", ") + name;
        const size_t said = r.out.find("Removed what an earlier conversion into \"" + (folder / c.f.master).string() +
                                       "\" that did not end left: " + list + "\n");
        EXPECT_NE(said, std::string::npos) << r.out;
        EXPECT_EQ(r.out.rfind("WARN: ", said), r.out.rfind('\n', said) + 1) << "a WARN line: " << r.out;
        for (const auto& [name, bytes] : kept)
            EXPECT_EQ(digest(slurp(folder / name)), bytes) << name;
        const Opened made = open(folder / c.f.master);
        ASSERT_TRUE(made.opened);
        std::set<std::string> expected{c.f.master, c.f.sidecar};
        for (const auto& file : made.files)
            expected.insert(file.first);
        expected.insert(c.stay.begin(), c.stay.end());
        EXPECT_EQ(names(folder), expected);

        // A user's notes at a name the save writes its own file at, which no record lists: the
        // save is refused naming them, and they stay.
        const fs::path notes = folder / c.left.front();
        std::ofstream(notes, std::ios::binary) << "the user's own notes\n";
        const Outcome refused = convert(folder, c.f, "30");
        EXPECT_EQ(refused.status, 255) << refused.out << refused.err;
        EXPECT_NE(refused.err.find("\"" + notes.string() + "\" is in the way of a working file"), std::string::npos)
            << refused.err;
        EXPECT_EQ(slurp(notes), "the user's own notes\n");
        EXPECT_TRUE(open(folder / c.f.master) == made) << "the output is kept as it was";
    }
}

// A file of the older master that cannot be removed after the save (an I/O error) is said in a
// warning naming it; the save stands, and the next save of the output clears the file.
TEST_F(ConsoleNeighbours, AnOlderMastersFileThatCannotBeRemovedIsSaid)
{
    if (!canTrace())
        GTEST_SKIP() << "strace is not installed or cannot trace here";
    const fs::path folder = dir_ / "D";
    ASSERT_EQ(convert(folder, kOtmf).status, 0);
    const fs::path audio = folder / "output.tavrel.audio";
    ASSERT_TRUE(fs::exists(audio));
    const Outcome r = convert(folder, kOtmf, "25", failing(audio, "unlink,unlinkat", false));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const size_t at = r.out.find("Could not remove \"" + audio.string() + "\" (Input/output error)");
    EXPECT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(r.out.rfind("WARN: ", at), r.out.rfind('\n', at) + 1) << "a WARN line: " << r.out;
    EXPECT_TRUE(fs::exists(audio));
    EXPECT_TRUE(open(folder / kOtmf.master).opened);
    EXPECT_EQ(convert(folder, kOtmf, "30").status, 0);
    EXPECT_EQ(names(folder).size(), 4u) << "cleared by the next save";
}

// After `mv <master> keep...` the master's sidecar stays under the old name; the refusal says it
// is the kept master's and where to move it. Once it is moved there, the export goes ahead and the
// kept master opens with it as it did.
TEST_F(ConsoleNeighbours, ARenamedMastersSidecarIsNamedAsItsOwn)
{
    for (const Format& f : {kOtmf, kRpl}) {
        SCOPED_TRACE(f.format);
        const fs::path folder = dir_ / "D";
        fs::remove_all(folder);
        ASSERT_EQ(convert(folder, f).status, 0);
        fs::rename(folder / f.master, folder / f.keep);
        const Outcome r = convert(folder, f, "25");
        EXPECT_EQ(r.status, 255) << r.out << r.err;
        EXPECT_NE(r.err.find("it replaces " + std::string(f.sidecar) +
                             ", which is no file of the master it saves over; it is the sidecar of the master " +
                             f.keep + ": move it to " + f.keepSidecar + ", or save the master under another name"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("remove that file"), std::string::npos) << r.err;
        fs::rename(folder / f.sidecar, folder / f.keepSidecar);
        const Opened kept = open(folder / f.keep);
        ASSERT_TRUE(kept.opened);
        EXPECT_EQ(kept.files.count(f.keepSidecar), 1u);
        if (std::string(f.format) == "tavrel") {
            const Outcome next = convert(folder, f, "25");
            EXPECT_EQ(next.status, 0) << next.out << next.err;
            EXPECT_TRUE(open(folder / f.keep) == kept);
        }
    }
}

}  // namespace
