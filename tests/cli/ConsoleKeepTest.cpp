// What a user keeps beside an output is never lost: a master kept by renaming or copying its
// master file or descriptor, a user's own file at a name a new master would take or at the
// output's claim name, and the files of a job into another format's output of a name that shares
// the sidecar. The console program is run as a user runs it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "ConsoleSupport.h"
#include "tavrel_storage/tavrel_storage.h"

namespace {

namespace fs = std::filesystem;
using consoletest::Outcome;
using consoletest::quote;
using consoletest::slurp;

// Size and hash of some bytes: short failure reports.
std::string digest(const std::string& bytes)
{
    return std::to_string(bytes.size()) + ":" + std::to_string(std::hash<std::string>()(bytes));
}

class ConsoleKeep : public consoletest::StorageTest {
protected:
    ConsoleKeep() : StorageTest("vantor_keep_") {}

    void SetUp() override
    {
        StorageTest::SetUp();
        if (HasFatalFailure())
            return;
        input_ = makeMaster(TAVREL_STORAGE_MASTER_TYPE_OTMF, "in.tavrel");
    }

    // The input's conversion into `output` (a folder or a file) in `format`, at `fps` when given.
    Outcome convert(const fs::path& output, const std::string& format, const std::string& fps = "")
    {
        std::vector<std::string> args = {"-i", input_, "-o", output.string(), "-f", format};
        if (!fps.empty())
            args.insert(args.end(), {"--target_fps", fps});
        return run(args);
    }

    // A bed of two channels and two objects (ids 10 and 11), 24 fps: half a second of audio when
    // written, or the session left open when `open` is given.
    std::string makeMaster(uint8_t type, const std::string& name, tavrel_storage_master_i** open = nullptr)
    {
        channels_ = {{0, 0, 1}, {1, 1, 1}, {10, TAVREL_STORAGE_CHAN_TYPE_OBJECT, 0},
                     {11, TAVREL_STORAGE_CHAN_TYPE_OBJECT, 1}};
        tavrel_storage_master_desc desc{};
        desc.master_type = type;
        desc.audio_sample_rate_hz = 48000;
        desc.sample_format = TAVREL_STORAGE_SAMPLE_FORMAT_INT24;
        desc.channel_count = uint16_t(channels_.size());
        desc.channels = channels_.data();
        const std::string path = (dir_ / name).string();
        tavrel_storage_master_i* m = nullptr;
        EXPECT_EQ(tavrel_storage_master_create(sys_, path.c_str(), 2, &desc, &m), 0);
        tavrel_storage_content_info info = *tavrel_storage_get_content_info(m);
        info.video_frame_rate = 2;
        tavrel_storage_set_content_info(m, &info);
        if (open) {
            *open = m;
            return path;
        }
        std::vector<std::vector<int32_t>> audio(channels_.size(), std::vector<int32_t>(24000));
        std::vector<int32_t*> planes;
        for (size_t c = 0; c < audio.size(); ++c) {
            for (size_t i = 0; i < audio[c].size(); ++i)
                audio[c][i] = int32_t(((c + 1) * 400000 + i * 3) % 8000000) * 256;
            planes.push_back(audio[c].data());
        }
        std::vector<tavrel_storage_metadata> records(2);
        tavrel_storage_set_metadata_defaults(records.data(), 2);
        for (uint16_t o = 0; o < 2; ++o) {
            records[o].elementIndex = uint16_t(2 + o);
            records[o].samplePosition = 10;
            records[o].updateFlag = 1;
            records[o].x = 0.25f * float(o + 1);
        }
        EXPECT_EQ(tavrel_storage_write_int(m, planes.data(), 0, 24000, records.data(), 2), 0);
        EXPECT_EQ(tavrel_storage_master_close(m), 0);
        return path;
    }

    // What an open of a master finds: its rate, its length, its audio, and the bytes of every file
    // it names; empty when it does not open.
    struct Opened {
        bool opened = false;
        uint8_t rate = 0;
        uint64_t samples = 0;
        std::vector<std::vector<int32_t>> audio;
        std::map<std::string, std::string> files;
        bool operator==(const Opened& o) const
        {
            return opened == o.opened && rate == o.rate && samples == o.samples && audio == o.audio && files == o.files;
        }
    };
    Opened open(const fs::path& path)
    {
        Opened o;
        tavrel_storage_master_i* m = nullptr;
        const tavrel_storage_master_desc* d = nullptr;
        if (tavrel_storage_master_open(sys_, path.c_str(), 0, nullptr, nullptr, &m, &d) != 0 || !m)
            return o;
        o.opened = true;
        o.rate = tavrel_storage_get_content_info(m)->video_frame_rate;
        o.samples = tavrel_storage_get_sample_count(m);
        o.audio.assign(d->channel_count, std::vector<int32_t>(o.samples));
        std::vector<int32_t*> planes;
        for (auto& p : o.audio)
            planes.push_back(p.data());
        uint64_t count = 0, got = 0;
        EXPECT_EQ(tavrel_storage_get_event_count(m, o.samples, &count), 0);
        std::vector<tavrel_storage_metadata> records(count + 1);
        EXPECT_EQ(tavrel_storage_read_int(m, planes.data(), records.data(), o.samples, 0, &got), 0);
        if (tavrel_storage_get_master_file_list_count(m, &count) == 0) {
            for (uint64_t i = 0; i < count; ++i) {
                const fs::path file = tavrel_storage_get_master_file_list_item(m, i);
                o.files[file.filename().string()] = digest(slurp(file));
            }
        }
        tavrel_storage_master_close(m);
        return o;
    }

    // Every file in a folder with its bytes.
    static std::map<std::string, std::string> snapshot(const fs::path& folder)
    {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::directory_iterator(folder))
            files[entry.path().filename().string()] = entry.is_regular_file() ? digest(slurp(entry.path())) : "(not a file)";
        return files;
    }

    std::string input_;
    std::vector<tavrel_storage_channel_desc> channels_;
};

// A master kept by renaming or copying its master file (with its sidecar) beside the output is
// never changed by later exports under the old name: after two more, it opens as the master it
// was, every file it names byte for byte. An OTMF output takes other presentation files and
// leaves the kept master's alone; an RPL output, whose file names are fixed, is refused naming a
// file of the kept master.
TEST_F(ConsoleKeep, AMasterKeptByRenamingOrCopyingItIsNeverChangedByLaterExports)
{
    const struct {
        const char *format, *master, *sidecar, *keptMaster, *keptSidecar;
    } formats[] = {{"tavrel", "output.tavrel", "output.tavrel.ovmd", "keep.tavrel", "keep.tavrel.ovmd"},
                   {"rpl", "dub_out.rpl", "dub_out.ovmd", "keep.rpl", "keep.ovmd"}};
    for (const auto& f : formats) {
        for (const bool copy : {false, true}) {
            SCOPED_TRACE(std::string(f.format) + (copy ? ", copied" : ", renamed"));
            const bool rpl = std::string(f.format) == "rpl";
            const fs::path folder = dir_ / "D";
            fs::remove_all(folder);
            ASSERT_EQ(convert(folder, f.format).status, 0);
            for (const auto& [from, to] : {std::make_pair(f.master, f.keptMaster), std::make_pair(f.sidecar, f.keptSidecar)}) {
                if (copy)
                    fs::copy_file(folder / from, folder / to);
                else
                    fs::rename(folder / from, folder / to);
            }
            const fs::path kept = folder / f.keptMaster;
            const Opened before = open(kept);
            ASSERT_TRUE(before.opened);
            ASSERT_GT(before.samples, 0u);
            for (const char* fps : {"25", "30"}) {
                const Outcome r = convert(folder, f.format, fps);
                if (rpl) {
                    EXPECT_EQ(r.status, 255) << r.out << r.err;
                    EXPECT_NE(r.err.find(copy ? ", a file of the master " + std::string(f.keptMaster) + " beside it"
                                              : ", which is no file of the master it saves over"),
                              std::string::npos)
                        << r.err;
                } else {
                    EXPECT_EQ(r.status, 0) << r.out << r.err;
                }
                EXPECT_TRUE(open(kept) == before) << "after the export at " << fps << " fps";
            }
            if (!rpl) {
                EXPECT_EQ(open(folder / f.master).rate, 6) << "the last export is in place at 30 fps";
                EXPECT_TRUE(open(kept) == before);
            }
        }
    }
}

// A user's own file at a name a new master would take is never replaced. OTMF presentation
// files take free names beside it; at a fixed name (an OTMF sidecar, an RPL sidecar, wave or
// event file) the conversion is refused before the audio is converted, naming the file.
TEST_F(ConsoleKeep, AUsersFileAtANameOfANewMasterIsNeverReplaced)
{
    const struct {
        const char *format, *master, *file;
        bool refused;
    } cases[] = {
        {"tavrel", "output.tavrel", "output.tavrel.audio", false},
        {"tavrel", "output.tavrel", "output.tavrel.metadata", false},
        {"tavrel", "output.tavrel", "output.tavrel.ovmd", true},
        {"rpl", "dub_out.rpl", "dub_out.ovmd", true},
        {"rpl", "dub_out.rpl", "dub_out_Obj_1.wav", true},
        {"rpl", "dub_out.rpl", "dub_out_Obj_2.prm", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path folder = dir_ / "D";
        fs::remove_all(folder);
        fs::create_directories(folder);
        std::ofstream(folder / c.file, std::ios::binary) << "the user's own notes\n";
        const Outcome r = convert(folder, c.format);
        EXPECT_EQ(slurp(folder / c.file), "the user's own notes\n");
        if (c.refused) {
            EXPECT_EQ(r.status, 255) << r.out << r.err;
            EXPECT_NE(r.err.find("it replaces " + std::string(c.file) +
                                 ", which is no file of the master it saves over; remove that file, or save the "
                                 "master under another name"),
                      std::string::npos)
                << r.err;
            EXPECT_EQ(r.out.find("Progress - 100 %", r.out.find("Input FPS:")), std::string::npos)
                << "refused before the audio is converted: " << r.out;
            EXPECT_EQ(snapshot(folder), (std::map<std::string, std::string>{{c.file, digest("the user's own notes\n")}}));
        } else {
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            const Opened made = open(folder / c.master);
            EXPECT_TRUE(made.opened);
            EXPECT_EQ(made.files.count(c.file), 0u) << "the new master names another file";
        }
    }
}

// A file at the output's claim name that is neither an empty claim nor a claim's record is the
// user's: the conversion is refused naming it, in every format, and the file stays as it was.
TEST_F(ConsoleKeep, AUsersFileAtTheClaimNameIsRefusedAndKept)
{
    const struct {
        const char *format, *name;
    } outputs[] = {{"rpl", "dub_out.rpl"}, {"tavrel", "output.tavrel"}, {"mxf", "output_IMF.mxf"}};
    for (const auto& o : outputs) {
        SCOPED_TRACE(o.format);
        const fs::path folder = dir_ / (std::string("out_") + o.format);
        fs::create_directories(folder);
        const fs::path claim = folder / (std::string(o.name) + ".claim");
        std::ofstream(claim, std::ios::binary) << "claims to settle\n";
        const Outcome r = convert(folder, o.format);
        EXPECT_EQ(r.status, 255) << r.out << r.err;
        EXPECT_NE(r.err.find("Cannot write \"" + (folder / o.name).string() + "\": \"" + claim.string() +
                             "\" is no claim of a conversion (it is not empty, and holds no claim's record)"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(snapshot(folder),
                  (std::map<std::string, std::string>{{claim.filename().string(), digest("claims to settle\n")}}));
    }
}

// A claim that cannot be held (its lock fails with an I/O error) refuses the conversion, and the
// claim file made for it goes with it: nothing stays beside the output, in every format.
TEST_F(ConsoleKeep, AClaimThatCannotBeHeldLeavesNoFile)
{
    if (std::system("strace -f -qq -o /dev/null true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "strace is not installed or cannot trace here";
    for (const char* format : {"rpl", "tavrel", "mxf"}) {
        SCOPED_TRACE(format);
        const fs::path folder = dir_ / (std::string("out_") + format);
        fs::create_directories(folder);
        // The leak checker traces the process itself: not under strace.
        const Outcome r = run({"-i", input_, "-o", folder.string(), "-f", format},
                              "ASAN_OPTIONS=${ASAN_OPTIONS}:detect_leaks=0 strace -f -qq -o /dev/null -e trace=flock "
                              "-e inject=flock:error=EIO:when=1 ");
        EXPECT_EQ(r.status, 255) << r.out << r.err;
        EXPECT_NE(r.err.find(".claim\": Input/output error"), std::string::npos) << r.err;
        EXPECT_TRUE(fs::is_empty(folder)) << "no claim file stays";
    }
}

// A claim file that cannot be removed when its job ends (an I/O error at the unlink) is said in
// one line naming it, and changes nothing else: the output is what the exit status says, and the
// next conversion into it takes the empty file over and removes it.
TEST_F(ConsoleKeep, AClaimFileThatCannotBeRemovedIsSaidOnce)
{
    if (std::system("strace -f -qq -o /dev/null true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "strace is not installed or cannot trace here";
    // A user's file at the sidecar's name fails the conversion once its output is claimed.
    const struct {
        const char *format, *output, *usersFile;
    } cases[] = {{"rpl", "x.rpl", nullptr},
                 {"tavrel", "x.tavrel", nullptr},
                 {"mxf", "x.mxf", nullptr},
                 {"rpl", "x.rpl", "x.ovmd"},
                 {"tavrel", "x.tavrel", "x.tavrel.ovmd"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.output) + (c.usersFile ? " failing" : ""));
        const fs::path folder = dir_ / "D";
        fs::remove_all(folder);
        fs::create_directories(folder);
        if (c.usersFile)
            std::ofstream(folder / c.usersFile, std::ios::binary) << "the user's own notes\n";
        const fs::path output = folder / c.output;
        const fs::path claim = output.string() + ".claim";
        // The track file is read by no storage here: that it is in place says it was saved.
        const auto saved = [&] {
            return std::string(c.format) == "mxf" ? fs::exists(output) && fs::file_size(output) > 0 : open(output).opened;
        };
        // Only the unlinks of that one name fail. The leak checker traces the process itself.
        const Outcome r = run({"-i", input_, "-o", output.string(), "-f", c.format},
                              "ASAN_OPTIONS=${ASAN_OPTIONS}:detect_leaks=0 strace -f -qq -o /dev/null -P " +
                                  quote(claim.string()) +
                                  " -e trace=unlink,unlinkat -e inject=unlink,unlinkat:error=EIO ");
        const std::string said = "Could not remove the claim file \"" + claim.string() +
                                 "\" (Input/output error); it is empty and the next conversion into this output "
                                 "takes it over.";
        const size_t at = r.out.find(said);
        EXPECT_NE(at, std::string::npos) << r.out << r.err;
        EXPECT_EQ(r.out.find(said, at + 1), std::string::npos) << "said once: " << r.out;
        EXPECT_EQ(r.out.rfind("WARN: ", at), r.out.rfind('\n', at) + 1) << "a WARN line: " << r.out;
        EXPECT_EQ(fs::file_size(claim), 0u);
        if (c.usersFile) {
            EXPECT_EQ(r.status, 255) << r.out << r.err;
            const size_t last = r.err.rfind('\n', r.err.size() - 2);
            EXPECT_NE(r.err.find("nothing of it was kept", last == std::string::npos ? 0 : last), std::string::npos)
                << "the state line is the last: " << r.err;
            EXPECT_FALSE(fs::exists(output));
            EXPECT_EQ(snapshot(folder), (std::map<std::string, std::string>{{c.usersFile, digest("the user's own notes\n")},
                                                                            {claim.filename().string(), digest("")}}));
            continue;
        }
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(saved());
        const Outcome next = run({"-i", input_, "-o", output.string(), "-f", c.format});
        EXPECT_EQ(next.status, 0) << next.out << next.err;
        EXPECT_EQ(next.out.find("claim file"), std::string::npos) << next.out;
        EXPECT_FALSE(fs::exists(fs::symlink_status(claim))) << "taken over and removed";
        EXPECT_TRUE(saved());
    }
}

// An OTMF master file "x.tavrel" and an RPL print master "x.tavrel.rpl" share their sidecar
// "x.tavrel.ovmd": a conversion into one while a job writes the other is refused at once, naming
// both, and touches nothing; once the first job is gone it goes ahead.
TEST_F(ConsoleKeep, JobsIntoOutputsSharingASidecarAreOneJob)
{
    const struct {
        uint8_t heldType;
        const char *held, *format, *output;
    } pairs[] = {{TAVREL_STORAGE_MASTER_TYPE_OTMF, "x.tavrel", "rpl", "x.tavrel.rpl"},
                 {TAVREL_STORAGE_MASTER_TYPE_RPL, "x.tavrel.rpl", "tavrel", "x.tavrel"}};
    for (const auto& p : pairs) {
        SCOPED_TRACE(std::string(p.held) + " held");
        const fs::path folder = dir_ / "D";
        fs::remove_all(folder);
        fs::create_directories(folder);
        tavrel_storage_master_i* held = nullptr;
        makeMaster(p.heldType, "D/" + std::string(p.held), &held);
        ASSERT_NE(held, nullptr);
        const auto before = snapshot(folder);
        const Outcome r = run({"-i", input_, "-o", (folder / p.output).string(), "-f", p.format});
        EXPECT_EQ(r.status, 255) << r.out << r.err;
        EXPECT_NE(r.err.find("Cannot write \"" + (folder / p.output).string() +
                             "\": another conversion is writing \"" + (folder / "x.tavrel.ovmd").string() +
                             "\", a file this output would share"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(snapshot(folder), before) << "the refused job touches nothing";
        EXPECT_EQ(tavrel_storage_master_abandon(held), 0);
        EXPECT_TRUE(fs::is_empty(folder));
        const Outcome next = run({"-i", input_, "-o", (folder / p.output).string(), "-f", p.format});
        EXPECT_EQ(next.status, 0) << next.out << next.err;
        EXPECT_TRUE(open(folder / p.output).opened);
    }
}

}  // namespace
