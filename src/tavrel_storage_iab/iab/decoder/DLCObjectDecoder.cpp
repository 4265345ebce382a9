/*
 * Rebuilds one frame of 32-bit samples from a compressed payload. The constructor looks up a row
 * for the frame rate and sample rate and sizes the buffers from it, and decode reuses them on each
 * call. A layer is decoded as blocks of residuals that run through per-region predictors. With two
 * layers, the first is interpolated and added to the second, and in both cases the result is
 * scaled by the shift from the payload. Any failed check makes decode return -1 before it writes
 * to the output.
 */
#include "iab/decoder/DLCObjectDecoder.h"

#include <cstring>

#include "rules/NumericRules.h"

namespace tavrel_storage::iab {

using namespace dlc;

DLCObjectDecoder::DLCObjectDecoder(FrameRateCode frameRate, uint32_t sampleRate)
    : frameRate_(frameRate), sampleRate_(sampleRate) {
    status = find_row(frameRate, sampleRate, row_);
    // Without a row the buffers stay empty, and decode refuses to run because status is not kOk.
    if (status != kOk) return;
    bits_.assign(kBitBufferBytes + 8, 0);  // slack for the reader's 64-bit window
    const uint32_t layer2 = row_.blocks * row_.layer2Length;
    // Both layers decode through the same residual and history buffers, so these take the length
    // of the second layer when there is one.
    const uint32_t longest = row_.twoLayers ? layer2 : row_.blocks * row_.layer1Length;
    residuals_.resize(longest);
    history_.assign(kHistory + longest, 0);
    layer1_.resize(row_.blocks * row_.layer1Length);
    if (row_.twoLayers) {
        layer2_.resize(layer2);
        // Interpolation doubles the number of samples in layer 1.
        interpolated_.resize(2 * layer1_.size());
    }
}

int DLCObjectDecoder::decode(uint32_t sampleCount, int32_t* out, uint32_t payloadBytes, const uint8_t* payload) {
    if (status != kOk || sampleCount != row_.samplesPerFrame || payload == nullptr || payloadBytes < 2) return -1;
    // The size is big-endian and leaves out its own two bytes: 01 2C means 300, and payloadBytes
    // must then be 302.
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
        // Scaling keeps the order of the samples, so the smallest and largest decide the range
        // check for all of them; then the samples go out in one pass.
        const int32_t* layer = layer1_.data();
        int32_t lowest = INT32_MAX, highest = INT32_MIN;
        for (uint32_t i = 0; i < sampleCount; ++i) {
            lowest = layer[i] < lowest ? layer[i] : lowest;
            highest = layer[i] > highest ? layer[i] : highest;
        }
        // With a shift of 8, a sample of 8388607 scales to 2147483392 and fits, while 8388608
        // gives 2147483648 and fails.
        if (sampleCount > 0 && (!fits_int32(int64_t(lowest) * scale) || !fits_int32(int64_t(highest) * scale))) {
            return -1;
        }
        // The shift is done on the unsigned value because shifting a negative signed number left
        // is not defined in older C++ standards.
        for (uint32_t i = 0; i < sampleCount; ++i) out[i] = static_cast<int32_t>(static_cast<uint32_t>(layer[i]) << shift);
        return 0;
    } else {
        // The layer 1 samples sit in their own buffer, so decoding layer 2 may overwrite the
        // shared residuals and history.
        DlcInterpolator::run(layer1_.data(), static_cast<uint32_t>(layer1_.size()), interpolated_.data(),
                         interpolatorScratch_);
        if (!decodeLayer(reader, row_.layer2Length, layer2_.data())) return -1;
        for (uint32_t i = 0; i < sampleCount; ++i) {
            const int64_t sum = int64_t(layer2_[i]) + interpolated_[i];
            if (!fits_int32(sum)) return -1;
            // The sum is already known to fit 32 bits and scale is at most 2^24, so this product
            // cannot overflow 64 bits.
            const int64_t v = sum * scale;
            if (!fits_int32(v)) return -1;
            // Layer 2 no longer needs its residuals, so the buffer holds the results until the
            // last sample has passed its check. That keeps out untouched on failure.
            residuals_[i] = v;
        }
    }
    for (uint32_t i = 0; i < sampleCount; ++i) out[i] = static_cast<int32_t>(residuals_[i]);
    return 0;
}

// Decodes one layer in two parts: first the region table with predictor codes, then the residual
// blocks. Regions follow one another from block 0 and may cover fewer blocks than the layer has.
// On failure, samples may already hold some rebuilt blocks.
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
    // Fewer covered blocks than the row has are accepted, and the rest are handled as plain
    // residuals below.
    if (covered > row_.blocks) return false;

    // Every region's predictor, checked before any sample is rebuilt.
    Predictor predictors[kMaxRegions];
    for (uint32_t reg = 0; reg < regionCount; ++reg) {
        int64_t p[kMaxOrder];
        if (!predictor_from_codes(codes[reg], regionOrder[reg], p)) return false;
        predictors[reg].setCoefficients(p, regionOrder[reg]);
    }

    // Residual blocks one after the other; the residuals of block b + 1 are read while block b is
    // rebuilt. The history is reset for every layer (zeros before sample 0).
    int64_t* residual = residuals_.data();
    // Points behind kHistory leading zeros, so a predictor can look back from sample 0 without a
    // special case.
    int32_t* history = history_.data() + kHistory;
    std::memset(history_.data(), 0, kHistory * sizeof(int32_t));
    uint64_t type = 0, k = 0;
    if (!reader.read(1, type) || !reader.read(5, k)) return false;
    // Block 0 is read ahead of the loop because each pass rebuilds block b and reads the residuals
    // of b + 1.
    if (!reader.readBlock(type != 0, static_cast<uint32_t>(k), residual, blockLength)) return false;
    uint32_t region = 0;
    uint32_t regionEnd = regionCount > 0 ? regionBlocks[0] : 0;  // in blocks
    for (uint32_t b = 0; b < row_.blocks; ++b) {
        // A loop rather than a single test, since a region may have zero blocks. With regions of
        // 2, 0 and 3 blocks, block 2 skips region 1 and lands in region 2, which ends at 5.
        while (region < regionCount && b >= regionEnd) {
            ++region;
            if (region < regionCount) regionEnd += regionBlocks[region];
        }
        const bool haveNext = b + 1 < row_.blocks;
        uint64_t nextType = 0, nextK = 0;
        // The header of the next block comes first in the bitstream, so it must be read before any
        // of that block's residuals.
        if (haveNext && (!reader.read(1, nextType) || !reader.read(5, nextK))) return false;
        int64_t* next = residual + uint64_t(b + 1) * blockLength;
        const uint32_t begin = b * blockLength;
        const uint32_t end = begin + blockLength;
        uint32_t done = 0;
        if (region < regionCount) {
            // The combined routine is used when a next block exists and its type is nonzero. It
            // reports in done how many of that block's residuals it has read.
            const bool ok = haveNext && nextType != 0
                                ? synthesize_reading(predictors[region], residual, history, begin, end, reader,
                                                     static_cast<uint32_t>(nextK), next, done)
                                : synthesize(predictors[region], residual, history, begin, end);
            if (!ok) return false;
            // The samples are copied out while history keeps them, because the next block's
            // prediction reaches back into this one.
            std::memcpy(samples + begin, history + begin, blockLength * sizeof(int32_t));
        } else {
            // Blocks no region covers are their residuals.
            for (uint32_t position = begin; position < end; ++position) {
                // These samples are not put into history. No later block needs them, as the
                // regions are used up once this branch is reached.
                if (!fits_int32(residual[position])) return false;
                samples[position] = static_cast<int32_t>(residual[position]);
            }
        }
        // Reads what is still missing of the next block. After the plain routine or an uncovered
        // block, done is 0 and the whole block is read here.
        if (haveNext && !reader.readBlock(nextType != 0, static_cast<uint32_t>(nextK), next + done, blockLength - done)) {
            return false;
        }
    }
    return true;
}

}  // namespace tavrel_storage::iab
