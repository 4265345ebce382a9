#pragma once

// An in-memory master for tests of everything that reads or writes masters through the core:
// planes in memory, scripted metadata records, configurable rates, channel table, open mode and
// program settings, and failure injection per operation. Masters live in a process-wide table
// of paths ending in ".vtestmaster", so a master created and closed can be opened again.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tavrel_storage/tavrel_storage.h"

namespace vantor_test {

struct FakeMasterData {
    tavrel_storage_master_desc desc{};
    std::vector<tavrel_storage_channel_desc> channels;
    std::vector<std::vector<float>> planes;          // one per channel
    std::vector<tavrel_storage_metadata> records;    // sorted by sample position
    tavrel_storage_content_info contentInfo{};
    tavrel_storage_ovp_metadata ovp{};
    tavrel_storage_sp_config spConfigs[3]{};
    tavrel_storage_trim_mode_record trims[9]{};
    std::vector<std::string> descTexts;
    std::vector<std::string> groupTexts;
    // Per channel: valid flag and value of head-track mode, binaural render mode, trim bypass.
    std::vector<uint8_t> programValid[3];
    std::vector<uint8_t> programValue[3];
    std::vector<std::string> fileList;
    bool supportsVideoFrameRate = true;
    // Operation name ("open", "read_float", "close", ...) -> status it answers instead.
    std::map<std::string, uint8_t> failures;
    // Progress fractions reported by open, pre_buffer_metadata and flush.
    std::vector<float> progressSteps{0.0f, 0.5f, 1.0f};

    // A master of `beds` bed channels (types L, R, C, LFE, ... in order) and `objects` objects.
    static std::shared_ptr<FakeMasterData> make(uint16_t beds, uint16_t objects, uint64_t samples,
                                                uint32_t sampleRate = 48000);
    // Fills plane c with a ramp of distinct values so that misplaced samples show.
    void fillRamp();
    uint64_t sampleCount() const { return planes.empty() ? 0 : planes.front().size(); }
};

// Makes a master known at a path (which must end in ".vtestmaster").
void put_fake_master(const std::string& path, std::shared_ptr<FakeMasterData> data);
std::shared_ptr<FakeMasterData> get_fake_master(const std::string& path);
void clear_fake_masters();

// Registers the open and create entries of the fake masters with a storage system.
void register_fake_masters(tavrel_storage_sys_s* sys);

}  // namespace vantor_test
