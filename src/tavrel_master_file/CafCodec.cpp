/*
 * Reads and writes Core Audio Format files through the callbacks of a caf_stream, turning
 * interleaved 16- or 24-bit integer samples into one float or int32 array per channel, and such
 * arrays into 24-bit samples. caf_create or caf_open checks the layout and returns a handle;
 * caf_read, caf_write and caf_seek then share its one byte position. Samples pass through small
 * tiles on the stack, directly in a window of the stream's memory where it offers one, else by way
 * of the handle's buffer. Writing moves only the size held in memory, so caf_sync or
 * caf_file_close must run before the data chunk header states the new samples.
 */
#include "CafCodec.h"

#include <cmath>
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "WaveSampleConversion.h"
#include "WaveSampleKernels.h"
#include "rules/NumericRules.h"

namespace tavrel_storage {

// State of one open file. The position and data_size are whole multiples of the frame size.
// data_size runs ahead of synced_data_size between a write that extends the file and the next
// caf_sync.
struct caf_handle {
    // Borrowed: deleting the handle leaves the stream alone, so it must outlive the handle.
    const caf_stream* stream;
    uint64_t file_size;         // logical size at open
    uint64_t synced_data_size;  // sample bytes the data chunk header on disk states
    uint64_t data_size;         // sample bytes in the file
    uint64_t data_offset;       // first byte of the "data" chunk; 0 when the file has none
    uint64_t position;          // byte offset within the sample data
    uint32_t sample_rate;
    // Either 0 (big-endian integers) or flag_little_endian; caf_open refuses other values.
    uint32_t format_flags;
    // One packet is one frame here, so this equals frame_bytes().
    uint32_t bytes_per_packet;
    uint32_t frames_per_packet;
    uint32_t channels_per_frame;
    uint32_t bits_per_channel;
    // What caf_get_format hands out. Its frame_count is set at creation or opening and is not
    // raised by caf_write.
    caf_format format;
    bool big_endian;
    // At least 1, because caf_create and caf_open refuse a frame larger than the buffer.
    uint32_t frames_per_buffer;
    std::unique_ptr<uint8_t[]> buffer;
};

namespace {

// An 8-byte rate and six 4-byte fields: format id, flags, bytes per packet, frames per packet,
// channels, bits per channel.
constexpr uint64_t desc_chunk_size = 32;
// Chunk header (type and size) plus the edit count in front of the samples.
constexpr uint64_t data_header_bytes = 16;
// Compared as the whole flags word, not as a bit, so a float file (flag 1) is refused by caf_open.
constexpr uint32_t flag_little_endian = 2;
// A multiple of 4, so only the last tile of a call can leave frames over from the 4 by 4 blocks.
// With 64 channels of 4 bytes a tile takes 8 KiB of stack.
constexpr uint64_t tileFrames = 32;

// First letter in the top byte, to match load_be32 of the file's bytes: "data" is 0x64617461. The
// uint8_t casts keep a negative char from spreading its sign over the other bytes.
constexpr uint32_t fourcc(const char (&id)[5])
{
    return uint32_t(uint8_t(id[0])) << 24 | uint32_t(uint8_t(id[1])) << 16 | uint32_t(uint8_t(id[2])) << 8 |
           uint32_t(uint8_t(id[3]));
}

// Built byte by byte, so p needs no alignment and the host's byte order does not matter.
uint32_t load_be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

uint64_t load_be64(const uint8_t* p) { return uint64_t(load_be32(p)) << 32 | load_be32(p + 4); }

void store_be16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

void store_be32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

void store_be64(uint8_t* p, uint64_t v)
{
    store_be32(p, uint32_t(v >> 32));
    store_be32(p + 4, uint32_t(v));
}

// A short read counts as failure; the bytes may then be partly filled and must not be used.
bool read_exact(const caf_stream* s, uint64_t position, void* bytes, uint64_t count)
{
    return s->read(s->context, position, bytes, count) == count;
}

bool write_exact(const caf_stream* s, uint64_t position, const void* bytes, uint64_t count)
{
    return s->write(s->context, position, bytes, count) == count;
}

// The header's rate is a double; NaN, negatives and values below 1 become 0, large ones saturate.
uint32_t rate_from_double(double rate)
{
    return saturatingUint32(rate);
}

// The three rates a created header can state: whatever is neither 48000 nor 96000 is written as
// 44100.
double header_rate(uint32_t rate)
{
    if (rate == 48000)
        return 48000.0;
    if (rate == 96000)
        return 96000.0;
    return 44100.0;
}

// Float to 24-bit, rounding half away from zero in single precision; saturates, NaN gives 0: the
// wave files' rule, whose block kernels the interleaving below uses.
inline int32_t float_to_int24(float x) { return wav_convert::fromFloat<24>(x); }

// Interleaving goes through a small frame-major int32 tile of up to tileChannels channels by
// tileFrames frames: the file side moves whole runs of a frame (contiguous, one 4-byte access a
// sample), the channel side moves blocks of 4 channels by 4 frames transposed in registers.
// Going straight between 128 channel arrays and 3-byte file samples costs scattered byte
// accesses, and a tile kept channel-major costs a store (or load) 128 bytes from the last.
constexpr uint32_t tileChannels = 64;

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the packing below assumes a little-endian host");

// The file sample at p as the top bytes of an int32. `Wide`: the 4 bytes from p may be read
// (the last sample of a run is read byte by byte so nothing past it is touched).
template <unsigned Bytes, bool BigEndian, bool Wide>
inline int32_t load_sample(const uint8_t* p)
{
    // The sample ends up at the top with zeros below, so full scale is the same for both widths:
    // 16-bit 0x8000 and 24-bit 0x800000 both become 0x80000000.
    uint32_t word;
    if (Bytes == 2) {
        uint16_t half;
        std::memcpy(&half, p, 2);
        word = uint32_t(BigEndian ? __builtin_bswap16(half) : half) << 16;
    } else if (Wide) {
        std::memcpy(&word, p, 4);
        // The shift or mask drops the neighbour's byte: little-endian 56 34 12 xx loads as
        // 0xxx123456 and becomes 0x12345600; big-endian 12 34 56 xx gives the same.
        word = BigEndian ? __builtin_bswap32(word) & 0xFFFFFF00u : word << 8;
    } else {
        word = BigEndian ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8)
                         : (uint32_t(p[2]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 8);
    }
    return int32_t(word);
}

// Stores the low 24 bits of v at p. `Wide`: writes a fourth byte after them, which the next
// sample of the run overwrites.
template <bool BigEndian, bool Wide>
inline void store_sample24(uint8_t* p, int32_t v)
{
    // Unsigned, so that shifting a negative sample left is well defined.
    const uint32_t u = uint32_t(v);
    if (Wide) {
        // Big-endian 0x123456 is shifted to 0x12345600 and swapped, so memory gets 12 34 56 and a
        // spare 00. Little-endian puts the low three bytes first and the top byte of v is the
        // spare one.
        const uint32_t word = BigEndian ? __builtin_bswap32(u << 8) : u;
        std::memcpy(p, &word, 4);
    } else if (BigEndian) {
        p[0] = uint8_t(u >> 16);
        p[1] = uint8_t(u >> 8);
        p[2] = uint8_t(u);
    } else {
        p[0] = uint8_t(u);
        p[1] = uint8_t(u >> 8);
        p[2] = uint8_t(u >> 16);
    }
}

#if defined(__SSE2__)
// Rows become columns: afterwards a holds element 0 of all four inputs, b element 1, and so on. It
// is its own inverse, so decoding uses it to go from frames to channels and encoding to go from
// channels to frames.
inline void transpose4(__m128i& a, __m128i& b, __m128i& c, __m128i& d)
{
    const __m128i ab0 = _mm_unpacklo_epi32(a, b);
    const __m128i cd0 = _mm_unpacklo_epi32(c, d);
    const __m128i ab2 = _mm_unpackhi_epi32(a, b);
    const __m128i cd2 = _mm_unpackhi_epi32(c, d);
    a = _mm_unpacklo_epi64(ab0, cd0);
    b = _mm_unpackhi_epi64(ab0, cd0);
    c = _mm_unpacklo_epi64(ab2, cd2);
    d = _mm_unpackhi_epi64(ab2, cd2);
}

#endif

// Converts `frames` frames of interleaved file samples into the caller's channel arrays, starting
// at frame `first` of each array.
template <unsigned Bytes, bool BigEndian, class Out, bool UnitStride>
void decode(const uint8_t* in, const caf_buffer& buffer, uint64_t first, uint64_t frames)
{
    // Out is float or int32_t: floats are scaled to the range from -1 to 1, integers keep the
    // tile's top-aligned form.
    constexpr bool isFloat = std::is_same<Out, float>::value;
    const uint32_t channels = buffer.channel_count;
    const uint64_t stride = UnitStride ? 1 : buffer.stride;
    int32_t tile[tileFrames][tileChannels];
    // 100 frames of 130 channels take tiles of 32, 32, 32 and 4 frames, each in channel groups of
    // 64, 64 and 2.
    for (uint64_t f0 = 0; f0 < frames; f0 += tileFrames) {
        const uint64_t n = std::min<uint64_t>(tileFrames, frames - f0);
        for (uint32_t c0 = 0; c0 < channels; c0 += tileChannels) {
            const uint32_t m = std::min(tileChannels, channels - c0);
            for (uint64_t f = 0; f < n; ++f) {
                // Start of this frame's run for the channel group. With 6 channels of 3 bytes,
                // frame 2 starts at byte 36.
                const uint8_t* p = in + ((f0 + f) * channels + c0) * uint64_t(Bytes);
                int32_t* t = tile[f];
                // The block kernel takes the whole run of the commonest layout; it has to leave
                // the same top-aligned values as load_sample, since the code below treats both
                // alike.
                if (Bytes == 3 && !BigEndian) {
                    wav_kernels::pcm24Kernels().toInt(p, t, m);
                    continue;
                }
                // Every sample but the last has another one after it in the run, so its 4-byte
                // read stays inside. m is at least 1, which makes m - 1 a valid index.
                for (uint32_t c = 0; c + 1 < m; ++c, p += Bytes)
                    t[c] = load_sample<Bytes, BigEndian, true>(p);
                t[m - 1] = load_sample<Bytes, BigEndian, false>(p);
            }
            // Shared by both loops below: the scalar loop goes on at the channel where the block
            // loop stopped, or at 0 when that did not run.
            uint32_t c = 0;
#if defined(__SSE2__)
            // A register store needs four consecutive frames of a channel side by side, which only
            // a stride of 1 gives.
            if (UnitStride) {
                // Frames covered by whole blocks: of 30 frames, 28 go through registers and 2
                // through the loop after them.
                const uint64_t n4 = n & ~uint64_t(3);
                for (; c + 4 <= m; c += 4) {
                    Out* out[4];
                    for (uint32_t k = 0; k < 4; ++k)
                        out[k] = static_cast<Out*>(buffer.channels[c0 + c + k]) + first + f0;
                    for (uint64_t f = 0; f < n4; f += 4) {
                        __m128i r[4];
                        for (uint32_t k = 0; k < 4; ++k)
                            r[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&tile[f + k][c]));
                        transpose4(r[0], r[1], r[2], r[3]);
                        for (uint32_t k = 0; k < 4; ++k) {
                            // The factor is 2^-31, so 0x40000000 gives 0.5 and the lowest value
                            // gives -1. The low byte of the tile values is zero, so at most 24
                            // significant bits remain and the conversion to float is exact. The
                            // branch must be constexpr, because the store for the other type would
                            // not compile.
                            if constexpr (isFloat)
                                _mm_storeu_ps(out[k] + f,
                                              _mm_mul_ps(_mm_cvtepi32_ps(r[k]), _mm_set1_ps(4.656612873077393e-10f)));
                            else
                                _mm_storeu_si128(reinterpret_cast<__m128i*>(out[k] + f), r[k]);
                        }
                    }
                    for (uint64_t f = n4; f < n; ++f)
                        for (uint32_t k = 0; k < 4; ++k) {
                            if constexpr (isFloat)
                                out[k][f] = float(tile[f][c + k]) * 4.656612873077393e-10f;
                            else
                                out[k][f] = tile[f][c + k];
                        }
                }
            }
#endif
            // Channels left over from the groups of four, and all channels when the stride is not
            // 1 or SSE2 is absent.
            for (; c < m; ++c) {
                Out* out = static_cast<Out*>(buffer.channels[c0 + c]) + (first + f0) * stride;
                for (uint64_t f = 0; f < n; ++f) {
                    if constexpr (isFloat)
                        out[f * stride] = float(tile[f][c]) * 4.656612873077393e-10f;
                    else
                        out[f * stride] = tile[f][c];
                }
            }
        }
    }
}

// Turns the stride and sample type, known only at run time, into template arguments. Any sample
// type other than float is handled as int32.
template <unsigned Bytes, bool BigEndian>
void decode_any(const uint8_t* in, const caf_buffer& buffer, uint64_t first, uint64_t frames)
{
    // The caller's arrays are almost always contiguous; a constant stride lets the loops vectorise.
    const bool unit = buffer.stride == 1;
    if (buffer.sample_type == caf_sample_float)
        unit ? decode<Bytes, BigEndian, float, true>(in, buffer, first, frames)
             : decode<Bytes, BigEndian, float, false>(in, buffer, first, frames);
    else
        unit ? decode<Bytes, BigEndian, int32_t, true>(in, buffer, first, frames)
             : decode<Bytes, BigEndian, int32_t, false>(in, buffer, first, frames);
}

#if defined(__SSE2__)
// Floats of contiguous channel arrays, little-endian file: the floats are transposed into a
// frame-major tile as they are, and each frame's run is converted and packed by the block kernel.
void encode24_float_le(uint8_t* out, const caf_buffer& buffer, uint64_t first, uint64_t frames)
{
    const uint32_t channels = buffer.channel_count;
    const wav_kernels::Pcm24Kernels& kernels = wav_kernels::pcm24Kernels();
    // Holds floats, not integers: rounding and saturation are left to the kernel.
    float tile[tileFrames][tileChannels];
    for (uint64_t f0 = 0; f0 < frames; f0 += tileFrames) {
        const uint64_t n = std::min<uint64_t>(tileFrames, frames - f0);
        const uint64_t n4 = n & ~uint64_t(3);
        for (uint32_t c0 = 0; c0 < channels; c0 += tileChannels) {
            const uint32_t m = std::min(tileChannels, channels - c0);
            uint32_t c = 0;
            for (; c + 4 <= m; c += 4) {
                const float* in[4];
                for (uint32_t k = 0; k < 4; ++k)
                    in[k] = static_cast<const float*>(buffer.channels[c0 + c + k]) + first + f0;
                for (uint64_t f = 0; f < n4; f += 4) {
                    __m128 r0 = _mm_loadu_ps(in[0] + f), r1 = _mm_loadu_ps(in[1] + f);
                    __m128 r2 = _mm_loadu_ps(in[2] + f), r3 = _mm_loadu_ps(in[3] + f);
                    // Loaded as four frames of one channel each, stored as four channels of one
                    // frame each.
                    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
                    _mm_storeu_ps(&tile[f][c], r0);
                    _mm_storeu_ps(&tile[f + 1][c], r1);
                    _mm_storeu_ps(&tile[f + 2][c], r2);
                    _mm_storeu_ps(&tile[f + 3][c], r3);
                }
                for (uint64_t f = n4; f < n; ++f)
                    for (uint32_t k = 0; k < 4; ++k)
                        tile[f][c + k] = in[k][f];
            }
            for (; c < m; ++c) {
                const float* in = static_cast<const float*>(buffer.channels[c0 + c]) + first + f0;
                for (uint64_t f = 0; f < n; ++f)
                    tile[f][c] = in[f];
            }
            // Runs once the group's tile is complete. A frame wider than 64 channels is put
            // together over several groups: channel 64 goes to byte 192 of its frame.
            for (uint64_t f = 0; f < n; ++f)
                kernels.fromFloat(tile[f], out + ((f0 + f) * channels + c0) * 3, m);
        }
    }
}
#endif

template <bool BigEndian, class In, bool UnitStride>
void encode24(uint8_t* out, const caf_buffer& buffer, uint64_t first, uint64_t frames)
{
    constexpr bool isFloat = std::is_same<In, float>::value;
#if defined(__SSE2__)
    // Contiguous floats to little-endian take the block kernel. Strided or big-endian floats go
    // through the scalar loop below, and contiguous int32 through its own register path.
    if constexpr (isFloat && UnitStride && !BigEndian) {
        encode24_float_le(out, buffer, first, frames);
        return;
    }
#endif
    const uint32_t channels = buffer.channel_count;
    const uint64_t stride = UnitStride ? 1 : buffer.stride;
    int32_t tile[tileFrames][tileChannels];
    for (uint64_t f0 = 0; f0 < frames; f0 += tileFrames) {
        const uint64_t n = std::min<uint64_t>(tileFrames, frames - f0);
        for (uint32_t c0 = 0; c0 < channels; c0 += tileChannels) {
            const uint32_t m = std::min(tileChannels, channels - c0);
            uint32_t c = 0;
#if defined(__SSE2__)
            if constexpr (UnitStride && !isFloat) {
                const uint64_t n4 = n & ~uint64_t(3);
                for (; c + 4 <= m; c += 4) {
                    const In* in[4];
                    for (uint32_t k = 0; k < 4; ++k)
                        in[k] = static_cast<const In*>(buffer.channels[c0 + c + k]) + first + f0;
                    for (uint64_t f = 0; f < n4; f += 4) {
                        // The arithmetic shift drops the low 8 bits without rounding: 0x12345678
                        // is stored as 0x123456, and -1 stays -1. The scalar loops must shift the
                        // same way, or a sample would depend on its place in the tile.
                        __m128i r[4];
                        for (uint32_t k = 0; k < 4; ++k)
                            r[k] = _mm_srai_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in[k] + f)), 8);
                        transpose4(r[0], r[1], r[2], r[3]);
                        for (uint32_t k = 0; k < 4; ++k)
                            _mm_storeu_si128(reinterpret_cast<__m128i*>(&tile[f + k][c]), r[k]);
                    }
                    for (uint64_t f = n4; f < n; ++f)
                        for (uint32_t k = 0; k < 4; ++k)
                            tile[f][c + k] = in[k][f] >> 8;
                }
            }
#endif
            // Also the path for strided input and for big-endian floats, where c is still 0.
            for (; c < m; ++c) {
                const In* in = static_cast<const In*>(buffer.channels[c0 + c]) + (first + f0) * stride;
                for (uint64_t f = 0; f < n; ++f) {
                    if constexpr (isFloat)
                        tile[f][c] = float_to_int24(in[f * stride]);
                    else
                        tile[f][c] = in[f * stride] >> 8;
                }
            }
            // Each sample but the last of a run writes a spare fourth byte that the next sample
            // overwrites; the last writes three, so nothing outside the run is touched.
            for (uint64_t f = 0; f < n; ++f) {
                uint8_t* p = out + ((f0 + f) * channels + c0) * 3;
                const int32_t* t = tile[f];
                for (uint32_t c = 0; c + 1 < m; ++c, p += 3)
                    store_sample24<BigEndian, true>(p, t[c]);
                store_sample24<BigEndian, false>(p, t[m - 1]);
            }
        }
    }
}

template <bool BigEndian>
void encode24_any(uint8_t* out, const caf_buffer& buffer, uint64_t first, uint64_t frames)
{
    // As in decode_any, the stride and type become template arguments.
    const bool unit = buffer.stride == 1;
    if (buffer.sample_type == caf_sample_float)
        unit ? encode24<BigEndian, float, true>(out, buffer, first, frames)
             : encode24<BigEndian, float, false>(out, buffer, first, frames);
    else
        unit ? encode24<BigEndian, int32_t, true>(out, buffer, first, frames)
             : encode24<BigEndian, int32_t, false>(out, buffer, first, frames);
}

// Widened before multiplying, so a huge channel count from a file cannot wrap to a small size. 24
// bits and 6 channels give 18. It is 0 without channels, so callers must rule that out before
// dividing by it.
uint64_t frame_bytes(const caf_handle* h) { return uint64_t(h->bits_per_channel) * h->channels_per_frame / 8; }

// Call after bytes_per_packet is set. A frames_per_buffer of 0 would leave the read and write
// loops with empty chunks that never advance, hence the frame size checks in caf_create and
// caf_open.
bool allocate_buffer(caf_handle* h)
{
    h->buffer.reset(new (std::nothrow) uint8_t[caf_conversion_buffer_size]);
    if (!h->buffer)
        return false;
    h->frames_per_buffer = h->bytes_per_packet == 0 ? 0 : caf_conversion_buffer_size / h->bytes_per_packet;
    return true;
}

// Finds the "data" chunk from offset 52 on and sets the data offset and size. Chunk sizes come
// from outside: each one is checked against what is left of the file before it is used.
void find_data_chunk(caf_handle* h)
{
    // Every early return leaves data_offset at 0, which the other functions take as a file without
    // samples.
    const caf_stream* s = h->stream;
    const uint64_t end = h->file_size;
    const uint64_t f = frame_bytes(h);
    // File header, desc chunk header and desc body: 52. caf_open has already checked that desc
    // comes first and has this size.
    uint64_t offset = 8 + 12 + desc_chunk_size;
    // The first test keeps the unsigned subtraction in the second from wrapping.
    while (offset <= end && end - offset >= 12) {
        uint8_t header[12];
        if (!read_exact(s, offset, header, sizeof header))
            return;
        const uint32_t type = load_be32(header);
        const uint64_t declared = load_be64(header + 4);
        const uint64_t left = end - offset - 12;
        // -1 means the chunk runs to the end of the file.
        const bool to_end = declared == std::numeric_limits<uint64_t>::max();
        if (type != fourcc("data")) {
            // Nothing can follow a chunk that runs to or past the end. The check also bounds the
            // step below, so offset neither overflows nor passes the end of the file.
            if (to_end || declared > left)
                return;
            offset += 12 + declared;
            continue;
        }
        // The size is signed in the file, and -1 is the only negative one with a meaning.
        if (!to_end && int64_t(declared) < 0)
            return;
        uint64_t size = to_end ? left : declared;
        // Some writers leave the edit count out of the size but still put 4 bytes at the end.
        if (!to_end && size <= left) {
            // Exactly 4 of the 5 bytes asked for means the file ends 4 bytes after the stated
            // size. More would be a following chunk. With 18-byte frames, a stated 18000 with
            // 18004 bytes present becomes 18004.
            uint8_t probe[5];
            if (s->read(s->context, offset + 12 + size, probe, sizeof probe) == 4)
                size += 4;
        }
        uint64_t data_size;
        // Tells from the remainder whether the size counts the edit count. With 18-byte frames,
        // 18000 is all samples and 18004 is 18000 plus the count. When both divide, as with 4-byte
        // frames and 4004, the count is taken as included, giving 4000.
        if (size % f == 0 && (size < 4 || (size - 4) % f != 0)) {
            data_size = size;
        } else {
            if (size < 4 || (size - 4) % f != 0)
                return;
            uint8_t edit_count[4];
            if (!read_exact(s, offset + 12, edit_count, sizeof edit_count))
                return;
            data_size = size - 4;
        }
        h->data_offset = offset;
        // Set before the size is cut below, so a truncated file can be told by comparing it with
        // frame_count. A size of -1 states no count.
        if (!to_end)
            h->format.stated_frame_count = data_size / f;
        // A truncated file states more than it holds: only whole frames in the file are data.
        const uint64_t available = end - offset < data_header_bytes ? 0 : end - offset - data_header_bytes;
        // Rounded down to whole frames: 100 bytes left with 18-byte frames keep 90, five frames.
        if (data_size > available)
            data_size = available - available % f;
        h->data_size = data_size;
        // Equal sizes mean nothing to sync, so opening and closing a file, even a truncated one,
        // does not rewrite its header.
        h->synced_data_size = data_size;
        h->position = 0;
        return;
    }
}

}  // namespace

// The stated size includes the 4-byte edit count, so an empty chunk says 4. The count itself is
// not written here and keeps its value.
int caf_write_data_header(const caf_stream* stream, uint64_t offset, uint64_t sample_bytes)
{
    uint8_t header[12];
    store_be32(header, fourcc("data"));
    store_be64(header + 4, sample_bytes + 4);
    return write_exact(stream, offset, header, sizeof header) ? 0 : -1;
}

int caf_write_header(const caf_stream* stream, uint32_t sample_rate, uint32_t channel_count)
{
    // Zeroed, so the bytes not set below, the edit count among them, are written as 0.
    uint8_t header[68] = {};
    store_be32(header, fourcc("caff"));
    store_be16(header + 4, 1);
    store_be16(header + 6, 0);
    store_be32(header + 8, fourcc("desc"));
    store_be64(header + 12, desc_chunk_size);
    const double rate = header_rate(sample_rate);
    uint64_t rate_bits;
    // The rate is stored as the bit pattern of a double, big-endian like the other header fields.
    std::memcpy(&rate_bits, &rate, sizeof rate_bits);
    store_be64(header + 20, rate_bits);
    store_be32(header + 28, fourcc("lpcm"));
    store_be32(header + 32, flag_little_endian);
    store_be32(header + 36, 3 * channel_count);
    store_be32(header + 40, 1);
    store_be32(header + 44, channel_count);
    store_be32(header + 48, 24);
    // The edit count (0) stays in the last four bytes.
    if (!write_exact(stream, 0, header, 52 + 12 + 4))
        return -1;
    // No samples yet, so the chunk states only its edit count; caf_sync rewrites this header at
    // the same offset.
    return caf_write_data_header(stream, caf_created_data_offset, 0);
}

// Writes the header at once and returns a handle the caller owns, to be ended with caf_file_close
// or caf_free. Null for bad arguments, lack of memory or a failed write.
caf_handle* caf_create(const caf_stream* stream, const caf_format* format)
{
    // The conversion buffer must hold one frame.
    if (!stream || !format || format->channel_count == 0 ||
        uint64_t(format->channel_count) * 3 > caf_conversion_buffer_size)
        return nullptr;
    // The braces zero the fields, so position and both data sizes start at 0.
    std::unique_ptr<caf_handle> h(new (std::nothrow) caf_handle{});
    if (!h)
        return nullptr;
    h->stream = stream;
    h->file_size = stream->size(stream->context);
    h->format = *format;
    // Created files have one sample layout, so the caller's code and frame count are replaced.
    h->format.code = caf_int24_le;
    h->format.frame_count = 0;
    if (caf_write_header(stream, format->sample_rate, format->channel_count) != 0)
        return nullptr;
    h->sample_rate = format->sample_rate;
    h->format_flags = flag_little_endian;
    h->data_offset = caf_created_data_offset;
    h->bytes_per_packet = 3 * format->channel_count;
    h->frames_per_packet = 1;
    h->channels_per_frame = format->channel_count;
    h->bits_per_channel = 24;
    h->big_endian = false;
    // Failure here comes after the header was written, so the stream keeps an empty file.
    if (!allocate_buffer(h.get()))
        return nullptr;
    return h.release();
}

// Returns a handle the caller owns, or null when the header is not a layout caf_read can decode.
// It only reads from the stream.
caf_handle* caf_open(const caf_stream* stream)
{
    if (!stream)
        return nullptr;
    uint8_t head[8];
    if (!read_exact(stream, 0, head, sizeof head) || load_be32(head) != fourcc("caff"))
        return nullptr;
    uint8_t desc_header[12];
    // desc must follow the file header directly with its fixed size; the fixed offsets below and
    // the start of the chunk search rest on this.
    if (!read_exact(stream, 8, desc_header, sizeof desc_header) || load_be32(desc_header) != fourcc("desc") ||
        load_be64(desc_header + 4) != desc_chunk_size)
        return nullptr;
    uint8_t desc[32];
    if (!read_exact(stream, 20, desc, sizeof desc))
        return nullptr;

    std::unique_ptr<caf_handle> h(new (std::nothrow) caf_handle{});
    if (!h)
        return nullptr;
    h->stream = stream;
    h->file_size = stream->size(stream->context);
    const uint64_t rate_bits = load_be64(desc);
    double rate;
    std::memcpy(&rate, &rate_bits, sizeof rate);
    h->sample_rate = rate_from_double(rate);
    if (load_be32(desc + 8) != fourcc("lpcm"))
        return nullptr;
    // Only the two plain integer layouts pass, which is why one bool can stand for the flags from
    // here on.
    h->format_flags = load_be32(desc + 12);
    if (h->format_flags == flag_little_endian)
        h->big_endian = false;
    else if (h->format_flags == 0)
        h->big_endian = true;
    else
        return nullptr;
    h->bytes_per_packet = load_be32(desc + 16);
    h->frames_per_packet = load_be32(desc + 20);
    h->channels_per_frame = load_be32(desc + 24);
    h->bits_per_channel = load_be32(desc + 28);
    if (h->bits_per_channel != 16 && h->bits_per_channel != 24)
        return nullptr;
    // The sample layout follows from the channels and bits; a packet of another size, or one that
    // does not fit the conversion buffer, cannot be read safely.
    const uint64_t f = frame_bytes(h.get());
    // With 24 bits and 6 channels the packet must be 18 bytes; samples padded to 4 bytes would
    // state 24 and are refused. The upper limit also makes sure the buffer holds at least one
    // frame.
    if (h->channels_per_frame == 0 || f == 0 || h->bytes_per_packet != f || h->frames_per_packet != 1 ||
        f > caf_conversion_buffer_size)
        return nullptr;
    if (h->bits_per_channel == 16)
        h->format.code = h->big_endian ? caf_int16_be : caf_int16_le;
    else
        h->format.code = h->big_endian ? caf_int24_be : caf_int24_le;

    // Needs the checks above, because it divides by the frame size. Finding no data chunk is no
    // error: the file opens with 0 frames.
    find_data_chunk(h.get());
    h->format.sample_rate = h->sample_rate;
    h->format.channel_count = h->channels_per_frame;
    h->format.frame_count = h->data_size / f;
    if (!allocate_buffer(h.get()))
        return nullptr;
    return h.release();
}

// Fills the channel arrays from their first element and returns the frames delivered: fewer than
// asked at the end of the data or after a failed read, 0 for a channel count that differs from the
// file's. The position moves on by the same number.
uint64_t caf_read(caf_handle* h, const caf_buffer* buffer, uint64_t frames)
{
    if (!h || !buffer || buffer->channel_count != h->channels_per_frame || h->data_offset == 0)
        return 0;
    const uint64_t f = frame_bytes(h);
    const uint64_t available = h->position < h->data_size ? (h->data_size - h->position) / f : 0;
    if (frames > available)
        frames = available;
    const unsigned sample_bytes = h->bits_per_channel / 8;
    uint64_t done = 0;
    while (done < frames) {
        uint64_t chunk = std::min<uint64_t>(frames - done, h->frames_per_buffer);
        const uint64_t at = h->data_offset + data_header_bytes + h->position;
        const uint8_t* in = nullptr;
        // The window is optional and may hold less than asked, so the chunk is cut to the whole
        // frames in it and the loop comes back for the rest.
        if (h->stream->read_window) {
            uint64_t available = 0;
            in = h->stream->read_window(h->stream->context, at, chunk * f, f, &available);
            if (in)
                chunk = std::min(chunk, available / f);
        }
        // A window shorter than one frame has cut the chunk to 0, so the full chunk is worked out
        // again before reading through the buffer.
        if (!in || chunk == 0) {
            chunk = std::min<uint64_t>(frames - done, h->frames_per_buffer);
            if (!read_exact(h->stream, at, h->buffer.get(), chunk * f))
                break;
            in = h->buffer.get();
        }
        // Moved only once the bytes are at hand; after a failed read the position stays at the
        // first frame not delivered.
        h->position += chunk * f;
        if (sample_bytes == 2) {
            if (h->big_endian)
                decode_any<2, true>(in, *buffer, done, chunk);
            else
                decode_any<2, false>(in, *buffer, done, chunk);
        } else {
            if (h->big_endian)
                decode_any<3, true>(in, *buffer, done, chunk);
            else
                decode_any<3, false>(in, *buffer, done, chunk);
        }
        done += chunk;
    }
    return done;
}

// Writes at the current position, over existing frames or past the end, and returns the frames
// stored. The data chunk header stays as it was until caf_sync.
uint64_t caf_write(caf_handle* h, const caf_buffer* buffer, uint64_t frames)
{
    if (!h || !buffer || buffer->channel_count != h->channels_per_frame)
        return 0;
    // The writer makes 3-byte samples only, and needs a data chunk to put them in.
    if (frames > 0 && (h->bits_per_channel != 24 || h->data_offset == 0))
        return 0;
    const uint64_t f = frame_bytes(h);
    uint64_t done = 0;
    while (done < frames) {
        uint64_t chunk = std::min<uint64_t>(frames - done, h->frames_per_buffer);
        const uint64_t at = h->data_offset + data_header_bytes + h->position;
        uint8_t* out = nullptr;
        // A window is of use only with commit, which completes what was encoded into it.
        if (h->stream->write_window && h->stream->commit) {
            uint64_t room = 0;
            out = h->stream->write_window(h->stream->context, at, chunk * f, f, &room);
            if (out)
                chunk = std::min(chunk, room / f);
        }
        // Without a usable window the chunk, perhaps cut to 0, is worked out again and the samples
        // go through the handle's buffer.
        const bool inPlace = out && chunk > 0;
        if (!inPlace) {
            chunk = std::min<uint64_t>(frames - done, h->frames_per_buffer);
            out = h->buffer.get();
        }
        if (h->big_endian)
            encode24_any<true>(out, *buffer, done, chunk);
        else
            encode24_any<false>(out, *buffer, done, chunk);
        // Both ways must report the full byte count; otherwise the loop ends with position and
        // done still at the last complete chunk.
        const bool written = inPlace ? h->stream->commit(h->stream->context, at, chunk * f) == chunk * f
                                     : write_exact(h->stream, at, out, chunk * f);
        if (!written)
            break;
        h->position += chunk * f;
        done += chunk;
    }
    // The size only grows: rewriting the first 10 of 100 frames leaves it at 100.
    if (h->position > h->synced_data_size && h->position > h->data_size)
        h->data_size = h->position;
    return done;
}

void caf_seek(caf_handle* h, uint64_t frame)
{
    if (!h)
        return;
    const uint64_t f = frame_bytes(h);
    // A frame past the end lands on the end, where caf_read gives 0 and caf_write appends.
    // Comparing in frames keeps frame * f from overflowing.
    h->position = frame > h->data_size / f ? h->data_size : frame * f;
}

int caf_sync(caf_handle* h)
{
    if (!h)
        return -1;
    // Writes only when the size has changed. synced_data_size moves after the write succeeds, so a
    // failed call can be repeated.
    if (h->data_size != h->synced_data_size && h->data_offset != 0) {
        if (caf_write_data_header(h->stream, h->data_offset, h->data_size) != 0)
            return -1;
        h->synced_data_size = h->data_size;
    }
    return 0;
}

// Null is accepted and gives 0. When the sync fails the handle is not deleted: it still belongs to
// the caller, who can try again or drop it with caf_free.
int caf_file_close(caf_handle* h)
{
    if (!h)
        return 0;
    if (caf_sync(h) != 0)
        return -1;
    delete h;
    return 0;
}

// Frees the handle and its buffer without a sync, so samples added since the last one are not
// counted in the file's header. Null is allowed.
void caf_free(caf_handle* h) { delete h; }

// Points into the handle, so it is valid only until the handle is freed.
const caf_format* caf_get_format(const caf_handle* h) { return h ? &h->format : nullptr; }

// Sample bytes without the edit count, including those written but not yet synced.
uint64_t caf_get_data_size(const caf_handle* h) { return h ? h->data_size : 0; }

}  // namespace tavrel_storage
