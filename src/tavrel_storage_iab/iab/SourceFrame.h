#pragma once

// One frame of decoded (or to-be-encoded) audio and metadata: per bed its channels' samples, per
// object its samples and one event per sub-block that carries pan data. Samples are left-justified
// 32-bit values.

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "iab/SharedInfo.h"
#include "print_master/InputControlEvent.h"

namespace tavrel_storage::iab {

struct BedChannelSourceFrame {
    uint32_t channelId = 0;
    uint32_t decorrelation = 0;
    std::vector<int32_t> samples;
    uint32_t elementNumber = 0;
};

struct ObjectSourceFrame {
    std::map<uint32_t, InputControlEvent> events;  // by sub-block index
    std::vector<int32_t> samples;
    int32_t elementNumber = 0;
};

struct SourceFrame {
    uint32_t frameIndex = 0;
    bool playbackFlagB = false;
    bool usesDlc = false;
    std::vector<std::shared_ptr<ObjectSourceFrame>> objects;
    std::vector<std::vector<std::shared_ptr<BedChannelSourceFrame>>> beds;
    SharedInfo sharedInfo;
};

}  // namespace tavrel_storage::iab
