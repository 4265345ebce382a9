// Saves of print masters as users meet them when something goes wrong: the process killed at
// every write and rename of an overwrite or an append, links planted at the working names, and
// reads inside a read-write session after a write.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

#include <gtest/gtest.h>

#include "RplSaveSupport.h"
#include "RplTestSupport.h"

using rpl_test::LogCapture;
using rpl_test::TempDir;

namespace {

class RplSave : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(tavrel_storage_rpl_sys_reg_with_io_options(log.sys, 19), 0); }

    LogCapture log;
    TempDir dir;
};

std::string shellQuoted(const std::string& text)
{
    std::string out = "'";
    for (const char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

void copyFolder(const std::filesystem::path& from, const std::filesystem::path& to)
{
    std::filesystem::remove_all(to);
    std::filesystem::copy(from, to, std::filesystem::copy_options::recursive);
}

// --- killed at every write and rename ------------------------------------------------------------

TEST_F(RplSave, KilledAtAnyWriteOrRenameTheMasterOpensAsOldOrNew)
{
    int probe = 0;
    rpl_test::run("strace -f -qq -o /dev/null true", &probe);
    if (probe != 0) {
        // In CI a container that blocks tracing must not turn the test off unseen.
        const char* ci = std::getenv("CI");
        if (ci && std::string(ci) == "true")
            FAIL() << "strace is not installed or cannot trace here, and CI=true";
        GTEST_SKIP() << "strace is not installed or cannot trace here";
    }
    const std::string helper = RPL_SAVE_HELPER;
    // Every call that writes a byte, cuts a file or moves a name.
    const char* calls[] = {"write", "pwrite64", "ftruncate", "rename", "unlink"};

    for (const char* mode : {"overwrite", "append"}) {
        SCOPED_TRACE(mode);
        const std::filesystem::path base = dir / (std::string(mode) + "-base");
        std::filesystem::create_directories(base);
        const std::string name = "dub_out.rpl";
        ASSERT_EQ(rpl_save::makeTake(log.sys, (base / name).string(), 0, 5000), 0) << log.dump();
        const rpl_save::Read before = rpl_save::readAll(log.sys, (base / name).string());
        ASSERT_EQ(before.status, 0);

        const std::filesystem::path work = dir / (std::string(mode) + "-work");
        // Only the calls on the master's files (final and working names) are counted.
        std::string paths;
        for (const auto& entry : std::filesystem::directory_iterator(base)) {
            const std::string file = (work / entry.path().filename()).string();
            for (const char* suffix : {"", ".partial", ".writing", ".commit", ".commit.partial"})
                paths += " -P " + shellQuoted(file + suffix);
        }
        // Leak checks trace the process themselves: not under strace.
        const std::string environment = "ASAN_OPTIONS=detect_leaks=0 ";
        const std::string command = shellQuoted(helper) + " " + mode + " " + shellQuoted((work / name).string());
        copyFolder(base, work);
        int status = 0;
        rpl_test::run(environment + command, &status);
        ASSERT_EQ(status, 0);
        const rpl_save::Read after = rpl_save::readAll(log.sys, (work / name).string());
        ASSERT_EQ(after.status, 0);
        ASSERT_FALSE(rpl_save::same(before, after));

        int kills = 0;
        for (const char* call : calls) {
            for (int n = 1;; ++n) {
                SCOPED_TRACE(std::string(call) + " #" + std::to_string(n));
                copyFolder(base, work);
                rpl_test::run(environment + "strace -f -qq -o /dev/null -e trace=" + std::string(call) + paths + " -e inject=" + std::string(call) +
                                  ":signal=KILL:when=" + std::to_string(n) + " " + command,
                              &status);
                const bool finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
                const rpl_save::Read found = rpl_save::readAll(log.sys, (work / name).string());
                ASSERT_TRUE(rpl_save::same(found, before) || rpl_save::same(found, after))
                    << "status " << int(found.status) << ", length " << found.length << "\n"
                    << log.dump();
                // Opened once, the master stays what it was found to be.
                ASSERT_TRUE(rpl_save::same(rpl_save::readAll(log.sys, (work / name).string()), found));
                if (finished) {
                    EXPECT_TRUE(rpl_save::same(found, after));
                    break;
                }
                ++kills;
                ASSERT_LT(n, 200) << "the save never finished";
            }
        }
        EXPECT_GT(kills, 5);
    }
}

// --- links at the working names ------------------------------------------------------------------

TEST_F(RplSave, LinksAtWorkingNamesAreNeverWrittenThrough)
{
    // The working names of a master, from the names of a saved one.
    const std::filesystem::path sample = dir / "sample";
    std::filesystem::create_directories(sample);
    ASSERT_EQ(rpl_save::makeTake(log.sys, (sample / "dub_out.rpl").string(), 0, 1000), 0) << log.dump();
    std::vector<std::string> names = {"dub_out.rpl.commit.partial", "dub_out.rpl.lock"};
    for (const auto& entry : std::filesystem::directory_iterator(sample)) {
        const std::string file = entry.path().filename().string();
        // The lock beside the descriptor is no file of the master: it is never written.
        if (entry.path().extension() != ".lock")
            names.push_back(file + (entry.path().extension() == ".wav" ? ".writing" : ".partial"));
    }
    ASSERT_EQ(names.size(), 10u);  // 4 WAVs, 2 event files, descriptor, sidecar, list, lock

    const std::filesystem::path outside = dir / "outside";
    std::filesystem::create_directories(outside);
    for (const bool over : {false, true}) {
        for (const std::string& name : names) {
            SCOPED_TRACE(name + (over ? " over an older master" : ""));
            const std::filesystem::path folder = dir / "out";
            std::filesystem::remove_all(folder);
            std::filesystem::create_directories(folder);
            const std::string file = (folder / "dub_out.rpl").string();
            if (over) {
                ASSERT_EQ(rpl_save::makeTake(log.sys, file, 0, 1000), 0) << log.dump();
            }
            const rpl_save::Read before = rpl_save::readAll(log.sys, file);
            const std::filesystem::path target = outside / "precious.txt";
            rpl_test::writeText(target, "precious");
            std::filesystem::remove(folder / name);  // an older master's lock
            std::filesystem::create_symlink(target, folder / name);

            const uint8_t made = rpl_save::makeTake(log.sys, file, 1, 1000);
            // A new master's save takes its names without a list: that name is never used then.
            if (over || name != "dub_out.rpl.commit.partial") {
                EXPECT_NE(made, 0) << "a link at a working name is refused, not removed";
            }
            EXPECT_EQ(rpl_test::readText(target), "precious");
            EXPECT_TRUE(std::filesystem::is_symlink(folder / name));
            if (over) {
                EXPECT_TRUE(rpl_save::same(rpl_save::readAll(log.sys, file), before));
            }
        }
    }
}

// Working files a crashed save left, and wrote down in its claim before it made them, go with the
// next save. A file at a working name that no record lists is no save's: the save is refused
// naming it, and it stays.
TEST_F(RplSave, StaleWorkingFilesAreReplaced)
{
    const std::string file = (dir / "dub_out.rpl").string();
    ASSERT_EQ(rpl_save::makeTake(log.sys, file, 0, 1000), 0) << log.dump();
    std::string record = "vantor output claim: files this job makes, for the next job to clear if it stops\n";
    std::vector<std::filesystem::path> stale;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        if (entry.path().extension() == ".lock")
            continue;
        stale.push_back(entry.path().string() + (entry.path().extension() == ".wav" ? ".writing" : ".partial"));
        rpl_test::writeText(stale.back(), "left by a crash");
        record += stale.back().filename().string() + "\n";
    }
    EXPECT_NE(rpl_save::makeTake(log.sys, file, 1, 1200), 0) << "no record lists them";
    for (const auto& path : stale)
        EXPECT_EQ(rpl_test::readText(path), "left by a crash");
    rpl_test::writeText(file + ".claim", record);
    ASSERT_EQ(rpl_save::makeTake(log.sys, file, 1, 1200), 0) << log.dump();
    EXPECT_EQ(rpl_save::readAll(log.sys, file).length, 1200u);
    ASSERT_EQ(rpl_save::appendTake(log.sys, file, 2, 800), 0) << log.dump();
    EXPECT_EQ(rpl_save::readAll(log.sys, file).length, 2000u);
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        const std::string ext = entry.path().extension().string();
        EXPECT_TRUE(ext == ".wav" || ext == ".prm" || ext == ".rpl" || ext == ".ovmd" || ext == ".lock") << entry.path();
    }
}

TEST_F(RplSave, ACommitListReachesNothingOutsideTheFolder)
{
    // Lists a crash never writes: each is refused when the master is opened, and nothing
    // outside the folder changes.
    const std::filesystem::path outside = dir / "outside";
    std::filesystem::create_directories(outside);
    const struct {
        const char* name;
        std::string text;
    } lists[] = {
        {"a name with a folder", "vantor rpl save 1\nrename\t../outside/a.partial\tdub_out.rpl\nend\n"},
        {"a renamed file that is no working file", "vantor rpl save 1\nrename\tdub_out.rpl\tx.rpl\nend\n"},
        {"a length outside", "vantor rpl save 1\nlength\t../outside/a.wav\t10\nend\n"},
        {"no end", "vantor rpl save 1\nrename\tdub_out.rpl.partial\tdub_out.rpl\n"},
        {"another format", "vantor rpl save 2\nend\n"},
        {"a length that is no number", "vantor rpl save 1\nlength\tdub_out_Obj_1.wav\t-1\nend\n"},
    };
    for (const auto& list : lists) {
        SCOPED_TRACE(list.name);
        const std::filesystem::path folder = dir / "m";
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        const std::string file = (folder / "dub_out.rpl").string();
        ASSERT_EQ(rpl_save::makeTake(log.sys, file, 0, 1000), 0) << log.dump();
        rpl_test::writeText(outside / "a.partial", "precious");
        rpl_test::writeText(outside / "a.wav", "precious");
        rpl_test::writeText(folder / "dub_out.rpl.commit", list.text);
        EXPECT_NE(rpl_save::readAll(log.sys, file).status, 0);
        EXPECT_EQ(rpl_test::readText(outside / "a.partial"), "precious");
        EXPECT_EQ(rpl_test::readText(outside / "a.wav"), "precious");
        EXPECT_TRUE(std::filesystem::exists(folder / "dub_out.rpl"));
    }
    // A link in place of the list is refused too, and its target is left alone.
    const std::string file = (dir / "m" / "dub_out.rpl").string();
    std::filesystem::remove(dir / "m" / "dub_out.rpl.commit");
    rpl_test::writeText(outside / "list", "vantor rpl save 1\nend\n");
    std::filesystem::create_symlink(outside / "list", dir / "m" / "dub_out.rpl.commit");
    EXPECT_NE(rpl_save::readAll(log.sys, file).status, 0);
    EXPECT_TRUE(std::filesystem::exists(outside / "list"));
}

// --- reads inside a read-write session -----------------------------------------------------------

// Reads of [from, from + count) after a seek: the audio and every record.
struct Window {
    std::vector<std::vector<int32_t>> audio;
    std::vector<tavrel_storage_metadata> records;
};

Window readWindow(tavrel_storage_master_i* master, size_t channels, uint64_t from, uint64_t count, bool seek = true)
{
    Window w;
    if (seek) {
        EXPECT_EQ(tavrel_storage_seek(master, from), 0);
    }
    w.audio.assign(channels, std::vector<int32_t>(count));
    std::vector<int32_t*> planes(channels);
    for (size_t c = 0; c < channels; ++c)
        planes[c] = w.audio[c].data();
    // As a player does: the number of records the block holds, then the block.
    uint64_t events = 0, bedEvents = 0;
    EXPECT_EQ(tavrel_storage_get_event_count_ex(master, count, &events, &bedEvents), 0);
    w.records.resize(events + 1);
    uint64_t read = 0;
    EXPECT_EQ(tavrel_storage_read_int(master, planes.data(), w.records.data(), count, 0, &read), 0);
    w.records.resize(events);
    return w;
}

std::string difference(const Window& a, const Window& b)
{
    if (a.audio != b.audio)
        return "audio differs";
    if (a.records.size() != b.records.size())
        return std::to_string(a.records.size()) + " records against " + std::to_string(b.records.size());
    for (size_t i = 0; i < a.records.size(); ++i) {
        const auto& x = a.records[i];
        const auto& y = b.records[i];
        if (x.elementIndex != y.elementIndex || x.samplePosition != y.samplePosition || x.x != y.x || x.y != y.y ||
            x.size != y.size || x.updateFlag != y.updateFlag)
            return "record " + std::to_string(i) + " of object " + std::to_string(x.elementIndex) + " at " +
                   std::to_string(x.samplePosition) + ": x " + std::to_string(x.x) + " y " + std::to_string(x.y) +
                   " against object " + std::to_string(y.elementIndex) + " at " + std::to_string(y.samplePosition) +
                   ": x " + std::to_string(y.x) + " y " + std::to_string(y.y);
    }
    return "";
}

TEST_F(RplSave, ReadsAfterAWriteReturnWhatWasWritten)
{
    // Writes in the middle, over the end and past it, each followed by reads around it: what a
    // session reads is what the saved master reads at the same places.
    const struct {
        uint64_t from, count;
    } writes[] = {{2000, 1200}, {700, 300}, {5400, 1500}, {0, 400}, {3100, 50}};
    // Dense events, so the session keeps only part of them in memory.
    constexpr uint64_t kStep = 5;
    for (const bool created : {false, true}) {
        SCOPED_TRACE(created ? "created session" : "opened session");
        const std::string file = (dir / (created ? "created.rpl" : "opened.rpl")).string();
        tavrel_storage_master_i* master = nullptr;
        const tavrel_storage_master_desc* desc = nullptr;
        rpl_save::Channels layout = rpl_save::layout();
        tavrel_storage_master_desc requested = rpl_save::describe(layout);
        if (created) {
            ASSERT_EQ(tavrel_storage_master_create(log.sys, file.c_str(), TAVREL_STORAGE_OPEN_MODE_CREATE, &requested,
                                                   &master),
                      0)
                << log.dump();
            ASSERT_EQ(rpl_save::writeTake(master, 0, 0, 6000, kStep), 0) << log.dump();
            desc = &requested;
        } else {
            ASSERT_EQ(rpl_save::makeTake(log.sys, file, 0, 6000, TAVREL_STORAGE_OPEN_MODE_CREATE_OVERWRITE, kStep), 0)
                << log.dump();
            ASSERT_EQ(tavrel_storage_master_open(log.sys, file.c_str(), TAVREL_STORAGE_OPEN_MODE_READ_WRITE, nullptr,
                                                 nullptr, &master, &desc),
                      0)
                << log.dump();
        }
        const size_t channels = desc->channel_count;
        // A read before the writes: an opened master then reads its events from their files.
        readWindow(master, channels, 0, 3000);
        int take = 3;
        for (const auto& w : writes) {
            SCOPED_TRACE("write at " + std::to_string(w.from));
            ASSERT_EQ(tavrel_storage_seek(master, w.from), 0);
            ASSERT_EQ(rpl_save::writeTake(master, take++, w.from, w.count, kStep), 0) << log.dump();
            const uint64_t places[] = {w.from > 100 ? w.from - 100 : 0, w.from + w.count / 2, w.from + w.count - 40};
            std::vector<Window> inSession;
            Window onward = readWindow(master, channels, w.from + w.count, 300, false);
            for (const uint64_t at : places)
                inSession.push_back(readWindow(master, channels, at, 700));
            ASSERT_EQ(tavrel_storage_master_flush(master, nullptr, nullptr), 0) << log.dump();

            tavrel_storage_master_i* saved = nullptr;
            const tavrel_storage_master_desc* savedDesc = nullptr;
            ASSERT_EQ(tavrel_storage_master_open(log.sys, file.c_str(), TAVREL_STORAGE_OPEN_MODE_READ_ONLY, nullptr,
                                                 nullptr, &saved, &savedDesc),
                      0)
                << log.dump();
            for (size_t i = 0; i < inSession.size(); ++i) {
                SCOPED_TRACE("read at " + std::to_string(places[i]));
                EXPECT_EQ(difference(inSession[i], readWindow(saved, channels, places[i], 700)), "");
            }
            // Reading on right after the write, without a seek, finds the same.
            EXPECT_EQ(difference(onward, readWindow(saved, channels, w.from + w.count, 300)), "")
                << "reading on after the write";
            tavrel_storage_master_close(saved);
        }
        ASSERT_EQ(tavrel_storage_master_close(master), 0) << log.dump();
    }
}

}  // namespace
