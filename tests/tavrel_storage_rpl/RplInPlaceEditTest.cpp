// An opened RPL print master edited through the C interface: its wave files are written in place,
// so an edit is refused where another master shares the files (a copy of the descriptor, a copy
// made with hard links); a read-only open still works.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RplTestSupport.h"
#include "tavrel_storage/tavrel_storage.h"

extern "C" {
uint8_t tavrel_storage_rpl_sys_reg(tavrel_storage_sys_s* sys);
}

namespace fs = std::filesystem;

namespace {

// Every file below a folder with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& dir)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), dir).string()] = rpl_test::readText(entry.path());
    }
    return files;
}

class RplInPlace : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(tavrel_storage_rpl_sys_reg(log_.sys), 0);
        tavrel_storage_log_set_level(log_.sys, 4);
        desc_.master_type = TAVREL_STORAGE_MASTER_TYPE_RPL;
        desc_.audio_sample_rate_hz = 48000;
        desc_.sample_format = TAVREL_STORAGE_SAMPLE_FORMAT_INT24;
        desc_.channel_count = uint16_t(channels_.size());
        desc_.channels = channels_.data();
    }

    // Writes 2000 frames whose channel c holds value + c, with an event of the object.
    uint8_t write(tavrel_storage_master_i* master, int32_t value)
    {
        std::vector<std::vector<int32_t>> block(channels_.size(), std::vector<int32_t>(2000));
        std::vector<int32_t*> planes;
        for (size_t c = 0; c < block.size(); ++c) {
            std::fill(block[c].begin(), block[c].end(), (value + int32_t(c)) * 256);
            planes.push_back(block[c].data());
        }
        tavrel_storage_metadata record;
        tavrel_storage_set_metadata_defaults(&record, 1);
        record.elementIndex = 2;
        record.samplePosition = 100;
        record.updateFlag = 1;
        record.x = 0.25f + 0.01f * float(value);
        return tavrel_storage_write_int(master, planes.data(), 0, 2000, &record, 1);
    }

    fs::path create(const fs::path& path)
    {
        fs::create_directories(path.parent_path());
        tavrel_storage_master_i* master = nullptr;
        EXPECT_EQ(tavrel_storage_master_create(log_.sys, path.c_str(), 2, &desc_, &master), 0) << log_.dump();
        if (!master)
            return path;
        EXPECT_EQ(write(master, 5), 0) << log_.dump();
        EXPECT_EQ(tavrel_storage_master_close(master), 0) << log_.dump();
        return path;
    }

    // The first sample of channel 0 a read-only open finds, or -1 when it does not open.
    int32_t firstSample(const fs::path& path)
    {
        tavrel_storage_master_i* master = nullptr;
        const tavrel_storage_master_desc* desc = nullptr;
        if (tavrel_storage_master_open(log_.sys, path.c_str(), 0, nullptr, nullptr, &master, &desc) != 0)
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

    std::string errors() const
    {
        std::string out;
        for (const auto& line : log_.lines)
            if (line.first <= 2)
                out += line.second + "\n";
        return out;
    }

    rpl_test::LogCapture log_;
    rpl_test::TempDir dir_;
    std::vector<tavrel_storage_channel_desc> channels_{{0, 0, 1}, {1, 1, 1}, {10, TAVREL_STORAGE_CHAN_TYPE_OBJECT, 0}};
    tavrel_storage_master_desc desc_{};
};

// A master someone keeps beside the edited one shares its files: a copy of its descriptor in the
// folder (either of the two opened), a copy of the whole folder made with hard links, a hard link
// to one of its event files elsewhere. A read-write open is refused naming the shared file (and
// the descriptor naming it too), nothing changes, and the kept master opens as it was; a
// read-only open still works. With nothing shared, the same edit is saved.
TEST_F(RplInPlace, AnEditOfFilesAnotherMasterKeepsIsRefused)
{
    struct Case {
        const char* name;
        const char* opened;              // the descriptor opened read-write, in "work"
        std::vector<std::string> named;  // what the refusal names
        void (*share)(const fs::path& work, const fs::path& elsewhere);
    };
    const Case cases[] = {
        {"a copy of the descriptor", "dub_out.rpl", {"dub_out_", "keep.rpl"},
         [](const fs::path& work, const fs::path&) { fs::copy_file(work / "dub_out.rpl", work / "keep.rpl"); }},
        {"the copy opened", "keep.rpl", {"dub_out_", "dub_out.rpl"},
         [](const fs::path& work, const fs::path&) { fs::copy_file(work / "dub_out.rpl", work / "keep.rpl"); }},
        {"a copy of the descriptor saved as UTF-16", "dub_out.rpl", {"dub_out_", "keep.rpl"},
         [](const fs::path& work, const fs::path&) {
             std::string text = rpl_test::readText(work / "dub_out.rpl");
             const size_t at = text.find("encoding=\"UTF-8\"");
             ASSERT_NE(at, std::string::npos) << text;
             rpl_test::writeText(work / "utf8", text.replace(at, 16, "encoding=\"UTF-16\""));
             ASSERT_EQ(std::system(("iconv -f UTF-8 -t UTF-16 '" + (work / "utf8").string() + "' > '" +
                                    (work / "keep.rpl").string() + "'")
                                       .c_str()),
                       0);
             fs::remove(work / "utf8");
         }},
        {"a copy naming the files through here/, a link to the folder", "dub_out.rpl", {"dub_out_", "keep.rpl"},
         [](const fs::path& work, const fs::path&) {
             fs::create_directory_symlink(".", work / "here");
             std::string text = rpl_test::readText(work / "dub_out.rpl");
             for (size_t at = text.find(">dub_out_"); at != std::string::npos; at = text.find(">dub_out_", at + 6))
                 text.replace(at, 1, ">here/");
             rpl_test::writeText(work / "keep.rpl", text);
         }},
        {"a copy made with hard links", "dub_out.rpl", {"dub_out_", "hard link"},
         [](const fs::path& work, const fs::path& elsewhere) {
             ASSERT_EQ(std::system(("cp -al '" + work.string() + "' '" + elsewhere.string() + "'").c_str()), 0);
         }},
        {"a hard link to an event file", "dub_out.rpl", {"dub_out_Obj_1.prm", "hard link"},
         [](const fs::path& work, const fs::path& elsewhere) {
             fs::create_directories(elsewhere);
             fs::create_hard_link(work / "dub_out_Obj_1.prm", elsewhere / "events");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path work = dir_ / "work", elsewhere = dir_ / "elsewhere";
        fs::remove_all(work);
        fs::remove_all(elsewhere);
        create(work / "dub_out.rpl");
        ASSERT_TRUE(fs::exists(work / "dub_out_Obj_1.prm"));
        c.share(work, elsewhere);
        const auto before = snapshot(dir_.path());
        log_.lines.clear();

        tavrel_storage_master_i* master = nullptr;
        const tavrel_storage_master_desc* desc = nullptr;
        const fs::path opened = work / c.opened;
        const uint8_t status =
            tavrel_storage_master_open(log_.sys, opened.c_str(), 1, nullptr, nullptr, &master, &desc);
        if (status == 0) {
            // An open that should have been refused: the edit it allows shows what it changes.
            EXPECT_EQ(write(master, 9), 0) << log_.dump();
            EXPECT_EQ(tavrel_storage_master_flush(master, nullptr, nullptr), 0) << log_.dump();
            tavrel_storage_master_close(master);
        }
        EXPECT_EQ(status, TAVREL_STORAGE_RES_FILE_ERROR) << log_.dump();
        const std::string refusal = errors();
        for (const std::string& part : c.named)
            EXPECT_NE(refusal.find(part), std::string::npos) << "the refusal names " << part << "\n" << refusal;
        EXPECT_EQ(std::count(refusal.begin(), refusal.end(), '\n'), 1) << "said once\n" << refusal;
        // The open takes the master's lock, making its file; nothing else changes.
        auto after = snapshot(dir_.path());
        after.erase("work/" + std::string(c.opened) + ".lock");
        EXPECT_TRUE(after == before) << "not one byte changed";
        EXPECT_EQ(firstSample(opened), 5) << "a read-only open still works\n" << log_.dump();
        if (fs::exists(work / "keep.rpl")) {
            EXPECT_EQ(firstSample(work / "keep.rpl"), 5) << log_.dump();
        }
        if (fs::exists(elsewhere / "dub_out.rpl")) {
            EXPECT_EQ(firstSample(elsewhere / "dub_out.rpl"), 5) << log_.dump();
        }
    }

    // Nothing shared: the edit is saved.
    const fs::path alone = create(dir_ / "alone" / "dub_out.rpl");
    tavrel_storage_master_i* master = nullptr;
    const tavrel_storage_master_desc* desc = nullptr;
    ASSERT_EQ(tavrel_storage_master_open(log_.sys, alone.c_str(), 1, nullptr, nullptr, &master, &desc), 0)
        << log_.dump();
    EXPECT_EQ(write(master, 9), 0) << log_.dump();
    EXPECT_EQ(tavrel_storage_master_close(master), 0) << log_.dump();
    EXPECT_EQ(firstSample(alone), 9) << log_.dump();
}

}  // namespace
