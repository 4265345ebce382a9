#pragma once

// Masters written and read by our own plug-ins through the core, for the tests that drive the
// conversion screen over the real back end.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tavrel_storage/tavrel_storage.h"
#include "vantor_test/WrittenMaster.h"

extern "C" {
uint8_t tavrel_storage_otmf_sys_reg(tavrel_storage_sys_s* sys);
uint8_t tavrel_storage_otmf_create_sys_reg(tavrel_storage_sys_s* sys);
uint8_t tavrel_storage_rpl_sys_reg_with_io_options(tavrel_storage_sys_s* sys, uint8_t ioOptions);
uint8_t tavrel_storage_rpl_set_video_frame_rate(uint8_t rate, tavrel_storage_master_i* master);
}

namespace gatewaytest {

inline constexpr uint64_t masterSamples = 96000;

// A storage system of our own plug-ins for writing the input and reading the output.
class Storage {
public:
    Storage()
    {
        EXPECT_EQ(tavrel_storage_sys_init(&sys_), 0);
        EXPECT_EQ(tavrel_storage_otmf_sys_reg(sys_), 0);
        EXPECT_EQ(tavrel_storage_otmf_create_sys_reg(sys_), 0);
        EXPECT_EQ(tavrel_storage_rpl_sys_reg_with_io_options(sys_, 19), 0);
    }
    ~Storage() { tavrel_storage_sys_destroy(sys_); }

    // A 5.1 bed and two objects at 24 fps (or the public rate code given) starting at one
    // hour (or the start given); the objects move every 1000 samples, the FFOA lies one second in
    // (or the seconds given after the start).
    // A print master (masterType RPL, named dub_out.rpl) keeps no rate of its own: it is laid out
    // at the rate given.
    void writeMaster(const std::string& path, uint8_t videoFrameRate = TAVREL_STORAGE_VIDEO_FRAME_RATE_24,
                     uint8_t masterType = TAVREL_STORAGE_MASTER_TYPE_OTMF, double startSeconds = 3600.0,
                     double ffoaAfterStart = 1.0)
    {
        vantor_test::WrittenMaster master;
        master.type = masterType;
        master.channels = vantor_test::bedAndObjects(masterType, {0, 1, 2, 3, 4, 5}, 2, 20);
        master.videoFrameRate = videoFrameRate;
        master.start = startSeconds;
        master.ffoa = startSeconds + ffoaAfterStart;
        master.samples = masterSamples;
        master.block = 1000;
        master.sample = [](uint16_t c, uint64_t at) {
            return static_cast<int32_t>(((c + 1) * 100000 + at * 5) % 4000000) * 256;
        };
        master.move = [](tavrel_storage_metadata& record, uint16_t o, uint64_t at) {
            record.samplePosition = at + 10 + o;
            record.x = float((at / 1000 + o) % 10) / 10.0f;
            record.y = 0.5f;
        };
        if (masterType == TAVREL_STORAGE_MASTER_TYPE_RPL)
            master.prepare = [videoFrameRate](tavrel_storage_master_i* m) {
                tavrel_storage_rpl_set_video_frame_rate(videoFrameRate, m);
            };
        ASSERT_EQ(vantor_test::writeMaster(sys_, path, master), 0);
    }

    // The public frame-rate code a master's content information holds.
    uint8_t frameRateOf(const std::string& path)
    {
        tavrel_storage_master_i* m = nullptr;
        const tavrel_storage_master_desc* desc = nullptr;
        EXPECT_EQ(tavrel_storage_master_open(sys_, path.c_str(), 0, nullptr, nullptr, &m, &desc), 0);
        if (m == nullptr)
            return 0;
        const uint8_t rate = tavrel_storage_get_content_info(m)->video_frame_rate;
        tavrel_storage_master_close(m);
        return rate;
    }

    struct Read {
        uint64_t samples = 0;
        uint32_t channels = 0;
        uint32_t objects = 0;
        double start = 0.0;  // real seconds
        double ffoa = -1.0;
        std::vector<std::vector<int32_t>> audio;
        std::vector<tavrel_storage_metadata> objectEvents;  // after the first sample
    };

    Read read(const std::string& path, uint8_t rplRate)
    {
        Read out;
        tavrel_storage_master_i* m = nullptr;
        const tavrel_storage_master_desc* desc = nullptr;
        EXPECT_EQ(tavrel_storage_master_open(sys_, path.c_str(), 0, nullptr, nullptr, &m, &desc), 0);
        if (m == nullptr)
            return out;
        if (rplRate != 0)
            tavrel_storage_rpl_set_video_frame_rate(rplRate, m);
        out.samples = tavrel_storage_get_sample_count(m);
        out.start = tavrel_storage_get_content_info(m)->start_time_seconds;
        out.ffoa = tavrel_storage_get_content_info(m)->ffoa_seconds;
        out.channels = desc->channel_count;
        for (uint32_t c = 0; c < desc->channel_count; ++c)
            out.objects += desc->channels[c].channel_type == TAVREL_STORAGE_CHAN_TYPE_OBJECT;
        out.audio.assign(desc->channel_count, std::vector<int32_t>(out.samples));
        std::vector<int32_t*> planes;
        for (auto& p : out.audio)
            planes.push_back(p.data());
        uint64_t count = 0, got = 0;
        EXPECT_EQ(tavrel_storage_get_event_count(m, out.samples, &count), 0);
        std::vector<tavrel_storage_metadata> records(count);
        EXPECT_EQ(tavrel_storage_read_int(m, planes.data(), records.data(), out.samples, 0, &got), 0);
        for (const auto& r : records)
            if (r.samplePosition > 0 && desc->channels[r.elementIndex].channel_type == TAVREL_STORAGE_CHAN_TYPE_OBJECT)
                out.objectEvents.push_back(r);
        tavrel_storage_master_close(m);
        return out;
    }

private:
    tavrel_storage_sys_s* sys_ = nullptr;
};

}  // namespace gatewaytest
