#pragma once

// Masters a test writes through the core's public interface: a bed and objects, the audio made
// by a function of channel and sample, and each object's record set at the start of each block
// of samples written.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tavrel_storage/tavrel_storage.h"

namespace vantor_test {

// A bed of these channel types (7.1 unless given), numbered from 0, then `objects` objects
// numbered from `firstObjectId`. A print master's bed lies in its file 1, an OTMF master's in 0.
std::vector<tavrel_storage_channel_desc> bedAndObjects(uint8_t masterType,
                                                       const std::vector<uint8_t>& bedTypes = {0, 1, 2, 3, 6, 7, 8, 9},
                                                       uint16_t objects = 2, uint16_t firstObjectId = 10);

struct WrittenMaster {
    uint8_t type = TAVREL_STORAGE_MASTER_TYPE_OTMF;
    std::vector<tavrel_storage_channel_desc> channels;
    uint32_t sampleRate = 48000;
    uint8_t videoFrameRate = TAVREL_STORAGE_VIDEO_FRAME_RATE_24;
    std::optional<double> start, ffoa;  // real seconds; the master's own when not given
    uint64_t samples = 0;
    uint64_t block = 2000;  // samples one write carries
    // The value of a channel at a sample of the master.
    std::function<int32_t(uint16_t channel, uint64_t at)> sample;
    // An object's record (its element, position at the block's start and update flag already set
    // over the defaults) for the block that starts at `at`.
    std::function<void(tavrel_storage_metadata& record, uint16_t object, uint64_t at)> move;
    // Anything else of the content information (a creation tool, say).
    std::function<void(tavrel_storage_content_info&)> contentInfo;
    // Run on the created master before its content information and audio are set: names, a print
    // master's rate.
    std::function<void(tavrel_storage_master_i*)> prepare;
};

// Writes the master at `path` and closes it: 0, or the status of the first call that failed.
uint8_t writeMaster(tavrel_storage_sys_s* sys, const std::string& path, const WrittenMaster& master);

}  // namespace vantor_test
