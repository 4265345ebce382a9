// Records that no file can hold (NaN or infinite positions and sizes, negative gains) are refused
// by the core's write; the master goes on and reopens with what was accepted.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "tavrel_storage/tavrel_storage.h"

extern "C" {
uint8_t tavrel_storage_otmf_sys_reg(tavrel_storage_sys_s* sys);
uint8_t tavrel_storage_otmf_create_sys_reg(tavrel_storage_sys_s* sys);
}

namespace fs = std::filesystem;

namespace {

// Also the number of states the read at the end of the test expects, since bed channels have a
// state as well as objects.
constexpr uint16_t kChannels = 4;  // L, R, two objects
constexpr uint64_t kBlock = 1000;

// Lower levels are more severe, so this keeps warnings and everything graver. The text goes to the
// fixture's log_, passed as the user pointer.
void collect(const char*, const char* text, uint8_t level, void* user)
{
    if (level <= 3)
        *static_cast<std::string*>(user) += std::string(text) + "\n";
}

class OtmfUnstorableRecords : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps runs that happen side by side out of each other's folder. A
        // leftover folder of the same name is removed first.
        dir_ = fs::temp_directory_path() / ("otmf_unstorable_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        ASSERT_EQ(tavrel_storage_sys_init(&sys_), 0);
        ASSERT_EQ(tavrel_storage_otmf_sys_reg(sys_), 0);
        ASSERT_EQ(tavrel_storage_otmf_create_sys_reg(sys_), 0);
        // The sys holds a pointer to log_ from here on, so it has to be destroyed before the
        // fixture's members are; TearDown does that.
        tavrel_storage_log_set_callback(sys_, collect, &log_);
        tavrel_storage_log_set_level(sys_, TAVREL_STORAGE_LOG_WARNING);
    }
    void TearDown() override
    {
        // Still set only when a failed ASSERT left the test early, because the test clears the
        // pointer after each close. The master has to go before the sys it was opened from.
        if (master_)
            tavrel_storage_master_close(master_);
        tavrel_storage_sys_destroy(sys_);
        fs::remove_all(dir_);
    }

    fs::path dir_;
    tavrel_storage_sys_s* sys_ = nullptr;
    tavrel_storage_master_i* master_ = nullptr;
    std::string log_;
};

TEST_F(OtmfUnstorableRecords, AreRefusedAndTheMasterStillReopens)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Each case spoils one field of a record that is otherwise valid, so a refusal can only come
    // from that field.
    struct Case {
        const char* name;
        std::function<void(tavrel_storage_metadata&)> spoil;
    };
    const Case cases[] = {
        {"NaN x", [=](tavrel_storage_metadata& r) { r.x = nan; }},
        {"NaN y", [=](tavrel_storage_metadata& r) { r.y = nan; }},
        {"NaN z", [=](tavrel_storage_metadata& r) { r.z = nan; }},
        {"NaN size", [=](tavrel_storage_metadata& r) { r.size = nan; }},
        {"infinite x", [=](tavrel_storage_metadata& r) { r.x = -inf; }},
        {"infinite size", [=](tavrel_storage_metadata& r) { r.size = inf; }},
        {"negative gain", [](tavrel_storage_metadata& r) { r.gain = -0.25f; }},
        {"NaN gain", [=](tavrel_storage_metadata& r) { r.gain = nan; }},
        {"infinite gain", [=](tavrel_storage_metadata& r) { r.gain = inf; }},
    };


    // The objects stand at positions 2 and 3 of this array, and those positions are the element
    // numbers the records below use, not the 10 and 11.
    tavrel_storage_channel_desc channels[kChannels] = {{0, TAVREL_STORAGE_CHAN_TYPE_L, 0},
                                                       {1, TAVREL_STORAGE_CHAN_TYPE_R, 0},
                                                       {10, TAVREL_STORAGE_CHAN_TYPE_OBJECT, 0},
                                                       {11, TAVREL_STORAGE_CHAN_TYPE_OBJECT, 1}};
    tavrel_storage_master_desc desc{};
    desc.master_type = TAVREL_STORAGE_MASTER_TYPE_OTMF;
    desc.audio_sample_rate_hz = 48000;
    desc.sample_format = TAVREL_STORAGE_SAMPLE_FORMAT_INT24;
    desc.channel_count = kChannels;
    desc.channels = channels;

    std::vector<std::vector<int32_t>> data(kChannels, std::vector<int32_t>(kBlock, 0x123400));
    int32_t* planes[kChannels];
    for (uint16_t c = 0; c < kChannels; ++c)
        planes[c] = data[c].data();
    // Defaults come first, so a record differs from them only in element, position and x. The gain
    // of 1.0 checked after reopening comes from here.
    auto record = [](uint16_t element, uint64_t position, float x) {
        tavrel_storage_metadata r;
        tavrel_storage_set_metadata_defaults(&r, 1);
        r.elementIndex = element;
        r.samplePosition = position;
        r.x = x;
        return r;
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log_.clear();
        // The distance from the start of the array is the case's index, so the files run from
        // m0.tavrel to m8.tavrel and no case opens another's master.
        const fs::path path = dir_ / (std::string("m") + std::to_string(&c - cases) + ".tavrel");
        ASSERT_EQ(tavrel_storage_master_create(sys_, path.c_str(), TAVREL_STORAGE_OPEN_MODE_CREATE, &desc, &master_), 0)
            << log_;
        // Block 0 sound, block 1 with one bad record among sound ones (refused whole), then
        // block 1 again without it.
        std::vector<tavrel_storage_metadata> first{record(2, 0, 0.25f), record(3, 0, 0.75f)};
        ASSERT_EQ(tavrel_storage_write_int(master_, planes, 0, kBlock, first.data(), first.size()), 0) << log_;
        // Positions count from the start of the master, not of the block: 1010 for element 2 and
        // 1020 for element 3. The record for element 3 is last, which is the one spoiled and later
        // popped.
        std::vector<tavrel_storage_metadata> second{record(2, kBlock + 10, 0.5f), record(3, kBlock + 20, 0.125f)};
        c.spoil(second.back());
        EXPECT_EQ(tavrel_storage_write_int(master_, planes, 0, kBlock, second.data(), second.size()),
                  TAVREL_STORAGE_RES_INVALID_FORMAT);
        EXPECT_NE(log_.find("invalid"), std::string::npos) << log_;
        // The audio of the refused block must not count either: the length stays at 1000 samples.
        EXPECT_EQ(tavrel_storage_get_sample_count(master_), kBlock);
        second.pop_back();
        ASSERT_EQ(tavrel_storage_write_int(master_, planes, 0, kBlock, second.data(), second.size()), 0) << log_;
        // The status is kept aside so that master_ is cleared before the ASSERT can leave the
        // test; otherwise TearDown would close the same master again.
        const uint8_t closed = tavrel_storage_master_close(master_);
        master_ = nullptr;
        ASSERT_EQ(closed, 0) << log_;

        const tavrel_storage_master_desc* opened = nullptr;
        ASSERT_EQ(tavrel_storage_master_open(sys_, path.c_str(), TAVREL_STORAGE_OPEN_MODE_READ_ONLY, nullptr, nullptr,
                                             &master_, &opened),
                  0)
            << log_;
        // One refused and two accepted blocks make 2000 samples, so the retry took the place of
        // the refused block.
        EXPECT_EQ(tavrel_storage_get_sample_count(master_), 2 * kBlock);
        // Sample 1100 lies after both 1010 and 1020, so a record of block 1 that had slipped
        // through would show in the states read here.
        ASSERT_EQ(tavrel_storage_seek(master_, kBlock + 100), 0);
        uint64_t count = 0, read = 0;
        ASSERT_EQ(tavrel_storage_get_event_count(master_, 1, &count), 0);
        ASSERT_EQ(count, kChannels);
        std::vector<tavrel_storage_metadata> states(count);
        // No audio planes are passed, as only the states matter. With one state per channel, the
        // index into states is the element number.
        ASSERT_EQ(tavrel_storage_read_float(master_, nullptr, states.data(), 1, 0, &read), 0) << log_;
        EXPECT_FLOAT_EQ(states[2].x, 0.5f);
        EXPECT_FLOAT_EQ(states[3].x, 0.75f);  // the refused move never happened
        EXPECT_FLOAT_EQ(states[3].gain, 1.0f);
        tavrel_storage_master_close(master_);
        master_ = nullptr;
    }
}

}  // namespace
