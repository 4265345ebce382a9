#pragma once

// Codes one channel's samples of one frame as a DLC payload (16-bit big-endian DLCSize, then the
// coded bits). Every frame is coded on its own, so a payload depends only on its samples and any
// frame decodes without the ones before it; the encoder keeps only work buffers.

#include <cstdint>
#include <vector>

#include "iab/Dlc.h"

namespace tavrel_storage::iab {

class DLCObjectEncoder {
public:
    DLCObjectEncoder(FrameRateCode frameRate, uint32_t sampleRate);

    // The payload size (DLCSize + 2) or -1. The samples are used as working space.
    int encode(uint32_t sampleCount, int32_t* samples, uint32_t capacity, uint8_t* out);

    FrameRateCode frameRate() const { return frameRate_; }
    uint32_t sampleRate() const { return sampleRate_; }
    int status = dlc::kNoRow;

private:
    void encodeLayer(const int32_t* samples, uint32_t blockLength);
    uint32_t analyse(const int32_t* x, uint32_t n, uint16_t* codes);
    void codeBlock(const int64_t* r, uint32_t n);

    FrameRateCode frameRate_;
    uint32_t sampleRate_;
    dlc::Row row_{};
    dlc::BitSink sink_{dlc::kBitBufferBytes};
    std::vector<int64_t> residuals_;
    std::vector<int32_t> history_;  // kHistory zeros, then the layer's samples
    std::vector<int32_t> layer1_;  // the silent base of the two-layer form
    dlc::Predictor predictor_;
};

}  // namespace tavrel_storage::iab
