// Sample conversion between stored wave samples and left-justified int32 / float buffers.

#include "WaveSampleConversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>

#include "WaveSampleKernels.h"
#include "WaveTestSupport.h"

using namespace tavrel_storage;
using namespace wave_test;

namespace {

// The two constants feed the clipping and NaN cases. A NaN compares unequal to itself, so results
// that may involve one are compared through their bit patterns.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// As left-justified samples these are the two ends of the scale: kMin stands for exactly -1.0,
// while kMax is one step short of +1.0, which is why 1.0 has to clip on its way to an integer.
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

// The braces zero the fields not set here. Tests that need more channels take this format and
// overwrite channel_count before opening the file.
wav_format monoFormat(uint32_t bytesPerSample, bool isFloat) {
    wav_format f{};
    f.sample_rate = 48000;
    f.channel_count = 1;
    f.bytes_per_sample = bytesPerSample;
    f.is_float = isFloat;
    f.rf64_capable = 1;
    return f;
}

// A mono in-memory wave file for moving single samples through the public transfer functions.
struct MonoFile {
    // Opens the file and puts the data chunk in place, so a sample written next lands directly
    // behind the header. The checks are EXPECT because the fatal ASSERT macros contain a return
    // statement that a constructor does not accept.
    MonoFile(uint32_t bytesPerSample, bool isFloat) {
        const wav_format f = monoFormat(bytesPerSample, isFloat);
        EXPECT_EQ(wav_open(&state, memory.stream(), &f), 0);
        EXPECT_EQ(wav_ensure_data_chunk(&state), 0);
    }
    // Writes at the current position and returns the number of frames stored. The samples come by
    // value, so a test can pass a braced list and the function still has a writable array to point
    // the void* channel at. The initializer gives channel count, stride, sample type and channel
    // pointers, with the type following T: 7 for float, 6 otherwise.
    template <class T>
    uint64_t write(std::vector<T> samples) {
        void* channels[1] = {samples.data()};
        return wav_write_samples(&state, {1, 1, std::is_same<T, float>::value ? 7u : 6u, channels}, samples.size());
    }
    // Seeks to frame `at` and returns only what was delivered: the buffer starts at the requested
    // length and is cut to the returned count, so a short read shows up as a shorter vector.
    template <class T>
    std::vector<T> read(uint64_t at, uint64_t frames) {
        std::vector<T> samples(frames);
        void* channels[1] = {samples.data()};
        wav_seek(&state, at);
        samples.resize(wav_read_samples(&state, {1, 1, std::is_same<T, float>::value ? 7u : 6u, channels}, frames));
        return samples;
    }
    // The header with its data chunk takes 80 bytes for this format, so everything behind that is
    // sample data. Comparing the whole remainder also catches surplus bytes, such as a fourth byte
    // after a 24-bit sample.
    std::vector<uint8_t> stored() const {
        return std::vector<uint8_t>(memory_bytes().begin() + 80, memory_bytes().end());
    }
    // The const_cast lets const members such as stored() call bytes() on the stream; the result
    // goes out as a const reference, so callers cannot change the file through it.
    const std::vector<uint8_t>& memory_bytes() const { return const_cast<MemoryStream&>(memory).bytes(); }
    MemoryStream memory;
    wav_state state;
};

// Gives the lowest `bytes` bytes of v, least significant first, and drops the rest. Negative codes
// therefore work after a cast to uint32_t: -32768 becomes 0xFFFF8000, and two bytes of it are
// 0x00, 0x80.
std::vector<uint8_t> le(uint64_t v, int bytes) {
    std::vector<uint8_t> out;
    for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(v >> (8 * i)));
    return out;
}

// Comparing bits instead of values tells 0.0 from -0.0 and lets equal NaN patterns match.
uint32_t bitsOf(float x) { return wav_convert::floatBits(x); }

// Float input is scaled by 2^(bits-1), rounded with halves going away from zero, and clipped to
// the code range, with NaN stored as 0. For 16 bits, 0.5/32768 scales to 0.5 and becomes 1, while
// 0.49/32768 becomes 0. In the 32-bit case 0.99999994f is 1 - 2^-24, and 2^31 times that is 2^31 -
// 128 = 2147483520, so it is stored without clipping.
TEST(WaveSampleConversion, FloatToStoredIntegers) {
    struct Case {
        const char* name;
        uint32_t bytesPerSample;
        float in;
        int32_t stored;
    };
    const Case cases[] = {
        {"16: 1.0 clips", 2, 1.0f, 32767},
        {"16: -1.0", 2, -1.0f, -32768},
        {"16: half a step up rounds away", 2, 0.5f / 32768, 1},
        {"16: half a step down rounds away", 2, -0.5f / 32768, -1},
        {"16: just below half", 2, 0.49f / 32768, 0},
        {"16: NaN", 2, kNaN, 0},
        {"16: +inf", 2, kInf, 32767},
        {"16: -inf", 2, -kInf, -32768},
        {"16: -0.0", 2, -0.0f, 0},
        {"16: beyond -1", 2, -3.0f, -32768},
        {"24: 1.0 clips", 3, 1.0f, 8388607},
        {"24: -1.0", 3, -1.0f, -8388608},
        {"24: half step", 3, 0.5f / 8388608, 1},
        {"24: NaN", 3, kNaN, 0},
        {"24: -inf", 3, -kInf, -8388608},
        {"24: largest code", 3, 8388607.0f / 8388608, 8388607},
        {"32: 1.0 clips", 4, 1.0f, kMax},
        {"32: -1.0", 4, -1.0f, kMin},
        {"32: +inf", 4, kInf, kMax},
        {"32: NaN", 4, kNaN, 0},
        {"32: largest float below 1", 4, 0.99999994f, 2147483520},
        {"32: smallest step", 4, 1.0f / 2147483648.0f, 1},
        {"32: -0.0", 4, -0.0f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new file for each case keeps stored() down to the one sample under test.
        MonoFile file(c.bytesPerSample, false);
        ASSERT_EQ(file.write<float>({c.in}), 1u);
        EXPECT_EQ(file.stored(), le(uint32_t(c.stored), int(c.bytesPerSample)));
    }
}

// Integer input drops its low 16 or 8 bits, and a dropped part of exactly half goes to the even
// code, unlike float input, where halves go away from zero. The inputs are spelled as kept code *
// 2^shift + dropped part. -1 * 65536 + 32768 lies halfway between -1 and 0 and gives 0. At the
// largest code a tie has to stay, because one step up would not fit the sample.
TEST(WaveSampleConversion, IntegerNarrowingRoundsTiesToEvenBelowTheTop) {
    struct Case {
        const char* name;
        uint32_t bytesPerSample;
        int32_t in;
        int32_t stored;
    };
    const Case cases[] = {
        {"16: tie at the top stays", 2, 32767 * 65536 + 32768, 32767},
        {"16: tie, odd rounds up", 2, 1 * 65536 + 32768, 2},
        {"16: tie, even stays", 2, 2 * 65536 + 32768, 2},
        {"16: above half", 2, 2 * 65536 + 32769, 3},
        {"16: below half", 2, 2 * 65536 + 32767, 2},
        {"16: negative tie to even", 2, -1 * 65536 + 32768, 0},
        {"16: max", 2, kMax, 32767},
        {"16: min", 2, kMin, -32768},
        {"24: tie at the top stays", 3, 8388607 * 256 + 128, 8388607},
        {"24: tie, odd rounds up", 3, 3 * 256 + 128, 4},
        {"24: tie, even stays", 3, 4 * 256 + 128, 4},
        {"24: above half", 3, 4 * 256 + 129, 5},
        {"24: min", 3, kMin, -8388608},
        {"32: exact", 4, -123456789, -123456789},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MonoFile file(c.bytesPerSample, false);
        ASSERT_EQ(file.write<int32_t>({c.in}), 1u);
        EXPECT_EQ(file.stored(), le(uint32_t(c.stored), int(c.bytesPerSample)));
    }
}

// Reading shifts the stored code to the top of an int32, so 16-bit 0xFFFF (-1) becomes -65536, and
// the float is that integer times 2^-31. A 32-bit kMax has more significant bits than a float
// holds, so it rounds to 1.0.
TEST(WaveSampleConversion, StoredIntegersToCallerSamples) {
    struct Case {
        const char* name;
        uint32_t bytesPerSample;
        uint32_t stored;
        int32_t asInt;
        float asFloat;
    };
    const Case cases[] = {
        {"16: most negative", 2, 0x8000, kMin, -1.0f},
        {"16: largest", 2, 32767, 32767 * 65536, 32767.0f / 32768},
        {"16: -1", 2, 0xFFFF, -65536, -1.0f / 32768},
        {"24: most negative", 3, 0x800000, kMin, -1.0f},
        {"24: largest", 3, 0x7FFFFF, 0x7FFFFF00, 8388607.0f / 8388608},
        {"32: largest rounds to 1.0 in float", 4, 0x7FFFFFFF, kMax, 1.0f},
        {"32: most negative", 4, 0x80000000, kMin, -1.0f},
        {"32: 1", 4, 1, 1, 1.0f / 2147483648.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MonoFile file(c.bytesPerSample, false);
        const auto bytes = le(c.stored, int(c.bytesPerSample));
        // The bytes go straight into the memory behind the header, which keeps the write
        // conversion out of this test. The state has to be told by hand: data size, file end, and
        // the RIFF size, which does not count the first 8 bytes of the file.
        file.memory.bytes().insert(file.memory.bytes().end(), bytes.begin(), bytes.end());
        file.state.data.size = bytes.size();
        file.state.file_end = file.memory.bytes().size();
        file.state.riff_size = file.state.file_end - 8;
        EXPECT_EQ(file.read<int32_t>(0, 1), std::vector<int32_t>{c.asInt});
        const auto f = file.read<float>(0, 1);
        ASSERT_EQ(f.size(), 1u);
        // The bit comparison requires the exact float, not merely a close one.
        EXPECT_EQ(bitsOf(f[0]), bitsOf(c.asFloat));
    }
}

// Calls the single-sample float codecs directly, without a file. The argument 31 is the number of
// fractional bits in the integer, so 0.5 corresponds to 2^30.
TEST(WaveSampleConversion, StoredFloatCodecs) {
    struct Read {
        const char* name;
        uint32_t bits;
        float asFloat;
        int32_t asInt;
    };
    // Infinities read as plus or minus 1.0, while NaN, subnormals and negative zero read as +0.0.
    // Finite values above 1.0 stay as they are in float and clip only as integers. Integer results
    // round ties to even: 2^-32 times 2^31 is 0.5 and gives 0, 3 x 2^-32 gives 1.5 and becomes 2.
    const Read reads[] = {
        {"+inf", 0x7F800000, 1.0f, kMax},
        {"-inf", 0xFF800000, -1.0f, kMin},
        {"NaN", 0x7FC00000, 0.0f, 0},
        {"negative NaN", 0xFFC00001, 0.0f, 0},
        {"subnormal", 0x00000001, 0.0f, 0},
        {"negative zero", 0x80000000, 0.0f, 0},
        {"2.0 stays large as float, clips as int", 0x40000000, 2.0f, kMax},
        {"-1.0", 0xBF800000, -1.0f, kMin},
        {"0.5", 0x3F000000, 0.5f, 1 << 30},
        {"-0.25", 0xBE800000, -0.25f, -(1 << 29)},
        {"2^-32 is half a step: ties to even 0", 0x2F800000, 0x1p-32f, 0},
        {"3 x 2^-32 ties to even 2", 0x30400000, 0x3p-32f, 2},
        {"largest finite", 0x7F7FFFFF, FLT_MAX, kMax},
    };
    for (const Read& c : reads) {
        SCOPED_TRACE(c.name);
        const auto bytes = le(c.bits, 4);
        EXPECT_EQ(bitsOf(float32_from_bytes(bytes.data())), bitsOf(c.asFloat));
        EXPECT_EQ(float32_bytes_to_int(bytes.data(), 31), c.asInt);
    }

    struct Write {
        const char* name;
        float in;
        uint32_t bits;
    };
    // Writing treats infinities differently from reading: they become the largest finite float
    // with their sign, not 1.0. NaN, both zeros and subnormals are stored as four zero bytes, and
    // FLT_MIN is the smallest magnitude that survives.
    const Write writes[] = {
        {"+inf", kInf, 0x7F7FFFFF},
        {"-inf", -kInf, 0xFF7FFFFF},
        {"NaN", kNaN, 0},
        {"-0.0", -0.0f, 0},
        {"subnormal", 1e-40f, 0},
        {"negative subnormal", -1e-40f, 0},
        {"smallest normal", FLT_MIN, 0x00800000},
        {"large values stay", 12345.5f, bitsOf(12345.5f)},
    };
    for (const Write& c : writes) {
        SCOPED_TRACE(c.name);
        uint8_t out[4];
        float32_to_bytes(c.in, out);
        EXPECT_EQ(std::vector<uint8_t>(out, out + 4), le(c.bits, 4));
    }

    struct FromInt {
        const char* name;
        int32_t in;
        float expected;
    };
    // Just below 2^31 neighbouring floats are 128 apart, so some integers fall exactly between two
    // of them. 0x7FFFFFC0 lies midway between 0x7FFFFF80 and 2^31 and goes up to 1.0; 0x7FFFFF40
    // lies midway between 0x7FFFFF00 and 0x7FFFFF80 and goes down, each time to the even
    // significand.
    const FromInt ints[] = {
        {"zero", 0, 0.0f},
        {"one step", 1, 0x1p-31f},
        {"min", kMin, -1.0f},
        {"max rounds up to 1.0", kMax, 1.0f},
        {"tie rounds to even (up)", 0x7FFFFFC0, 1.0f},
        {"tie rounds to even (down)", 0x7FFFFF40, 0x7FFFFF00 * 0x1p-31f},
        {"negative", -12345678, -12345678 * 0x1p-31f},
    };
    for (const FromInt& c : ints) {
        SCOPED_TRACE(c.name);
        uint8_t out[4];
        int32_to_float32_bytes(c.in, 31, out);
        EXPECT_EQ(std::vector<uint8_t>(out, out + 4), le(bitsOf(c.expected), 4));
    }
}

// Every 24-bit code survives 24-bit -> float -> 24-bit unchanged, through the file.
TEST(WaveSampleConversion, Pcm24FloatRoundTripIsBitExactForEveryCode) {
    MonoFile file(3, false);
    // The 2^24 codes go through in 256 blocks of 65536. Each pass seeks back to frame 0 and
    // overwrites the same block, so the file does not grow with the number of codes.
    constexpr uint64_t kBlock = 1 << 16;
    std::vector<int32_t> ints(kBlock), back(kBlock);
    std::vector<float> floats(kBlock);
    void* intChannels[1] = {ints.data()};
    void* floatChannels[1] = {floats.data()};
    void* backChannels[1] = {back.data()};
    const wav_sample_buffers asInt{1, 1, wav_sample_int32, intChannels};
    const wav_sample_buffers asFloat{1, 1, wav_sample_float32, floatChannels};
    const wav_sample_buffers asBack{1, 1, wav_sample_int32, backChannels};
    uint64_t mismatches = 0;
    for (uint64_t first = 0; first < (1u << 24); first += kBlock) {
        // The low byte is zero, so narrowing to 24 bits has nothing to round and the first write
        // stores the code itself.
        for (uint64_t k = 0; k < kBlock; ++k) ints[k] = int32_t(uint32_t(first + k) << 8);  // all codes, left-justified
        wav_seek(&file.state, 0);
        ASSERT_EQ(wav_write_samples(&file.state, asInt, kBlock), kBlock);
        wav_seek(&file.state, 0);
        // The floats read here are the very input of the next write, so `back` depends on both
        // conversions. A float has a 24-bit significand and holds each 24-bit code exactly, hence
        // no difference is allowed.
        ASSERT_EQ(wav_read_samples(&file.state, asFloat, kBlock), kBlock);
        wav_seek(&file.state, 0);
        ASSERT_EQ(wav_write_samples(&file.state, asFloat, kBlock), kBlock);
        wav_seek(&file.state, 0);
        ASSERT_EQ(wav_read_samples(&file.state, asBack, kBlock), kBlock);
        // Counting mismatches and checking once at the end avoids millions of test assertions and
        // a flood of messages on failure.
        for (uint64_t k = 0; k < kBlock; ++k) mismatches += back[k] != ints[k];
    }
    EXPECT_EQ(mismatches, 0u);
}

// Checks how a transfer is divided by counting stream calls. A batch is 49152 bytes: 24-bit stereo
// frames take 6 bytes, so 20000 frames go as 8192 + 8192 + 3616 in three calls. 12288 channels of
// 4 bytes fill the batch with a single frame. One channel more makes a frame of 49156 bytes, which
// does not fit, and each sample then gets a call of its own.
TEST(WaveSampleConversion, BatchesThroughAFixedBuffer) {
    struct Case {
        const char* name;
        uint32_t channels;
        uint32_t bytesPerSample;
        uint64_t frames;
        int expectedCalls;
    };
    // The batch holds 48 KiB of whole frames.
    const Case cases[] = {
        {"24-bit stereo: 8192 frames per batch", 2, 3, 20000, 3},
        {"16-bit mono: 24576 frames per batch", 1, 2, 49152, 2},
        {"32-bit, 12288 channels: one frame per batch", 12288, 4, 3, 3},
        {"32-bit, 12289 channels: one sample per call", 12289, 4, 2, 2 * 12289},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryStream m;
        wav_state s;
        wav_format f = monoFormat(c.bytesPerSample, false);
        f.channel_count = c.channels;
        ASSERT_EQ(wav_open(&s, m.stream(), &f), 0);
        ASSERT_EQ(wav_ensure_data_chunk(&s), 0);
        std::vector<std::vector<int32_t>> buffers(c.channels, std::vector<int32_t>(c.frames));
        std::vector<void*> channels;
        for (uint32_t ch = 0; ch < c.channels; ++ch) {
            // The value sits in the upper 16 bits and the lower ones are zero, so it passes
            // through 16-, 24- and 32-bit storage unchanged. The factor 1000 gives neighbouring
            // channels different values, which reveals swapped channels. Large products are cut to
            // 32 bits, which is harmless for a pattern.
            for (uint64_t k = 0; k < c.frames; ++k) buffers[ch][k] = int32_t((ch * 1000 + k) << 16);
            channels.push_back(buffers[ch].data());
        }
        const wav_sample_buffers b{c.channels, 1, wav_sample_int32, channels.data()};
        // Taken after the data chunk exists, so the header's own writes stay out of the count.
        const int before = m.writeCalls;
        ASSERT_EQ(wav_write_samples(&s, b, c.frames), c.frames);
        EXPECT_EQ(m.writeCalls - before, c.expectedCalls);
        EXPECT_EQ(wav_tell(&s), c.frames);

        std::vector<std::vector<int32_t>> back(c.channels, std::vector<int32_t>(c.frames));
        // `b` holds the address of this pointer array, so replacing its entries redirects the same
        // descriptor to the read buffers. The vector must not grow after `b` was made, or that
        // address could become stale.
        for (uint32_t ch = 0; ch < c.channels; ++ch) channels[ch] = back[ch].data();
        wav_seek(&s, 0);
        const int readsBefore = m.readCalls;
        ASSERT_EQ(wav_read_samples(&s, b, c.frames), c.frames);
        EXPECT_EQ(m.readCalls - readsBefore, c.expectedCalls);
        EXPECT_EQ(back, buffers);
    }
}

// The block conversions give the same bytes as the per-sample code they replaced, over the edge
// values and a sweep of bit patterns, mono and interleaved, across several batches.
namespace previous {

// Reference for float input: adding half a step away from zero and then truncating in the cast
// rounds halves away from zero. For 16 bits, x = -0.5/32768 gives y = -0.5, then -1.0, and the
// result is -1.
template <int Bits>
int32_t fromFloat(float x) {
    constexpr float scale = float(1ull << (Bits - 1));
    // NaN has to leave first: it fails each comparison below and would reach the integer cast,
    // which is undefined for it. The two range checks likewise keep infinities and large values
    // away from that cast.
    if (std::isnan(x)) return 0;
    float y = x * scale;
    y = y < 0.0f ? y - 0.5f : y + 0.5f;
    if (y <= -scale) return int32_t(-(int64_t(1) << (Bits - 1)));
    // With 32 bits scale is 2^31 and scale - 1 has no float of its own, so the limit is scale
    // itself. With fewer bits the largest code is exact: for 16 bits y >= 32767 gives 32767.
    if (Bits == 32) {
        if (y >= scale) return int32_t((int64_t(1) << 31) - 1);
    } else if (y >= scale - 1.0f) {
        return int32_t((int64_t(1) << (Bits - 1)) - 1);
    }
    return int32_t(y);
}

// Reference for integer input. It works only for Bits below 32, since the shift by shift - 1 needs
// at least one dropped bit; previousStored passes 32-bit samples through instead.
template <int Bits>
int32_t narrowInt(int32_t v) {
    constexpr int shift = 32 - Bits;
    constexpr uint32_t half = 1u << (shift - 1);
    constexpr uint32_t lowMask = (1u << shift) - 1;
    constexpr int32_t maxCode = int32_t((1u << (Bits - 1)) - 1);
    // The arithmetic shift rounds towards minus infinity, so the dropped part counts upwards for
    // negative values too and the only possible correction is +1. For v = -32768 and 16 bits, h is
    // -1 and l is 32768: a tie on an odd code, so h becomes 0.
    int32_t h = v >> shift;
    const uint32_t l = uint32_t(v) & lowMask;
    // Leaving the largest code alone keeps the increment from running past the range of the
    // sample.
    if (h != maxCode && (l > half || (l == half && (h & 1)))) ++h;
    return h;
}

// Reference for storing a float, decided on the exponent field alone: all ones means infinity or
// NaN, told apart by the mantissa, and zero means a subnormal or a zero of either sign.
uint32_t float32Stored(float x) {
    uint32_t b = bitsOf(x);
    const uint32_t exponent = (b >> 23) & 0xFF;
    if (exponent == 255)
        b = (b & 0x7FFFFF) ? 0 : (b & 0x80000000u) | 0x7F7FFFFFu;
    else if (exponent == 0)
        b = 0;
    return b;
}

// Reference for reading a stored float. It is not the inverse of float32Stored at the edges: an
// infinity found in the file becomes plus or minus 1.0, not the largest finite value.
float float32Read(uint32_t b) {
    const uint32_t exponent = (b >> 23) & 0xFF;
    if (exponent == 255) {
        if (b & 0x7FFFFF) return 0.0f;
        return (b & 0x80000000u) ? -1.0f : 1.0f;
    }
    if (exponent == 0) return 0.0f;
    return wav_convert::floatFromBits(b);
}

}  // namespace previous

// Builds the float input shared by the comparison tests. Each base is multiplied by the step size
// of a sample width, and both neighbouring floats are added, because rounding and clipping errors
// appear one float to either side of a limit.
std::vector<float> edgeAndSweepFloats() {
    const float scales[] = {1.0f, 1.0f / 32768, 1.0f / 8388608, 1.0f / 2147483648.0f};
    std::vector<float> v = {0.0f, -0.0f, kNaN, -kNaN, kInf, -kInf, FLT_MAX, -FLT_MAX, FLT_MIN, -FLT_MIN,
                            1e-40f, -1e-40f, std::nextafter(0.0f, 1.0f), std::nextafter(0.0f, -1.0f)};
    for (float s : scales)
        for (float base : {1.0f, 0.5f, 1.5f, 2.5f, 32767.0f, 32767.5f, 8388607.0f, 8388607.5f})
            for (float sign : {1.0f, -1.0f}) {
                const float x = sign * base * s;
                v.push_back(x);
                v.push_back(std::nextafter(x, kInf));
                v.push_back(std::nextafter(x, -kInf));
            }
    for (float x : {1.0f, -1.0f, 0.99999994f, -0.99999994f, 2147483520.0f / 2147483648.0f}) {
        v.push_back(std::nextafter(x, kInf));
        v.push_back(std::nextafter(x, -kInf));
    }
    // The step of 2^17 - 1 changes low and high bits together and yields 32769 patterns over all
    // signs and exponents, infinities and NaNs possibly among them. The counter has 64 bits
    // because a 32-bit one would wrap before reaching the end condition.
    for (uint64_t bits = 0; bits < (uint64_t(1) << 32); bits += 131071)
        v.push_back(wav_convert::floatFromBits(uint32_t(bits)));
    return v;
}

// Left-justified int32: the extremes, the rounding edges of 16 and 24 bits around every kind of
// code, and a sweep of bit patterns.
std::vector<int32_t> edgeAndSweepInts() {
    std::vector<int32_t> v = {0, 1, -1, kMax, kMax - 1, kMin, kMin + 1};
    // A shift of 16 or 8 is the number of bits dropped for 16- or 24-bit storage. Each kept code
    // meets dropped parts of nothing, one, around half, and the maximum.
    for (int shift : {16, 8}) {
        const int64_t maxCode = (int64_t(1) << (31 - shift)) - 1;
        const int64_t half = int64_t(1) << (shift - 1);
        for (int64_t h : {maxCode, maxCode - 1, int64_t(0), int64_t(1), int64_t(2), int64_t(-1), int64_t(-2), -maxCode - 1})
            for (int64_t low : {int64_t(0), int64_t(1), half - 1, half, half + 1, 2 * half - 1})
                v.push_back(int32_t(uint32_t((uint64_t(h) << shift) + uint64_t(low))));
    }
    for (uint64_t bits = 0; bits < (uint64_t(1) << 32); bits += 131071) v.push_back(int32_t(uint32_t(bits)));
    return v;
}

// The stored bytes of one sample as the per-sample code wrote them.
template <class T>
uint32_t previousStored(T x, uint32_t bytesPerSample, bool isFloat) {
    if constexpr (std::is_same_v<T, float>) {
        return isFloat ? previous::float32Stored(x)
               : bytesPerSample == 2 ? uint32_t(previous::fromFloat<16>(x))
               : bytesPerSample == 3 ? uint32_t(previous::fromFloat<24>(x))
                                     : uint32_t(previous::fromFloat<32>(x));
    } else {
        if (isFloat) {
            uint8_t b[4];
            // For integers stored as float the reference is the single-sample codec itself, whose
            // results StoredFloatCodecs pins down with fixed values. Its four bytes are put back
            // into a word here.
            int32_to_float32_bytes(x, 31, b);
            return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
        }
        return bytesPerSample == 2 ? uint32_t(previous::narrowInt<16>(x))
               : bytesPerSample == 3 ? uint32_t(previous::narrowInt<24>(x))
                                     : uint32_t(x);
    }
}

// One stored sample read back as the per-sample code read it.
template <class T>
T previousRead(const uint8_t* p, uint32_t bytesPerSample, bool isFloat) {
    // The third and fourth byte are touched only if the sample has them, so the last sample of an
    // exactly sized buffer can be decoded without reading past its end.
    const uint32_t word = uint32_t(p[0]) | uint32_t(p[1]) << 8 | (bytesPerSample > 2 ? uint32_t(p[2]) << 16 : 0) |
                          (bytesPerSample > 3 ? uint32_t(p[3]) << 24 : 0);
    // Moves the sign bit of the sample to bit 31: for 24 bits the shift is 8, and 0x800000 becomes
    // 0x80000000, the most negative integer. For 4 bytes the shift is 0.
    const int32_t asInt = int32_t(word << (32 - 8 * bytesPerSample));
    if constexpr (std::is_same_v<T, float>)
        return isFloat ? previous::float32Read(word) : float(asInt) * (1.0f / 2147483648.0f);
    else
        return isFloat ? float32_bytes_to_int(p, 31) : asInt;
}

// Gives both sample types a common form for comparison, exact to the bit for floats.
template <class T>
uint32_t bitsOfSample(T x) {
    if constexpr (std::is_same_v<T, float>)
        return bitsOf(x);
    else
        return uint32_t(x);
}

// Writes the samples through the public transfer functions (every channel carries them, each
// from another offset), compares the data chunk with the per-sample code's bytes, reads it back
// and compares with the per-sample decoding. `window` 0: a stream without windows.
template <class T>
void expectSameAsPerSample(const std::vector<T>& samples, uint32_t bytesPerSample, bool isFloat, uint32_t channels,
                           uint64_t window) {
    constexpr uint32_t type = std::is_same_v<T, float> ? wav_sample_float32 : wav_sample_int32;
    std::vector<uint8_t> expected;
    // The expected bytes follow the order of the samples alone. The planes below are dealt out so
    // that interleaving restores this order, which makes one list valid for any channel count.
    for (T x : samples) {
        const auto bytes = le(previousStored(x, bytesPerSample, isFloat), int(bytesPerSample));
        expected.insert(expected.end(), bytes.begin(), bytes.end());
    }
    // Samples that do not fill a last frame are left out. `expected` may then be longer than the
    // data written, which the comparison by dataBytes allows for.
    const uint64_t frames = samples.size() / channels;
    MemoryStream m;
    // The windowed stream is built in either case, but with window 0 it is not handed to wav_open,
    // and the size of 1 is only a placeholder.
    WindowedStream windowed(m.stream(), window == 0 ? 1 : window);
    wav_state s;
    wav_format f = monoFormat(bytesPerSample, isFloat);
    f.channel_count = channels;
    ASSERT_EQ(wav_open(&s, window == 0 ? m.stream() : windowed.stream(), &f), 0);
    ASSERT_EQ(wav_ensure_data_chunk(&s), 0);
    std::vector<std::vector<T>> planes(channels);
    std::vector<void*> pointers;
    for (uint32_t ch = 0; ch < channels; ++ch) {
        // Sample i goes to channel i % channels at frame i / channels; the read check below uses
        // the same mapping in reverse.
        for (uint64_t k = 0; k < frames; ++k) planes[ch].push_back(samples[k * channels + ch]);
        pointers.push_back(planes[ch].data());
    }
    ASSERT_EQ(wav_write_samples(&s, {channels, 1, type, pointers.data()}, frames), frames);
    const std::vector<uint8_t>& bytes = m.bytes();
    const uint64_t dataBytes = frames * channels * bytesPerSample;
    // Fatal on purpose: the comparison that follows would run past the end of a file that is too
    // short.
    ASSERT_GE(bytes.size(), s.data.data_start + dataBytes);
    EXPECT_TRUE(std::equal(bytes.begin() + long(s.data.data_start), bytes.begin() + long(s.data.data_start + dataBytes),
                           expected.begin()));

    std::vector<std::vector<T>> back(channels, std::vector<T>(frames));
    for (uint32_t ch = 0; ch < channels; ++ch) pointers[ch] = back[ch].data();
    wav_seek(&s, 0);
    ASSERT_EQ(wav_read_samples(&s, {channels, 1, type, pointers.data()}, frames), frames);
    uint64_t mismatches = 0;
    for (uint64_t k = 0; k < frames * channels; ++k) {
        // Decodes the expected bytes rather than those in the file, so a fault in writing does not
        // alter what reading is measured against.
        const T want = previousRead<T>(expected.data() + k * bytesPerSample, bytesPerSample, isFloat);
        mismatches += bitsOfSample(back[k % channels][k / channels]) != bitsOfSample(want);
    }
    EXPECT_EQ(mismatches, 0u);
    if (window != 0) {
        EXPECT_EQ(windowed.misuse, 0);
        // Without these counts the test would also pass if the transfers had ignored the windows
        // and used plain reads and writes.
        EXPECT_GT(windowed.writeWindows, 0);
        EXPECT_GT(windowed.readWindows, 0);
    }
}

// The block conversions give the same bytes and samples as the per-sample code they replaced,
// over the edge values and a sweep of bit patterns, mono and interleaved, across several
// batches, through a stream without windows and through windows that split batches at odd
// places.
TEST(WaveSampleConversion, BlockConversionMatchesThePerSampleCode) {
    const std::vector<float> floats = edgeAndSweepFloats();
    const std::vector<int32_t> ints = edgeAndSweepInts();
    // 16384 is the number of 24-bit mono samples in a 49152-byte batch. Should the sweeps shrink,
    // these checks fail instead of letting the batch boundaries go untested.
    ASSERT_GT(floats.size(), 2 * 16384u);  // more than one batch
    ASSERT_GT(ints.size(), 2 * 16384u);
    struct Case {
        const char* name;
        uint32_t bytesPerSample;
        bool isFloat;
    };
    const Case cases[] = {{"16-bit", 2, false}, {"24-bit", 3, false}, {"32-bit", 4, false}, {"float", 4, true}};
    for (const Case& c : cases) {
        for (uint32_t channels : {1u, 3u}) {
            // 1001 and 65537 are not multiples of 2, 3 or 4, so window sizes do not line up with
            // whole samples. The first is much smaller than a batch, the second larger than one.
            for (uint64_t window : {uint64_t(0), uint64_t(1001), uint64_t(65537)}) {
                SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(channels) + " channels, window " +
                             std::to_string(window));
                {
                    SCOPED_TRACE("float samples");
                    expectSameAsPerSample(floats, c.bytesPerSample, c.isFloat, channels, window);
                }
                {
                    SCOPED_TRACE("int32 samples");
                    expectSameAsPerSample(ints, c.bytesPerSample, c.isFloat, channels, window);
                }
            }
        }
    }
}

// Every 24-bit kernel set this processor runs gives the per-sample results for every length
// (whole steps and tails) and start (the caller's buffers at any alignment), and writes only the
// bytes of its samples. Buffers are sized exactly, so the sanitizer sees any read past them.
TEST(WaveSampleConversion, Pcm24KernelsMatchThePerSampleCode) {
    std::vector<std::pair<const char*, const wav_kernels::Pcm24Kernels*>> sets = {
        {"portable", &wav_kernels::pcm24Portable()}};
    // A null pointer means there is no such kernel set to run here, and only the portable one is
    // tested.
    if (const wav_kernels::Pcm24Kernels* avx2 = wav_kernels::pcm24Avx2()) sets.emplace_back("avx2", avx2);
    const std::vector<float> floats = edgeAndSweepFloats();
    const std::vector<int32_t> ints = edgeAndSweepInts();
    std::vector<uint64_t> lengths;
    for (uint64_t n = 0; n <= 41; ++n) lengths.push_back(n);
    lengths.push_back(1003);
    for (const auto& set : sets) {
        SCOPED_TRACE(set.first);
        const wav_kernels::Pcm24Kernels& k = *set.second;
        for (uint64_t n : lengths) {
            for (uint64_t start : {0u, 1u, 2u, 3u, 5u}) {
                SCOPED_TRACE("length " + std::to_string(n) + ", start " + std::to_string(start));
                // Picks a different stretch of the input for each length and start. The modulus
                // keeps first + n inside `ints`, and `floats` is the longer of the two lists
                // because the same sweep follows more edge values, so the index fits both.
                const uint64_t first = (n * 7919 + start * 104729) % (ints.size() - n);
                // Integers and floats to packed bytes, into the middle of guard bytes.
                std::vector<uint8_t> expectedInt, expectedFloat;
                for (uint64_t i = 0; i < n; ++i) {
                    const auto a = le(uint32_t(previous::narrowInt<24>(ints[first + i])), 3);
                    const auto b = le(uint32_t(previous::fromFloat<24>(floats[first + i])), 3);
                    expectedInt.insert(expectedInt.end(), a.begin(), a.end());
                    expectedFloat.insert(expectedFloat.end(), b.begin(), b.end());
                }
                std::vector<int32_t> intIn(ints.begin() + long(first), ints.begin() + long(first + n));
                std::vector<float> floatIn(floats.begin() + long(first), floats.begin() + long(first + n));
                // `start` bytes in front and 8 behind the samples hold the guard value, and
                // `start` also sets the alignment of the packed bytes.
                std::vector<uint8_t> out(3 * n + start + 8, 0x5A);
                k.fromInt(intIn.data(), out.data() + start, n);
                EXPECT_TRUE(std::equal(expectedInt.begin(), expectedInt.end(), out.begin() + long(start)));
                // Sample bytes may happen to equal 0x5A, so those are subtracted. What remains
                // must be exactly the start + 8 guard bytes; a single one overwritten with another
                // value lowers the count.
                EXPECT_EQ(std::count(out.begin(), out.end(), 0x5A) - std::count(expectedInt.begin(), expectedInt.end(), 0x5A),
                          long(start + 8));
                // Restores the guards and wipes the integer result, so the float kernel cannot
                // pass on bytes left over from the call before.
                std::fill(out.begin(), out.end(), 0x5A);
                k.fromFloat(floatIn.data(), out.data() + start, n);
                EXPECT_TRUE(std::equal(expectedFloat.begin(), expectedFloat.end(), out.begin() + long(start)));
                EXPECT_EQ(std::count(out.begin(), out.end(), 0x5A) - std::count(expectedFloat.begin(), expectedFloat.end(), 0x5A),
                          long(start + 8));

                // Packed bytes (at an odd start, nothing after them) to integers and floats.
                std::vector<uint8_t> packed(start + 3 * n);
                // Fills the whole buffer, the bytes before `start` included, with a repeatable
                // pattern that depends on `first`, so a kernel reading from the wrong offset gets
                // different values.
                for (uint64_t i = 0; i < packed.size(); ++i) packed[i] = uint8_t((i + first) * 2654435761u >> 11);
                std::vector<int32_t> asInt(n);
                std::vector<float> asFloat(n);
                k.toInt(packed.data() + start, asInt.data(), n);
                k.toFloat(packed.data() + start, asFloat.data(), n);
                for (uint64_t i = 0; i < n; ++i) {
                    const uint8_t* p = packed.data() + start + 3 * i;
                    ASSERT_EQ(asInt[i], previousRead<int32_t>(p, 3, false)) << i;
                    ASSERT_EQ(bitsOf(asFloat[i]), bitsOf(previousRead<float>(p, 3, false))) << i;
                }
            }
        }
    }
}

// The narrowing without branches rounds as the one with branches did, over every dropped part
// of a range of kept codes at both ends and around zero.
TEST(WaveSampleConversion, NarrowingWithoutBranchesMatchesTheBranchingCode) {
    uint64_t mismatches = 0;
    for (int64_t h = -70000; h <= 70000; ++h) {
        for (uint32_t low = 0; low < 256; ++low) {
            // The three values cover 24-bit codes around zero, the top 140001 codes and the bottom
            // 140001. At h = 70000 the second reaches exactly 8388607, and at h = -70000 the third
            // is exactly -8388608, so none leaves the 24-bit range.
            const int32_t at24[] = {int32_t(uint32_t(uint64_t(h) << 8) + low),
                                    int32_t(uint32_t(uint64_t(h + 8388607 - 70000) << 8) + low),
                                    int32_t(uint32_t(uint64_t(h - 8388608 + 70000) << 8) + low)};
            for (int32_t v : at24) mismatches += wav_convert::narrowInt<24>(v) != previous::narrowInt<24>(v);
        }
    }
    for (int64_t h = -32768; h <= 32767; ++h) {
        // For 16 bits each kept code is tried, but trying all 65536 dropped parts with each would
        // take too long. The fixed ones surround zero, the tie and the maximum, and the last
        // varies with h.
        for (uint32_t low : {0u, 1u, 32767u, 32768u, 32769u, 65535u, uint32_t(h * 7919) & 0xFFFF}) {
            const int32_t v = int32_t(uint32_t(uint64_t(h) << 16) + low);
            mismatches += wav_convert::narrowInt<16>(v) != previous::narrowInt<16>(v);
        }
    }
    EXPECT_EQ(mismatches, 0u);
}

TEST(WaveSampleConversion, StrideAndShortTransfers) {
    MemoryStream m;
    wav_state s;
    wav_format f = monoFormat(2, false);
    f.channel_count = 2;
    ASSERT_EQ(wav_open(&s, m.stream(), &f), 0);

    // Frames interleaved in the caller's buffers with a stride of 2.
    std::vector<int32_t> left = {1 << 16, -1, 2 << 16, -1, 3 << 16, -1};
    std::vector<int32_t> right = {-(1 << 16), -1, -(2 << 16), -1, -(3 << 16), -1};
    void* channels[2] = {left.data(), right.data()};
    // No wav_ensure_data_chunk call comes before this one, so the write has to succeed on a file
    // that was only opened.
    ASSERT_EQ(wav_write_samples(&s, {2, 2, wav_sample_int32, channels}, 3), 3u);

    // Fewer channel buffers than the file has channels: nothing moves, the position stays.
    EXPECT_EQ(wav_write_samples(&s, {1, 1, wav_sample_int32, channels}, 1), 0u);
    EXPECT_EQ(wav_read_samples(&s, {1, 1, wav_sample_int32, channels}, 1), 0u);
    EXPECT_EQ(wav_tell(&s), 3u);
    // An unknown sample type moves nothing either.
    EXPECT_EQ(wav_write_samples(&s, {2, 1, 5, channels}, 1), 0u);

    // A read that reaches the end returns the whole frames there and advances by them.
    std::vector<int32_t> l(10), r(10);
    void* out[2] = {l.data(), r.data()};
    wav_seek(&s, 1);
    EXPECT_EQ(wav_read_samples(&s, {2, 1, wav_sample_int32, out}, 10), 2u);
    EXPECT_EQ(wav_tell(&s), 3u);
    EXPECT_EQ(l[0], 2 << 16);
    EXPECT_EQ(r[1], -(3 << 16));
    EXPECT_EQ(wav_read_samples(&s, {2, 1, wav_sample_int32, out}, 10), 0u);

    // A half frame at the end of the data is not a frame.
    s.data.size -= 1;
    wav_seek(&s, 0);
    EXPECT_EQ(wav_read_samples(&s, {2, 1, wav_sample_int32, out}, 10), 2u);

    // A full disk ends a write with the whole frames that were stored.
    MemoryStream full;
    // Room for the 80-byte header, five 4-byte frames and half of a sixth. The partly stored frame
    // must count neither in the result nor in the position.
    full.capacity = 80 + 4 * 5 + 2;
    ASSERT_EQ(wav_open(&s, full.stream(), &f), 0);
    std::vector<int32_t> many(100, 0);
    // Both channels may share one buffer, since writing only reads from it.
    void* manyChannels[2] = {many.data(), many.data()};
    EXPECT_EQ(wav_write_samples(&s, {2, 1, wav_sample_int32, manyChannels}, 100), 5u);
    EXPECT_EQ(wav_tell(&s), 5u);

    // A position whose byte offset does not fit 64 bits moves nothing.
    wav_seek(&s, UINT64_MAX / 2);
    EXPECT_EQ(wav_write_samples(&s, {2, 1, wav_sample_int32, manyChannels}, 1), 0u);
    EXPECT_EQ(wav_read_samples(&s, {2, 1, wav_sample_int32, manyChannels}, 1), 0u);
}

}  // namespace
