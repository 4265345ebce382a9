/*
 * Converts the caller's int32 or float samples to and from the interleaved bytes of the data
 * chunk. transfer checks the buffers, turns the frame position into a byte offset and picks one
 * readFrames or writeFrames instance for the stored form. That instance moves batches through a
 * stream window or a local buffer and has encodeFrames or decodeFrames convert them, sample by
 * sample or as a whole mono block. Afterwards transfer advances the state's position by the whole
 * frames moved. The float helpers at the end work on bit patterns, so that NaN, infinity and
 * subnormal values are replaced by ordinary numbers.
 */
#include "WaveSampleConversion.h"

#include <algorithm>
#include <limits>
#include <type_traits>

#include "WaveSampleKernels.h"

namespace tavrel_storage {

using wav_convert::floatBits;
using wav_convert::floatFromBits;

namespace {

constexpr uint32_t kSignBit = 0x80000000u;
constexpr uint32_t kLargestFinite = 0x7F7FFFFFu;
// Scaling by a power of two does not round here: the 16-bit value -32768 becomes -1.0 and 16384
// becomes 0.5.
constexpr float kInv2Pow15 = 1.0f / 32768.0f;
constexpr float kInv2Pow31 = 1.0f / 2147483648.0f;

void putBits(uint32_t b, uint8_t* p) {
    p[0] = uint8_t(b);
    p[1] = uint8_t(b >> 8);
    p[2] = uint8_t(b >> 16);
    p[3] = uint8_t(b >> 24);
}

uint32_t getBits(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

enum class Stored { Pcm16, Pcm24, Pcm32, Float32 };

template <Stored S>
constexpr uint32_t bytesOf() {
    return S == Stored::Pcm16 ? 2 : S == Stored::Pcm24 ? 3 : 4;
}

template <Stored S, class T>
inline T decode(const uint8_t* p);

template <>
inline int32_t decode<Stored::Pcm16, int32_t>(const uint8_t* p) {
    // Left-justified, so that 16-, 24- and 32-bit samples share one full scale: bytes 34 12 give
    // 0x12340000. The shifts are done unsigned, which puts the sign bit in place without signed
    // overflow.
    return int32_t(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 24);
}
template <>
inline int32_t decode<Stored::Pcm24, int32_t>(const uint8_t* p) {
    return int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24);
}
template <>
inline int32_t decode<Stored::Pcm32, int32_t>(const uint8_t* p) {
    return int32_t(getBits(p));
}
template <>
inline int32_t decode<Stored::Float32, int32_t>(const uint8_t* p) {
    return float32_bytes_to_int(p, 31);
}
template <>
inline float decode<Stored::Pcm16, float>(const uint8_t* p) {
    return float(int16_t(uint16_t(p[0] | p[1] << 8))) * kInv2Pow15;
}
template <>
inline float decode<Stored::Pcm24, float>(const uint8_t* p) {
    return float(decode<Stored::Pcm24, int32_t>(p)) * kInv2Pow31;
}
template <>
inline float decode<Stored::Pcm32, float>(const uint8_t* p) {
    // A float has 24 significant bits, so large values round: 2147483647 becomes 1.0.
    return float(int32_t(getBits(p))) * kInv2Pow31;
}
template <>
inline float decode<Stored::Float32, float>(const uint8_t* p) {
    return float32_from_bytes(p);
}

template <Stored S, class T>
inline void encode(T v, uint8_t* p);

template <>
inline void encode<Stored::Pcm16, int32_t>(int32_t v, uint8_t* p) {
    // The narrowed sample is used right-aligned: its low two bytes are stored, low byte first. The
    // 24-bit form below stores three in the same way.
    const int32_t h = wav_convert::narrowInt<16>(v);
    p[0] = uint8_t(h);
    p[1] = uint8_t(h >> 8);
}
template <>
inline void encode<Stored::Pcm24, int32_t>(int32_t v, uint8_t* p) {
    const int32_t h = wav_convert::narrowInt<24>(v);
    p[0] = uint8_t(h);
    p[1] = uint8_t(h >> 8);
    p[2] = uint8_t(h >> 16);
}
template <>
inline void encode<Stored::Pcm32, int32_t>(int32_t v, uint8_t* p) {
    putBits(uint32_t(v), p);
}
template <>
inline void encode<Stored::Float32, int32_t>(int32_t v, uint8_t* p) {
    int32_to_float32_bytes(v, 31, p);
}
template <>
inline void encode<Stored::Pcm16, float>(float x, uint8_t* p) {
    const int32_t h = wav_convert::fromFloat<16>(x);
    p[0] = uint8_t(h);
    p[1] = uint8_t(h >> 8);
}
template <>
inline void encode<Stored::Pcm24, float>(float x, uint8_t* p) {
    const int32_t h = wav_convert::fromFloat<24>(x);
    p[0] = uint8_t(h);
    p[1] = uint8_t(h >> 8);
    p[2] = uint8_t(h >> 16);
}
template <>
inline void encode<Stored::Pcm32, float>(float x, uint8_t* p) {
    putBits(uint32_t(wav_convert::fromFloat<32>(x)), p);
}
template <>
inline void encode<Stored::Float32, float>(float x, uint8_t* p) {
    float32_to_bytes(x, p);
}

// Mono samples to packed bytes and back, a whole block at a time.
template <Stored S, class T>
void encodeBlock(const T* in, uint8_t* out, uint64_t n) {
    // 24-bit blocks go to the kernels that pcm24Kernels returns, the other forms to the loop
    // below. The choice is made at compile time, so the loop has no branch on the stored form.
    if constexpr (S == Stored::Pcm24 && std::is_same_v<T, int32_t>) {
        wav_kernels::pcm24Kernels().fromInt(in, out, n);
    } else if constexpr (S == Stored::Pcm24) {
        wav_kernels::pcm24Kernels().fromFloat(in, out, n);
    } else {
        for (uint64_t k = 0; k < n; ++k) encode<S, T>(in[k], out + k * bytesOf<S>());
    }
}

template <Stored S, class T>
void decodeBlock(const uint8_t* in, T* out, uint64_t n) {
    if constexpr (S == Stored::Pcm24 && std::is_same_v<T, int32_t>) {
        wav_kernels::pcm24Kernels().toInt(in, out, n);
    } else if constexpr (S == Stored::Pcm24) {
        wav_kernels::pcm24Kernels().toFloat(in, out, n);
    } else {
        for (uint64_t k = 0; k < n; ++k) out[k] = decode<S, T>(in + k * bytesOf<S>());
    }
}

// Frames [first, first + n) of the caller's buffers to interleaved bytes.
template <Stored S, class T>
void encodeFrames(const wav_sample_buffers& b, uint32_t channels, uint64_t first, uint64_t n, uint8_t* out) {
    constexpr uint32_t bps = bytesOf<S>();
    const uint64_t stride = b.stride;
    if (channels == 1 && stride == 1) {
        // Mono from packed samples (the print master's files).
        encodeBlock<S, T>(static_cast<const T*>(b.channels[0]) + first, out, n);
        return;
    }
    const uint64_t frameBytes = uint64_t(channels) * bps;
    for (uint32_t c = 0; c < channels; ++c) {
        const T* in = static_cast<const T*>(b.channels[c]) + first * stride;
        // In stereo 24-bit a frame has 6 bytes, so channel 1 of frame 2 goes to 3 + 12 = 15.
        // stride counts samples from one frame to the next, so the caller's channels may be
        // separate arrays or interleaved in one.
        for (uint64_t k = 0; k < n; ++k) encode<S, T>(in[k * stride], out + c * bps + k * frameBytes);
    }
}

// Interleaved bytes to frames [first, first + n) of the caller's buffers.
template <Stored S, class T>
void decodeFrames(const uint8_t* in, const wav_sample_buffers& b, uint32_t channels, uint64_t first, uint64_t n) {
    constexpr uint32_t bps = bytesOf<S>();
    const uint64_t stride = b.stride;
    if (channels == 1 && stride == 1) {
        decodeBlock<S, T>(in, static_cast<T*>(b.channels[0]) + first, n);
        return;
    }
    const uint64_t frameBytes = uint64_t(channels) * bps;
    for (uint32_t c = 0; c < channels; ++c) {
        T* out = static_cast<T*>(b.channels[c]) + first * stride;
        for (uint64_t k = 0; k < n; ++k) out[k * stride] = decode<S, T>(in + c * bps + k * frameBytes);
    }
}

// Frames are converted in batches of whole frames, straight into or out of the stream's buffer
// where it offers a window (each byte is touched once), through a fixed buffer otherwise: one
// chunk call per batch either way. The size keeps each call to the stream large and each run
// of the stream short enough to stay in the processor's cache. Frames larger than the batch
// move one sample per call.
constexpr uint64_t kBatchBytes = 48 * 1024;

template <Stored S, class T>
uint64_t readFrames(wav_state* s, const wav_sample_buffers& b, uint64_t offset, uint64_t frames) {
    constexpr uint32_t bps = bytesOf<S>();
    const uint32_t channels = s->format.channel_count;
    const uint64_t frameBytes = uint64_t(channels) * bps;
    const wav_chunk_io& io = s->data_io;
    uint8_t buffer[kBatchBytes];
    uint64_t done = 0;
    if (frameBytes <= kBatchBytes) {
        const uint64_t batch = kBatchBytes / frameBytes;
        while (done < frames) {
            const uint64_t want = std::min(batch, frames - done);
            const uint64_t at = offset + done * frameBytes;
            uint64_t available = 0;
            const uint8_t* window = wav_chunk_read_window(io.chunk, at, want * frameBytes, frameBytes, &available);
            if (window && available >= frameBytes) {
                // A window may be shorter than the batch; the loop then asks for another one
                // behind it. The test above guarantees at least one frame, so the loop moves on.
                const uint64_t got = std::min(want, available / frameBytes);
                decodeFrames<S, T>(window, b, channels, done, got);
                done += got;
                continue;
            }
            // Reached when no window is given, which includes the end of the data. The division
            // drops a partial frame, and a short count ends the loop.
            const uint64_t got = io.read(io.chunk, at, buffer, want * frameBytes) / frameBytes;
            decodeFrames<S, T>(buffer, b, channels, done, got);
            done += got;
            if (got < want) break;
        }
        return done;
    }
    // Very wide frames come here: 24577 channels of 2 bytes make 49154 bytes, more than the 49152
    // of the buffer.
    for (; done < frames; ++done) {
        for (uint32_t c = 0; c < channels; ++c) {
            // A frame that breaks off midway is not counted, although its first channels are
            // already in the caller's buffers.
            if (io.read(io.chunk, offset + done * frameBytes + c * bps, buffer, bps) != bps) return done;
            static_cast<T*>(b.channels[c])[done * b.stride] = decode<S, T>(buffer);
        }
    }
    return done;
}

template <Stored S, class T>
uint64_t writeFrames(wav_state* s, const wav_sample_buffers& b, uint64_t offset, uint64_t frames) {
    constexpr uint32_t bps = bytesOf<S>();
    const uint32_t channels = s->format.channel_count;
    const uint64_t frameBytes = uint64_t(channels) * bps;
    const wav_chunk_io& io = s->data_io;
    uint8_t buffer[kBatchBytes];
    uint64_t done = 0;
    if (frameBytes <= kBatchBytes) {
        const uint64_t batch = kBatchBytes / frameBytes;
        while (done < frames) {
            const uint64_t want = std::min(batch, frames - done);
            const uint64_t at = offset + done * frameBytes;
            uint64_t room = 0;
            uint8_t* window = wav_chunk_write_window(io.chunk, at, want * frameBytes, frameBytes, &room);
            if (window && room >= frameBytes) {
                const uint64_t n = std::min(want, room / frameBytes);
                encodeFrames<S, T>(b, channels, done, n, window);
                // The commit must come before another call on the stream, because the window is
                // valid just until then. Without it the encoded bytes would not count as written.
                const uint64_t put = wav_chunk_commit(io.chunk, at, n * frameBytes) / frameBytes;
                done += put;
                if (put < n) break;
                continue;
            }
            encodeFrames<S, T>(b, channels, done, want, buffer);
            // A partly stored frame is not counted, so the next write starts again at the first
            // byte of that frame.
            const uint64_t put = io.write(io.chunk, at, buffer, want * frameBytes) / frameBytes;
            done += put;
            if (put < want) break;
        }
        return done;
    }
    for (; done < frames; ++done) {
        for (uint32_t c = 0; c < channels; ++c) {
            encode<S, T>(static_cast<const T*>(b.channels[c])[done * b.stride], buffer);
            if (io.write(io.chunk, offset + done * frameBytes + c * bps, buffer, bps) != bps) return done;
        }
    }
    return done;
}

template <class T>
using Kernel = uint64_t (*)(wav_state*, const wav_sample_buffers&, uint64_t, uint64_t);

// Turns the run-time format into one compiled instance, once per transfer, so the sample loops
// need no format tests. Null, as for 1-byte samples, makes transfer move nothing. wav_read_fmt
// rounds the sample size up to bytes, so 20-bit files use the 3-byte form.
template <class T, bool Write>
Kernel<T> pickKernel(const wav_format& f) {
    if (f.is_float) {
        if (f.bytes_per_sample != 4) return nullptr;
        return Write ? writeFrames<Stored::Float32, T> : readFrames<Stored::Float32, T>;
    }
    switch (f.bytes_per_sample) {
    case 2: return Write ? writeFrames<Stored::Pcm16, T> : readFrames<Stored::Pcm16, T>;
    case 3: return Write ? writeFrames<Stored::Pcm24, T> : readFrames<Stored::Pcm24, T>;
    case 4: return Write ? writeFrames<Stored::Pcm32, T> : readFrames<Stored::Pcm32, T>;
    default: return nullptr;  // stored sizes we do not convert
    }
}

template <bool Write>
uint64_t transfer(wav_state* s, const wav_sample_buffers& b, uint64_t frames) {
    const wav_format& f = s->format;
    // Extra buffers are accepted and ignored; with fewer than the file's channels the loops would
    // index past the caller's array.
    if (b.channel_count < f.channel_count || f.channel_count == 0) return 0;
    // This applies to reading too: a created file that has no data chunk yet gets its header here,
    // and the read then finds no samples.
    if (wav_ensure_data_chunk(s) != 0) return 0;
    const uint64_t frameBytes = uint64_t(f.channel_count) * f.bytes_per_sample;
    if (frameBytes == 0) return 0;
    // Positions from a seek are unchecked: an offset that does not fit moves nothing.
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    if (s->position > kMax / frameBytes) return 0;
    const uint64_t offset = s->position * frameBytes;
    // Keeps offset + frames * frameBytes within 64 bits for the loops in the kernels.
    frames = std::min(frames, (kMax - offset) / frameBytes);
    uint64_t done = 0;
    if (b.sample_type == wav_sample_int32) {
        if (auto kernel = pickKernel<int32_t, Write>(f)) done = kernel(s, b, offset, frames);
    } else if (b.sample_type == wav_sample_float32) {
        if (auto kernel = pickKernel<float, Write>(f)) done = kernel(s, b, offset, frames);
    }
    // After a short transfer the position stands at the first frame that was not moved.
    s->position += done;
    return done;
}

}  // namespace

uint64_t wav_read_samples(wav_state* state, const wav_sample_buffers& buffers, uint64_t frames) {
    return transfer<false>(state, buffers, frames);
}

uint64_t wav_write_samples(wav_state* state, const wav_sample_buffers& buffers, uint64_t frames) {
    return transfer<true>(state, buffers, frames);
}

// Infinity, 0x7F800000, is stored as 0x7F7FFFFF with its sign kept. -0.0 has exponent 0 and so
// becomes +0.0.
void float32_to_bytes(float x, uint8_t bytes[4]) {
    // Selects instead of branches, so that block loops over it vectorise.
    const uint32_t b = floatBits(x);
    const uint32_t exponent = (b >> 23) & 0xFF;
    // NaN: +0; infinity: largest finite
    const uint32_t nonFinite = (b & 0x7FFFFF) ? 0 : (b & kSignBit) | kLargestFinite;
    const uint32_t finite = exponent == 0 ? 0 : b;  // zeros and subnormals store +0.0
    putBits(exponent == 255 ? nonFinite : finite, bytes);
}

// Stores v * 2^-e as a float, rounded to nearest with ties to even. It uses integer arithmetic, so
// the processor's rounding mode has no influence. With v = 1 and e = 31 the exponent field is 0 -
// 31 + 127 = 96, which stands for 2^-31.
void int32_to_float32_bytes(int32_t v, int e, uint8_t bytes[4]) {
    if (v == 0) {
        putBits(0, bytes);
        return;
    }
    const uint32_t sign = v < 0 ? kSignBit : 0;
    // Negating as unsigned also covers the smallest int32, whose magnitude 0x80000000 does not fit
    // a positive int32.
    const uint32_t magnitude = v < 0 ? 0u - uint32_t(v) : uint32_t(v);
    // Index of the highest set bit. __builtin_clz is undefined for 0, which has returned above.
    int top = 31 - __builtin_clz(magnitude);
    uint32_t mantissa;
    if (top > 23) {
        const int drop = top - 23;
        const uint32_t rest = magnitude & ((1u << drop) - 1);
        const uint32_t half = 1u << (drop - 1);
        mantissa = magnitude >> drop;
        // 16777217 needs 25 bits: drop is 1, rest and half are both 1, and the even mantissa
        // 0x800000 stays as it is.
        if (rest > half || (rest == half && (mantissa & 1))) ++mantissa;
        // Rounding up can carry into a 25th bit: 0x7FFFFFFF gives mantissa 0xFFFFFF, which becomes
        // 0x1000000. It is halved while top goes from 30 to 31, and with e = 31 the result is 1.0.
        if (mantissa == (1u << 24)) {
            mantissa >>= 1;
            ++top;
        }
    } else {
        mantissa = magnitude << (23 - top);
    }
    // With e = 31 the field lies between 96 and 127. The limits below matter for other scales: too
    // small stores +0.0, too large the largest finite value.
    const int field = top - e + 127;
    uint32_t b;
    if (field <= 0)
        b = 0;
    else if (field >= 255)
        b = sign | kLargestFinite;
    else
        b = sign | uint32_t(field) << 23 | (mantissa & 0x7FFFFF);
    putBits(b, bytes);
}

// Infinity is read as full scale, 1.0 or -1.0, while float32_to_bytes stores it as the largest
// finite value. Subnormals and -0.0 give +0.0.
float float32_from_bytes(const uint8_t bytes[4]) {
    // Selects instead of branches, as in float32_to_bytes.
    const uint32_t b = getBits(bytes);
    const uint32_t exponent = (b >> 23) & 0xFF;
    const uint32_t nonFinite = (b & 0x7FFFFF) ? 0 : (b & kSignBit) | 0x3F800000u;  // NaN: 0; infinity: +-1
    const uint32_t finite = exponent == 0 ? 0 : b;
    return floatFromBits(exponent == 255 ? nonFinite : finite);
}

int32_t float32_bytes_to_int(const uint8_t bytes[4], int n) {
    const uint32_t b = getBits(bytes);
    const bool negative = b & kSignBit;
    const int exponent = int((b >> 23) & 0xFF);
    // Both limits are held in 64 bits, since 2^31 does not fit an int32.
    const int64_t max = (int64_t(1) << n) - 1;
    const int64_t min = -(int64_t(1) << n);
    if (exponent == 255) {
        if (b & 0x7FFFFF) return 0;
        return int32_t(negative ? min : max);
    }
    if (exponent == 0) return 0;
    // Magnitudes of 1 and above take the limit. For -1.0 that is the exact value, for +1.0 it is
    // one less than 2^n.
    if (exponent >= 127) return int32_t(negative ? min : max);
    // |x| = mantissa * 2^(exponent - 150); scaled by 2^n.
    const uint64_t mantissa = (b & 0x7FFFFF) | 0x800000;
    // 0.5 has exponent 126 and mantissa 0x800000: with n = 31 the shift is 7 and the result 2^30.
    // The largest float below 1 then gives 0xFFFFFF << 7 = 2147483520, still within int32.
    const int shift = exponent - 150 + n;
    uint64_t magnitude;
    if (shift >= 0) {
        magnitude = mantissa << shift;
    } else if (shift <= -32) {
        magnitude = 0;  // below one half
    } else {
        const int drop = -shift;
        // drop is at most 31 here, so the 64-bit shifts are defined. rest holds the bits that are
        // cut off, and a tie goes to the even result.
        const uint64_t rest = mantissa & ((uint64_t(1) << drop) - 1);
        const uint64_t half = uint64_t(1) << (drop - 1);
        magnitude = mantissa >> drop;
        if (rest > half || (rest == half && (magnitude & 1))) ++magnitude;
    }
    return int32_t(negative ? -int64_t(magnitude) : int64_t(magnitude));
}

}  // namespace tavrel_storage
