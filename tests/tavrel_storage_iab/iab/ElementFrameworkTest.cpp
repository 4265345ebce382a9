/*
 * Checks the bit-level building blocks of the frame format and the frame that is put together from
 * them. Plex numbers, the buffer's cursor and the one-byte SharedInfo are tested first, with
 * worked values. Frames are then built in memory, turned into bytes, read back through a
 * TavrelBuffer and written again, which must give the same bytes. Input that is cut short or
 * claims too much must end in an underflow exception, and nesting that goes too deep in one of its
 * own. The validation tests compare the message text exactly, so wording and order are part of
 * what is checked.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "TestFrames.h"
#include "iab/AudioData.h"
#include "iab/BedDefinition.h"
#include "iab/Plex.h"
#include "iab/TavrelFrame.h"

using namespace iab_test;

TEST(Plex, WorkedEncodingsAndRoundTrip) {
    struct Case {
        uint64_t value;
        std::vector<uint8_t> bytes;
    };
    // With a seed of 8 the value is tried in 8, 16 and then 32 bits, and a chunk of all ones means
    // that a wider one follows. So 254 fits one byte, while 255 would look like the escape and
    // becomes FF 00FF. The wider chunk holds the full value, not the rest after subtracting 255.
    const Case cases[] = {
        {0, {0x00}},
        {254, {0xFE}},
        {255, {0xFF, 0x00, 0xFF}},
        {65534, {0xFF, 0xFF, 0xFE}},
        {65535, {0xFF, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF}},
        {0xFFFFFFFE, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        BitWriter writer;
        write_plex(writer, c.value, 8);
        EXPECT_EQ(writer.bytes, c.bytes);
        TavrelBuffer buffer(c.bytes.data(), c.bytes.size());
        Plex plex(8);
        // The result is the number of bits used: 8, 24 or 56, depending on how many chunks were
        // needed.
        EXPECT_EQ(plex.read(buffer, 0), c.bytes.size() * 8);
        EXPECT_EQ(plex.value, c.value);
    }
    for (uint64_t v : {1ull, 300ull, 70000ull, 123456789ull, 0xFFFFFFF0ull}) {
        for (uint32_t seed : {4u, 8u}) {
            BitWriter writer;
            writer.writeBits(5, 3);  // misaligned start
            write_plex(writer, v, seed);
            TavrelBuffer buffer(writer.bytes.data(), writer.bytes.size());
            // The cursor starts behind the three filler bits, so each chunk straddles byte
            // boundaries.
            uint64_t bits = 3;
            EXPECT_EQ(read_plex(buffer, bits, seed), v);
        }
    }
}

TEST(Plex, AllOnesStopsAfterTheWidestChunkAndTruncationUnderflows) {
    // Seven bytes are exactly 8 + 16 + 32 bits. All ones in the 32-bit chunk is no escape but the
    // value 0xFFFFFFFF, because no wider chunk exists. With six bytes that last chunk is 8 bits
    // short and the read throws.
    const std::vector<uint8_t> ones(7, 0xFF);
    TavrelBuffer buffer(ones.data(), ones.size());
    Plex plex(8);
    EXPECT_EQ(plex.read(buffer, 0), 56u);
    EXPECT_EQ(plex.value, 0xFFFFFFFFu);
    TavrelBuffer shortBuffer(ones.data(), 6);
    EXPECT_THROW(plex.read(shortBuffer, 0), TavrelBufferUnderflow);

    std::ostringstream out;
    // Both problems are reported, seed first, yet the result is true: for a Plex these messages do
    // not make validation fail.
    EXPECT_TRUE(Plex(4, 0xFFFFFFFF).validate(out));
    EXPECT_EQ(out.str(), "ERROR: unsupported seed: 4\nERROR: value is too big: 4294967295\n");
}

TEST(TavrelBuffer, CursorChecks) {
    const uint8_t data[3] = {0xA5, 0x0F, 0x80};
    TavrelBuffer buffer(data, 3);
    // The bits are 1010 0101 0000 1111 1000 0000, counted from the highest bit of the first byte.
    // Bits 4 to 11 are 0101 0000, which is 0x50, and bits 12 to 23 are 0xF80.
    EXPECT_EQ(buffer.readBits(4, 8), 0x50u);
    EXPECT_EQ(buffer.readBits(12, 12), 0xF80u);
    EXPECT_THROW(buffer.readBits(17, 8), TavrelBufferUnderflow);
    // Position plus length wraps round to 4 here, so a check that simply added the two would
    // accept the read.
    EXPECT_THROW(buffer.readBits(UINT64_MAX - 3, 8), TavrelBufferUnderflow);
    EXPECT_THROW(buffer.advance(4), TavrelBufferUnderflow);
    EXPECT_THROW(buffer.advance(UINT64_MAX), TavrelBufferUnderflow);
    // This reaches the end only if the refused advances above left the cursor at the start. At the
    // end there is no current byte, and rewinding by 4 would pass the beginning, while 3 returns
    // exactly to it.
    buffer.advance(3);
    EXPECT_THROW(buffer.current(), TavrelBufferUnderflow);
    EXPECT_THROW(buffer.rewind(4), TavrelBufferUnderflow);
    buffer.rewind(3);
    EXPECT_EQ(*buffer.current(), 0xA5);
}

TEST(SharedInfo, FieldsAndDerivedNumbers) {
    // 0x19 is 00 01 1001: two bits of sample rate, two of bit depth and four of frame rate, giving
    // 0, 1 and 9.
    const uint8_t byte = 0x19;
    TavrelBuffer buffer(&byte, 1);
    SharedInfo info;
    EXPECT_EQ(info.read(buffer), 1u);
    EXPECT_EQ(info.sampleRate, 0u);
    EXPECT_EQ(info.bitDepth, 1u);
    EXPECT_EQ(info.frameRate, 9u);
    EXPECT_EQ(info.samplesPerFrame(), 2002u);
    EXPECT_EQ(info.subBlockCount(), 8u);
    EXPECT_EQ(info.subBlockOffset(4), 1001u);
    EXPECT_EQ(info.getFrameRate().code(), FrameRateCode::Fps23_976);

    // Neither 2002 nor 4004 divides evenly by 8, so each offset is the exact share rounded up. At
    // 48 kHz the share is 250.25, giving offsets 0, 251, 501, 751 and 1001, hence the sizes 251,
    // 250, 250, 250. At 96 kHz it is 500.5, and the sizes alternate.
    const uint32_t sizes48[8] = {251, 250, 250, 250, 251, 250, 250, 250};
    const uint32_t sizes96[8] = {501, 500, 501, 500, 501, 500, 501, 500};
    SharedInfo at96(1, 1, 9);
    for (uint8_t i = 0; i < 8; ++i) {
        EXPECT_EQ(info.subBlockSize(i), sizes48[i]);
        EXPECT_EQ(at96.subBlockSize(i), sizes96[i]);
    }
    EXPECT_EQ(at96.subBlockOffset(8), 4004u);
    // Sample 4004 is one past the end, and the answer is 0 rather than a ninth sub-block. Samples
    // 1000 and 1001 lie on either side of the offset of sub-block 2.
    EXPECT_EQ(at96.subBlockOfSample(4004), 0u);
    EXPECT_EQ(at96.subBlockOfSample(1000), 1u);
    EXPECT_EQ(at96.subBlockOfSample(1001), 2u);

    // frame-rate code, sub-blocks, samples per frame at 48 / 96 kHz
    const uint32_t table[][4] = {{0, 8, 2000, 4000}, {1, 8, 1920, 3840}, {2, 8, 1600, 3200}, {3, 4, 1000, 2000},
                                 {4, 4, 960, 1920},  {5, 4, 800, 1600},  {6, 2, 500, 1000},  {7, 2, 480, 960},
                                 {8, 2, 400, 800},   {9, 8, 2002, 4004}, {10, 0, 0, 0},      {15, 0, 0, 0}};
    for (const auto& row : table) {
        SCOPED_TRACE(row[0]);
        SharedInfo a(0, 1, row[0]), b(1, 0, row[0]);
        EXPECT_EQ(a.subBlockCount(), row[1]);
        EXPECT_EQ(a.samplesPerFrame(), row[2]);
        EXPECT_EQ(b.samplesPerFrame(), row[3]);
        std::ostringstream out;
        // Validation passes for the codes 10 and 15 too, although they yield zero samples. A
        // caller therefore has to check samplesPerFrame or subBlockCount itself before dividing by
        // it.
        EXPECT_TRUE(a.validate(out));
        if (row[1] > 0) {
            // The offset one past the last sub-block equals the frame length, so the sub-blocks
            // cover the frame without gap or overlap.
            EXPECT_EQ(a.subBlockOffset(row[1]), row[2]);
        }
    }
    EXPECT_EQ(SharedInfo(2, 1, 0).samplesPerFrame(), 0u);
    EXPECT_EQ(SharedInfo(0, 0, 0).bytesPerSample(), 2u);
    EXPECT_EQ(SharedInfo(0, 2, 0).bytesPerSample(), 0u);

    std::ostringstream out;
    EXPECT_FALSE(SharedInfo(0, 4, 0).validate(out));
    EXPECT_EQ(out.str(), "ERROR: bitDepth = 4\n");
}

namespace {

// A frame of the given version whose sub-elements are a PCM, a bed, a PCM and a PCM element.
std::vector<uint8_t> sample_frame(uint8_t version) {
    TavrelFrame frame;
    frame.version = version;
    frame.extensionByte = 0x5A;
    frame.sharedInfo = SharedInfo(0, 1, 8);  // 120 fps: 400 samples
    frame.maxRendered = 3;
    // The bed at index 1 interrupts the run of PCM elements, whose ids are 10, 12 and 13. A lookup
    // by type thus gives a different result from one by plain position.
    for (int i = 0; i < 4; ++i) {
        if (i == 1) {
            frame.subElements.push_back(std::make_shared<BedDefinition>());
        } else {
            auto pcm = std::make_shared<AudioDataPCM>(frame.sharedInfo);
            pcm->audioDataId = 10 + i;
            frame.subElements.push_back(pcm);
        }
    }
    return bytes_of(frame);
}

}  // namespace

TEST(TavrelFrame, RoundTripWithExtensionByteAndSubElementLookup) {
    for (uint8_t version : {1, 3}) {
        SCOPED_TRACE(int(version));
        const std::vector<uint8_t> bytes = sample_frame(version);
        TavrelBuffer buffer(bytes.data(), bytes.size());
        TavrelFrame frame;
        EXPECT_EQ(frame.read(buffer), bytes.size());
        EXPECT_EQ(frame.version, version);
        // The extension byte exists from version 2 on. The version 1 frame was also given 0x5A,
        // but the value is not written and reads back as 0.
        EXPECT_EQ(frame.extensionByte, version >= 2 ? 0x5A : 0);
        EXPECT_EQ(frame.maxRendered, 3u);
        ASSERT_EQ(frame.subElements.size(), 4u);
        // The second argument counts from zero among the elements of that type only: number 2 is
        // the third PCM element, the one at position 3 with id 13. Number 3 does not exist and
        // gives a null pointer.
        auto fourth = std::dynamic_pointer_cast<AudioDataPCM>(frame.getSubElement(1024, 2));
        ASSERT_TRUE(fourth);
        EXPECT_EQ(fourth->audioDataId, 13u);
        EXPECT_FALSE(frame.getSubElement(1024, 3));
        EXPECT_EQ(bytes_of(frame), bytes);
        std::ostringstream out;
        EXPECT_TRUE(frame.validate(out)) << out.str();
    }
}

TEST(TavrelFrame, EveryTruncationUnderflows) {
    const std::vector<uint8_t> bytes = sample_frame(1);
    // Tries each length up to 40 bytes, where the headers begin, and then steps by 97 to keep the
    // run short.
    for (size_t cut = 0; cut < bytes.size(); cut += (cut < 40 ? 1 : 97)) {
        SCOPED_TRACE(cut);
        TavrelBuffer buffer(bytes.data(), cut);
        TavrelFrame frame;
        EXPECT_THROW(frame.read(buffer), TavrelBufferUnderflow);
    }
}

TEST(TavrelFrame, NestingBeyondEightLevelsIsRefused) {
    // Beds nested in beds: the innermost bed at the given level below the frame.
    auto nested = [](int levels) {
        std::shared_ptr<TavrelElement> inner = std::make_shared<BedDefinition>();
        // Starts with one bed and wraps it levels - 1 times, so nested(8) has eight beds inside
        // each other below the frame and is the deepest form accepted.
        for (int i = 1; i < levels; ++i) {
            auto bed = std::make_shared<BedDefinition>();
            bed->subElements.push_back(inner);
            inner = bed;
        }
        TavrelFrame frame;
        frame.version = 1;
        frame.subElements.push_back(inner);
        return bytes_of(frame);
    };
    {
        const std::vector<uint8_t> ok = nested(8);
        TavrelBuffer buffer(ok.data(), ok.size());
        TavrelFrame frame;
        EXPECT_EQ(frame.read(buffer), ok.size());
    }
    const std::vector<uint8_t> deep = nested(9);
    TavrelBuffer buffer(deep.data(), deep.size());
    TavrelFrame frame;
    EXPECT_THROW(frame.read(buffer), TavrelBufferNestingTooDeep);

    // A forged count far beyond the bytes left fails before any element is made.
    const uint8_t forged[] = {0x08, 0x09, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE};
    // The last seven bytes are the plex form of 0xFFFFFFFE, as in the worked encodings above, and
    // nothing follows them.
    TavrelBuffer forgedBuffer(forged, sizeof forged);
    EXPECT_THROW(TavrelFrame().read(forgedBuffer), TavrelBufferUnderflow);
}

TEST(TavrelFrame, ValidationMessages) {
    TavrelFrame frame;
    // The frame rate field has four bits, so 16 is the first value that cannot be stored. The
    // inner object reports its message before the frame adds its own.
    frame.sharedInfo.frameRate = 16;
    std::ostringstream bad;
    EXPECT_FALSE(frame.validate(bad));
    EXPECT_EQ(bad.str(), "ERROR: frameRate = 16\nERROR: Invalid shared info\n");

    // The flags element at index 0 is valid, so the message must name index 1. One channel above
    // the limit of 19 is enough to fail the bed and, through it, the frame.
    TavrelFrame withBed;
    auto bed = std::make_shared<BedDefinition>();
    bed->channels.resize(20);
    withBed.subElements.push_back(std::make_shared<PlaybackFlags>());
    withBed.subElements.push_back(bed);
    std::ostringstream out;
    EXPECT_FALSE(withBed.validate(out));
    EXPECT_EQ(out.str(), "ERROR: A bed has 20 channels: a bed carries at most 19.\nERROR: SubElement[1] is invalid\n");

    // A body of 16 MiB or more fails the base element's check.
    TavrelElement probe;
    std::ostringstream ok;
    EXPECT_TRUE(probe.validate(ok));
    // A bare base element has nothing to write, so both calls return 0, without a destination as
    // well as with one; a single byte is enough as the target.
    uint8_t dummy = 0;
    EXPECT_EQ(probe.serialize(nullptr, true, true), 0u);
    EXPECT_EQ(probe.serialize(&dummy, true, false), 0u);
}
