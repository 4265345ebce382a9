#include "iab/Dlc.h"

#include <cstdlib>
#include <cstring>

#include "rules/NumericRules.h"

namespace tavrel_storage::iab::dlc {

namespace {

struct TableRow {
    uint32_t frameRate;
    uint32_t samples48;
    uint32_t blocks;
    uint32_t layer1Length;
    uint32_t layer2Length;
};

constexpr TableRow kTable[] = {
    {FrameRateCode::Fps24, 2000, 10, 200, 400},  {FrameRateCode::Fps25, 1920, 10, 192, 384},
    {FrameRateCode::Fps30, 1600, 8, 200, 400},   {FrameRateCode::Fps48, 1000, 5, 200, 400},
    {FrameRateCode::Fps50, 960, 5, 192, 384},    {FrameRateCode::Fps60, 800, 4, 200, 400},
    {FrameRateCode::Fps96, 500, 5, 100, 200},    {FrameRateCode::Fps100, 480, 4, 120, 240},
    {FrameRateCode::Fps120, 400, 4, 100, 200},
};

// Odd taps 1..31 of the 33-tap interpolator in Q15; the centre tap is a plain delay of 8.
constexpr int32_t kInterpolatorTaps[16] = {-138,  305,   -618, 1128, -1952, 3377, -6450, 20688,
                                           20688, -6450, 3377, -1952, 1128, -618, 305,   -138};

}  // namespace

int find_row(FrameRateCode frameRate, uint32_t sampleRate, Row& row) {
    const TableRow* found = nullptr;
    for (const TableRow& r : kTable) {
        if (r.frameRate == frameRate.code()) found = &r;
    }
    if (found == nullptr) return kUnsupportedFrameRate;
    if (sampleRate != 48000 && sampleRate != 96000) return kUnsupportedSampleRate;
    const bool two = sampleRate == 96000;
    row.samplesPerFrame = two ? found->samples48 * 2 : found->samples48;
    row.blocks = found->blocks;
    row.layer1Length = found->layer1Length;
    row.layer2Length = found->layer2Length;
    row.twoLayers = two;
    return kOk;
}

// ---- bits --------------------------------------------------------------------------------

bool BitReader::readUnary(uint64_t& count) {
    count = 0;
    for (;;) {
        if (pos_ >= limit_) return false;
        // At least 57 valid bits in the window; ones are counted as leading zeros of its inverse.
        const uint64_t inverted = ~window();
        const uint64_t avail = limit_ - pos_ < 57 ? limit_ - pos_ : 57;
        const uint64_t ones = inverted == 0 ? 64 : static_cast<uint64_t>(__builtin_clzll(inverted));
        if (ones < avail) {
            count += ones;
            pos_ += ones + 1;
            return true;
        }
        count += avail;
        pos_ += avail;
    }
}

bool BitReader::readResidual(bool rice, uint32_t k, int64_t& value) {
    uint64_t magnitude = 0;
    if (!rice) {
        // k + 1 <= 32 bits always fit the window.
        if (pos_ > limit_ || uint64_t(k) + 1 > limit_ - pos_) {
            if (!read(k, magnitude)) return false;
        } else {
            const uint64_t w = window();
            magnitude = k == 0 ? 0 : w >> (64 - k);
            pos_ += k;
        }
    } else {
        const uint64_t w = window();
        const uint64_t ones = ~w == 0 ? 64 : static_cast<uint64_t>(__builtin_clzll(~w));
        if (ones + 2 + k <= 57 && pos_ <= limit_ && ones + 2 + k <= limit_ - pos_) {
            const uint64_t low = k == 0 ? 0 : (w << (ones + 1)) >> (64 - k);
            magnitude = ones << k | low;
            pos_ += ones + 1 + k;
        } else {
            uint64_t quotient = 0, low = 0;
            if (!readUnary(quotient) || !read(k, low)) return false;
            // The quotient is bounded by the buffer's bits, so this stays far below 2^63.
            magnitude = quotient << k | low;
        }
    }
    uint64_t sign = 0;
    if (magnitude != 0 && !read(1, sign)) return false;
    value = sign ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    return true;
}

void BitSink::clear() {
    std::memset(bytes_.data(), 0, bytes_.size());
    bits_ = 0;
    overflow_ = false;
}

void BitSink::write(uint64_t value, uint32_t n) {
    if (n == 0 || overflow_) return;
    if (n > capacityBits_ - bits_) {
        overflow_ = true;
        return;
    }
    value &= (uint64_t(1) << n) - 1;
    // Spread the field over at most 5 bytes from the current one.
    const uint32_t offset = static_cast<uint32_t>(bits_ % 8);
    uint8_t* p = bytes_.data() + bits_ / 8;
    const uint64_t aligned = value << (40 - offset - n);  // field placed in a 40-bit window
    p[0] |= uint8_t(aligned >> 32);
    p[1] |= uint8_t(aligned >> 24);
    p[2] |= uint8_t(aligned >> 16);
    p[3] |= uint8_t(aligned >> 8);
    p[4] |= uint8_t(aligned);
    bits_ += n;
}

void BitSink::writeOnes(uint64_t n) {
    while (n > 0 && !overflow_) {
        const uint32_t chunk = n > 32 ? 32 : static_cast<uint32_t>(n);
        write((uint64_t(1) << chunk) - 1, chunk);
        n -= chunk;
    }
}

void BitSink::padToByte() {
    if (bits_ % 8 != 0) write(0, static_cast<uint32_t>(8 - bits_ % 8));
}

// ---- interpolator ------------------------------------------------------------------------

void DlcInterpolator::run(const int32_t* in, uint32_t n, int64_t* out, std::vector<int32_t>& scratch) {
    // Zeros stand before the frame's first input: a plain FIR over a linear buffer.
    if (scratch.size() < kTail + n) scratch.resize(kTail + n);
    int32_t* x = scratch.data() + kTail;
    std::memset(scratch.data(), 0, kTail * sizeof(int32_t));
    std::memcpy(x, in, n * sizeof(int32_t));
    for (uint32_t i = 0; i < n; ++i) {
        out[2 * i] = x[int64_t(i) - 8];
        int64_t sum = 0;
        for (uint32_t t = 0; t < 16; ++t) sum += int64_t(x[int64_t(i) - t]) * kInterpolatorTaps[t];
        out[2 * i + 1] = sum >> 15;
    }
}

// ---- predictor ---------------------------------------------------------------------------

bool predictor_from_codes(const uint16_t* codes, uint32_t order, int64_t* p) {
    // Step-up recursion in Q20; products in 128 bits so that no code pattern overflows.
    constexpr __int128 kLimit = __int128(1) << 62;
    __int128 a[kMaxOrder + 1] = {};
    __int128 next[kMaxOrder + 1];
    a[0] = __int128(1) << 20;
    for (uint32_t m = 1; m <= order; ++m) {
        const __int128 k = (__int128(codes[m - 1]) - 512) * 2048;  // (c - 512) << 11
        a[m] = 0;
        next[0] = a[0];
        for (uint32_t j = 1; j <= m; ++j) {
            next[j] = a[j] + ((k * a[m - j]) >> 20);
            if (next[j] >= kLimit || next[j] <= -kLimit) return false;
        }
        for (uint32_t j = 1; j <= m; ++j) a[j] = next[j];
    }
    for (uint32_t n = 0; n < order; ++n) p[n] = -static_cast<int64_t>(a[n + 1]);
    return true;
}

void Predictor::setCoefficients(const int64_t* p, uint32_t order) {
    order_ = order;
    // With |history| <= 2^31 and sum |p| < 2^32 the 64-bit sum cannot overflow.
    unsigned __int128 sum = 0;
    for (uint32_t n = 0; n < order; ++n) {
        p_[n] = p[n];
        sum += static_cast<unsigned __int128>(p[n] < 0 ? -__int128(p[n]) : __int128(p[n]));
    }
    wide_ = sum >= (unsigned __int128)(1) << 32;
}

int64_t Predictor::predictWide(const int32_t* last) const {
    __int128 sum = 0;
    for (uint32_t n = 0; n < order_; ++n) sum += __int128(last[-int64_t(n)]) * p_[n];
    sum >>= 20;
    // Saturate: a prediction this large makes the sample fail its range check anyway.
    constexpr __int128 kMax = INT64_MAX / 4;
    if (sum > kMax) return INT64_MAX / 4;
    if (sum < -kMax) return -(INT64_MAX / 4);
    return static_cast<int64_t>(sum);
}

namespace {

// The newest sample stays in a register: the chain from one sample to the next then runs through
// one multiply instead of a store and a reload. The older terms go into three more independent
// sums over coefficients padded with zeros to 4k + 1 (the history has zeros before sample 0).
bool synthesize_narrow(const int64_t* p, uint32_t order, const int64_t* residual, int32_t* history, uint32_t begin,
                       uint32_t end) {
    int64_t c[kMaxOrder + 4] = {};
    for (uint32_t n = 0; n < order; ++n) c[n] = p[n];
    const uint32_t older = order <= 1 ? 0 : ((order - 1 + 2) / 3) * 3;  // terms 1..older, in threes
    int64_t previous = history[int64_t(begin) - 1];
    for (uint32_t t = begin; t < end; ++t) {
        const int32_t* last = history + int64_t(t) - 1;
        int64_t s1 = 0, s2 = 0, s3 = 0;
        for (uint32_t n = 1; n <= older; n += 3) {
            s1 += int64_t(last[-int64_t(n)]) * c[n];
            s2 += int64_t(last[-int64_t(n) - 1]) * c[n + 1];
            s3 += int64_t(last[-int64_t(n) - 2]) * c[n + 2];
        }
        const int64_t s = residual[t] + ((previous * c[0] + s1 + s2 + s3) >> 20);
        if (!fits_int32(s)) return false;
        history[t] = static_cast<int32_t>(s);
        previous = s;
    }
    return true;
}

// As synthesize_narrow for coefficients that fit 32 bits: the four newest samples stay in
// registers, and the older terms (samples stored at least four steps before, so the wide loads do
// not wait on pending stores) run as a widening 32 x 32 -> 64-bit dot product that vectorises.
#if defined(__GNUC__) && defined(__x86_64__)
#define TAVREL_DLC_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define TAVREL_DLC_CLONES  // other compilers and CPUs: the same loop for the baseline target
#endif

// With Reading, each step also decodes one Rice residual of the next block (while the codes fit
// the reader's window): the reader's chain of steps then runs beside the synthesis chain.
template <bool Reading>
inline __attribute__((always_inline)) bool synthesize_vector_body(const int64_t* p, uint32_t order,
                                                                  const int64_t* residual, int32_t* history,
                                                                  uint32_t begin, uint32_t end, BitReader* reader,
                                                                  uint32_t k, int64_t* next, uint32_t& done) {
    int64_t c[4] = {};
    for (uint32_t n = 0; n < order && n < 4; ++n) c[n] = p[n];
    // Terms 4..order-1, reversed and padded with zeros in front to a multiple of eight: whole
    // vectors of eight products, with no scalar remainder per sample.
    const uint32_t olderCount = order > 4 ? ((order - 4 + 7) & ~7u) : 0;
    int32_t reversed[kMaxOrder + 4] = {};
    for (uint32_t n = 4; n < order; ++n) reversed[olderCount - 1 - (n - 4)] = static_cast<int32_t>(p[n]);
    int64_t s1 = history[int64_t(begin) - 1], s2 = history[int64_t(begin) - 2];
    int64_t s3 = history[int64_t(begin) - 3], s4 = history[int64_t(begin) - 4];
    const int64_t c0 = c[0], c1 = c[1], c2 = c[2], c3 = c[3];
    uint64_t window = ~uint64_t(0), used = 0;
    bool reading = Reading;
    uint32_t count = 0;  // a local: a counter behind a reference would go through memory
    for (uint32_t t = begin; t < end; ++t) {
        if (Reading && reading) {
            int64_t value = 0;
            if (reader->riceStep(k, window, used, value)) {
                next[count++] = value;
            } else {
                reading = false;
            }
        }
        const int32_t* older = history + int64_t(t) - 4 - olderCount;
        int64_t sum = 0;
        for (uint32_t n = 0; n < olderCount; ++n) sum += int64_t(older[n]) * reversed[n];
        // Everything but the newest sample's term is ready a step early: the chain from one
        // sample to the next is then one multiply, one add, the shift and the residual.
        sum += c1 * s2 + c2 * s3 + c3 * s4;
        const int64_t s = residual[t] + ((sum + c0 * s1) >> 20);
        if (!fits_int32(s)) return false;
        history[t] = static_cast<int32_t>(s);
        s4 = s3;
        s3 = s2;
        s2 = s1;
        s1 = s;
    }
    if (Reading) reader->commit(used);
    done = count;
    return true;
}

TAVREL_DLC_CLONES bool synthesize_vector(const int64_t* p, uint32_t order, const int64_t* residual, int32_t* history,
                                         uint32_t begin, uint32_t end) {
    uint32_t done = 0;
    return synthesize_vector_body<false>(p, order, residual, history, begin, end, nullptr, 0, nullptr, done);
}

TAVREL_DLC_CLONES bool synthesize_vector_reading(const int64_t* p, uint32_t order, const int64_t* residual,
                                                 int32_t* history, uint32_t begin, uint32_t end, BitReader* reader,
                                                 uint32_t k, int64_t* next, uint32_t& done) {
    return synthesize_vector_body<true>(p, order, residual, history, begin, end, reader, k, next, done);
}

bool fits32(const Predictor& predictor) {
    const int64_t* p = predictor.coefficients();
    bool fits = true;
    for (uint32_t n = 0; n < predictor.order(); ++n) fits = fits && p[n] >= INT32_MIN && p[n] <= INT32_MAX;
    return fits;
}

}  // namespace

bool synthesize_reading(const Predictor& predictor, const int64_t* residual, int32_t* history, uint32_t begin,
                        uint32_t end, BitReader& reader, uint32_t k, int64_t* next, uint32_t& done) {
    if (k > 0 && !predictor.wide() && fits32(predictor)) {
        return synthesize_vector_reading(predictor.coefficients(), predictor.order(), residual, history, begin, end,
                                         &reader, k, next, done);
    }
    done = 0;
    return synthesize(predictor, residual, history, begin, end);
}

bool synthesize(const Predictor& predictor, const int64_t* residual, int32_t* history, uint32_t begin, uint32_t end) {
    if (!predictor.wide()) {
        const int64_t* p = predictor.coefficients();
        bool fits32 = true;
        for (uint32_t n = 0; n < predictor.order(); ++n) fits32 = fits32 && p[n] >= INT32_MIN && p[n] <= INT32_MAX;
        return fits32 ? synthesize_vector(p, predictor.order(), residual, history, begin, end)
                      : synthesize_narrow(p, predictor.order(), residual, history, begin, end);
    }
    for (uint32_t t = begin; t < end; ++t) {
        const int64_t s = residual[t] + predictor.predict(history + int64_t(t) - 1);
        if (!fits_int32(s)) return false;
        history[t] = static_cast<int32_t>(s);
    }
    return true;
}

}  // namespace tavrel_storage::iab::dlc
