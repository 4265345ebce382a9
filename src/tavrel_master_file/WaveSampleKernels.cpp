#include "WaveSampleKernels.h"

#include "WaveSampleConversion.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TAVREL_WAVE_AVX2 1
#endif

namespace tavrel_storage {
namespace wav_kernels {
namespace {

constexpr float kInv2Pow31 = 1.0f / 2147483648.0f;

inline void put24(int32_t h, uint8_t* p) {
    p[0] = uint8_t(h);
    p[1] = uint8_t(h >> 8);
    p[2] = uint8_t(h >> 16);
}

inline int32_t get24(const uint8_t* p) {
    return int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24);
}

void fromIntPortable(const int32_t* in, uint8_t* out, uint64_t n) {
    for (uint64_t k = 0; k < n; ++k) put24(wav_convert::narrowInt<24>(in[k]), out + 3 * k);
}

void fromFloatPortable(const float* in, uint8_t* out, uint64_t n) {
    for (uint64_t k = 0; k < n; ++k) put24(wav_convert::fromFloat<24>(in[k]), out + 3 * k);
}

void toIntPortable(const uint8_t* in, int32_t* out, uint64_t n) {
    for (uint64_t k = 0; k < n; ++k) out[k] = get24(in + 3 * k);
}

void toFloatPortable(const uint8_t* in, float* out, uint64_t n) {
    for (uint64_t k = 0; k < n; ++k) out[k] = float(get24(in + 3 * k)) * kInv2Pow31;
}

constexpr Pcm24Kernels kPortable{fromIntPortable, fromFloatPortable, toIntPortable, toFloatPortable};

#ifdef TAVREL_WAVE_AVX2

// Eight samples per step; the tails go through the portable loops. Loads and stores touch
// exactly the bytes of the samples converted: a window ends where the caller's bytes end.
// The steps are the per-sample conversions' own, lane by lane (no fused multiply-add, which
// would round differently).

#define TAVREL_AVX2 __attribute__((target("avx2")))

// The 24-bit codes of eight int32 (low three bytes of each lane) to 24 packed bytes.
TAVREL_AVX2 inline void store24(__m256i codes, uint8_t* out) {
    const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,  //
                                          0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
    const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(codes, pack), join);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_extracti128_si256(packed, 1));
}

// 24 packed bytes to eight left-justified int32.
TAVREL_AVX2 inline __m256i load24(const uint8_t* in) {
    // The high lane starts at byte 8, so both loads end within the 24 bytes.
    const __m256i spread = _mm256_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11,  //
                                            -1, 4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15);
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8));
    return _mm256_shuffle_epi8(_mm256_set_m128i(high, low), spread);
}

TAVREL_AVX2 void fromIntAvx2(const int32_t* in, uint8_t* out, uint64_t n) {
    // narrowInt<24>: h = v >> 8 plus one where the low byte with h's parity passes one half,
    // never beyond the largest code.
    const __m256i lowByte = _mm256_set1_epi32(0xFF);
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i belowHalf = _mm256_set1_epi32(127);
    const __m256i maxCode = _mm256_set1_epi32(0x7FFFFF);
    uint64_t k = 0;
    for (; k + 8 <= n; k += 8) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + k));
        const __m256i h = _mm256_srai_epi32(v, 8);
        const __m256i sum = _mm256_add_epi32(_mm256_and_si256(v, lowByte), _mm256_and_si256(h, one));
        const __m256i up = _mm256_srli_epi32(_mm256_add_epi32(sum, belowHalf), 8);
        store24(_mm256_min_epi32(_mm256_add_epi32(h, up), maxCode), out + 3 * k);
    }
    fromIntPortable(in + k, out + 3 * k, n - k);
}

TAVREL_AVX2 void fromFloatAvx2(const float* in, uint8_t* out, uint64_t n) {
    // fromFloat<24>: NaN to 0, scaled, half away from zero, clipped, truncated.
    const __m256 scale = _mm256_set1_ps(8388608.0f);
    const __m256 bottom = _mm256_set1_ps(-8388608.0f);
    const __m256 top = _mm256_set1_ps(8388607.0f);
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256 sign = _mm256_set1_ps(-0.0f);
    uint64_t k = 0;
    for (; k + 8 <= n; k += 8) {
        const __m256 x = _mm256_loadu_ps(in + k);
        __m256 y = _mm256_and_ps(_mm256_mul_ps(x, scale), _mm256_cmp_ps(x, x, _CMP_ORD_Q));
        y = _mm256_add_ps(y, _mm256_or_ps(_mm256_and_ps(y, sign), half));
        const __m256 clipped = _mm256_min_ps(_mm256_max_ps(y, bottom), top);
        store24(_mm256_cvttps_epi32(clipped), out + 3 * k);
    }
    fromFloatPortable(in + k, out + 3 * k, n - k);
}

TAVREL_AVX2 void toIntAvx2(const uint8_t* in, int32_t* out, uint64_t n) {
    uint64_t k = 0;
    for (; k + 8 <= n; k += 8) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), load24(in + 3 * k));
    toIntPortable(in + 3 * k, out + k, n - k);
}

TAVREL_AVX2 void toFloatAvx2(const uint8_t* in, float* out, uint64_t n) {
    const __m256 unit = _mm256_set1_ps(kInv2Pow31);
    uint64_t k = 0;
    for (; k + 8 <= n; k += 8)
        _mm256_storeu_ps(out + k, _mm256_mul_ps(_mm256_cvtepi32_ps(load24(in + 3 * k)), unit));
    toFloatPortable(in + 3 * k, out + k, n - k);
}

#undef TAVREL_AVX2

constexpr Pcm24Kernels kAvx2{fromIntAvx2, fromFloatAvx2, toIntAvx2, toFloatAvx2};

bool haveAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

#endif

}  // namespace

const Pcm24Kernels& pcm24Portable() { return kPortable; }

const Pcm24Kernels* pcm24Avx2() {
#ifdef TAVREL_WAVE_AVX2
    static const bool have = haveAvx2();
    return have ? &kAvx2 : nullptr;
#else
    return nullptr;
#endif
}

const Pcm24Kernels& pcm24Kernels() {
    static const Pcm24Kernels& chosen = pcm24Avx2() ? *pcm24Avx2() : kPortable;
    return chosen;
}

}  // namespace wav_kernels
}  // namespace tavrel_storage
