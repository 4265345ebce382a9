#pragma once

// DLC payloads written bit by bit and a plain rendering of how they decode, step by step as the
// format defines it, for checking the decoder against.

#include <algorithm>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "iab/TavrelBuffer.h"

namespace iab_test {

using tavrel_storage::iab::BitWriter;

// Builds a payload from bits written by hand.
inline std::vector<uint8_t> payload_of(const BitWriter& bits) {
    std::vector<uint8_t> out(bits.bytes.size() + 2);
    out[0] = uint8_t(bits.bytes.size() >> 8);
    out[1] = uint8_t(bits.bytes.size());
    std::copy(bits.bytes.begin(), bits.bytes.end(), out.begin() + 2);
    return out;
}

// A plain rendering of the decoder's synthesis, step by step as the format defines it.
inline std::vector<int64_t> reference_synthesis(const std::vector<std::pair<uint32_t, std::vector<uint16_t>>>& regions,
                                                const std::vector<int64_t>& residuals, uint32_t blockLength) {
    std::vector<int64_t> out(residuals);
    int64_t history[64] = {};
    uint32_t idx = 0, pos = 0;
    for (const auto& [blocks, codes] : regions) {
        const uint32_t order = static_cast<uint32_t>(codes.size());
        std::vector<int64_t> a(order + 1, 0);
        a[0] = 1 << 20;
        for (uint32_t m = 1; m <= order; ++m) {
            const int64_t k = (int64_t(codes[m - 1]) - 512) * 2048;
            std::vector<int64_t> next(a);
            for (uint32_t j = 1; j <= m; ++j) next[j] = a[j] + ((k * a[m - j]) >> 20);
            a = next;
        }
        for (uint32_t i = 0; i < blocks * blockLength; ++i, ++pos) {
            int64_t pred = 0;
            for (uint32_t n = 0; n < order; ++n) pred += history[(idx - n) & 63] * -a[n + 1];
            idx = (idx + 1) & 63;
            out[pos] = residuals[pos] + (pred >> 20);
            history[idx] = out[pos];
        }
    }
    return out;
}


// Plain residual block: coding type 0, k, then |r| in k bits and a sign bit when not zero.
inline void write_plain_block(BitWriter& w, const int64_t* r, uint32_t n, uint32_t k) {
    w.writeBits(0, 1);
    w.writeBits(k, 5);
    for (uint32_t i = 0; i < n; ++i) {
        const uint64_t m = static_cast<uint64_t>(r[i] < 0 ? -r[i] : r[i]);
        w.writeBits(m, k);
        if (m != 0) w.writeBit(r[i] < 0);
    }
}

// One layer: a single region over every block with the given codes, then the residual blocks.
inline void write_layer(BitWriter& w, const std::vector<uint16_t>& codes, const std::vector<int64_t>& residuals,
                 uint32_t blocks, uint32_t blockLength, uint32_t k) {
    w.writeBits(1, 2);
    w.writeBits(blocks, 4);
    w.writeBits(codes.size(), 5);
    for (uint16_t c : codes) w.writeBits(c, 10);
    for (uint32_t b = 0; b < blocks; ++b) write_plain_block(w, residuals.data() + b * blockLength, blockLength, k);
}

// The 2x interpolation as the format defines it: a 64-entry ring that starts from zeros.
inline std::vector<int64_t> reference_interpolation(const std::vector<int64_t>& in) {
    static const int64_t h[16] = {-138,  305,   -618, 1128, -1952, 3377, -6450, 20688,
                                  20688, -6450, 3377, -1952, 1128, -618, 305,   -138};
    int64_t history[64] = {};
    uint32_t idx = 0;
    std::vector<int64_t> out(in.size() * 2);
    for (size_t i = 0; i < in.size(); ++i) {
        history[idx] = in[i];
        out[2 * i] = history[(idx - 8) & 63];
        int64_t sum = 0;
        for (uint32_t n = 0; n < 16; ++n) sum += history[(idx - n) & 63] * h[n];
        out[2 * i + 1] = sum >> 15;
        idx = (idx + 1) & 63;
    }
    return out;
}


// A two-layer payload of a 96 kHz, 24 fps frame (10 blocks of 200 and of 400 samples) with a
// low-pass base whose last sample is far from zero, and the samples it decodes to.
struct TwoLayerFrame {
    std::vector<uint8_t> payload;
    std::vector<int32_t> samples;
};

inline TwoLayerFrame two_layer_frame(uint32_t seed) {
    constexpr uint32_t kBlocks = 10, kLength1 = 200, kLength2 = 400, kShift = 8;
    const std::vector<uint16_t> baseCodes = {700};
    const std::vector<uint16_t> detailCodes = {};  // layer 2 coded as it is
    std::mt19937 rng(seed);
    std::vector<int64_t> base(kBlocks * kLength1), detail(kBlocks * kLength2);
    for (int64_t& r : base) r = int64_t(rng() % 2001) - 1000;
    for (int64_t& r : detail) r = int64_t(rng() % 401) - 200;
    base.back() = 1000;  // a history kept from frame to frame would show
    BitWriter w;
    w.writeBits(1, 2);  // two layers
    w.writeBits(kShift, 5);
    write_layer(w, baseCodes, base, kBlocks, kLength1, 11);
    write_layer(w, detailCodes, detail, kBlocks, kLength2, 9);
    TwoLayerFrame frame;
    frame.payload = payload_of(w);
    const std::vector<int64_t> layer1 = reference_synthesis({{kBlocks, baseCodes}}, base, kLength1);
    const std::vector<int64_t> layer2 = reference_synthesis({{kBlocks, detailCodes}}, detail, kLength2);
    const std::vector<int64_t> prediction = reference_interpolation(layer1);
    frame.samples.resize(4000);
    for (uint32_t i = 0; i < 4000; ++i) {
        frame.samples[i] = static_cast<int32_t>((layer2[i] + prediction[i]) * (1 << kShift));
    }
    return frame;
}

}  // namespace iab_test
