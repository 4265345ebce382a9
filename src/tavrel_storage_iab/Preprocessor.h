#pragma once

// Sets each object's decorrelation flag from its size, with hysteresis: on when the size reaches
// 0.04, off again only at 0.02 or below, so that small size changes do not toggle it. The state of
// each channel carries over from block to block; one preprocessor serves one stream of blocks of
// one channel table, from start to end.

#include <cstdint>
#include <vector>

#include "tavrel_storage/records.h"

namespace tavrel_storage {
namespace iab {

class DynMetadataPreprocessor {
public:
    static constexpr uint8_t kSuccess = 0;
    static constexpr uint8_t kIndexOutOfRange = 11;

    // channels: channelCount entries; type 255 marks an object. Every state starts off.
    DynMetadataPreprocessor(const tavrel_storage_channel_desc* channels, uint64_t channelCount);

    // Processes the records in order; input and output may be the same array. A record whose
    // element index is not below the channel count stops the call with kIndexOutOfRange: the
    // records before it are processed, it and the ones after it are untouched.
    uint8_t process(const tavrel_storage_metadata* input, uint64_t count, tavrel_storage_metadata* output);

    uint64_t channelCount() const { return isObject_.size(); }
    bool isObject(uint64_t channel) const { return isObject_.at(channel) != 0; }
    bool isDecorrelated(uint64_t channel) const { return decorrelated_.at(channel) != 0; }

private:
    // Bytes, not std::vector<bool>: its constructor does not refuse a count whose word count
    // overflows, and would hand out a short table.
    std::vector<uint8_t> isObject_;
    std::vector<uint8_t> decorrelated_;
};

}  // namespace iab
}  // namespace tavrel_storage
