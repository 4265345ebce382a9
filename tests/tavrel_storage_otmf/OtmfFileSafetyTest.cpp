// What an OTMF master's files look like after opens, closes, stops, failed writes and killed
// writers: a master either reopens exactly as it was last saved or is refused, never a mix.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <array>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tavrel_storage/tavrel_storage.h"

extern "C" {
uint8_t tavrel_storage_otmf_sys_reg(tavrel_storage_sys_s* sys);
uint8_t tavrel_storage_otmf_create_sys_reg(tavrel_storage_sys_s* sys);
}

namespace fs = std::filesystem;

namespace {

constexpr uint16_t kBeds = 6;
constexpr uint16_t kObjects = 2;
constexpr uint16_t kChannels = kBeds + kObjects;

std::string slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void spit(const fs::path& p, const std::string& text)
{
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

// Every file of a folder with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& dir)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.is_regular_file())
            files[entry.path().filename().string()] = slurp(entry.path());
    }
    return files;
}

struct Content {
    uint64_t samples = 0;
    int32_t firstSample = 0;                                  // channel 0, sample 0
    std::vector<std::pair<uint64_t, float>> objectPositions;  // first object: (position, x)
};

struct Stop {
    float at;
    static uint8_t answer(float fraction, void* self)
    {
        return fraction >= static_cast<Stop*>(self)->at ? 1 : 0;
    }
};

class OtmfFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() / ("otmf_files_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        ASSERT_EQ(tavrel_storage_sys_init(&sys_), 0);
        ASSERT_EQ(tavrel_storage_otmf_sys_reg(sys_), 0);
        ASSERT_EQ(tavrel_storage_otmf_create_sys_reg(sys_), 0);
        tavrel_storage_log_set_callback(sys_, &OtmfFiles::collect, this);
        tavrel_storage_log_set_level(sys_, 4);
        // A 5.1 bed and two objects; the id layouts themselves are covered by the reopen tests.
        const uint8_t types[kBeds] = {0, 1, 2, 3, 4, 5};
        for (uint16_t c = 0; c < kBeds; ++c)
            channels_[c] = {c, types[c], 0};
        channels_[kBeds] = {10, TAVREL_STORAGE_CHAN_TYPE_OBJECT, 0};
        channels_[kBeds + 1] = {11, TAVREL_STORAGE_CHAN_TYPE_OBJECT, 1};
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
        auto* self = static_cast<OtmfFiles*>(user);
        if (level <= 2)
            self->errors_.push_back(text);
        if (level <= 3)
            self->log_ += std::string(text) + "\n";
    }

    // Writes `samples` frames whose channel c holds value + c, and an event of the first object
    // every 100 frames with x = xBase + position / 1e5; true when every call succeeded.
    uint8_t write(tavrel_storage_master_i* master, uint64_t samples, int32_t value, float xBase, uint64_t from = 0,
                  uint64_t eventStep = 100)
    {
        constexpr uint64_t kBlock = 1000;
        for (uint64_t at = from; at < from + samples; at += kBlock) {
            const uint64_t n = std::min(kBlock, from + samples - at);
            std::vector<std::vector<int32_t>> block(kChannels, std::vector<int32_t>(n));
            std::array<int32_t*, kChannels> planes;
            for (uint16_t c = 0; c < kChannels; ++c) {
                std::fill(block[c].begin(), block[c].end(), (value + c) * 256);
                planes[c] = block[c].data();
            }
            std::vector<tavrel_storage_metadata> records;
            for (uint64_t p = (at + eventStep - 1) / eventStep * eventStep; p < at + n; p += eventStep) {
                tavrel_storage_metadata r;
                tavrel_storage_set_metadata_defaults(&r, 1);
                r.elementIndex = kBeds;
                r.samplePosition = p;
                r.updateFlag = 1;
                r.x = xBase + static_cast<float>(p) / 1e5f;
                records.push_back(r);
            }
            if (const uint8_t status =
                    tavrel_storage_write_int(master, planes.data(), 0, n, records.data(), records.size()))
                return status;
        }
        return 0;
    }

    fs::path create(const std::string& name, uint64_t samples, int32_t value, float xBase, uint8_t mode = 2)
    {
        const fs::path path = dir_ / name;
        tavrel_storage_master_i* master = nullptr;
        EXPECT_EQ(tavrel_storage_master_create(sys_, path.c_str(), mode, &desc_, &master), 0) << log_;
        if (!master)
            return path;
        EXPECT_EQ(write(master, samples, value, xBase), 0) << log_;
        EXPECT_EQ(tavrel_storage_master_close(master), 0) << log_;
        return path;
    }

    // Opens read-only and reads everything; the status of the open.
    uint8_t read(const fs::path& path, Content& content)
    {
        tavrel_storage_master_i* master = nullptr;
        const tavrel_storage_master_desc* desc = nullptr;
        const uint8_t status = tavrel_storage_master_open(sys_, path.c_str(), 0, nullptr, nullptr, &master, &desc);
        if (status != 0)
            return status;
        content = Content{};
        content.samples = tavrel_storage_get_sample_count(master);
        std::vector<std::vector<int32_t>> planes(desc->channel_count, std::vector<int32_t>(500));
        std::vector<int32_t*> rows;
        for (auto& p : planes)
            rows.push_back(p.data());
        uint16_t object = 0xffff;
        for (uint16_t c = 0; c < desc->channel_count; ++c) {
            if (desc->channels[c].channel_type == TAVREL_STORAGE_CHAN_TYPE_OBJECT && desc->channels[c].number == 0)
                object = c;
        }
        std::map<uint64_t, float> positions;
        for (uint64_t at = 0; at < content.samples; at += 500) {
            const uint64_t n = std::min<uint64_t>(500, content.samples - at);
            uint64_t count = 0;
            EXPECT_EQ(tavrel_storage_get_event_count(master, n, &count), 0);
            std::vector<tavrel_storage_metadata> records(count + 1);
            uint64_t got = 0;
            EXPECT_EQ(tavrel_storage_read_int(master, rows.data(), records.data(), n, 0, &got), 0) << log_;
            if (at == 0)
                content.firstSample = planes[0][0] / 256;
            for (uint64_t i = 0; i < count; ++i) {
                if (records[i].elementIndex == object && records[i].samplePosition % 100 == 0 &&
                    records[i].samplePosition > 0)
                    positions[records[i].samplePosition] = records[i].x;
            }
        }
        content.objectPositions.assign(positions.begin(), positions.end());
        tavrel_storage_master_close(master);
        return 0;
    }

    void expectSame(const fs::path& path, const Content& expected, const std::string& what)
    {
        Content got;
        ASSERT_EQ(read(path, got), 0) << what << "\n" << log_;
        EXPECT_EQ(got.samples, expected.samples) << what;
        EXPECT_EQ(got.firstSample, expected.firstSample) << what;
        ASSERT_EQ(got.objectPositions.size(), expected.objectPositions.size()) << what;
        for (size_t i = 0; i < got.objectPositions.size(); ++i) {
            EXPECT_EQ(got.objectPositions[i].first, expected.objectPositions[i].first) << what;
            EXPECT_NEAR(got.objectPositions[i].second, expected.objectPositions[i].second, 1e-5) << what;
        }
    }

    void expectNoTemporaryFiles(const std::string& what)
    {
        for (const auto& entry : fs::directory_iterator(dir_)) {
            const std::string name = entry.path().filename().string();
            EXPECT_EQ(name.find(".writing"), std::string::npos) << what << ": " << name;
            EXPECT_EQ(name.find(".partial"), std::string::npos) << what << ": " << name;
        }
    }

    // No log line carries an exception dump or a source path, and none repeats a write error.
    void expectCleanLog(const std::string& what)
    {
        for (const std::string& line : errors_) {
            EXPECT_EQ(line.find(".cpp"), std::string::npos) << what << ": " << line;
            EXPECT_EQ(line.find("Dynamic exception type"), std::string::npos) << what << ": " << line;
            EXPECT_EQ(line.find("iostream error"), std::string::npos) << what << ": " << line;
            EXPECT_EQ(line.find("bad metadata write event sequence"), std::string::npos) << what << ": " << line;
        }
        EXPECT_LE(errors_.size(), 6u) << what << "\n" << log_;
    }

    tavrel_storage_sys_s* sys_ = nullptr;
    fs::path dir_;
    std::string log_;
    std::vector<std::string> errors_;
    std::array<tavrel_storage_channel_desc, kChannels> channels_{};
    tavrel_storage_master_desc desc_{};
};

// A file-size limit stands in for a full disk: writes past it fail with EFBIG.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved_;
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }

private:
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
};

Content expectedContent(uint64_t samples, int32_t value, float xBase)
{
    Content c;
    c.samples = samples;
    c.firstSample = value;
    for (uint64_t p = 100; p < samples; p += 100)
        c.objectPositions.emplace_back(p, xBase + static_cast<float>(p) / 1e5f);
    return c;
}

// Layouts users have: a renamed master file, a master with cinema and home presentations, one
// without "fps". A read-write open and close writes nothing; a change writes only the change.
TEST_F(OtmfFiles, ReadWriteOpenKeepsTheMasterFileAsItWas)
{
    struct Case {
        const char* name;
        std::function<fs::path(const fs::path&)> make;  // from a fresh master m.tavrel to the one to open
    };
    const Case cases[] = {
        {"renamed", [](const fs::path& m) {
             const fs::path x = m.parent_path() / "x.tavrel";
             fs::rename(m, x);
             return x;
         }},
        {"cinema and home", [](const fs::path& m) {
             // The cinema presentation names the same files, at 24 fps, before the home one.
             const std::string text = slurp(m);
             const size_t list = text.find("presentations:\n") + std::string("presentations:\n").size();
             std::string home = text.substr(list);
             std::string cinema = replaced(replaced(home, "type: home", "type: cinema"), "fps: 25", "fps: 24");
             spit(m, text.substr(0, list) + cinema + home);
             return m;
         }},
        {"no fps", [](const fs::path& m) {
             spit(m, replaced(slurp(m), "    fps: 25\n", ""));
             return m;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        const fs::path made = dir_ / "m.tavrel";
        {
            tavrel_storage_master_i* master = nullptr;
            ASSERT_EQ(tavrel_storage_master_create(sys_, made.c_str(), 2, &desc_, &master), 0) << log_;
            tavrel_storage_content_info info;
            tavrel_storage_set_content_info_defaults(&info);
            info.video_frame_rate = TAVREL_STORAGE_VIDEO_FRAME_RATE_25;
            info.start_time_seconds = 36.0;
            tavrel_storage_set_content_info(master, &info);
            ASSERT_EQ(write(master, 2000, 5, 0.25f), 0) << log_;
            ASSERT_EQ(tavrel_storage_master_close(master), 0) << log_;
        }
        ASSERT_NE(slurp(made).find("fps: 25"), std::string::npos) << slurp(made);
        const fs::path path = c.make(made);
        const auto before = snapshot(dir_);
        const Content content = expectedContent(2000, 5, 0.25f);

        // Open read-write, close: not one byte changes.
        tavrel_storage_master_i* master = nullptr;
        const tavrel_storage_master_desc* desc = nullptr;
        ASSERT_EQ(tavrel_storage_master_open(sys_, path.c_str(), 1, nullptr, nullptr, &master, &desc), 0) << log_;
        EXPECT_EQ(tavrel_storage_master_flush(master, nullptr, nullptr), 0) << log_;
        EXPECT_EQ(tavrel_storage_master_close(master), 0) << log_;
        EXPECT_EQ(snapshot(dir_), before);
        expectSame(path, content, "after a read-write open");

        // A changed dialogue level rewrites the master file with that change only.
        ASSERT_EQ(tavrel_storage_master_open(sys_, path.c_str(), 1, nullptr, nullptr, &master, &desc), 0) << log_;
        tavrel_storage_content_info info = *tavrel_storage_get_content_info(master);
        info.dialog_normalization = 24;
        tavrel_storage_set_content_info(master, &info);
        EXPECT_EQ(tavrel_storage_master_close(master), 0) << log_;
        const std::string text = slurp(path);
        EXPECT_NE(text.find("dialNorm: 24"), std::string::npos) << text;
        EXPECT_NE(text.find("audio: m.tavrel.audio"), std::string::npos) << text;
        EXPECT_EQ(text.find("type: cinema") != std::string::npos, std::string(c.name) == "cinema and home") << text;
        EXPECT_EQ(text.find("fps: 23.976"), std::string::npos) << text;
        EXPECT_EQ(text.find("fps:") == std::string::npos, std::string(c.name) == "no fps") << text;
        for (const char* suffix : {".audio", ".metadata"})
            EXPECT_EQ(slurp(dir_ / (std::string("m.tavrel") + suffix)), before.at(std::string("m.tavrel") + suffix));
        expectSame(path, content, "after a changed dialogue level");

        // Written audio and events land in the files the master file names.
        ASSERT_EQ(tavrel_storage_master_open(sys_, path.c_str(), 1, nullptr, nullptr, &master, &desc), 0) << log_;
        ASSERT_EQ(write(master, 2000, 9, 0.5f), 0) << log_;
        EXPECT_EQ(tavrel_storage_master_close(master), 0) << log_;
        expectSame(path, expectedContent(2000, 9, 0.5f), "after a write");
        EXPECT_FALSE(fs::exists(dir_ / "x.tavrel.audio"));
        EXPECT_FALSE(fs::exists(dir_ / "x.tavrel.metadata"));
        expectNoTemporaryFiles(c.name);
    }
}

// Timing set on an opened master reaches its master file; the rest of the file stays.
TEST_F(OtmfFiles, TimingChangedOnAnOpenedMasterIsSaved)
{
    struct Case {
        uint8_t rate;
        double start;
        double ffoa;
    };
    const Case cases[] = {
        {TAVREL_STORAGE_VIDEO_FRAME_RATE_23_976, 3603.6, 3613.6096},
        {TAVREL_STORAGE_VIDEO_FRAME_RATE_29_97_DF, 3603.6, -1.0},
        {TAVREL_STORAGE_VIDEO_FRAME_RATE_25, 0.0, 10.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.rate));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        const fs::path path = create("m.tavrel", 1000, 4, 0.2f);
        // A master without "fps" and with a cinema presentation after the home one.
        std::string text = replaced(slurp(path), "    fps: 23.976\n", "");
        const size_t list = text.find("  - type: home");
        ASSERT_NE(list, std::string::npos) << text;
        text += replaced(text.substr(list), "type: home", "type: cinema");
        spit(path, text);

        tavrel_storage_master_i* master = nullptr;
        const tavrel_storage_master_desc* desc = nullptr;
        ASSERT_EQ(tavrel_storage_master_open(sys_, path.c_str(), 1, nullptr, nullptr, &master, &desc), 0) << log_;
        tavrel_storage_content_info info = *tavrel_storage_get_content_info(master);
        info.video_frame_rate = c.rate;
        info.start_time_seconds = c.start;
        info.ffoa_seconds = c.ffoa;
        tavrel_storage_set_content_info(master, &info);
        ASSERT_EQ(tavrel_storage_master_close(master), 0) << log_;

        const std::string saved = slurp(path);
        EXPECT_NE(saved.find("fps:"), std::string::npos) << saved;
        EXPECT_NE(saved.find("type: cinema"), std::string::npos) << saved;
        ASSERT_EQ(tavrel_storage_master_open(sys_, path.c_str(), 0, nullptr, nullptr, &master, &desc), 0) << log_;
        const tavrel_storage_content_info* back = tavrel_storage_get_content_info(master);
        EXPECT_EQ(back->video_frame_rate, c.rate);
        EXPECT_NEAR(back->start_time_seconds, c.start, 1e-6);
        EXPECT_NEAR(back->ffoa_seconds, c.ffoa, 1e-6);
        tavrel_storage_master_close(master);
        expectSame(path, expectedContent(1000, 4, 0.2f), "after the timing change");
    }
}

// A stop answered at any point of a flush returns 1 and leaves every file as it was.
TEST_F(OtmfFiles, StoppedFlushLeavesEveryFileInPlace)
{
    for (const float at : {0.3f, 0.8f, 0.85f, 0.9f}) {
        SCOPED_TRACE(at);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        const fs::path path = create("m.tavrel", 3000, 3, 0.1f);
        const auto before = snapshot(dir_);

        // An opened master with new events and a new dialogue level.
        tavrel_storage_master_i* master = nullptr;
        const tavrel_storage_master_desc* desc = nullptr;
        ASSERT_EQ(tavrel_storage_master_open(sys_, path.c_str(), 1, nullptr, nullptr, &master, &desc), 0) << log_;
        tavrel_storage_content_info info = *tavrel_storage_get_content_info(master);
        info.dialog_normalization = 11;
        tavrel_storage_set_content_info(master, &info);
        ASSERT_EQ(write(master, 100, 3, 0.7f, 0, 10), 0) << log_;
        Stop stop{at};
        EXPECT_EQ(tavrel_storage_master_flush(master, &Stop::answer, &stop), 1);
        for (const char* name : {"m.tavrel", "m.tavrel.metadata", "m.tavrel.ovmd"})
            EXPECT_EQ(slurp(dir_ / name), before.at(name)) << name;
        expectNoTemporaryFiles("stopped flush");
        tavrel_storage_delete_master(master);

        // A new master over it (create mode 3), stopped at its first flush: the old one stays whole.
        master = nullptr;
        ASSERT_EQ(tavrel_storage_master_create(sys_, path.c_str(), 3, &desc_, &master), 0) << log_;
        ASSERT_EQ(write(master, 1000, 8, 0.6f), 0) << log_;
        EXPECT_EQ(tavrel_storage_master_flush(master, &Stop::answer, &stop), 1);
        tavrel_storage_delete_master(master);
        EXPECT_EQ(snapshot(dir_), before);
        expectSame(path, expectedContent(3000, 3, 0.1f), "old master after a stopped overwrite");
    }
}

// A flush finished after a stopped one saves everything.
TEST_F(OtmfFiles, FlushAfterAStopSavesEverything)
{
    const fs::path path = create("m.tavrel", 3000, 3, 0.1f);
    tavrel_storage_master_i* master = nullptr;
    ASSERT_EQ(tavrel_storage_master_create(sys_, path.c_str(), 3, &desc_, &master), 0) << log_;
    ASSERT_EQ(write(master, 1000, 8, 0.6f), 0) << log_;
    Stop stop{0.9f};
    EXPECT_EQ(tavrel_storage_master_flush(master, &Stop::answer, &stop), 1);
    EXPECT_EQ(tavrel_storage_master_flush(master, nullptr, nullptr), 0) << log_;
    ASSERT_EQ(write(master, 1000, 8, 0.6f, 1000), 0) << log_;
    EXPECT_EQ(tavrel_storage_master_close(master), 0) << log_;
    expectSame(path, expectedContent(2000, 8, 0.6f), "new master");
    expectNoTemporaryFiles("finished flush");
}

// Entries naming a FIFO or a device are refused at once with 3.
TEST_F(OtmfFiles, EntriesThatAreNotRegularFilesAreRefused)
{
    const fs::path path = create("m.tavrel", 1000, 1, 0.2f);
    const std::string text = slurp(path);
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir_ / "folder");
    struct Case {
        const char* name;
        std::string tavrel;
        bool fifoSidecar;
    };
    const Case cases[] = {
        {"metadata FIFO", replaced(text, "metadata: m.tavrel.metadata", "metadata: fifo"), false},
        {"audio FIFO", replaced(text, "audio: m.tavrel.audio", "audio: fifo"), false},
        {"metadata /dev/zero", replaced(text, "metadata: m.tavrel.metadata", "metadata: /dev/zero"), false},
        {"audio /dev/zero", replaced(text, "audio: m.tavrel.audio", "audio: /dev/zero"), false},
        {"audio folder", replaced(text, "audio: m.tavrel.audio", "audio: folder"), false},
        {"sidecar FIFO", text, true},
    };
    alarm(60);  // a hang fails the test instead of blocking the suite
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path bad = dir_ / "bad.tavrel";
        spit(bad, c.tavrel);
        fs::remove(dir_ / "bad.tavrel.ovmd");
        if (c.fifoSidecar) {
            ASSERT_EQ(::mkfifo((dir_ / "bad.tavrel.ovmd").c_str(), 0600), 0);
        }
        for (uint8_t mode : {0, 1}) {
            tavrel_storage_master_i* master = nullptr;
            const tavrel_storage_master_desc* desc = nullptr;
            EXPECT_EQ(tavrel_storage_master_open(sys_, bad.c_str(), mode, nullptr, nullptr, &master, &desc), 3) << log_;
            EXPECT_EQ(master, nullptr);
        }
    }
    // The master file itself.
    ASSERT_EQ(::mkfifo((dir_ / "pipe.tavrel").c_str(), 0600), 0);
    tavrel_storage_master_i* master = nullptr;
    const tavrel_storage_master_desc* desc = nullptr;
    EXPECT_EQ(tavrel_storage_master_open(sys_, (dir_ / "pipe.tavrel").c_str(), 0, nullptr, nullptr, &master, &desc), 3);
    alarm(0);
    fs::remove(dir_ / "bad.tavrel.ovmd");
}

// A stopped open returns 1 and logs no error.
TEST_F(OtmfFiles, StoppedOpenLogsNoError)
{
    const fs::path path = create("m.tavrel", 3000, 1, 0.2f);
    for (const float at : {0.0f, 0.1f, 0.2f, 0.3f, 0.5f, 0.9f}) {
        SCOPED_TRACE(at);
        errors_.clear();
        Stop stop{at};
        tavrel_storage_master_i* master = nullptr;
        const tavrel_storage_master_desc* desc = nullptr;
        EXPECT_EQ(tavrel_storage_master_open(sys_, path.c_str(), 1, &Stop::answer, &stop, &master, &desc), 1);
        EXPECT_EQ(master, nullptr);
        EXPECT_TRUE(errors_.empty()) << log_;
    }
}

// A rename the file system refuses at the end of a flush is a file error (3).
TEST_F(OtmfFiles, RefusedFinalRenameIsAFileError)
{
    const fs::path path = create("m.tavrel", 1000, 1, 0.2f);
    tavrel_storage_master_i* master = nullptr;
    const tavrel_storage_master_desc* desc = nullptr;
    ASSERT_EQ(tavrel_storage_master_open(sys_, path.c_str(), 1, nullptr, nullptr, &master, &desc), 0) << log_;
    ASSERT_EQ(write(master, 500, 4, 0.3f), 0) << log_;
    // A folder that is not empty now stands where the master file goes (the edited events take
    // a free name: the master file's rename is the last one of the save).
    const std::string events = slurp(dir_ / "m.tavrel.metadata");
    fs::remove(path);
    fs::create_directory(path);
    spit(path / "keep", "x");
    errors_.clear();
    EXPECT_EQ(tavrel_storage_master_flush(master, nullptr, nullptr), 3) << log_;
    EXPECT_EQ(tavrel_storage_master_close(master), 3) << log_;
    expectCleanLog("refused rename");
    expectNoTemporaryFiles("refused rename");
    // The new events went again with the save; the older ones stay.
    std::vector<std::string> eventFiles;
    for (const auto& entry : fs::directory_iterator(dir_)) {
        if (entry.path().filename().string().find(".metadata") != std::string::npos)
            eventFiles.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(eventFiles, std::vector<std::string>{"m.tavrel.metadata"});
    EXPECT_EQ(slurp(dir_ / "m.tavrel.metadata"), events);
}

// A full disk: write, flush and close give 3 with clear lines; the previous master stays whole.
TEST_F(OtmfFiles, FullDiskKeepsThePreviousMaster)
{
    struct Case {
        const char* name;
        uint8_t mode;         // 1 opened, 3 created over the old master
        uint64_t samples;     // audio written under the limit
        uint64_t eventStep;   // events of the first object every so many frames
        bool writeFails;
    };
    // Audio is buffered: 2.4 MB fail at the write, 72 KB at the flush; 400 frames with an event
    // every frame fit as audio but not as events.
    const Case cases[] = {
        {"overwrite, audio refused at the write", 3, 100000, 100, true},
        {"overwrite, audio refused at the flush", 3, 3000, 100, false},
        {"overwrite, events", 3, 400, 1, false},
        {"opened, events", 1, 400, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        const fs::path path = create("m.tavrel", 1000, 2, 0.15f);
        const auto before = snapshot(dir_);
        errors_.clear();
        log_.clear();

        tavrel_storage_master_i* master = nullptr;
        const tavrel_storage_master_desc* desc = nullptr;
        if (c.mode == 3) {
            ASSERT_EQ(tavrel_storage_master_create(sys_, path.c_str(), 3, &desc_, &master), 0) << log_;
        } else {
            ASSERT_EQ(tavrel_storage_master_open(sys_, path.c_str(), 1, nullptr, nullptr, &master, &desc), 0) << log_;
        }
        uint8_t written = 0, flushed = 0, closed = 0;
        {
            FileSizeLimit limit(16 * 1024);
            written = write(master, c.samples, 7, 0.4f, 0, c.eventStep);
            flushed = tavrel_storage_master_flush(master, nullptr, nullptr);
            closed = tavrel_storage_master_close(master);
        }
        // Events go to the new event file as the writes make them final, so a full disk can
        // already refuse the write that carries them.
        if (c.writeFails) {
            EXPECT_EQ(written, 3) << log_;
        } else {
            EXPECT_TRUE(written == 0 || (c.eventStep == 1 && written == 3)) << int(written) << log_;
        }
        EXPECT_EQ(flushed, 3) << log_;
        EXPECT_EQ(closed, 3) << log_;
        expectCleanLog(c.name);
        EXPECT_NE(log_.find("File too large"), std::string::npos) << log_;
        for (const char* name : {"m.tavrel", "m.tavrel.metadata", "m.tavrel.ovmd"})
            EXPECT_EQ(slurp(dir_ / name), before.at(name)) << name;
        if (c.mode == 3) {
            EXPECT_EQ(snapshot(dir_), before);
        }
        expectNoTemporaryFiles(c.name);
        // An opened master takes its audio in place; its events and master file stay as saved.
        Content previous = expectedContent(1000, 2, 0.15f);
        if (c.mode == 1)
            previous.firstSample = 7;
        expectSame(path, previous, "previous master");
    }
}

// A writer killed while it overwrites a master: before its first flush the old master opens
// whole; after it, the new master as flushed.
TEST_F(OtmfFiles, KilledWriterNeverLeavesAMix)
{
    for (const bool flushFirst : {false, true}) {
        SCOPED_TRACE(flushFirst);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        const fs::path path = create("m.tavrel", 2000, 2, 0.15f);
        std::fflush(nullptr);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            tavrel_storage_master_i* master = nullptr;
            if (tavrel_storage_master_create(sys_, path.c_str(), 3, &desc_, &master) != 0)
                _exit(2);
            if (write(master, 3000, 6, 0.35f) != 0)
                _exit(3);
            if (flushFirst && tavrel_storage_master_flush(master, nullptr, nullptr) != 0)
                _exit(4);
            if (write(master, 3000, 6, 0.35f, 3000) != 0)
                _exit(5);
            ::kill(::getpid(), SIGKILL);
            _exit(6);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        if (flushFirst) {
            expectSame(path, expectedContent(3000, 6, 0.35f), "new master as flushed");
        } else {
            expectSame(path, expectedContent(2000, 2, 0.15f), "old master");
        }
    }
}



// Run by the test below, under strace, in a process of its own: opens the master it is given
// read-write, writes over its start (audio in place, new events), changes the dialogue level when
// asked, flushes, and exits with the flush's status without saving again.
TEST_F(OtmfFiles, DISABLED_EditAndFlush)
{
    const char* path = std::getenv("OTMF_EDITED_MASTER");
    if (!path)
        GTEST_SKIP() << "run by EveryFailedRenameOfAnEditLeavesOneWholeMaster";
    tavrel_storage_master_i* master = nullptr;
    const tavrel_storage_master_desc* desc = nullptr;
    ASSERT_EQ(tavrel_storage_master_open(sys_, path, 1, nullptr, nullptr, &master, &desc), 0) << log_;
    if (std::getenv("OTMF_EDIT_DIALNORM")) {
        tavrel_storage_content_info info = *tavrel_storage_get_content_info(master);
        info.dialog_normalization = 17;
        tavrel_storage_set_content_info(master, &info);
    }
    ASSERT_EQ(write(master, 1000, 9, 0.5f), 0) << log_;
    const uint8_t flushed = tavrel_storage_master_flush(master, nullptr, nullptr);
    tavrel_storage_delete_master(master);
    tavrel_storage_sys_destroy(sys_);
    fs::remove_all(dir_);
    std::fflush(nullptr);
    std::_Exit(flushed);
}

// An edit of an opened master saved while a rename fails, or the writer is killed at it: the
// folder holds the older master whole (its master file, naming its own events, byte for byte) or
// the edited one, never the older master file with the new events.
TEST_F(OtmfFiles, EveryFailedRenameOfAnEditLeavesOneWholeMaster)
{
    if (std::system("strace -qq -o /dev/null true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "strace is not installed or cannot trace here";
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const fs::path base = dir_ / "base", work = dir_ / "work";
    fs::create_directories(base);
    const fs::path made = dir_ / "base" / "m.tavrel";
    {
        tavrel_storage_master_i* master = nullptr;
        ASSERT_EQ(tavrel_storage_master_create(sys_, made.c_str(), 2, &desc_, &master), 0) << log_;
        ASSERT_EQ(write(master, 2000, 2, 0.15f), 0) << log_;
        ASSERT_EQ(tavrel_storage_master_close(master), 0) << log_;
    }
    const fs::path path = work / "m.tavrel";
    // The event file a master file names.
    auto eventFileOf = [](const fs::path& master) {
        const std::string text = slurp(master);
        const size_t at = text.find("metadata: ");
        if (at == std::string::npos)
            return fs::path();
        const size_t from = at + std::string("metadata: ").size();
        return master.parent_path() / text.substr(from, text.find('\n', from) - from);
    };
    auto reset = [&] {
        fs::remove_all(work);
        fs::copy(base, work, fs::copy_options::recursive);
    };
    Content older;
    ASSERT_EQ(read(made, older), 0) << log_;
    const std::string olderMaster = slurp(made);
    const std::string olderEvents = slurp(eventFileOf(made));
    ASSERT_FALSE(olderEvents.empty());
    auto sameEvents = [](const Content& a, const Content& b) {
        if (a.samples != b.samples || a.objectPositions.size() != b.objectPositions.size())
            return false;
        for (size_t i = 0; i < a.objectPositions.size(); ++i) {
            if (a.objectPositions[i].first != b.objectPositions[i].first ||
                std::abs(a.objectPositions[i].second - b.objectPositions[i].second) > 1e-5f)
                return false;
        }
        return true;
    };
    // Leak checks trace the process themselves: not under strace.
    const std::string environment = "ASAN_OPTIONS=detect_leaks=0 OTMF_EDITED_MASTER='" + path.string() + "' ";
    const std::string helper = "'" + self.string() +
                               "' --gtest_also_run_disabled_tests --gtest_filter=OtmfFiles.DISABLED_EditAndFlush "
                               ">/dev/null 2>&1";
    for (const bool dialNorm : {false, true}) {
        const std::string run = environment + (dialNorm ? "OTMF_EDIT_DIALNORM=1 " : "");
        // The edited master, saved without a failure.
        reset();
        ASSERT_EQ(std::system((run + helper).c_str()), 0);
        Content newer;
        ASSERT_EQ(read(path, newer), 0) << log_;
        ASSERT_FALSE(sameEvents(newer, older));
        const std::string newerMaster = slurp(path);
        for (const char* fault : {"error=EIO", "signal=KILL"}) {
            for (int n = 1;; ++n) {
                SCOPED_TRACE(std::string(dialNorm ? "edit and dialogue level, " : "edit, ") + fault + " at rename #" +
                             std::to_string(n));
                reset();
                const int status = std::system((run + "strace -f -qq -o /dev/null -e trace=rename -e inject=rename:" +
                                                fault + ":when=" + std::to_string(n) + " " + helper)
                                                   .c_str());
                const bool finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
                Content found;
                ASSERT_EQ(read(path, found), 0) << log_;
                if (slurp(path) == olderMaster) {
                    EXPECT_FALSE(finished) << "a save that reported success left the older master";
                    EXPECT_TRUE(slurp(eventFileOf(path)) == olderEvents) << "the older master file names its own events";
                    EXPECT_TRUE(sameEvents(found, older)) << "the older master opens";
                } else {
                    EXPECT_EQ(slurp(path), newerMaster);
                    EXPECT_TRUE(sameEvents(found, newer)) << "the edited master opens";
                }
                if (finished)
                    break;
                ASSERT_LT(n, 50) << "the save never finished";
            }
        }
    }
}

// A link planted at any working name of a master is never written through: whatever a save or
// an overwrite does, the link's target keeps its bytes.
TEST_F(OtmfFiles, LinksAtWorkingNamesAreNeverWrittenThrough)
{
    const char* names[] = {"m.tavrel.audio.writing", "m.tavrel.metadata.writing", "m.tavrel.metadata.edit",
                           "m.tavrel.writing",       "m.tavrel.ovmd.writing",     "m.tavrel.writing.partial",
                           "m.tavrel.ovmd.writing.partial"};
    const fs::path outside = fs::temp_directory_path() / ("otmf_outside_" + std::to_string(::getpid()));
    fs::create_directories(outside);
    const fs::path target = outside / "precious.txt";
    for (const char* name : names) {
        for (const bool overwrite : {true, false}) {
            SCOPED_TRACE(std::string(name) + (overwrite ? ", overwrite" : ", read-write session"));
            fs::remove_all(dir_);
            fs::create_directories(dir_);
            const fs::path path = create("m.tavrel", 2000, 2, 0.15f);
            spit(target, "precious");
            fs::create_symlink(target, dir_ / name);
            tavrel_storage_master_i* master = nullptr;
            const tavrel_storage_master_desc* desc = nullptr;
            const uint8_t opened = overwrite
                                       ? tavrel_storage_master_create(sys_, path.c_str(), 3, &desc_, &master)
                                       : tavrel_storage_master_open(sys_, path.c_str(), 1, nullptr, nullptr, &master,
                                                                    &desc);
            if (opened == 0) {
                write(master, 1000, 6, 0.35f);
                tavrel_storage_master_flush(master, nullptr, nullptr);
                tavrel_storage_master_close(master);
            }
            EXPECT_EQ(slurp(target), "precious");
        }
    }
    fs::remove_all(outside);
}

}  // namespace
