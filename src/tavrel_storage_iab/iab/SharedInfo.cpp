/*
 * Packs three small codes into one byte and derives the frame's timing from them. The frame rate
 * code indexes a table that gives the rate as a fraction and the number of sub-blocks. Samples per
 * frame come from that fraction and the sample rate, and sub-block sizes, offsets and lookups
 * build on them in turn. Codes without a table row yield 0 or a default value instead of an error.
 */
#include "iab/SharedInfo.h"

#include <cmath>

#include "rules/IabRules.h"

namespace tavrel_storage::iab {

namespace {

// Frames per second by frame-rate code, as numerator over denominator.
struct FrameRateRow {
    uint32_t numerator;
    uint32_t denominator;
    uint8_t subBlocks;
    uint32_t libraryCode;
};

// The row index is the frame rate code from the bitstream, so the order of the rows must not
// change.
constexpr FrameRateRow kFrameRates[] = {
    {24, 1, 8, FrameRateCode::Fps24},      {25, 1, 8, FrameRateCode::Fps25},
    {30, 1, 8, FrameRateCode::Fps30},      {48, 1, 4, FrameRateCode::Fps48},
    {50, 1, 4, FrameRateCode::Fps50},      {60, 1, 4, FrameRateCode::Fps60},
    {96, 1, 2, FrameRateCode::Fps96},      {100, 1, 2, FrameRateCode::Fps100},
    {120, 1, 2, FrameRateCode::Fps120},    {24000, 1001, 8, FrameRateCode::Fps23_976},
};
constexpr uint32_t kFrameRateCount = sizeof kFrameRates / sizeof kFrameRates[0];
constexpr uint32_t k23_976 = 9;

}  // namespace

// Checks just that each code fits its bit field. Frame rate codes 10 to 15 pass here although they
// have no table row, so callers still have to expect 0 from the derived numbers.
bool SharedInfo::validate(std::ostream& out) const {
    if (sampleRate > 3) {
        out << "ERROR: sampleRate = " << sampleRate << "\n";
        return false;
    }
    if (bitDepth > 3) {
        out << "ERROR: bitDepth = " << bitDepth << "\n";
        return false;
    }
    if (frameRate > 15) {
        out << "ERROR: frameRate = " << frameRate << "\n";
        return false;
    }
    return true;
}

uint32_t SharedInfo::read(TavrelBuffer& buffer) {
    const uint8_t b = *buffer.current();
    sampleRate = b >> 6;
    bitDepth = (b >> 4) & 3;
    frameRate = b & 15;
    buffer.advance(1);
    return 1;
}

void SharedInfo::write(BitWriter& writer) const {
    writer.writeBits(sampleRate, 2);
    writer.writeBits(bitDepth, 2);
    writer.writeBits(frameRate, 4);
}

FrameRateCode SharedInfo::getFrameRate() const {
    return frameRate < kFrameRateCount ? FrameRateCode(kFrameRates[frameRate].libraryCode) : FrameRateCode();
}

uint32_t SharedInfo::sampleRateHz() const {
    return iab_sample_rate_hz(sampleRate);
}

uint8_t SharedInfo::bytesPerSample() const { return bitDepth == 0 ? 2 : bitDepth == 1 ? 3 : 0; }

uint32_t SharedInfo::samplesPerFrame() const {
    const uint32_t rate = sampleRateHz();
    if (rate == 0 || frameRate >= kFrameRateCount) return 0;
    const FrameRateRow& row = kFrameRates[frameRate];
    // floor(rate / fps + 0.5) in integers: fps = numerator / denominator.
    const uint64_t twice = 2 * uint64_t(rate) * row.denominator + row.numerator;
    // For 48000 Hz at 24000/1001 this is 96120000 / 48000 = 2002, the half being cut off by the
    // division.
    return static_cast<uint32_t>(twice / (2 * uint64_t(row.numerator)));
}

uint8_t SharedInfo::subBlockCount() const {
    return frameRate < kFrameRateCount ? kFrameRates[frameRate].subBlocks : 0;
}

uint32_t SharedInfo::subBlockSize(uint8_t n) const {
    const uint8_t count = subBlockCount();
    if (count == 0 || n >= count) return 0;
    // At 48 kHz the mask picks sub-blocks 0 and 4 for the extra sample: 2 * 251 + 6 * 250 = 2002.
    // At 96 kHz it picks 0, 2, 4 and 6: 4 * 501 + 4 * 500 = 4004.
    if (frameRate == k23_976) {
        // 2002 and 4004 samples do not split evenly into 8 sub-blocks.
        if (sampleRate == 0) return (n & 0xFB) == 0 ? 251 : 250;
        if (sampleRate == 1) return (n & 0xF9) == 0 ? 501 : 500;
        return 0;
    }
    return samplesPerFrame() / count;
}

uint32_t SharedInfo::subBlockOffset(uint8_t n) const {
    uint32_t offset = 0;
    // Indices past the last sub-block add 0, so a large n yields the end of the frame.
    for (uint8_t i = 0; i < n; ++i) offset += subBlockSize(i);
    return offset;
}

uint8_t SharedInfo::subBlockOfSample(uint64_t sample) const {
    const uint32_t spf = samplesPerFrame();
    if (spf == 0) return 0;
    // The sample number may run on across frames. With 2000 samples per frame and 8 sub-blocks of
    // 250, sample 2300 becomes 300 and lies in sub-block 1.
    const uint64_t s = sample % spf;
    const uint8_t count = subBlockCount();
    uint32_t end = 0;
    for (uint8_t i = 0; i < count; ++i) {
        end += subBlockSize(i);
        if (s < end) return i;
    }
    return 0;
}

}  // namespace tavrel_storage::iab
