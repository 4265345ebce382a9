#pragma once

// Pieces shared by the DLC lossless decoder and encoder: the parameter table, the bit buffer, the
// 2x interpolator of the two-layer (96 kHz) form and the lattice-to-direct-form predictor.

#include <cstdint>
#include <cstring>
#include <vector>

#include "print_master/FrameRate.h"

namespace tavrel_storage::iab::dlc {

constexpr uint32_t kBitBufferBytes = 24000;
constexpr uint32_t kMaxRegions = 3;
constexpr uint32_t kMaxOrder = 31;
constexpr uint32_t kHistory = 64;

struct Row {
    uint32_t samplesPerFrame;  // at the stream's sample rate
    uint32_t blocks;           // per layer
    uint32_t layer1Length;     // block length of layer 1 (the 48 kHz signal)
    uint32_t layer2Length;     // block length of layer 2 (96 kHz only)
    bool twoLayers;
};

enum Status : int {
    kOk = 0,
    kUnsupportedFrameRate = 1,
    kUnsupportedSampleRate = 2,
    kOutputTooSmall = 10,
    kNoRow = 100,
};

// Looks up the row; returns the status of the lookup.
int find_row(FrameRateCode frameRate, uint32_t sampleRate, Row& row);

// Reads MSB-first fields from a zero-padded copy of the payload; a read past the buffer fails.
// The buffer must hold 8 bytes of slack behind the bit limit.
class BitReader {
public:
    BitReader(const uint8_t* data, uint64_t bitLimit) : data_(data), limit_(bitLimit) {}
    bool read(uint32_t n, uint64_t& value) {  // n <= 32
        if (pos_ > limit_ || n > limit_ - pos_) return false;
        value = n == 0 ? 0 : window() >> (64 - n);
        pos_ += n;
        return true;
    }
    // Counts one-bits up to the next zero bit (consumed); fails past the buffer.
    bool readUnary(uint64_t& count);
    // One residual of a plain (k-bit magnitude) or Rice (unary quotient, k low bits) block, with
    // its sign bit when not zero.
    bool readResidual(bool rice, uint32_t k, int64_t& value);
    // A whole residual block; the common case decodes from one 64-bit window per residual.
    bool readBlock(bool rice, uint32_t k, int64_t* out, uint32_t n) {
        uint32_t i = 0;
        if (!rice) {
            // A plain residual takes at most k + 1 bits: a block that fits below the limit as a
            // whole needs no check per residual.
            if (pos_ <= limit_ && uint64_t(n) * (k + 1) <= limit_ - pos_) {
                if (k == 0) {
                    for (; i < n; ++i) out[i] = 0;
                } else {
                    for (; i < n; ++i) {
                        const uint64_t w = window();
                        const uint64_t magnitude = w >> (64 - k);
                        const uint64_t present = magnitude != 0;
                        const uint64_t sign = (w >> (63 - k)) & present;
                        pos_ += k + present;
                        out[i] = apply_sign(magnitude, sign);
                    }
                }
                return true;
            }
        } else {
            i = k == 0 ? readRiceFast<true>(0, out, n) : readRiceFast<false>(k, out, n);
        }
        for (; i < n; ++i) {
            if (limit_ - pos_ >= 64) {
                const uint64_t w = window();
                if (!rice) {
                    const uint64_t magnitude = k == 0 ? 0 : w >> (64 - k);
                    const uint64_t sign = magnitude != 0 ? (w >> (63 - k)) & 1 : 0;
                    pos_ += k + (magnitude != 0);
                    out[i] = sign ? -int64_t(magnitude) : int64_t(magnitude);
                    continue;
                }
                if (~w != 0) {
                    const uint64_t ones = static_cast<uint64_t>(__builtin_clzll(~w));
                    if (ones + k + 2 <= 57) {
                        const uint64_t rest = w << (ones + 1);
                        const uint64_t magnitude = ones << k | (k == 0 ? 0 : rest >> (64 - k));
                        const uint64_t sign = magnitude != 0 ? (rest >> (63 - k)) & 1 : 0;
                        pos_ += ones + 1 + k + (magnitude != 0);
                        out[i] = sign ? -int64_t(magnitude) : int64_t(magnitude);
                        continue;
                    }
                }
            }
            if (!readResidual(rice, k, out[i])) return false;
        }
        return true;
    }
    uint64_t position() const { return pos_; }

    // One Rice residual (k > 0) for a caller that interleaves the reading with other work: w
    // holds the window (start with all ones), used the bits taken from it. False when the code
    // does not fit a window (nothing is consumed then); commit() before any other read.
    bool riceStep(uint32_t k, uint64_t& w, uint64_t& used, int64_t& out) {
        for (int attempt = 0;; ++attempt) {
            const uint64_t inverted = ~w;
            if (inverted != 0) {
                const uint64_t ones = static_cast<uint64_t>(__builtin_clzll(inverted));
                if (used + ones + k + 2 <= 57) {
                    const uint64_t rest = w << (ones + 1);
                    const uint64_t magnitude = ones << k | rest >> (64 - k);
                    const uint64_t present = magnitude != 0;
                    const uint64_t sign = (rest >> (63 - k)) & present;
                    const uint64_t length = ones + 1 + k + present;
                    w <<= length;
                    used += length;
                    out = apply_sign(magnitude, sign);
                    return true;
                }
            }
            if (attempt == 1) return false;
            commit(used);
            if (limit_ - pos_ < 64) return false;
            w = window();
        }
    }
    void commit(uint64_t& used) {
        pos_ += used;
        used = 0;
    }

private:
    static int64_t apply_sign(uint64_t magnitude, uint64_t sign) {  // sign is 0 or 1
        return static_cast<int64_t>((magnitude ^ (uint64_t(0) - sign)) + sign);
    }
    // Rice residuals while the window holds the whole code (the quotient's ones, its zero, k low
    // bits and the sign), as the loop in readBlock decodes them; returns how many it decoded and
    // leaves the rest, with their bounds checks, to that loop. Several residuals come from one
    // window, shifted along in a register: the next code does not wait for a load.
    template <bool KZero>
    uint32_t readRiceFast(uint32_t k, int64_t* out, uint32_t n) {
        uint32_t i = 0;
        while (i < n && limit_ - pos_ >= 64) {
            uint64_t w = window();  // at least 57 valid bits, all below the limit
            uint64_t used = 0;
            do {
                const uint64_t inverted = ~w;
                if (inverted == 0) break;
                const uint64_t ones = static_cast<uint64_t>(__builtin_clzll(inverted));
                if (used + ones + k + 2 > 57) break;
                const uint64_t rest = w << (ones + 1);
                const uint64_t magnitude = KZero ? ones : ones << k | rest >> (64 - k);
                const uint64_t present = magnitude != 0;
                const uint64_t sign = (rest >> (63 - k)) & present;
                const uint64_t length = ones + 1 + k + present;
                w <<= length;
                used += length;
                out[i++] = apply_sign(magnitude, sign);
            } while (i < n);
            if (used == 0) break;
            pos_ += used;
        }
        return i;
    }
    uint64_t window() const {  // 64 bits from pos_, at least 57 of them valid
        uint64_t w;
        std::memcpy(&w, data_ + pos_ / 8, 8);
        return __builtin_bswap64(w) << (pos_ % 8);
    }
    const uint8_t* data_;
    uint64_t limit_;
    uint64_t pos_ = 0;
};

// Writes MSB-first fields into a fixed buffer; remembers an overflow instead of growing.
class BitSink {
public:
    explicit BitSink(uint32_t capacityBytes) : bytes_(capacityBytes + 8, 0), capacityBits_(uint64_t(capacityBytes) * 8) {}
    void clear();
    void write(uint64_t value, uint32_t n);  // n <= 32
    void writeOnes(uint64_t n);
    void padToByte();
    bool overflowed() const { return overflow_; }
    uint64_t byteCount() const { return (bits_ + 7) / 8; }
    const uint8_t* data() const { return bytes_.data(); }

private:
    std::vector<uint8_t> bytes_;
    uint64_t capacityBits_;
    uint64_t bits_ = 0;
    bool overflow_ = false;
};

// The 2x interpolator of the two-layer form. Every frame is coded on its own: the interpolator
// starts from zeros at every call, so a frame decodes the same whatever came before it.
class DlcInterpolator {
public:
    // Writes 2 * n outputs; scratch is the caller's work buffer.
    static void run(const int32_t* in, uint32_t n, int64_t* out, std::vector<int32_t>& scratch);

private:
    static constexpr uint32_t kTail = 16;  // taps reach 15 samples back
};

// Direct-form predictor p[0..order-1] in Q20 from 10-bit reflection coefficient codes.
// Returns false when the coefficients grow beyond what any usable predictor reaches.
bool predictor_from_codes(const uint16_t* codes, uint32_t order, int64_t* p);

// The linear prediction of a sample from the samples before it, in Q20, shifted down. Kept exact
// for every predictor predictor_from_codes accepts.
class Predictor {
public:
    void setCoefficients(const int64_t* p, uint32_t order);
    uint32_t order() const { return order_; }
    // last points at the sample before the predicted one; order samples back must be readable.
    int64_t predict(const int32_t* last) const {
        if (wide_) return predictWide(last);
        int64_t sum = 0;
        for (uint32_t n = 0; n < order_; ++n) sum += int64_t(last[-int64_t(n)]) * p_[n];
        return sum >> 20;
    }
    bool wide() const { return wide_; }
    const int64_t* coefficients() const { return p_; }

private:
    int64_t predictWide(const int32_t* last) const;
    int64_t p_[kMaxOrder] = {};
    uint32_t order_ = 0;
    bool wide_ = false;  // sum |p| too large for 64-bit accumulation
};

// As synthesize, reading Rice residuals (k > 0) of the next block into next meanwhile, so that the
// two chains of dependent steps overlap; done tells how many it read (the rest are the caller's).
bool synthesize_reading(const Predictor& predictor, const int64_t* residual, int32_t* history, uint32_t begin,
                        uint32_t end, BitReader& reader, uint32_t k, int64_t* next, uint32_t& done);

// Rebuilds samples begin..end-1 of a layer: s[t] = residual[t] + prediction from the samples
// before it. history holds the layer's samples with at least kMaxOrder + 1 zeros before index 0.
// False when a sample leaves the 32-bit range.
bool synthesize(const Predictor& predictor, const int64_t* residual, int32_t* history, uint32_t begin, uint32_t end);

}  // namespace tavrel_storage::iab::dlc
