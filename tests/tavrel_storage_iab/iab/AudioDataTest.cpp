/*
 * Checks how audio, playback flag and unknown elements are sized, read, written and validated, and
 * how samples convert between float and integer form. The element tests wrap bytes in a
 * TavrelBuffer, read them directly or through read_element, which picks the element type from the
 * ID, and compare the result with what bytes_of writes. SharedInfo fixes how many PCM bytes a
 * frame holds, so writer and reader must be given the same one. The conversion tests work on plain
 * arrays and need no element.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <vector>

#include "TestFrames.h"
#include "iab/AudioData.h"

using namespace iab_test;

TEST(AudioDataPCM, SizesAndByteOrder) {
    // 2000 samples of 3 bytes make 6000; 4004 samples of 3 bytes make 12012.
    EXPECT_EQ(AudioDataPCM(SharedInfo(0, 1, 0)).samples.size(), 6000u);
    EXPECT_EQ(AudioDataPCM(SharedInfo(1, 1, 9)).samples.size(), 12012u);

    AudioDataPCM pcm(SharedInfo(0, 1, 8));
    pcm.audioDataId = 7;
    std::vector<int32_t> samples(400, 0);
    // Samples are 32-bit with the 24 significant bits on top. The zero low byte is dropped and the
    // rest stored lowest byte first: 0x12345600 becomes 56 34 12. The next sample, the most
    // negative value, checks that the sign survives the way back.
    samples[0] = 0x12345600;
    samples[1] = int32_t(0x80000000u);
    pcm.setSamples(samples.data(), samples.size());
    EXPECT_EQ(pcm.samples[0], 0x56);
    EXPECT_EQ(pcm.samples[1], 0x34);
    EXPECT_EQ(pcm.samples[2], 0x12);
    std::vector<int32_t> back(400);
    pcm_bytes_to_samples(back.data(), pcm.samples.data(), 400, 3);
    EXPECT_EQ(back, samples);

    // ElementSize disagreeing with the sample count: read by the count.
    std::vector<uint8_t> bytes = bytes_of(pcm);
    ASSERT_EQ(bytes[3], 0xFF);  // ElementID 1024 takes 3 bytes; ElementSize escapes to 16 bits
    bytes[4] = 0x00;            // claim 16 bytes
    bytes[5] = 0x10;
    // A stray byte after the element must stay unread, which is why the expected count is one less
    // than the buffer size.
    bytes.push_back(0xEE);
    TavrelBuffer buffer(bytes.data(), bytes.size());
    AudioDataPCM read(SharedInfo(0, 1, 8));
    EXPECT_EQ(read.read(buffer), bytes.size() - 1);
    EXPECT_EQ(read.samples, pcm.samples);

    std::ostringstream out;
    // validate returns false and writes the reason to the stream; the exact text is part of the
    // check.
    read.audioDataId = 1024;
    EXPECT_FALSE(read.validate(out));
    EXPECT_EQ(out.str(), "ERROR: audio Object ID = 1024\n");
}

TEST(AudioDataDLC, SizeComesFromElementSize) {
    std::vector<uint8_t> bytes = {0xFF, 0x02, 0x00, 0xFF, 0x03, 0xEB, 0x07};  // ID 512, size 1003, id 7
    // ElementSize 1003 covers the one-byte id and the payload, which leaves 1002 payload bytes.
    // With the six bytes of ID and size in front, the whole element is 1009 bytes long.
    bytes.resize(bytes.size() + 1002, 0xAB);
    TavrelBuffer buffer(bytes.data(), bytes.size());
    std::shared_ptr<TavrelElement> element;
    EXPECT_EQ(read_element(buffer, element, SharedInfo()), bytes.size());
    auto dlc = std::dynamic_pointer_cast<AudioDataDLC>(element);
    ASSERT_TRUE(dlc);
    EXPECT_EQ(dlc->audioDataId, 7u);
    EXPECT_EQ(dlc->dlcSize, 1002u);
    EXPECT_EQ(bytes_of(*dlc), bytes);

    // A size beyond the frame is refused before allocating; one below the id's bytes too.
    const uint8_t huge[] = {0xFF, 0x02, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0x07};
    TavrelBuffer hugeBuffer(huge, sizeof huge);
    EXPECT_THROW(read_element(hugeBuffer, element, SharedInfo()), TavrelBufferUnderflow);
    // A size of 0 leaves no room for the one-byte id; taking the id's length from it would go
    // below zero.
    const uint8_t tiny[] = {0xFF, 0x02, 0x00, 0x00, 0x07};
    TavrelBuffer tinyBuffer(tiny, sizeof tiny);
    EXPECT_THROW(read_element(tinyBuffer, element, SharedInfo()), TavrelBufferUnderflow);

    std::ostringstream out;
    AudioDataDLC big(SharedInfo(0, 1, 8));
    // Only the number is set, with no payload behind it, so the check has to rest on dlcSize and
    // the frame's SharedInfo.
    big.dlcSize = 2401;
    EXPECT_FALSE(big.validate(out));
    EXPECT_EQ(out.str(), "ERROR: dataSize = 2401\n");
}

TEST(PlaybackFlagsAndUnknown, ReadAndWrite) {
    // ID 0x0800 with ElementSize 0 is accepted: there is no flag byte to read, and both flags are
    // false.
    const uint8_t empty[] = {0xFF, 0x08, 0x00, 0x00};
    TavrelBuffer a(empty, sizeof empty);
    std::shared_ptr<TavrelElement> element;
    EXPECT_EQ(read_element(a, element, SharedInfo()), 4u);
    auto flags = std::dynamic_pointer_cast<PlaybackFlags>(element);
    ASSERT_TRUE(flags);
    EXPECT_FALSE(flags->flagA || flags->flagB);

    const uint8_t b40[] = {0xFF, 0x08, 0x00, 0x01, 0x40};
    TavrelBuffer b(b40, sizeof b40);
    read_element(b, element, SharedInfo());
    // The cast is repeated because flags still holds the element from the first read.
    flags = std::dynamic_pointer_cast<PlaybackFlags>(element);
    EXPECT_FALSE(flags->flagA);
    EXPECT_TRUE(flags->flagB);
    EXPECT_EQ(bytes_of(*flags), std::vector<uint8_t>(b40, b40 + 5));

    // ID 0x1000 is 4096 and the size is 10, so the element takes 4 + 10 = 14 bytes. The reader
    // steps over the payload without keeping it, and writing the element back therefore gives size
    // 0.
    std::vector<uint8_t> unknown = {0xFF, 0x10, 0x00, 0x0A};
    unknown.resize(14, 0x55);
    TavrelBuffer c(unknown.data(), unknown.size());
    EXPECT_EQ(read_element(c, element, SharedInfo()), 14u);
    EXPECT_TRUE(std::dynamic_pointer_cast<UnknownElement>(element));
    EXPECT_EQ(element->elementId, 4096u);
    EXPECT_EQ(bytes_of(*element), (std::vector<uint8_t>{0xFF, 0x10, 0x00, 0x00}));
    // One byte short of the claimed size must throw, even though the payload is not kept.
    TavrelBuffer shortC(unknown.data(), 13);
    EXPECT_THROW(read_element(shortC, element, SharedInfo()), TavrelBufferUnderflow);
}

// The encoder's element, made straight from samples without zero-filling its bytes first, holds
// and writes the same bytes as a zero-filled element given the same samples.
TEST(AudioDataPCM, MadeFromSamplesEqualsZeroFilledThenSet) {
    // The first three cases fill a whole frame. Counts 1, 3 and 0 are far below the 400 samples of
    // SharedInfo(0, 1, 8), so the bytes that the samples do not reach must match the zero-filled
    // element too.
    const struct {
        SharedInfo info;
        uint64_t count;
    } cases[] = {
        {SharedInfo(0, 1, 0), 2000}, {SharedInfo(0, 0, 0), 2000}, {SharedInfo(1, 1, 9), 4004},
        {SharedInfo(0, 1, 8), 1},    {SharedInfo(0, 1, 8), 3},    {SharedInfo(0, 1, 8), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        std::vector<int32_t> samples(c.count);
        uint32_t seed = 99;
        for (int32_t& v : samples) {
            // A fixed seed and wrapping unsigned arithmetic give the same samples on each run.
            seed = seed * 1664525u + 1013904223u;
            v = int32_t(seed & 0xFFFFFF00u);
        }
        AudioDataPCM filled(c.info);
        filled.audioDataId = 301;
        filled.setSamples(samples.data(), samples.size());
        AudioDataPCM made(c.info, samples.data(), samples.size());
        made.audioDataId = 301;
        EXPECT_EQ(made.samples, filled.samples);
        EXPECT_EQ(bytes_of(made), bytes_of(filled));
    }
}

TEST(SampleConversion, FloatToPcm24AndBack) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Expected results are 24-bit values shifted up by 8. 1.0 scales to 8388608, one above the
    // largest value, and clips to 0x7FFFFF; 0.25 scales to 0x200000. Half a step rounds away from
    // zero, so plus and minus 0.5 steps become 1 and -1. NaN gives 0.
    const struct {
        float in;
        uint32_t out;
    } cases[] = {
        {1.0f, 0x7FFFFF00u},         {-1.0f, 0x80000000u},      {0.5f / 8388608.0f, 0x00000100u},
        {-0.5f / 8388608.0f, 0xFFFFFF00u}, {0.0f, 0u},           {2.5f, 0x7FFFFF00u},
        {-inf, 0x80000000u},         {inf, 0x7FFFFF00u},        {nan, 0u},
        {0.25f, 0x20000000u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        int32_t out = 0;
        float_to_pcm24(&out, &c.in, 1);
        EXPECT_EQ(static_cast<uint32_t>(out), c.out);
    }
    // The block conversion gives what the previous per-sample code gave, over edge values and a
    // sweep of bit patterns, in one call.
    const auto previous = [](float x) {
        float c = x * 8388608.0f;
        int32_t v;
        if (std::isnan(c)) {
            // NaN is handled first: it fails each range comparison below and would reach the
            // integer cast, which is undefined for it.
            v = 0;
        } else {
            // Adding or taking away a half before the truncating cast rounds halves away from
            // zero: 1.5 becomes 2 and -1.5 becomes -2. The range test comes before the cast
            // because converting an out-of-range float is undefined.
            c = c >= 0.0f ? c + 0.5f : c - 0.5f;
            v = c <= -8388608.0f ? -8388608 : c >= 8388607.0f ? 8388607 : static_cast<int32_t>(c);
        }
        return static_cast<int32_t>(static_cast<uint32_t>(v) << 8);
    };
    std::vector<float> sweep = {-0.0f, nan, -nan, std::numeric_limits<float>::denorm_min(), -1e-40f,
                                std::nextafter(1.0f, 2.0f), std::nextafter(1.0f, 0.0f), std::nextafter(-1.0f, -2.0f),
                                std::nextafter(-1.0f, 0.0f), 8388607.0f / 8388608.0f, 8388607.5f / 8388608.0f,
                                -8388608.5f / 8388608.0f, 1.5f / 8388608.0f, -1.5f / 8388608.0f};
    // The counter is 64-bit because a 32-bit one would wrap before reaching the limit and never
    // end. The odd step changes the low bits too, and gives 32769 patterns that include NaNs,
    // infinities and denormals.
    for (uint64_t bits = 0; bits < (uint64_t(1) << 32); bits += 131071) {
        const uint32_t b = static_cast<uint32_t>(bits);
        float x;
        std::memcpy(&x, &b, 4);
        sweep.push_back(x);
    }
    std::vector<int32_t> block(sweep.size());
    float_to_pcm24(block.data(), sweep.data(), sweep.size());
    uint64_t mismatches = 0;
    // Mismatches are counted and checked once, so a failure does not print thousands of lines.
    for (size_t i = 0; i < sweep.size(); ++i) mismatches += block[i] != previous(sweep[i]);
    EXPECT_EQ(mismatches, 0u);
    // Calls of every short length: each edge value also lands in the part converted one by one.
    for (size_t n = 1; n <= 17; ++n) {
        // The first 14 entries of sweep are the edge values, so lengths up to 17 cover them all
        // and a few patterns more.
        std::vector<int32_t> part(n);
        float_to_pcm24(part.data(), sweep.data(), n);
        for (size_t i = 0; i < n; ++i) EXPECT_EQ(part[i], previous(sweep[i])) << n << " " << i;
    }

    const int32_t half = 0x40000000;
    float f = 0;
    // The scale is the full 32-bit range: 2^30 divided by 2^31 is 0.5.
    pcm32_to_float(&f, &half, 1);
    EXPECT_EQ(f, 0.5f);
    // Every 24-bit value survives int -> float -> int.
    for (int32_t v = -8388608; v < 8388608; v += 4099) {
        // A 24-bit integer fits a float's significand and the scale is a power of two, so the trip
        // loses nothing. The step of 4099 tests about four thousand values across the range.
        const int32_t s = static_cast<int32_t>(static_cast<uint32_t>(v) << 8);
        float x;
        int32_t back;
        pcm32_to_float(&x, &s, 1);
        float_to_pcm24(&back, &x, 1);
        ASSERT_EQ(back, s);
    }
}
