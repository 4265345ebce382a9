// An opened OTMF master edited through the C interface: its audio is written in place, so an
// edit is refused where another master shares the files (a copy of the master file, a copy made
// with hard links), and a save whose audio or events the disk failed to sync fails to its end.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "tavrel_storage/tavrel_storage.h"

extern "C" {
uint8_t tavrel_storage_otmf_sys_reg(tavrel_storage_sys_s* sys);
uint8_t tavrel_storage_otmf_create_sys_reg(tavrel_storage_sys_s* sys);
}

namespace fs = std::filesystem;

namespace {

constexpr uint16_t kChannels = 3;  // two bed channels and an object

std::string slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every file below a folder with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& dir)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), dir).string()] = slurp(entry.path());
    }
    return files;
}

class OtmfInPlace : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() / ("otmf_in_place_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        ASSERT_EQ(tavrel_storage_sys_init(&sys_), 0);
        ASSERT_EQ(tavrel_storage_otmf_sys_reg(sys_), 0);
        ASSERT_EQ(tavrel_storage_otmf_create_sys_reg(sys_), 0);
        tavrel_storage_log_set_callback(sys_, &OtmfInPlace::collect, this);
        tavrel_storage_log_set_level(sys_, 4);
        channels_ = {{{0, 0, 1}, {1, 1, 1}, {10, TAVREL_STORAGE_CHAN_TYPE_OBJECT, 0}}};
        desc_.master_type = TAVREL_STORAGE_MASTER_TYPE_OTMF;
        desc_.audio_sample_rate_hz = 48000;
        desc_.sample_format = TAVREL_STORAGE_SAMPLE_FORMAT_INT24;
        desc_.channel_count = kChannels;
        desc_.channels = channels_.data();
    }

    void TearDown() override
    {
        tavrel_storage_sys_destroy(sys_);
        fs::remove_all(dir_);
    }

    static void collect(const char*, const char* text, uint8_t level, void* user)
    {
        auto* self = static_cast<OtmfInPlace*>(user);
        if (level <= 2)
            self->errors_ += std::string(text) + "\n";
        if (level <= 3)
            self->log_ += std::string(text) + "\n";
    }

    // Writes 2000 frames whose channel c holds value + c, with an event of the object when `events`.
    uint8_t write(tavrel_storage_master_i* master, int32_t value, bool events = true)
    {
        std::vector<std::vector<int32_t>> block(kChannels, std::vector<int32_t>(2000));
        std::array<int32_t*, kChannels> planes;
        for (uint16_t c = 0; c < kChannels; ++c) {
            std::fill(block[c].begin(), block[c].end(), (value + c) * 256);
            planes[c] = block[c].data();
        }
        tavrel_storage_metadata record;
        tavrel_storage_set_metadata_defaults(&record, 1);
        record.elementIndex = 2;
        record.samplePosition = 100;
        record.updateFlag = 1;
        record.x = 0.25f + 0.01f * float(value);
        return tavrel_storage_write_int(master, planes.data(), 0, 2000, &record, events ? 1 : 0);
    }

    fs::path create(const fs::path& path)
    {
        fs::create_directories(path.parent_path());
        tavrel_storage_master_i* master = nullptr;
        EXPECT_EQ(tavrel_storage_master_create(sys_, path.c_str(), 2, &desc_, &master), 0) << log_;
        if (!master)
            return path;
        EXPECT_EQ(write(master, 5), 0) << log_;
        EXPECT_EQ(tavrel_storage_master_close(master), 0) << log_;
        return path;
    }

    // The first sample of channel 0 a read-only open finds, or -1 when it does not open.
    int32_t firstSample(const fs::path& path)
    {
        tavrel_storage_master_i* master = nullptr;
        const tavrel_storage_master_desc* desc = nullptr;
        if (tavrel_storage_master_open(sys_, path.c_str(), 0, nullptr, nullptr, &master, &desc) != 0)
            return -1;
        std::vector<std::vector<int32_t>> planes(desc->channel_count, std::vector<int32_t>(16));
        std::vector<int32_t*> rows;
        for (auto& p : planes)
            rows.push_back(p.data());
        uint64_t count = 0, got = 0;
        tavrel_storage_get_event_count(master, 16, &count);
        std::vector<tavrel_storage_metadata> records(count + 1);
        const uint8_t read = tavrel_storage_read_int(master, rows.data(), records.data(), 16, 0, &got);
        tavrel_storage_master_close(master);
        return read == 0 && got == 16 ? planes[0][0] / 256 : -1;
    }

    tavrel_storage_sys_s* sys_ = nullptr;
    fs::path dir_;
    std::string log_, errors_;
    std::array<tavrel_storage_channel_desc, kChannels> channels_{};
    tavrel_storage_master_desc desc_{};
};

// A master someone keeps beside the edited one shares its files: a copy of its master file in the
// folder (either of the two opened), a copy of the whole folder made with hard links, a hard link
// to its audio or to its event file elsewhere. A read-write open is refused naming the shared file
// (and the master file naming it too), nothing changes, and the kept master opens as it was; a
// read-only open still works. With nothing shared, the same edit is saved.
TEST_F(OtmfInPlace, AnEditOfFilesAnotherMasterKeepsIsRefused)
{
    struct Case {
        const char* name;
        const char* opened;                 // the master file opened read-write, in "work"
        std::vector<std::string> named;     // what the refusal names
        void (*share)(const fs::path& work, const fs::path& elsewhere);
    };
    const Case cases[] = {
        {"a copy of the master file", "m.tavrel", {"m.tavrel.audio", "keep.tavrel"},
         [](const fs::path& work, const fs::path&) { fs::copy_file(work / "m.tavrel", work / "keep.tavrel"); }},
        {"the copy opened", "keep.tavrel", {"m.tavrel.audio", "m.tavrel"},
         [](const fs::path& work, const fs::path&) { fs::copy_file(work / "m.tavrel", work / "keep.tavrel"); }},
        {"a copy of the master file saved as UTF-16", "m.tavrel", {"m.tavrel.audio", "keep.tavrel"},
         [](const fs::path& work, const fs::path&) {
             ASSERT_EQ(std::system(("iconv -f UTF-8 -t UTF-16 '" + (work / "m.tavrel").string() + "' > '" +
                                    (work / "keep.tavrel").string() + "'")
                                       .c_str()),
                       0);
         }},
        {"a copy naming the files through here/, a link to the folder", "m.tavrel", {"m.tavrel.audio", "keep.tavrel"},
         [](const fs::path& work, const fs::path&) {
             fs::create_directory_symlink(".", work / "here");
             std::string text = slurp(work / "m.tavrel");
             for (size_t at = text.find(": m.tavrel."); at != std::string::npos; at = text.find(": m.tavrel.", at + 7))
                 text.replace(at, 2, ": here/");
             std::ofstream(work / "keep.tavrel", std::ios::binary) << text;
         }},
        {"a copy made with hard links", "m.tavrel", {"m.tavrel.audio", "hard link"},
         [](const fs::path& work, const fs::path& elsewhere) {
             ASSERT_EQ(std::system(("cp -al '" + work.string() + "' '" + elsewhere.string() + "'").c_str()), 0);
         }},
        {"a hard link to the event file", "m.tavrel", {"m.tavrel.metadata", "hard link"},
         [](const fs::path& work, const fs::path& elsewhere) {
             fs::create_directories(elsewhere);
             fs::create_hard_link(work / "m.tavrel.metadata", elsewhere / "events");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path work = dir_ / "work", elsewhere = dir_ / "elsewhere";
        fs::remove_all(work);
        fs::remove_all(elsewhere);
        create(work / "m.tavrel");
        c.share(work, elsewhere);
        const auto before = snapshot(dir_);
        log_.clear();
        errors_.clear();

        tavrel_storage_master_i* master = nullptr;
        const tavrel_storage_master_desc* desc = nullptr;
        const fs::path opened = work / c.opened;
        const uint8_t status = tavrel_storage_master_open(sys_, opened.c_str(), 1, nullptr, nullptr, &master, &desc);
        if (status == 0) {
            // An open that should have been refused: the edit it allows shows what it changes.
            EXPECT_EQ(write(master, 9), 0) << log_;
            EXPECT_EQ(tavrel_storage_master_flush(master, nullptr, nullptr), 0) << log_;
            tavrel_storage_master_close(master);
        }
        EXPECT_EQ(status, TAVREL_STORAGE_RES_FILE_ERROR) << log_;
        for (const std::string& part : c.named)
            EXPECT_NE(errors_.find(part), std::string::npos) << "the refusal names " << part << "\n" << errors_;
        EXPECT_EQ(std::count(errors_.begin(), errors_.end(), '\n'), 1) << "said once\n" << errors_;
        EXPECT_TRUE(snapshot(dir_) == before) << "not one byte changed";
        EXPECT_EQ(firstSample(opened), 5) << "a read-only open still works\n" << log_;
        if (fs::exists(work / "keep.tavrel")) {
            EXPECT_EQ(firstSample(work / "keep.tavrel"), 5) << log_;
        }
        if (fs::exists(elsewhere / "m.tavrel")) {
            EXPECT_EQ(firstSample(elsewhere / "m.tavrel"), 5) << log_;
        }
    }

    // Nothing shared: the edit is saved.
    const fs::path alone = create(dir_ / "alone" / "m.tavrel");
    tavrel_storage_master_i* master = nullptr;
    const tavrel_storage_master_desc* desc = nullptr;
    ASSERT_EQ(tavrel_storage_master_open(sys_, alone.c_str(), 1, nullptr, nullptr, &master, &desc), 0) << log_;
    EXPECT_EQ(write(master, 9), 0) << log_;
    EXPECT_EQ(tavrel_storage_master_close(master), 0) << log_;
    EXPECT_EQ(firstSample(alone), 9) << log_;
}

// Run by the test below in a process of its own, under strace: opens the master it is given
// read-write, writes over its audio and events, flushes and closes, and exits with 1 when only the
// flush failed, 2 when only the close did, 3 when both did, 0 when both succeeded.
TEST_F(OtmfInPlace, DISABLED_EditFlushAndClose)
{
    const char* path = std::getenv("OTMF_IN_PLACE_MASTER");
    if (!path)
        GTEST_SKIP() << "run by AFailedSyncOfAnEditedMastersFileFailsTheSaveToItsEnd";
    tavrel_storage_master_i* master = nullptr;
    const tavrel_storage_master_desc* desc = nullptr;
    ASSERT_EQ(tavrel_storage_master_open(sys_, path, 1, nullptr, nullptr, &master, &desc), 0) << log_;
    ASSERT_EQ(write(master, 9), 0) << log_;
    const uint8_t flushed = tavrel_storage_master_flush(master, nullptr, nullptr);
    const uint8_t closed = tavrel_storage_master_close(master);
    std::printf("flush %d, close %d\n%s", flushed, closed, log_.c_str());
    tavrel_storage_sys_destroy(sys_);
    sys_ = nullptr;
    std::fflush(nullptr);
    std::_Exit((flushed != 0 ? 1 : 0) | (closed != 0 ? 2 : 0));
}

// The disk fails the sync of an edited master's audio, or of its new event file (EIO at the
// file's first, or at its last fsync). A sync that fails once proves nothing when tried again, so
// the save fails to its end: the flush fails, the close fails too, and the master file on disk
// still names the events it named. Without a fault the edit saves.
TEST_F(OtmfInPlace, AFailedSyncOfAnEditedMastersFileFailsTheSaveToItsEnd)
{
    if (std::system("strace -f -qq -o /dev/null true >/dev/null 2>&1") != 0) {
        const char* ci = std::getenv("CI");
        EXPECT_FALSE(ci && std::string(ci) == "true") << "strace is not installed or cannot trace here, and CI=true";
        GTEST_SKIP() << "strace is not installed or cannot trace here";
    }
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const fs::path path = create(dir_ / "m.tavrel");
    ASSERT_TRUE(fs::exists(dir_ / "m.tavrel.audio"));
    const std::map<std::string, std::string> before = snapshot(dir_);
    const fs::path said = dir_ / "helper.txt";
    // Leak checks trace the process themselves: not under strace.
    const std::string environment = "ASAN_OPTIONS=detect_leaks=0 OTMF_IN_PLACE_MASTER='" + path.string() + "' ";
    const std::string helper = "'" + self.string() +
                               "' --gtest_also_run_disabled_tests "
                               "--gtest_filter=OtmfInPlace.DISABLED_EditFlushAndClose >'" +
                               said.string() + "' 2>&1";
    // How many times the edit syncs each file, in a copy of the master.
    const fs::path copy = dir_ / "copy";
    fs::create_directories(copy);
    for (const auto& [name, bytes] : before)
        fs::copy_file(dir_ / name, copy / name);
    const std::string copied = "ASAN_OPTIONS=detect_leaks=0 OTMF_IN_PLACE_MASTER='" + (copy / "m.tavrel").string() + "' ";
    const fs::path trace = dir_ / "trace.txt";
    const int clean = std::system(
        (copied + "strace -f -qq -y -o '" + trace.string() + "' -e trace=fsync,fdatasync " + helper).c_str());
    ASSERT_TRUE(WIFEXITED(clean) && WEXITSTATUS(clean) == 0) << "the edit saves without a fault\n" << slurp(said);
    ASSERT_NE(snapshot(copy).at("m.tavrel"), before.at("m.tavrel")) << "the saved edit names its new event file";
    const std::string traced = slurp(trace);
    fs::remove_all(copy);
    const struct {
        const char* what;
        std::string name;  // as the edit syncs it
    } files[] = {{"audio", "m.tavrel.audio"}, {"event file", "m.tavrel.metadata.edit"}};
    for (const auto& file : files) {
        const std::string synced = (copy / file.name).string() + ">)";
        int syncs = 0;
        for (size_t at = traced.find(synced); at != std::string::npos; at = traced.find(synced, at + 1))
            ++syncs;
        ASSERT_GE(syncs, 1) << "the edit syncs its " << file.what << "\n" << traced;
        for (const int when : std::set<int>{1, syncs}) {
            SCOPED_TRACE("EIO at the " + std::string(file.what) + "'s fsync #" + std::to_string(when) + " of " +
                         std::to_string(syncs));
            // Each round edits the master as it was made, whatever an earlier round left.
            for (const auto& entry : fs::directory_iterator(dir_))
                if (!before.count(entry.path().filename().string()))
                    fs::remove_all(entry.path());
            for (const auto& [name, bytes] : before)
                std::ofstream(dir_ / name, std::ios::binary | std::ios::trunc) << bytes;
            const std::string strace = "strace -f -qq -o /dev/null -e trace=fsync,fdatasync -P '" +
                                       (dir_ / file.name).string() +
                                       "' -e inject=fsync,fdatasync:error=EIO:when=" + std::to_string(when) + " ";
            const int status = std::system((environment + strace + helper).c_str());
            ASSERT_TRUE(WIFEXITED(status)) << status;
            EXPECT_EQ(WEXITSTATUS(status), 3) << "the flush and the close fail\n" << slurp(said);
            const std::map<std::string, std::string> after = snapshot(dir_);
            for (const char* kept : {"m.tavrel", "m.tavrel.metadata"})
                EXPECT_TRUE(after.count(kept) && after.at(kept) == before.at(kept))
                    << kept << " is as it was: the master file names what it named";
            for (const auto& [name, bytes] : after)
                EXPECT_TRUE(before.count(name) || name == "helper.txt" || name == "trace.txt") << name << " is left";
        }
    }
}

}  // namespace
