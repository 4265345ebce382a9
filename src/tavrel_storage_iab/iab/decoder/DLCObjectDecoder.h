#pragma once

// Decodes the DLC payload of one channel for one frame. Every payload decodes on its own (the
// 96 kHz interpolator restarts with every frame), so one decoder serves any channel and any order
// of frames; it only keeps work buffers.

#include <cstdint>
#include <vector>

#include "iab/Dlc.h"

namespace tavrel_storage::iab {

class DLCObjectDecoder {
public:
    DLCObjectDecoder(FrameRateCode frameRate, uint32_t sampleRate);

    // 0 on success, -1 on failure (out is then left as it was).
    int decode(uint32_t sampleCount, int32_t* out, uint32_t payloadBytes, const uint8_t* payload);

    FrameRateCode frameRate() const { return frameRate_; }
    uint32_t sampleRate() const { return sampleRate_; }
    int status = dlc::kNoRow;

private:
    bool decodeLayer(dlc::BitReader& reader, uint32_t blockLength, int32_t* samples);

    FrameRateCode frameRate_;
    uint32_t sampleRate_;
    dlc::Row row_{};
    std::vector<uint8_t> bits_;        // payload copy, zero-padded
    std::vector<int64_t> residuals_;   // one layer
    std::vector<int32_t> history_;     // kHistory zeros, then the layer's samples
    std::vector<int32_t> layer1_;
    std::vector<int32_t> layer2_;
    std::vector<int64_t> interpolated_;
    std::vector<int32_t> interpolatorScratch_;
    uint32_t dirtyBytes_ = 0;  // bytes of the bit buffer holding an earlier payload
};

}  // namespace tavrel_storage::iab
