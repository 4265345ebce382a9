#include "iab/encoder/DLCObjectEncoder.h"

#include <cmath>
#include <cstring>

namespace tavrel_storage::iab {

using namespace dlc;

namespace {

constexpr uint32_t kAnalysisOrder = 16;

// Reflection coefficient to its 10-bit code's signed value: k * 511, rounded, -512..511.
int32_t quantise(float k) {
    if (std::isnan(k)) return 0;
    const float v = k * 511.0f;
    const float r = v >= 0.0f ? std::floor(v + 0.5f) : std::ceil(v - 0.5f);
    if (r <= -512.0f) return -512;
    if (r >= 511.0f) return 511;
    return static_cast<int32_t>(r);
}

uint32_t bit_length(uint64_t v) { return v == 0 ? 0 : 64 - static_cast<uint32_t>(__builtin_clzll(v)); }

}  // namespace

DLCObjectEncoder::DLCObjectEncoder(FrameRateCode frameRate, uint32_t sampleRate)
    : frameRate_(frameRate), sampleRate_(sampleRate) {
    status = find_row(frameRate, sampleRate, row_);
    if (status != kOk) return;
    residuals_.resize(row_.samplesPerFrame);
    history_.assign(kHistory + row_.samplesPerFrame, 0);
    if (row_.twoLayers) {
        layer1_.resize(row_.blocks * row_.layer1Length);
    }
}

int DLCObjectEncoder::encode(uint32_t sampleCount, int32_t* samples, uint32_t capacity, uint8_t* out) {
    // An earlier frame that did not fit does not stop the stream: only a failed set-up does.
    if ((status != kOk && status != kOutputTooSmall) || sampleCount != row_.samplesPerFrame || samples == nullptr ||
        out == nullptr) {
        return -1;
    }
    sink_.clear();
    sink_.write(row_.twoLayers ? 1 : 0, 2);

    for (uint32_t i = 0; i < sampleCount; ++i) samples[i] >>= 8;
    // Drop low zero bits common to the whole frame.
    uint32_t all = 0;
    for (uint32_t i = 0; i < sampleCount; ++i) all |= static_cast<uint32_t>(samples[i]);
    uint32_t extra = 0;
    while (extra < 16 && (all & 1u) == 0) {
        all >>= 1;
        ++extra;
    }
    if (extra > 0) {
        for (uint32_t i = 0; i < sampleCount; ++i) samples[i] >>= extra;
    }
    sink_.write(8 + extra, 5);

    if (!row_.twoLayers) {
        encodeLayer(samples, row_.layer1Length);
    } else {
        // Layer 2 is the frame less the decoder's interpolation of layer 1, which restarts from
        // zeros in every frame. A silent base with the whole frame in layer 2 came out 20 to 30
        // per cent smaller than a decimated base on programme-like material (the base codes the
        // low band a second time, and a frame's first samples are coded in full either way).
        encodeLayer(layer1_.data(), row_.layer1Length);
        encodeLayer(samples, row_.layer2Length);
    }
    sink_.padToByte();
    const uint64_t bytes = sink_.byteCount();
    if (sink_.overflowed() || uint64_t(capacity) < bytes + 2) {
        status = kOutputTooSmall;
        return -1;
    }
    out[0] = uint8_t(bytes >> 8);
    out[1] = uint8_t(bytes);
    std::memcpy(out + 2, sink_.data(), static_cast<size_t>(bytes));
    return static_cast<int>(bytes + 2);
}

void DLCObjectEncoder::encodeLayer(const int32_t* x, uint32_t blockLength) {
    const uint32_t n = row_.blocks * blockLength;
    uint16_t codes[kAnalysisOrder];
    const uint32_t order = analyse(x, n, codes);

    sink_.write(1, 2);  // one region over all blocks
    sink_.write(row_.blocks, 4);
    sink_.write(order, 5);
    for (uint32_t i = 0; i < order; ++i) sink_.write(codes[i], 10);

    int64_t* r = residuals_.data();
    if (order == 0) {
        for (uint32_t i = 0; i < n; ++i) r[i] = x[i];
    } else {
        int64_t p[kMaxOrder];
        predictor_from_codes(codes, order, p);  // codes of |k| <= 1 always give a usable predictor
        predictor_.setCoefficients(p, order);
        // The history is the layer's input with zeros before it, as the decoder rebuilds it.
        int32_t* history = history_.data() + kHistory;
        std::memcpy(history, x, n * sizeof(int32_t));
        for (uint32_t i = 0; i < n; ++i) r[i] = int64_t(x[i]) - predictor_.predict(history + int64_t(i) - 1);
    }
    for (uint32_t b = 0; b < row_.blocks; ++b) codeBlock(r + uint64_t(b) * blockLength, blockLength);
}

// Levinson-Durbin in single precision; returns the order and fills its coefficient codes.
uint32_t DLCObjectEncoder::analyse(const int32_t* x, uint32_t n, uint16_t* codes) {
    float R[kAnalysisOrder + 1];
    for (uint32_t j = 0; j <= kAnalysisOrder; ++j) {
        float sum = 0.0f;
        for (uint32_t i = 0; i + j < n; ++i) sum += static_cast<float>(x[i]) * static_cast<float>(x[i + j]);
        R[j] = sum;
    }
    if (R[0] == 0.0f) return 0;

    const float halfN = 0.5f * static_cast<float>(n);
    float a[kAnalysisOrder + 1] = {};
    float k[kAnalysisOrder + 1] = {};
    float err[kAnalysisOrder + 1];
    err[0] = R[0];
    float bestCost = std::log2(R[0]) * halfN;
    uint32_t best = 0;
    float e = R[0];
    for (uint32_t j = 1; j <= kAnalysisOrder; ++j) {
        float acc = R[j];
        for (uint32_t i = 1; i < j; ++i) acc += a[i] * R[j - i];
        const float kj = -acc / e;
        float next[kAnalysisOrder + 1];
        for (uint32_t i = 1; i < j; ++i) next[i] = a[i] + kj * a[j - i];
        for (uint32_t i = 1; i < j; ++i) a[i] = next[i];
        a[j] = kj;
        k[j] = kj;
        e = e * (1.0f - kj * kj);
        err[j] = e;
        const float cost = std::log2(e) * halfN + 10.0f * static_cast<float>(j);
        if (cost < bestCost) {
            bestCost = cost;
            best = j;
        }
    }
    if (best == 0) return 0;
    const float gain = R[0] / err[best];
    if (!(gain >= 2.0f)) return 0;
    uint32_t order = best;
    int32_t q[kAnalysisOrder + 1];
    for (uint32_t j = 1; j <= order; ++j) q[j] = quantise(k[j]);
    while (order > 0 && q[order] == 0) --order;  // trailing zero coefficients add nothing
    for (uint32_t j = 1; j <= order; ++j) codes[j - 1] = static_cast<uint16_t>(q[j] + 512);
    return order;
}

void DLCObjectEncoder::codeBlock(const int64_t* r, uint32_t n) {
    uint64_t maxMagnitude = 0;
    uint64_t nonZero = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint64_t m = static_cast<uint64_t>(r[i] < 0 ? -r[i] : r[i]);
        if (m > maxMagnitude) maxMagnitude = m;
        nonZero += m != 0;
    }
    // Rice parameter of the smallest estimated cost; the lowest k wins a tie.
    uint64_t bestCost = uint64_t(32) * n;
    uint32_t bestK = 30;
    for (uint32_t k = 0; k <= 30; ++k) {
        const uint64_t fixed = 5 + uint64_t(n) * (1 + k) + nonZero;
        if (fixed >= bestCost) break;  // the fixed part only grows with k
        uint64_t cost = fixed;
        for (uint32_t i = 0; i < n; ++i) cost += static_cast<uint64_t>(r[i] < 0 ? -r[i] : r[i]) >> k;
        if (cost < bestCost) {
            bestCost = cost;
            bestK = k;
        }
    }
    const uint32_t b = bit_length(maxMagnitude);
    if (bestK < b) {
        sink_.write(1, 1);
        sink_.write(bestK, 5);
        for (uint32_t i = 0; i < n; ++i) {
            const uint64_t m = static_cast<uint64_t>(r[i] < 0 ? -r[i] : r[i]);
            sink_.writeOnes(m >> bestK);
            sink_.write(0, 1);
            sink_.write(m & ((uint64_t(1) << bestK) - 1), bestK);
            if (m != 0) sink_.write(r[i] < 0 ? 1 : 0, 1);
        }
    } else {
        sink_.write(0, 1);
        sink_.write(b, 5);
        for (uint32_t i = 0; i < n; ++i) {
            const uint64_t m = static_cast<uint64_t>(r[i] < 0 ? -r[i] : r[i]);
            sink_.write(m, b);
            if (m != 0) sink_.write(r[i] < 0 ? 1 : 0, 1);
        }
    }
}

}  // namespace tavrel_storage::iab
