// Front-back balances of an OTMF master: what a reopen gives back and what other formats receive.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "adm/OvmdChunk.h"
#include "adm/OvmdXml.h"
#include "ovmd/AdmOvmdHelper.h"
#include "ovmd/OvmdSettings.h"
#include "tavrel_storage/tavrel_storage.h"

extern "C" {
uint8_t tavrel_storage_otmf_sys_reg(tavrel_storage_sys_s* sys);
uint8_t tavrel_storage_otmf_create_sys_reg(tavrel_storage_sys_s* sys);
}

namespace fs = std::filesystem;

namespace {

class OtmfTrimBalance : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() / ("otmf_trim_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        ASSERT_EQ(tavrel_storage_sys_init(&sys_), 0);
        ASSERT_EQ(tavrel_storage_otmf_sys_reg(sys_), 0);
        ASSERT_EQ(tavrel_storage_otmf_create_sys_reg(sys_), 0);
        tavrel_storage_log_set_callback(sys_, &OtmfTrimBalance::collect, this);
        tavrel_storage_log_set_level(sys_, 4);
        channels_[0] = {0, 0, 0};  // L
        channels_[1] = {1, 1, 0};  // R
        channels_[2] = {10, TAVREL_STORAGE_CHAN_TYPE_OBJECT, 0};
        desc_.master_type = TAVREL_STORAGE_MASTER_TYPE_OTMF;
        desc_.audio_sample_rate_hz = 48000;
        desc_.sample_format = TAVREL_STORAGE_SAMPLE_FORMAT_INT24;
        desc_.channel_count = static_cast<uint16_t>(channels_.size());
        desc_.channels = channels_.data();
    }

    void TearDown() override
    {
        tavrel_storage_sys_destroy(sys_);
        fs::remove_all(dir_);
    }

    static void collect(const char*, const char* text, uint8_t level, void* user)
    {
        if (level <= 3)
            static_cast<OtmfTrimBalance*>(user)->log_ += std::string(text) + "\n";
    }

    // A short master whose nine trim configurations carry the balances; configuration c gets
    // floor = balance and listener = -balance, and a centre trim so that no record is default.
    void writeMaster(const fs::path& path, float balance)
    {
        tavrel_storage_master_i* master = nullptr;
        ASSERT_EQ(tavrel_storage_master_create(sys_, path.c_str(), 2, &desc_, &master), 0) << log_;
        for (uint8_t config = 0; config < 9; ++config) {
            tavrel_storage_trim_mode_record trim{};
            trim.trim_mode = 0;
            trim.center_trim = -1.0f - config;
            trim.front_back_balance_overhead_floor = balance;
            trim.front_back_balance_listener = -balance;
            tavrel_storage_set_trim_mode_record(master, config, &trim);
        }
        std::vector<std::vector<int32_t>> block(channels_.size(), std::vector<int32_t>(480, 256));
        std::array<int32_t*, 3> planes{block[0].data(), block[1].data(), block[2].data()};
        EXPECT_EQ(tavrel_storage_write_int(master, planes.data(), 0, 480, nullptr, 0), 0) << log_;
        EXPECT_EQ(tavrel_storage_master_flush(master, nullptr, nullptr), 0) << log_;
        EXPECT_EQ(tavrel_storage_master_close(master), 0) << log_;
    }

    tavrel_storage_sys_s* sys_ = nullptr;
    fs::path dir_;
    std::string log_;
    std::array<tavrel_storage_channel_desc, 3> channels_{};
    tavrel_storage_master_desc desc_{};
};

// An OTMF master keeps the caller's balances in its own file; what it hands to other formats goes
// through the one conversion to sign and level (the IMF metadata chunk, the metadata YAML), where
// balances past full scale are full balance and never wrap to the centre.
TEST_F(OtmfTrimBalance, BalancesReopenAndConvertWithoutLoss)
{
    struct Case {
        float balance;
        float reopened;  // what the master's own file gives back
        float exported;  // what the metadata chunk and the metadata YAML carry
    };
    const float nanf = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {-1.5f, -1.5f, -1.0f},
        {-1.0f, -1.0f, -1.0f},
        {-0.5f, -0.5f, -64.0f / 127.0f},
        {0.0f, 0.0f, 0.0f},
        {0.5f, 0.5f, 64.0f / 127.0f},
        {1.0f, 1.0f, 1.0f},
        {1.004f, 1.004f, 1.0f},
        {1.5f, 1.5f, 1.0f},
        {nanf, 0.0f, 0.0f},  // no direction: the centre, and never a text the reader refuses
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.balance);
        log_.clear();
        const fs::path path = dir_ / ("m" + std::to_string(n++) + ".tavrel");
        writeMaster(path, c.balance);

        tavrel_storage_master_i* master = nullptr;
        const tavrel_storage_master_desc* desc = nullptr;
        ASSERT_EQ(tavrel_storage_master_open(sys_, path.c_str(), 0, nullptr, nullptr, &master, &desc), 0) << log_;
        std::map<uint8_t, tavrel_storage_trim_mode_record> trims;
        for (uint8_t config = 0; config < 9; ++config) {
            const tavrel_storage_trim_mode_record* r = tavrel_storage_get_trim_mode_record(master, config);
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->center_trim, -1.0f - config);
            EXPECT_EQ(r->front_back_balance_overhead_floor, c.reopened) << int(config);
            EXPECT_EQ(r->front_back_balance_listener, -c.reopened) << int(config);
            trims[config] = *r;
        }
        EXPECT_EQ(tavrel_storage_master_close(master), 0) << log_;

        // As an OTMF -> IMF conversion carries them: records -> metadata block -> chunk -> back.
        std::string messages;
        const auto sink = [&](const std::string& line) { messages += line + "\n"; };
        OvmdMetadata block;
        tavrel_storage_adm::trim_mode_records_to_ovmd(block, trims, sink);
        OvmdMetadata fromChunk;
        ASSERT_TRUE(tavrel_storage_adm::decode_ovmd_xml(
            tavrel_storage_adm::wrap_ovmd_base64(tavrel_storage_adm::encode_ovmd_chunk(block)), fromChunk, sink));
        // The same block as metadata YAML, every key written.
        OvmdMetadata fromYaml;
        tavrel_storage::AdmOvmdHelper::decode(tavrel_storage::AdmOvmdHelper::encode(block, false, sink), fromYaml,
                                              false, sink, sink, false);
        EXPECT_EQ(messages, "");
        for (const OvmdMetadata* carried : {&fromChunk, &fromYaml}) {
            std::map<uint8_t, tavrel_storage_trim_mode_record> back;
            tavrel_storage_adm::ovmd_to_trim_mode_records(*carried, back, sink);
            ASSERT_EQ(back.size(), 9u);
            for (const auto& [config, r] : back) {
                SCOPED_TRACE(testing::Message() << (carried == &fromChunk ? "chunk " : "yaml ") << int(config));
                EXPECT_EQ(r.trim_mode, 0);
                EXPECT_EQ(r.center_trim, -1.0f - config);
                EXPECT_EQ(r.front_back_balance_overhead_floor, c.exported);
                EXPECT_EQ(std::fabs(r.front_back_balance_listener), std::fabs(c.exported));
                if (c.exported != 0.0f) {
                    EXPECT_EQ(r.front_back_balance_listener, -c.exported);
                }
            }
        }
    }
}

}  // namespace
