// A save of a print master that was made but not yet put in place, as users meet it: read-only
// opens read it without writing (also on read-only media), the next read-write open puts it in
// place, nothing it lists is lost when putting it in place fails, saves and read-only opens side
// by side never fail, and lists that name anything but the master's own files are refused.

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "RplSaveSupport.h"
#include "RplTestSupport.h"

using rpl_test::LogCapture;
using rpl_test::TempDir;
namespace fs = std::filesystem;

namespace {

class RplCommit : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(tavrel_storage_rpl_sys_reg_with_io_options(log.sys, 19), 0); }

    LogCapture log;
    TempDir dir;
};

// Every name below a folder (links not followed) with its kind, size, time of change, inode and
// bytes: equal snapshots mean nothing in the folder was written, renamed, created or removed.
std::map<std::string, std::string> snapshot(const fs::path& folder)
{
    std::map<std::string, std::string> entries;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        struct stat st;
        if (::lstat(it->path().c_str(), &st) != 0)
            continue;
        std::ostringstream line;
        line << st.st_mode << " " << st.st_size << " " << st.st_ino << " " << st.st_mtim.tv_sec << "."
             << st.st_mtim.tv_nsec << " " << st.st_ctim.tv_sec << "." << st.st_ctim.tv_nsec;
        if (S_ISREG(st.st_mode))
            line << " " << std::hash<std::string>()(rpl_test::readText(it->path()));
        entries[fs::relative(it->path(), folder).string()] = line.str();
    }
    return entries;
}

// A name of the master made unusable for a rename into it: a folder holding a file stands there
// (the file that was there waits aside).
void obstruct(const fs::path& folder, const std::string& name)
{
    ASSERT_TRUE(fs::exists(folder / name) || !fs::exists(folder / "dub_out.rpl")) << name;
    if (fs::exists(folder / name))
        fs::rename(folder / name, folder / (name + ".aside"));
    fs::create_directories(folder / name);
    rpl_test::writeText(folder / name / "block", "block");
}

void clear(const fs::path& folder, const std::string& name)
{
    fs::remove_all(folder / name);
    if (fs::exists(folder / (name + ".aside")))
        fs::rename(folder / (name + ".aside"), folder / name);
}

// The object audio of a master moved into a subfolder its descriptor names.
void moveObjectAudioToSubfolder(const fs::path& folder)
{
    fs::create_directories(folder / "audio");
    for (const char* name : {"dub_out_Obj_1.wav", "dub_out_Obj_2.wav"})
        fs::rename(folder / name, folder / "audio" / name);
    std::string text = rpl_test::readText(folder / "dub_out.rpl");
    const std::string from = "<audioPath>dub_out_Obj_", to = "<audioPath>audio/dub_out_Obj_";
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    rpl_test::writeText(folder / "dub_out.rpl", text);
}

// One save of the master: an append of take 2 in a read-write session, or take 1 created over
// it. With an obstacle, the save stops right after it is made (the list written) and the session
// ends; the obstacle is then taken away.
struct SaveResult {
    uint8_t flushed = 0;
    uint8_t closed = 0;
};

SaveResult save(tavrel_storage_sys_s* sys, const fs::path& folder, bool append, const std::string& obstacle)
{
    SaveResult result;
    const std::string file = (folder / "dub_out.rpl").string();
    tavrel_storage_master_i* master = nullptr;
    if (append) {
        const tavrel_storage_master_desc* desc = nullptr;
        EXPECT_EQ(tavrel_storage_master_open(sys, file.c_str(), TAVREL_STORAGE_OPEN_MODE_READ_WRITE, nullptr, nullptr,
                                             &master, &desc),
                  0);
        if (!master)
            return result;
        const uint64_t end = tavrel_storage_get_sample_count(master);
        EXPECT_EQ(tavrel_storage_seek(master, end), 0);
        EXPECT_EQ(rpl_save::writeTake(master, 2, end, 800), 0);
    } else {
        rpl_save::Channels channels = rpl_save::layout();
        tavrel_storage_master_desc desc = rpl_save::describe(channels);
        EXPECT_EQ(tavrel_storage_master_create(sys, file.c_str(), TAVREL_STORAGE_OPEN_MODE_CREATE_OVERWRITE, &desc,
                                               &master),
                  0);
        if (!master)
            return result;
        EXPECT_EQ(rpl_save::writeTake(master, 1, 0, 1200), 0);
    }
    if (!obstacle.empty())
        obstruct(folder, obstacle);
    result.flushed = tavrel_storage_master_flush(master, nullptr, nullptr);
    result.closed = tavrel_storage_master_close(master);
    if (!obstacle.empty())
        clear(folder, obstacle);
    return result;
}

// A read-only view of a folder through a bind mount; empty when mounting is not allowed here.
class ReadOnlyMount {
public:
    ReadOnlyMount(const fs::path& from, const fs::path& at)
    {
        fs::create_directories(at);
        if (::mount(from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return;
        where = at;
        if (::mount(nullptr, at.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            return;
        readOnly = true;
    }
    ~ReadOnlyMount()
    {
        if (!where.empty())
            ::umount2(where.c_str(), MNT_DETACH);
    }
    bool readOnly = false;

private:
    fs::path where;
};

// --- a save made but not in place ----------------------------------------------------------------

TEST_F(RplCommit, APendingSaveReadsAsMadeWithoutWritingAndTheNextReadWriteOpenPutsItInPlace)
{
    const struct {
        const char* name;
        bool append;
        bool subfolder;
        std::string obstacle;  // the rename that fails right after the save is made
        std::string listed;    // a working file the save lists, kept until it is in place
    } cases[] = {
        {"an append, nothing in place", true, false, "dub_out_Obj_1.prm", "dub_out_Obj_1.prm.partial"},
        {"an append, event files in place", true, false, "dub_out.ovmd", "dub_out.rpl.partial"},
        {"an append with object audio in a subfolder", true, true, "dub_out.ovmd", "dub_out.ovmd.partial"},
        {"a master created over the old one, half in place", false, false, "dub_out_Obj_2.wav",
         "dub_out_Obj_2.wav.writing"},
    };
    bool mounted = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path base = dir / "base", reference = dir / "reference", work = dir / "work";
        for (const fs::path& folder : {base, reference, work})
            fs::remove_all(folder);
        fs::create_directories(base);
        ASSERT_EQ(rpl_save::makeTake(log.sys, (base / "dub_out.rpl").string(), 0, 1000), 0) << log.dump();
        if (c.subfolder)
            moveObjectAudioToSubfolder(base);
        fs::copy(base, reference, fs::copy_options::recursive);
        fs::copy(base, work, fs::copy_options::recursive);
        const std::string file = (work / "dub_out.rpl").string();

        // What the save makes, saved without trouble.
        const SaveResult clean = save(log.sys, reference, c.append, "");
        ASSERT_EQ(clean.flushed, 0) << log.dump();
        const rpl_save::Read made = rpl_save::readAll(log.sys, (reference / "dub_out.rpl").string());
        ASSERT_EQ(made.status, 0) << log.dump();
        ASSERT_EQ(made.length, c.append ? 1800u : 1200u);

        // The save is made: the flush succeeds, and a warning says the next open completes it.
        log.lines.clear();
        const SaveResult stopped = save(log.sys, work, c.append, c.obstacle);
        EXPECT_EQ(stopped.flushed, 0) << log.dump();
        EXPECT_EQ(stopped.closed, 0) << log.dump();
        bool warned = false;
        for (const auto& line : log.lines)
            warned = warned || (line.first == 3 && line.second.find("next open") != std::string::npos);
        EXPECT_TRUE(warned) << log.dump();
        // Nothing the list names is gone, and the list stays for the next open.
        ASSERT_TRUE(fs::exists(work / "dub_out.rpl.commit"));
        EXPECT_TRUE(fs::exists(work / c.listed));

        // Read-only: the save as made, and the folder exactly as it was.
        const auto before = snapshot(work);
        const rpl_save::Read found = rpl_save::readAll(log.sys, file);
        EXPECT_EQ(found.status, 0) << log.dump();
        EXPECT_TRUE(rpl_save::same(found, made)) << "length " << found.length;
        EXPECT_EQ(snapshot(work), before) << "a read-only open wrote into the master's folder";

        // The same on read-only media.
        {
            const ReadOnlyMount media(work, dir / "media");
            if (media.readOnly) {
                mounted = true;
                const rpl_save::Read onMedia = rpl_save::readAll(log.sys, (dir / "media" / "dub_out.rpl").string());
                EXPECT_EQ(onMedia.status, 0) << log.dump();
                EXPECT_TRUE(rpl_save::same(onMedia, made));
            }
        }

        // The next read-write open puts the save in place.
        tavrel_storage_master_i* master = nullptr;
        const tavrel_storage_master_desc* desc = nullptr;
        ASSERT_EQ(tavrel_storage_master_open(log.sys, file.c_str(), TAVREL_STORAGE_OPEN_MODE_READ_WRITE, nullptr,
                                             nullptr, &master, &desc),
                  0)
            << log.dump();
        EXPECT_EQ(tavrel_storage_master_close(master), 0) << log.dump();
        EXPECT_FALSE(fs::exists(work / "dub_out.rpl.commit"));
        EXPECT_FALSE(fs::exists(work / c.listed));
        EXPECT_TRUE(rpl_save::same(rpl_save::readAll(log.sys, file), made));
    }
    if (!mounted)
        std::printf("read-only media not tried: a bind mount is not allowed here\n");
}

// --- saves and read-only opens side by side ------------------------------------------------------

TEST_F(RplCommit, SavesAndReadOnlyOpensOfOneMasterNeverFail)
{
    const std::string file = (dir / "dub_out.rpl").string();
    ASSERT_EQ(rpl_save::makeTake(log.sys, file, 0, 1000), 0) << log.dump();
    const std::string helper = std::string("'") + RPL_SAVE_HELPER + "'";
    const std::string stop = (dir / "stop").string();
    const std::string command = helper + " reads '" + file + "' '" + stop + "' > '" + (dir / "r1").string() +
                                "' & r1=$!; " + helper + " reads '" + file + "' '" + stop + "' > '" +
                                (dir / "r2").string() + "' & r2=$!; " + helper + " appends '" + file +
                                "' 12; w=$?; touch '" + stop + "'; wait $r1; a=$?; wait $r2; b=$?; echo $w $a $b";
    const std::string out = rpl_test::run(command);
    EXPECT_NE(out.find("0 0 0"), std::string::npos)
        << out << "\nreader 1:\n"
        << rpl_test::readText(dir / "r1") << "reader 2:\n"
        << rpl_test::readText(dir / "r2");
    const rpl_save::Read last = rpl_save::readAll(log.sys, file);
    EXPECT_EQ(last.status, 0);
    EXPECT_EQ(last.length, 1000u + 12u * 400u);
}

// --- lists that reach beyond the master ----------------------------------------------------------

TEST_F(RplCommit, ListsNamingAnythingButTheMastersOwnFilesAreRefusedAndSayHowToKeepTheMaster)
{
    const fs::path folder = dir / "m";
    const fs::path outside = dir / "outside";
    const std::string own = (folder / "dub_out.rpl").string();
    const std::string other = (folder / "other.rpl").string();
    const std::string list = (folder / "dub_out.rpl.commit").string();
    const std::string head = "vantor rpl save 1\n";
    const struct {
        const char* name;
        std::string text;
    } lists[] = {
        {"a rename onto another master's wave file", head + "rename\tother_Obj_1.wav.writing\tother_Obj_1.wav\nend\n"},
        {"a rename of another name onto another master's wave file", head + "rename\tx.partial\tother_Obj_1.wav\nend\n"},
        {"a length of another master's wave file", head + "length\tother_Obj_2.wav\t7\nend\n"},
        {"a name outside the folder", head + "length\t../outside/a.wav\t7\nend\n"},
        {"an absolute name", head + "length\t" + (folder / "dub_out_Obj_1.wav").string() + "\t7\nend\n"},
        {"a name through a linked folder", head + "length\tlinked/dub_out_Obj_1.wav\t7\nend\n"},
        {"a rename of a link", head + "rename\tdub_out.rpl.partial\tdub_out.rpl\nend\n"},
    };
    for (const auto& l : lists) {
        SCOPED_TRACE(l.name);
        fs::remove_all(folder);
        fs::remove_all(outside);
        fs::create_directories(folder);
        fs::create_directories(outside);
        ASSERT_EQ(rpl_save::makeTake(log.sys, own, 0, 1000), 0) << log.dump();
        ASSERT_EQ(rpl_save::makeTake(log.sys, other, 5, 1000), 0) << log.dump();
        const rpl_save::Read otherBefore = rpl_save::readAll(log.sys, other);
        fs::copy_file(folder / "dub_out_Obj_1.wav", folder / "other_Obj_1.wav.writing");
        fs::copy_file(folder / "dub_out_Obj_1.wav", folder / "x.partial");
        fs::copy_file(folder / "dub_out_Obj_1.wav", outside / "a.wav");
        fs::create_directory_symlink(".", folder / "linked");
        fs::create_symlink(other, folder / "dub_out.rpl.partial");
        rpl_test::writeText(list, l.text);
        const auto before = snapshot(dir.path());

        for (const uint8_t mode : {TAVREL_STORAGE_OPEN_MODE_READ_ONLY, TAVREL_STORAGE_OPEN_MODE_READ_WRITE}) {
            log.lines.clear();
            tavrel_storage_master_i* master = nullptr;
            const tavrel_storage_master_desc* desc = nullptr;
            EXPECT_NE(tavrel_storage_master_open(log.sys, own.c_str(), mode, nullptr, nullptr, &master, &desc), 0);
            if (master)
                tavrel_storage_master_close(master);
            bool said = false;
            for (const auto& line : log.lines)
                said = said || (line.second.find(list) != std::string::npos &&
                                line.second.find("remove " + list) != std::string::npos);
            EXPECT_TRUE(said) << log.dump();
            // A read-write open takes the master's lock, making its file: all it may add.
            auto after = snapshot(dir.path());
            if (mode == TAVREL_STORAGE_OPEN_MODE_READ_WRITE)
                after.erase("m/dub_out.rpl.lock");
            EXPECT_EQ(after, before);
        }
        fs::remove(list);
        EXPECT_TRUE(rpl_save::same(rpl_save::readAll(log.sys, other), otherBefore));
        EXPECT_EQ(rpl_save::readAll(log.sys, own).status, 0) << "once the list is removed, the old master opens";
    }
}

}  // namespace
