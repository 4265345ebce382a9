#pragma once

// Moving whole frames between a wave file's "data" chunk and per-channel sample buffers, with
// the conversions between the stored formats (16, 24, 32-bit PCM, 32-bit float) and the
// caller's left-justified int32 or float samples (the int32 v and the float v / 2^31 denote the
// same sample).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "WaveFile.h"

namespace tavrel_storage {

enum : uint32_t {
    wav_sample_int32 = 6,
    wav_sample_float32 = 7,
};

struct wav_sample_buffers {
    uint32_t channel_count;  // number of channel buffers
    uint64_t stride;         // samples between consecutive frames of one buffer
    uint32_t sample_type;    // wav_sample_int32 or wav_sample_float32
    void* const* channels;   // one buffer per channel
};

// Both work at the state's frame position and advance it by the whole frames moved.
uint64_t wav_read_samples(wav_state* state, const wav_sample_buffers& buffers, uint64_t frames);
uint64_t wav_write_samples(wav_state* state, const wav_sample_buffers& buffers, uint64_t frames);

// Codecs of stored IEEE single-precision samples (four little-endian bytes).
void float32_to_bytes(float x, uint8_t bytes[4]);
void int32_to_float32_bytes(int32_t v, int e, uint8_t bytes[4]);
float float32_from_bytes(const uint8_t bytes[4]);
int32_t float32_bytes_to_int(const uint8_t bytes[4], int n);

// Per-sample conversions of the caller's samples to stored integers.
namespace wav_convert {

inline uint32_t floatBits(float x) {
    uint32_t b;
    std::memcpy(&b, &x, 4);
    return b;
}

inline float floatFromBits(uint32_t b) {
    float x;
    std::memcpy(&x, &b, 4);
    return x;
}

// Narrowing of a left-justified int32 to its top `Bits` bits: round to nearest, ties to even,
// except that the largest code is never rounded up (it would wrap). Without branches: the
// dropped bits plus the kept part's parity pass one half exactly when the value rounds up.
template <int Bits>
inline int32_t narrowInt(int32_t v) {
    constexpr int shift = 32 - Bits;
    constexpr int32_t half = int32_t(1) << (shift - 1);
    constexpr int32_t lowMask = (int32_t(1) << shift) - 1;
    constexpr int32_t maxCode = int32_t((1u << (Bits - 1)) - 1);
    const int32_t h = v >> shift;
    const int32_t up = ((v & lowMask) + (h & 1) + (half - 1)) >> shift;
    return std::min(h + up, maxCode);
}

// Float to a signed integer of full scale `scale` (2^15, 2^23 or 2^31): half away from zero in
// single precision, clipped; NaN stores 0. Clipping comes before the cast, which would be
// undefined out of range. Written with selects only, so that a loop over a block vectorises.
template <int Bits>
inline int32_t fromFloat(float x) {
    constexpr float scale = float(1ull << (Bits - 1));
    // The largest float whose cast fits: 2^31 - 128 for 32 bits (the next float is 2^31).
    constexpr float top = Bits == 32 ? 2147483520.0f : scale - 1.0f;
    float y = x == x ? x * scale : 0.0f;
    y += std::copysign(0.5f, y);  // y - 0.5 below zero, y + 0.5 otherwise
    const float clipped = std::min(std::max(y, -scale), top);
    const int32_t h = int32_t(clipped);
    if (Bits == 32) return y >= scale ? int32_t((int64_t(1) << 31) - 1) : h;
    return h;
}

}  // namespace wav_convert
}  // namespace tavrel_storage
