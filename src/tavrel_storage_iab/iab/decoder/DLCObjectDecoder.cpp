#include "iab/decoder/DLCObjectDecoder.h"

#include <cstring>

namespace tavrel_storage::iab {

using namespace dlc;

namespace {

bool fits_int32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

}  // namespace

DLCObjectDecoder::DLCObjectDecoder(FrameRateCode frameRate, uint32_t sampleRate)
    : frameRate_(frameRate), sampleRate_(sampleRate) {
    status = find_row(frameRate, sampleRate, row_);
    if (status != kOk) return;
    bits_.assign(kBitBufferBytes + 8, 0);  // slack for the reader's 64-bit window
    const uint32_t layer2 = row_.blocks * row_.layer2Length;
    const uint32_t longest = row_.twoLayers ? layer2 : row_.blocks * row_.layer1Length;
    residuals_.resize(longest);
    history_.assign(kHistory + longest, 0);
    layer1_.resize(row_.blocks * row_.layer1Length);
    if (row_.twoLayers) {
        layer2_.resize(layer2);
        interpolated_.resize(2 * layer1_.size());
    }
}

int DLCObjectDecoder::decode(uint32_t sampleCount, int32_t* out, uint32_t payloadBytes, const uint8_t* payload,
                             DlcInterpolator& interpolator) {
    if (status != kOk || sampleCount != row_.samplesPerFrame || payload == nullptr || payloadBytes < 2) return -1;
    const uint32_t dlcSize = uint32_t(payload[0]) << 8 | payload[1];
    if (payloadBytes != dlcSize + 2 || dlcSize > kBitBufferBytes) return -1;
    // Only the bytes an earlier payload left behind need clearing.
    if (dirtyBytes_ > dlcSize) std::memset(bits_.data() + dlcSize, 0, dirtyBytes_ - dlcSize);
    std::memcpy(bits_.data(), payload + 2, dlcSize);
    dirtyBytes_ = dlcSize;
    // Bits past DLCSize read as zeros, up to the end of the buffer.
    BitReader reader(bits_.data(), uint64_t(kBitBufferBytes) * 8);

    uint64_t layerFlag = 0, shift = 0;
    if (!reader.read(2, layerFlag) || !reader.read(5, shift)) return -1;
    // A shift above 24 cannot come from 24-bit audio and would overflow the samples.
    if (shift > 24) return -1;

    if (!decodeLayer(reader, row_.layer1Length, layer1_.data())) return -1;
    const int64_t scale = int64_t(1) << shift;
    if (!row_.twoLayers) {
        for (uint32_t i = 0; i < sampleCount; ++i) {
            const int64_t v = int64_t(layer1_[i]) * scale;
            if (!fits_int32(v)) return -1;
            residuals_[i] = v;
        }
    } else {
        interpolator.run(layer1_.data(), static_cast<uint32_t>(layer1_.size()), interpolated_.data(),
                         interpolatorScratch_);
        if (!decodeLayer(reader, row_.layer2Length, layer2_.data())) return -1;
        for (uint32_t i = 0; i < sampleCount; ++i) {
            const int64_t sum = int64_t(layer2_[i]) + interpolated_[i];
            if (!fits_int32(sum)) return -1;
            const int64_t v = sum * scale;
            if (!fits_int32(v)) return -1;
            residuals_[i] = v;
        }
    }
    for (uint32_t i = 0; i < sampleCount; ++i) out[i] = static_cast<int32_t>(residuals_[i]);
    return 0;
}

bool DLCObjectDecoder::decodeLayer(BitReader& reader, uint32_t blockLength, int32_t* samples) {
    uint64_t regionCount = 0;
    if (!reader.read(2, regionCount)) return false;
    uint32_t regionBlocks[kMaxRegions] = {};
    uint32_t regionOrder[kMaxRegions] = {};
    uint16_t codes[kMaxRegions][kMaxOrder] = {};
    uint32_t covered = 0;
    for (uint32_t r = 0; r < regionCount; ++r) {
        uint64_t blocks = 0, order = 0;
        if (!reader.read(4, blocks) || !reader.read(5, order)) return false;
        regionBlocks[r] = static_cast<uint32_t>(blocks);
        regionOrder[r] = static_cast<uint32_t>(order);
        for (uint32_t n = 0; n < order; ++n) {
            uint64_t code = 0;
            if (!reader.read(10, code)) return false;
            codes[r][n] = static_cast<uint16_t>(code);
        }
        covered += regionBlocks[r];
    }
    if (covered > row_.blocks) return false;

    // Residual blocks, one after the other.
    const uint32_t total = row_.blocks * blockLength;
    int64_t* residual = residuals_.data();
    for (uint32_t b = 0; b < row_.blocks; ++b) {
        uint64_t type = 0, k = 0;
        if (!reader.read(1, type) || !reader.read(5, k)) return false;
        if (!reader.readBlock(type != 0, static_cast<uint32_t>(k), residual + uint64_t(b) * blockLength, blockLength)) {
            return false;
        }
    }

    // Synthesis over the regions; the history is reset for every layer (zeros before sample 0).
    int32_t* history = history_.data() + kHistory;
    std::memset(history_.data(), 0, kHistory * sizeof(int32_t));
    uint32_t position = 0;
    for (uint32_t reg = 0; reg < regionCount; ++reg) {
        int64_t p[kMaxOrder];
        if (!predictor_from_codes(codes[reg], regionOrder[reg], p)) return false;
        predictor_.setCoefficients(p, regionOrder[reg]);
        const uint32_t end = position + regionBlocks[reg] * blockLength;
        if (!synthesize(predictor_, residual, history, position, end)) return false;
        std::memcpy(samples + position, history + position, (end - position) * sizeof(int32_t));
        position = end;
    }
    // Blocks no region covers are their residuals.
    for (; position < total; ++position) {
        if (!fits_int32(residual[position])) return false;
        samples[position] = static_cast<int32_t>(residual[position]);
    }
    return true;
}

}  // namespace tavrel_storage::iab
