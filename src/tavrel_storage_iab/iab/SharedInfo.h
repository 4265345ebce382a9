#pragma once

// The frame-wide parameters of an IA frame (one byte: sample rate, bit depth, frame rate) and the
// numbers derived from them: samples per frame and the metadata sub-blocks.

#include <cstdint>
#include <ostream>

#include "iab/TavrelBuffer.h"
#include "print_master/FrameRate.h"

namespace tavrel_storage::iab {

class SharedInfo {
public:
    SharedInfo() = default;
    SharedInfo(uint32_t sampleRate, uint32_t bitDepth, uint32_t frameRate)
        : sampleRate(sampleRate), bitDepth(bitDepth), frameRate(frameRate) {}
    virtual ~SharedInfo() = default;
    SharedInfo(const SharedInfo&) = default;
    SharedInfo& operator=(const SharedInfo&) = default;

    virtual bool validate(std::ostream& out) const;
    virtual uint32_t read(TavrelBuffer& buffer);
    void write(BitWriter& writer) const;

    FrameRateCode getFrameRate() const;
    // 48000, 96000, or 0 for an unsupported code.
    uint32_t sampleRateHz() const;
    uint8_t bytesPerSample() const;
    uint32_t samplesPerFrame() const;
    uint8_t subBlockCount() const;
    uint32_t subBlockSize(uint8_t n) const;
    uint32_t subBlockOffset(uint8_t n) const;
    uint8_t subBlockOfSample(uint64_t sample) const;

    uint32_t sampleRate = 0;  // 0 48 kHz, 1 96 kHz
    uint32_t bitDepth = 1;    // 0 16-bit, 1 24-bit
    uint32_t frameRate = 0;   // 0 24, 1 25, 2 30, 3 48, 4 50, 5 60, 6 96, 7 100, 8 120, 9 23.976
};

}  // namespace tavrel_storage::iab
