// OTMF masters created, written, flushed, closed and reopened through the core only.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <csignal>
#include <sys/resource.h>

#include "tavrel_storage/tavrel_storage.h"

extern "C" {
// Builds a small master of ten bed channels and three moving objects in a private temporary
// directory, and compares what comes back with what went in. Other tests check the statuses, log
// messages and files that follow bad input, a refused disk write or a stopped save. The fixture
// prepares the storage system, the descriptor, repeatable audio and a log that the tests search.
// writeMaster turns these into a saved and closed master, which the round-trip,
// independent-reader, read-only and cancel tests start from; the other tests create or hand-write
// their own files. SetUp calls the two functions declared here after the system is initialised and
// before a test creates or opens a master.
uint8_t tavrel_storage_otmf_sys_reg(tavrel_storage_sys_s* sys);
uint8_t tavrel_storage_otmf_create_sys_reg(tavrel_storage_sys_s* sys);
}

namespace fs = std::filesystem;

namespace {

constexpr uint16_t kBeds = 10;
constexpr uint16_t kObjects = 3;
// Channel indexes 0 to 9 are the bed and 10 to 12 the objects, so kBeds + o is the index of object
// o throughout.
constexpr uint16_t kChannels = kBeds + kObjects;
constexpr uint64_t kSamples = 4800;
// Does not divide kSamples: writeMaster writes four blocks of 1000 and a last one of 800, so a
// short final block is covered too.
constexpr uint64_t kBlock = 1000;

// Returns the command's output with stderr merged in, plus a "<failed>" mark when it exits with a
// nonzero status. Callers either search for the mark or compare the whole text, and then a stray
// warning fails the comparison as well.
std::string run(const std::string& command)
{
    std::string output;
    if (FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof(buffer), pipe))
            output += buffer;
        if (pclose(pipe) != 0)
            output += "\n<failed>";
    }
    return output;
}

// Asks the shell through its own "command -v", whose exit status is 0 when the tool is found, so
// nothing of the tool itself is run.
bool have(const char* tool)
{
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Progress callback for a flush: a nonzero return asks it to stop, and the flush is then expected
// to return 1.
uint8_t stop_at_half(float fraction, void*)
{
    return fraction >= 0.5f ? 1 : 0;
}

class OtmfMaster : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test name keep tests that run at the same time in separate
        // processes out of each other's files; remove_all clears what an earlier process with the
        // same id may have left.
        dir_ = fs::temp_directory_path() / ("otmf_test_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        ASSERT_EQ(tavrel_storage_sys_init(&sys_), 0);
        ASSERT_EQ(tavrel_storage_otmf_sys_reg(sys_), 0);
        ASSERT_EQ(tavrel_storage_otmf_create_sys_reg(sys_), 0);
        // The callback is a plain function pointer, so the fixture travels as the user pointer and
        // collect casts it back.
        tavrel_storage_log_set_callback(sys_, &OtmfMaster::collect, this);
        tavrel_storage_log_set_level(sys_, 4);

        // A 7.1.2 bed as ten channels, then three objects.
        const uint8_t types[kBeds] = {0, 1, 2, 3, 4, 5, 8, 9, 12, 13};
        // The number equals the channel index, here and for the objects below (10, 11, 12). The
        // round trip compares both number and type after the reopen.
        for (uint16_t c = 0; c < kBeds; ++c)
            channels_[c] = {c, types[c], 0};
        for (uint16_t o = 0; o < kObjects; ++o)
            channels_[kBeds + o] = {static_cast<uint16_t>(10 + o), TAVREL_STORAGE_CHAN_TYPE_OBJECT,
                                    o};
        desc_.master_type = TAVREL_STORAGE_MASTER_TYPE_OTMF;
        desc_.audio_sample_rate_hz = 48000;
        desc_.sample_format = TAVREL_STORAGE_SAMPLE_FORMAT_INT24;
        desc_.channel_count = kChannels;
        // The descriptor points into the fixture, so a copy of desc_ still shares channels_ and
        // stays usable while the fixture lives.
        desc_.channels = channels_.data();

        // The fixed seed gives the same samples on every run, so a mismatch can be reproduced.
        std::mt19937 random(7);
        for (auto& plane : audio_) {
            plane.resize(kSamples);
            // Covers the whole signed 24-bit range: a remainder of 0 gives -8388608 and 16777215
            // gives 8388607.
            for (auto& s : plane)
                s = static_cast<int32_t>(random() % (1u << 24)) - (1 << 23);
        }
    }

    void TearDown() override
    {
        tavrel_storage_sys_destroy(sys_);
        fs::remove_all(dir_);
    }

    static void collect(const char*, const char* text, uint8_t level, void* user)
    {
        // Drops messages above level 3, although SetUp sets the log level to 4. Tests that look
        // for a message in a loop clear log_ first, so that an earlier case cannot supply it.
        if (level <= 3)
            static_cast<OtmfMaster*>(user)->log_ += std::string(text) + "\n";
    }

    // Picks the events of the half-open range [from, to), so an event on a block boundary goes to
    // the later block alone. Positions stay absolute: the block [1000, 2000) gets the events at
    // 1200 and 1800 of each object, six in all. They keep the order of events_, grouped by object
    // and not sorted by position.
    std::vector<tavrel_storage_metadata> eventsIn(uint64_t from, uint64_t to) const
    {
        std::vector<tavrel_storage_metadata> out;
        for (const auto& e : events_) {
            if (e.samplePosition >= from && e.samplePosition < to)
                out.push_back(e);
        }
        return out;
    }

    // Moving objects: each object changes position every 600 samples.
    void makeEvents()
    {
        // Eight positions for each of three objects make 24 events. They are appended without
        // clearing events_, so a second call in the same test would double them.
        for (uint16_t o = 0; o < kObjects; ++o) {
            for (uint64_t p = 0; p < kSamples; p += 600) {
                tavrel_storage_metadata r;
                tavrel_storage_set_metadata_defaults(&r, 1);
                r.elementIndex = static_cast<uint16_t>(kBeds + o);
                r.samplePosition = p;
                r.updateFlag = 1;
                // Wraps after eight steps, with each object one step ahead of the one before:
                // object 2 at 4200 has (7 + 2) % 8 = 1, so x is 0.125. There y is 1 - 7 * 0.0625 =
                // 0.5625.
                r.x = 0.125f * static_cast<float>((p / 600 + o) % 8);
                r.y = 1.0f - 0.0625f * static_cast<float>(p / 600);
                r.z = o == 2 ? 0.5f : 0.0f;
                r.size = 0.25f * static_cast<float>(o);
                r.gain = o == 1 ? 0.5f : 1.0f;
                events_.push_back(r);
            }
        }
    }

    // Saves a complete master under dir_ and returns its path. It uses EXPECT because the ASSERT
    // macros need a function returning void; after a failed create it still returns the path, and
    // the caller then fails on a file that is not there.
    fs::path writeMaster(const std::string& name)
    {
        makeEvents();
        const fs::path path = dir_ / name;
        tavrel_storage_master_i* master = nullptr;
        EXPECT_EQ(tavrel_storage_master_create(sys_, path.c_str(), 2, &desc_, &master), 0) << log_;
        if (!master)
            return path;

        // RoundTripThroughTheCore compares these settings with the same literals, so a value
        // changed here must be changed there.
        tavrel_storage_content_info info;
        tavrel_storage_set_content_info_defaults(&info);
        info.video_frame_rate = TAVREL_STORAGE_VIDEO_FRAME_RATE_25;
        info.start_time_seconds = 3600.0;
        info.ffoa_seconds = 3610.0;
        info.dialog_normalization = 27;
        info.room_width = 1234;
        tavrel_storage_set_content_info(master, &info);
        tavrel_storage_trim_mode_record trim{};
        trim.center_trim = -3.0f;
        trim.height_trim = -1.5f;
        tavrel_storage_set_trim_mode_record(master, 4, &trim);
        // Addressed by channel index, not by object number: kBeds is the first object.
        tavrel_storage_set_channel_desc_text(master, kBeds, "Dialogue object");

        for (uint64_t at = 0; at < kSamples; at += kBlock) {
            const uint64_t n = std::min(kBlock, kSamples - at);
            std::array<int32_t*, kChannels> planes;
            std::vector<std::vector<int32_t>> block(kChannels, std::vector<int32_t>(n));
            for (uint16_t c = 0; c < kChannels; ++c) {
                // Multiplying by 256 moves the 24 bits to the top of the 32-bit sample. The
                // extremes still fit: -8388608 becomes -2147483648, the lowest int32_t, and
                // 8388607 becomes 2147483392.
                for (uint64_t i = 0; i < n; ++i)
                    block[c][i] = audio_[c][at + i] * 256;  // left-justified 24-bit
                planes[c] = block[c].data();
            }
            const auto records = eventsIn(at, at + n);
            EXPECT_EQ(tavrel_storage_write_int(master, planes.data(), 0, n, records.data(), records.size()), 0)
                << log_;
        }
        // Flush and close are checked separately, so a failed save is not hidden by a close that
        // succeeds.
        EXPECT_EQ(tavrel_storage_master_flush(master, nullptr, nullptr), 0) << log_;
        EXPECT_EQ(tavrel_storage_master_close(master), 0) << log_;
        return path;
    }

    tavrel_storage_sys_s* sys_ = nullptr;
    fs::path dir_;
    std::string log_;
    std::array<tavrel_storage_channel_desc, kChannels> channels_{};
    tavrel_storage_master_desc desc_{};
    // Samples as plain 24-bit values; whoever compares them with the interface's left-justified
    // ones must multiply by 256.
    std::array<std::vector<int32_t>, kChannels> audio_;
    std::vector<tavrel_storage_metadata> events_;
};

// Writes in blocks of 1000 and reads in blocks of 700, so that reads straddle the written blocks
// and their events.
TEST_F(OtmfMaster, RoundTripThroughTheCore)
{
    const fs::path path = writeMaster("mix.tavrel");
    for (const char* suffix : {"", ".metadata", ".audio", ".ovmd"})
        EXPECT_TRUE(fs::exists(path.string() + suffix)) << suffix;

    tavrel_storage_master_i* master = nullptr;
    const tavrel_storage_master_desc* desc = nullptr;
    // Mode 0 opens read-only, as ReadOnlyMasterIsNeverWritten shows; mode 1, used by the cancel
    // test, accepts writes.
    ASSERT_EQ(tavrel_storage_master_open(sys_, path.c_str(), 0, nullptr, nullptr, &master, &desc), 0) << log_;
    ASSERT_EQ(desc->channel_count, kChannels);
    EXPECT_EQ(desc->audio_sample_rate_hz, 48000u);
    EXPECT_EQ(desc->sample_format, TAVREL_STORAGE_SAMPLE_FORMAT_INT24);
    for (uint16_t c = 0; c < kChannels; ++c) {
        EXPECT_EQ(desc->channels[c].channel_type, channels_[c].channel_type) << c;
        EXPECT_EQ(desc->channels[c].number, channels_[c].number) << c;
    }
    EXPECT_EQ(tavrel_storage_get_sample_count(master), kSamples);

    const tavrel_storage_content_info* info = tavrel_storage_get_content_info(master);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->video_frame_rate, TAVREL_STORAGE_VIDEO_FRAME_RATE_25);
    EXPECT_NEAR(info->start_time_seconds, 3600.0, 1e-6);
    EXPECT_NEAR(info->ffoa_seconds, 3610.0, 1e-6);
    EXPECT_EQ(info->dialog_normalization, 27);
    EXPECT_EQ(info->room_width, 1234);
    const tavrel_storage_trim_mode_record* trim = tavrel_storage_get_trim_mode_record(master, 4);
    ASSERT_NE(trim, nullptr);
    EXPECT_EQ(trim->center_trim, -3.0f);
    EXPECT_EQ(trim->height_trim, -1.5f);
    EXPECT_STREQ(tavrel_storage_get_channel_desc_text(master, kBeds), "Dialogue object");

    std::vector<tavrel_storage_metadata> got;
    std::vector<std::vector<int32_t>> read(kChannels, std::vector<int32_t>(kSamples));
    // Six reads of 700 and one of 600 cover the 4800 samples.
    for (uint64_t at = 0; at < kSamples; at += 700) {
        const uint64_t n = std::min<uint64_t>(700, kSamples - at);
        uint64_t count = 0;
        // Has to come before the read, which moves the position on: it tells how many records the
        // coming n samples will deliver and so how large the buffer must be.
        ASSERT_EQ(tavrel_storage_get_event_count(master, n, &count), 0);
        // One spare record keeps data() a real pointer when no event falls in the block.
        std::vector<tavrel_storage_metadata> records(count + 1);
        std::array<int32_t*, kChannels> planes;
        // The planes point at the start of the whole buffer for every block. The offset passed to
        // the read places the samples, while the master itself simply reads on from where it
        // stopped.
        for (uint16_t c = 0; c < kChannels; ++c)
            planes[c] = read[c].data();
        uint64_t samplesRead = 0;
        ASSERT_EQ(tavrel_storage_read_int(master, planes.data(), records.data(), n, at, &samplesRead), 0) << log_;
        EXPECT_EQ(samplesRead, n);
        // Leaves out the spare record, which the read does not fill.
        got.insert(got.end(), records.begin(), records.begin() + static_cast<std::ptrdiff_t>(count));
    }
    for (uint16_t c = 0; c < kChannels; ++c) {
        for (uint64_t i = 0; i < kSamples; ++i)
            ASSERT_EQ(read[c][i], audio_[c][i] * 256) << "channel " << c << " sample " << i;
    }
    // Every written object event comes back at its position with its values.
    for (const auto& e : events_) {
        bool found = false;
        // Looks for the written event among the records read, which may hold others as well. The
        // loop does not stop at the first match, so a second record for the same element and
        // position must carry the same values.
        for (const auto& r : got) {
            if (r.elementIndex != e.elementIndex || r.samplePosition != e.samplePosition)
                continue;
            found = true;
            EXPECT_NEAR(r.x, e.x, 1e-5) << e.elementIndex << "@" << e.samplePosition;
            EXPECT_NEAR(r.y, e.y, 1e-5);
            EXPECT_NEAR(r.z, e.z, 1e-5);
            EXPECT_NEAR(r.size, e.size, 1e-5);
            EXPECT_NEAR(r.gain, e.gain, 1e-5);
        }
        EXPECT_TRUE(found) << "event of element " << e.elementIndex << " at " << e.samplePosition;
    }
    EXPECT_EQ(tavrel_storage_master_close(master), 0);
}

// Checks the files with tools that share no code with the core. A missing tool skips its part, and
// the test then passes without it.
TEST_F(OtmfMaster, FilesReadByIndependentReaders)
{
    const fs::path path = writeMaster("mix.tavrel");
    // Python may be installed without the yaml module; the failed import then leaves the mark that
    // run adds.
    if (have("python3") && run("python3 -c 'import yaml'").find("<failed>") == std::string::npos) {
        for (const char* suffix : {"", ".ovmd", ".metadata"}) {
            // A file that parses to a mapping prints "dict"; a parse error or extra output makes
            // the text differ.
            const std::string out =
                run("python3 -c 'import yaml,sys; d=yaml.safe_load(open(sys.argv[1])); print(type(d).__name__)' '" +
                    path.string() + suffix + "'");
            EXPECT_EQ(out, "dict\n") << suffix;
        }
        const std::string version =
            run("python3 -c 'import yaml,sys; print(yaml.safe_load(open(sys.argv[1]))[\"version\"])' '" +
                path.string() + "'");
        EXPECT_EQ(version, "0.5.1\n");
    }
    if (have("sndfile-info")) {
        const std::string out = run("sndfile-info '" + path.string() + ".audio'");
        // The figures are kChannels, the sample rate and kSamples written out, and must follow if
        // those constants change.
        EXPECT_NE(out.find("Channels    : 13"), std::string::npos) << out;
        EXPECT_NE(out.find("Sample Rate : 48000"), std::string::npos) << out;
        EXPECT_NE(out.find("Frames      : 4800"), std::string::npos) << out;
    }
}

TEST_F(OtmfMaster, ReadOnlyMasterIsNeverWritten)
{
    const fs::path path = writeMaster("mix.tavrel");
    // Taken after writeMaster has closed the master, so a later change can come only from the
    // read-only open.
    const auto before = fs::last_write_time(path);
    const auto sizeBefore = fs::file_size(path.string() + ".metadata");
    tavrel_storage_master_i* master = nullptr;
    const tavrel_storage_master_desc* desc = nullptr;
    ASSERT_EQ(tavrel_storage_master_open(sys_, path.c_str(), 0, nullptr, nullptr, &master, &desc), 0) << log_;
    EXPECT_NE(tavrel_storage_master_flush(master, nullptr, nullptr), 0);
    std::vector<int32_t> plane(10);
    // Thirteen pointers to one buffer are enough, since a write takes its samples from the planes.
    std::vector<int32_t*> planes(kChannels, plane.data());
    EXPECT_NE(tavrel_storage_write_int(master, planes.data(), 0, 10, nullptr, 0), 0);
    EXPECT_EQ(tavrel_storage_master_close(master), 0);
    EXPECT_EQ(fs::last_write_time(path), before);
    EXPECT_EQ(fs::file_size(path.string() + ".metadata"), sizeBefore);
}

TEST_F(OtmfMaster, CancelledFlushKeepsThePreviousFiles)
{
    const fs::path path = writeMaster("mix.tavrel");
    // Reads a whole file as bytes, so the comparisons below catch even a change that keeps the
    // size.
    auto slurp = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    };
    const std::string tavrel = slurp(path);
    const std::string metadata = slurp(path.string() + ".metadata");

    tavrel_storage_master_i* master = nullptr;
    const tavrel_storage_master_desc* desc = nullptr;
    ASSERT_EQ(tavrel_storage_master_open(sys_, path.c_str(), 1, nullptr, nullptr, &master, &desc), 0) << log_;
    // Gives the flush something to save: the first object's x at sample 0 goes from 0 to 0.9, so a
    // save that went through would alter the event file.
    tavrel_storage_metadata r;
    tavrel_storage_set_metadata_defaults(&r, 1);
    r.elementIndex = kBeds;
    r.samplePosition = 0;
    r.x = 0.9f;
    std::vector<int32_t> plane(10, 256);
    std::vector<int32_t*> planes(kChannels, plane.data());
    ASSERT_EQ(tavrel_storage_write_int(master, planes.data(), 0, 10, &r, 1), 0) << log_;
    EXPECT_EQ(tavrel_storage_master_flush(master, stop_at_half, nullptr), 1);
    // Compared before the master is released, so it is the stopped flush alone that is judged
    // here.
    EXPECT_EQ(slurp(path), tavrel);
    EXPECT_EQ(slurp(path.string() + ".metadata"), metadata);
    tavrel_storage_delete_master(master);
    // No temporary file is left behind.
    for (const auto& entry : fs::directory_iterator(dir_))
        EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
}

// A write the disk refuses is reported, never turned into silence.
TEST_F(OtmfMaster, FailedAudioWriteIsReported)
{
    tavrel_storage_master_i* master = nullptr;
    ASSERT_EQ(tavrel_storage_master_create(sys_, (dir_ / "full.tavrel").c_str(), 2, &desc_, &master), 0) << log_;
    // A file-size limit makes the audio file refuse to grow past 64 KiB, as a full disk would.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
    // write fail with an error that the code under test can report.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    // Lowers the soft limit only. The hard limit stays, so the old value can be restored without
    // privileges.
    limited.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    std::vector<int32_t> plane(kBlock, 1 << 20);
    std::vector<int32_t*> planes(kChannels, plane.data());
    uint8_t status = 0;
    // A block holds 13 * 1000 samples of 3 bytes, 39000 bytes, so the second one already passes
    // 65536. Ten blocks leave room for buffering to delay the error, and the loop keeps the first
    // nonzero status.
    for (int block = 0; block < 10 && status == 0; ++block)
        status = tavrel_storage_write_int(master, planes.data(), 0, kBlock, nullptr, 0);
    // Restored before the result is checked, because the limit holds for the whole process and
    // would also hit the test's own output and later tests.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(status, 3) << log_;
    tavrel_storage_master_close(master);
}

// Changes one field of a valid descriptor at a time, so the status can be put down to that field:
// 10 for the sample rate, 9 for the sample format.
TEST_F(OtmfMaster, RefusedCreates)
{
    tavrel_storage_master_i* master = nullptr;
    tavrel_storage_master_desc desc = desc_;
    desc.audio_sample_rate_hz = 44100;
    EXPECT_EQ(tavrel_storage_master_create(sys_, (dir_ / "a.tavrel").c_str(), 2, &desc, &master), 10);
    EXPECT_EQ(master, nullptr);
    // Brings back the valid sample rate; otherwise the second create could be refused for the
    // first reason.
    desc = desc_;
    desc.sample_format = TAVREL_STORAGE_SAMPLE_FORMAT_INT32;
    EXPECT_EQ(tavrel_storage_master_create(sys_, (dir_ / "b.tavrel").c_str(), 2, &desc, &master), 9);
    EXPECT_NE(log_.find("OTMF only supports 24-bit PCM audio"), std::string::npos) << log_;
}

// The master file holds no number its reader refuses: a start, FFOA or trim that is no finite
// number is refused when the master is saved, and nothing is left that looks like a master. A trim
// level of minus infinity is written as its text and reads back.
TEST_F(OtmfMaster, NumbersTheReaderRefusesAreNeverWritten)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double start, ffoa;
        float centerTrim;
        const char* logged;  // empty when saved
    };
    // The saved case also has an FFOA of -1.0, so a negative FFOA is accepted where a negative
    // start is refused.
    const Case cases[] = {
        {inf, -1.0, 0.0f, "Cannot write offset: inf"},
        {-inf, -1.0, 0.0f, "Cannot write offset: -inf"},
        {nan, -1.0, 0.0f, "Cannot write offset: nan"},
        {-3600.0, -1.0, 0.0f, "Cannot write offset: -3600.000000 (before 00:00:00:00)"},
        {0.0, inf, 0.0f, "Cannot write ffoa: inf"},
        {0.0, -1.0, float(inf), "Cannot write trimMode: inf"},
        {0.0, -1.0, -float(inf), ""},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(index);
        log_.clear();
        // A new name for each case, so the check that no master file exists cannot be upset by an
        // earlier case.
        const fs::path path = dir_ / ("m" + std::to_string(index++) + ".tavrel");
        tavrel_storage_master_i* master = nullptr;
        ASSERT_EQ(tavrel_storage_master_create(sys_, path.c_str(), 2, &desc_, &master), 0) << log_;
        tavrel_storage_content_info info;
        tavrel_storage_set_content_info_defaults(&info);
        info.video_frame_rate = TAVREL_STORAGE_VIDEO_FRAME_RATE_25;
        info.start_time_seconds = c.start;
        info.ffoa_seconds = c.ffoa;
        tavrel_storage_set_content_info(master, &info);
        tavrel_storage_trim_mode_record trim{};
        trim.center_trim = c.centerTrim;
        tavrel_storage_set_trim_mode_record(master, 4, &trim);
        std::array<int32_t*, kChannels> planes;
        // Passed without the scaling to the top bits, since this test does not look at the audio
        // again.
        for (uint16_t ch = 0; ch < kChannels; ++ch)
            planes[ch] = audio_[ch].data();
        EXPECT_EQ(tavrel_storage_write_int(master, planes.data(), 0, kBlock, nullptr, 0), 0) << log_;
        // Both results are collected before any check, because the refusal may be reported by
        // either call and the master has to be closed in each case.
        const uint8_t flushed = tavrel_storage_master_flush(master, nullptr, nullptr);
        const uint8_t closed = tavrel_storage_master_close(master);
        if (*c.logged) {
            // The two uint8_t values are added as int, so two nonzero statuses cannot wrap round
            // to 0.
            EXPECT_NE(flushed + closed, 0) << log_;
            EXPECT_NE(log_.find(c.logged), std::string::npos) << log_;
            EXPECT_FALSE(fs::exists(path));
            continue;
        }
        EXPECT_EQ(flushed + closed, 0) << log_;
        const tavrel_storage_master_desc* opened = nullptr;
        ASSERT_EQ(tavrel_storage_master_open(sys_, path.c_str(), 0, nullptr, nullptr, &master, &opened), 0) << log_;
        // Exact comparison works here because minus infinity equals itself.
        EXPECT_EQ(tavrel_storage_get_trim_mode_record(master, 4)->center_trim, c.centerTrim);
        tavrel_storage_master_close(master);
    }
}

TEST_F(OtmfMaster, MalformedMasterFilesAreRefused)
{
    struct Case {
        const char* text;
        const char* logged;
    };
    // The second and third texts lie just outside the accepted versions, 0.2 to 0.5. The last
    // shows that 0.5.1 still counts as 0.5: it passes the version check and is refused for its
    // empty list.
    const Case cases[] = {
        {"version: 0.5.1\n", "is not an OTMF master description: it has no list of presentations"},
        {"version: 0.1\npresentations: []\n", "Invalid file version 0.1, expecting at least 0.2"},
        {"version: 0.6\npresentations: []\n", "Invalid file version 0.6.0, expecting at most 0.5"},
        {"version: [\npresentations", "is not an OTMF master description: line 2 cannot be read"},
        {"version: 0.5.1\npresentations: []\n", "No Cinema or Home presentations found"},
    };
    for (const Case& c : cases) {
        log_.clear();
        const fs::path path = dir_ / "bad.tavrel";
        // The temporary stream is destroyed at the end of the statement, so the text is on disk
        // before the open. Opening it again also truncates the file, which lets the cases share
        // one name.
        std::ofstream(path) << c.text;
        tavrel_storage_master_i* master = nullptr;
        const tavrel_storage_master_desc* desc = nullptr;
        EXPECT_NE(tavrel_storage_master_open(sys_, path.c_str(), 0, nullptr, nullptr, &master, &desc), 0) << c.text;
        EXPECT_EQ(master, nullptr);
        EXPECT_NE(log_.find(c.logged), std::string::npos) << c.text << "\nlog: " << log_;
    }
    tavrel_storage_master_i* master = nullptr;
    const tavrel_storage_master_desc* desc = nullptr;
    // A missing file has a definite status, 3, whereas the malformed ones above need only fail
    // with the right message.
    EXPECT_EQ(tavrel_storage_master_open(sys_, (dir_ / "missing.tavrel").c_str(), 0, nullptr, nullptr, &master, &desc),
              3);
}

}  // namespace
