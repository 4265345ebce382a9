// The folder scan both save units ask which files the master files beside them name: it reads
// what an open would take for a master file, and names what it cannot read.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "print_master/FolderScan.h"

using namespace tavrel_storage;
namespace fs = std::filesystem;

namespace {

// A toy format, read as a parser reads, from the first byte on and no further than it needs:
// "#" lines, then "master-of: a b", which names the files a and b beside it.
const std::vector<MasterFileReader> kReaders{
    {[](const fs::path& file, std::istream& in, std::vector<fs::path>& named) {
        while (in.peek() == '#')
            in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
        for (const char c : std::string("master-of:"))
            if (in.get() != c)
                return false;
        std::string rest;
        std::getline(in, rest);
        std::istringstream words(rest);
        for (std::string word; words >> word;)
            named.push_back((file.parent_path() / word).lexically_normal());
        return true;
    }}};

class FolderScanTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() / ("vantor_folder_scan_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "elsewhere");
    }
    void TearDown() override { fs::remove_all(dir_); }

    void write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
    // A file of more than the size a master file is read whole to.
    void writeLarge(const fs::path& path, const std::string& head, const std::string& tail)
    {
        std::ofstream out(path, std::ios::binary);
        out << head << std::string(kMaxMasterFileSize, 'x') << tail;
    }

    fs::path dir_;
};

// Each kind of entry is read as an open reads it, or passed over where no open would take it, or
// said to be untold where the scan cannot read it.
TEST_F(FolderScanTest, ReadsWhatAnOpenTakesAndNamesWhatItCannotRead)
{
    const bool root = ::geteuid() == 0;
    const struct {
        const char* name;
        std::function<void(const fs::path&)> make;
        FolderScan::Kind kind;
        const char* why;  // for an untold file
    } cases[] = {
        {"a master file", [&](const fs::path& p) { write(p, "master-of: a.audio a.events\n"); },
         FolderScan::Kind::Master, ""},
        {"a NUL in its first bytes", [&](const fs::path& p) { write(p, std::string("#\0\nmaster-of: a.audio\n", 22)); },
         FolderScan::Kind::Master, ""},
        {"a link to a master file elsewhere",
         [&](const fs::path& p) {
             write(dir_ / "elsewhere" / "m", "master-of: a.audio\n");
             fs::create_symlink("../elsewhere/m", p);
         },
         FolderScan::Kind::Master, ""},
        {"a link leading nowhere", [&](const fs::path& p) { fs::create_symlink("nowhere", p); }, FolderScan::Kind::None, ""},
        {"a pipe", [&](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, FolderScan::Kind::None, ""},
        {"a folder", [&](const fs::path& p) { fs::create_directory(p); }, FolderScan::Kind::None, ""},
        {"an audio file naming itself a master", [&](const fs::path& p) { write(p, "RIFF\0\0\0\0WAVEmaster-of: a\n"); },
         FolderScan::Kind::None, ""},
        {"no master of the format", [&](const fs::path& p) { write(p, "notes\n"); }, FolderScan::Kind::None, ""},
        {"a large master file its reader reads in part", [&](const fs::path& p) { writeLarge(p, "master-of: a.audio\n#", "\n"); },
         FolderScan::Kind::Master, ""},
        {"a large text holding the marker late", [&](const fs::path& p) { writeLarge(p, "#", "\nmaster-of: a\n"); },
         FolderScan::Kind::Untold, "larger than 16 MiB"},
        {"a large text its reader refuses early", [&](const fs::path& p) { writeLarge(p, "notes\n", "\n"); },
         FolderScan::Kind::None, ""},
        {"a large text its reader reads past the bound", [&](const fs::path& p) { writeLarge(p, "#", "\n"); },
         FolderScan::Kind::Untold, "larger than 16 MiB"},
        {"a large binary file", [&](const fs::path& p) { writeLarge(p, std::string("\0\0", 2), "master-of: a\n"); },
         FolderScan::Kind::None, ""},
        {"an unreadable file",
         [&](const fs::path& p) {
             write(p, "master-of: a.audio\n");
             fs::permissions(p, fs::perms::none);
         },
         root ? FolderScan::Kind::Master : FolderScan::Kind::Untold, root ? "" : "Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir_ / "F";
        fs::remove_all(folder);
        fs::create_directory(folder);
        c.make(folder / "kept");
        const FolderScan::Entry entry = FolderScan::readFile(folder / "kept", kReaders);
        EXPECT_EQ(int(entry.kind), int(c.kind));
        EXPECT_EQ(entry.why, c.why);
        const FolderScan scan(folder, kReaders);
        EXPECT_EQ(scan.masterNaming(folder / "a.audio").empty(), c.kind != FolderScan::Kind::Master);
        EXPECT_EQ(scan.untold().size(), c.kind == FolderScan::Kind::Untold ? 1u : 0u);
        EXPECT_EQ(scan.mayRemove(folder / "a.audio"), c.kind == FolderScan::Kind::None);
        EXPECT_EQ(scan.mayRemove(folder / "b.audio"), c.kind != FolderScan::Kind::Untold);
        if (c.kind == FolderScan::Kind::Untold) {
            EXPECT_EQ(scan.untoldReason("it"), "\"" + (folder / "kept").string() + "\" cannot be read (" + c.why +
                                                   ") to tell whether it is a master file naming it");
        }
        std::error_code ec;
        fs::permissions(folder / "kept", fs::perms::owner_all, fs::perm_options::replace | fs::perm_options::nofollow, ec);
    }
}

// A file the scan cannot read is no master file when a master file found names it (its audio or
// event file), and the save's own names are not read at all.
TEST_F(FolderScanTest, AFileAMasterNamesOrTheSaveSkipsIsNoneUntold)
{
    write(dir_ / "m", "master-of: big.events\n");
    writeLarge(dir_ / "big.events", "#", "\nmaster-of: x\n");
    writeLarge(dir_ / "own.events", "#", "\nmaster-of: x\n");
    const FolderScan scan(dir_, kReaders, [](const std::string& name) { return name.rfind("own.", 0) == 0; });
    EXPECT_TRUE(scan.untold().empty()) << scan.untoldReason("it");
    EXPECT_EQ(scan.masterNaming(dir_ / "big.events"), dir_ / "m");
    EXPECT_EQ(scan.masters().size(), 1u);
}

// A file is the one a master file names however either spells it: through a link to the folder
// or to the file, "here/" with here a link to ".", or by an absolute path. A name with no file is
// compared by its folder and its name.
TEST_F(FolderScanTest, ComparesFilesByIdentityWhateverTheSpelling)
{
    const fs::path folder = dir_ / "F";
    fs::create_directory(folder);
    write(folder / "a.audio", "samples");
    fs::create_symlink(".", folder / "here");
    fs::create_symlink("F", dir_ / "link");
    fs::create_symlink("a.audio", folder / "l.audio");
    const struct {
        const char* named;  // as the master file names it
        fs::path asked;     // as the save asks
        bool found;
    } cases[] = {
        {"a.audio", folder / "a.audio", true},
        {"here/a.audio", folder / "a.audio", true},
        {"a.audio", folder / "here" / "a.audio", true},
        {"l.audio", folder / "a.audio", true},
        {"a.audio", dir_ / "link" / "a.audio", true},
        {"here/new.audio", folder / "new.audio", true},
        {"new.audio", dir_ / "link" / "new.audio", true},
        {"../elsewhere/new.audio", folder / "new.audio", false},
        {"b.audio", folder / "a.audio", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.named) + " asked as " + c.asked.string());
        write(folder / "kept", std::string("master-of: ") + c.named + "\n");
        const FolderScan scan(folder, kReaders);
        EXPECT_EQ(scan.masterNaming(c.asked), c.found ? folder / "kept" : fs::path());
        EXPECT_EQ(scan.mayRemove(c.asked), !c.found);
    }
    // Through a link to the folder too: "link/kept" names "a.audio" spelt absolutely.
    write(folder / "kept", "master-of: " + (dir_ / "link" / "a.audio").string() + "\n");
    EXPECT_EQ(FolderScan(folder, kReaders).masterNaming(folder / "a.audio"), folder / "kept");
}

// A rename that may not replace leaves what is at the new name; a file already gone is removed.
TEST_F(FolderScanTest, RenamesWithoutReplacingAndRemovesWhatIsUnused)
{
    write(dir_ / "new", "new");
    write(dir_ / "taken", "the user's");
    errno = 0;
    EXPECT_FALSE(rename_no_replace(dir_ / "new", dir_ / "taken"));
    EXPECT_EQ(errno, EEXIST);
    std::ifstream taken(dir_ / "taken");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(taken), {}), "the user's");
    EXPECT_TRUE(rename_no_replace(dir_ / "new", dir_ / "free"));
    EXPECT_TRUE(fs::exists(dir_ / "free"));
    EXPECT_FALSE(fs::exists(dir_ / "new"));
    std::string warning;
    EXPECT_TRUE(remove_unused_file(dir_ / "free", warning));
    EXPECT_TRUE(remove_unused_file(dir_ / "free", warning));
    EXPECT_TRUE(warning.empty());
    EXPECT_FALSE(remove_unused_file(dir_ / "elsewhere" / "..", warning));
    EXPECT_NE(warning.find("Could not remove"), std::string::npos);
}

}  // namespace
