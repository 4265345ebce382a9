/*
 * Checks how bed and object definitions, with the channels, zones and pan sub-blocks inside them,
 * become bits and come back. Layout tests count bits with bits_written; round trips write with
 * bytes_of, parse with reread, compare chosen fields and then write again to compare the bytes.
 * Validation tests put one field out of range and compare the whole message. SharedInfo must match
 * between writing and reading, since it decides the number of sub-blocks and the size of nested
 * PCM data.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "TestFrames.h"
#include "iab/AudioData.h"
#include "iab/BedDefinition.h"
#include "iab/ObjectDefinition.h"
#include "iab/Plex.h"

using namespace iab_test;

namespace {

// Counts bits before any padding to whole bytes, so a difference of a single flag shows. Each call
// starts with a new writer, and so from zero.
template <class T>
uint64_t bits_written(const T& part) {
    BitWriter writer;
    part.write(writer);
    return writer.bitCount;
}

// Parses one element and expects it to use up the whole vector. The cast gives null when the
// element has another type, so callers test the pointer before using it.
template <class E>
std::shared_ptr<E> reread(const std::vector<uint8_t>& bytes, const SharedInfo& info = SharedInfo()) {
    TavrelBuffer buffer(bytes.data(), bytes.size());
    std::shared_ptr<TavrelElement> element;
    EXPECT_EQ(read_element(buffer, element, info), bytes.size());
    return std::dynamic_pointer_cast<E>(element);
}

}  // namespace

TEST(BedChannel, LayoutSizes) {
    BedChannel channel;
    channel.channelId = 13;
    // The four terms are the channel id, the audio id, the gain prefix and the flag that announces
    // decorrelation data: 15 bits.
    EXPECT_EQ(bits_written(channel), 4u + 8 + 2 + 1);
    // 32..127 carry a position and extent; the ITU labels from 0x80 on do not.
    for (uint32_t id : {32u, 33u, 0x7Fu}) {
        // Ids from 15 up do not fit the 4-bit form: four one-bits are written first, then 8 bits,
        // making 12. The position and extent add 72.
        channel.channelId = id;
        EXPECT_EQ(bits_written(channel), 12u + 8 + 2 + 1 + 72) << id;  // 32 needs the Plex(4) escape
    }
    for (uint32_t id : {0x80u, 0x81u, 0xA0u, 0xFEu}) {
        // 0xFE is the largest id the 8-bit step can hold, since 0xFF would be the next escape.
        channel.channelId = id;
        EXPECT_EQ(bits_written(channel), 12u + 8 + 2 + 1) << id;
    }
    channel.channelId = 13;
    // Prefix 1 needs no value after it, so the size stays at 15. Prefix 2 is followed by a 10-bit
    // gain, giving 25.
    channel.gainPrefix = 1;
    EXPECT_EQ(bits_written(channel), 15u);
    channel.gainPrefix = 2;
    EXPECT_EQ(bits_written(channel), 25u);
}

TEST(BedChannel, ReservedDecorrelationValueIsReadAndWrittenAsZero) {
    // The bits are laid down by hand because BedChannel's own write puts zero in the reserved
    // field and could not produce the 5 that the read has to cope with.
    BitWriter writer;
    write_plex(writer, 13, 4);
    write_plex(writer, 100, 8);
    writer.writeBits(0, 2);
    writer.writeBit(true);
    write_plex(writer, 5, 4);
    // Prefix 2 announces the 8-bit coefficient that follows.
    writer.writeBits(2, 2);
    writer.writeBits(0x3C, 8);
    TavrelBuffer buffer(writer.bytes.data(), writer.bytes.size());
    BedChannel channel;
    // The read returns bits, not bytes: 4 + 8 + 2 + 1 + 4 + 2 + 8 = 29.
    EXPECT_EQ(channel.read(buffer, 0), writer.bitCount);
    EXPECT_EQ(channel.decorReserved, 5u);
    EXPECT_EQ(channel.decorCoef, 0x3C);
    BitWriter again;
    channel.write(again);
    TavrelBuffer back(again.bytes.data(), again.bytes.size());
    BedChannel reread;
    reread.read(back, 0);
    // Reading keeps the 5 but writing drops it, so such a channel does not come back bit for bit.
    // The coefficient after it must still land in the right place.
    EXPECT_EQ(reread.decorReserved, 0u);
    EXPECT_EQ(reread.decorCoef, 0x3C);
}

TEST(BedDefinition, RoundTripDescriptionAndPadding) {
    BedDefinition bed;
    bed.metaId = 0x1005;
    bed.conditionalBed = true;
    bed.bedUseCase = 7;
    for (uint32_t id : {1u, 2u, 33u}) {
        BedChannel c;
        c.channelId = id;
        c.audioDataId = 100 + id;
        // Set on all three channels, but only id 33 lies in the range that carries a position, so
        // the value is checked on channels[2] alone.
        c.channelX = 4095;
        bed.channels.push_back(c);
    }
    bed.optionFlag = true;
    bed.optionValue = 0x80;
    bed.audioDescription = 0x81;
    bed.audioDescriptionText = "abc";
    const std::vector<uint8_t> bytes = bytes_of(bed);
    // Description byte, text with its zero, then SubElementCount 0 end the element.
    const std::vector<uint8_t> tail(bytes.end() - 6, bytes.end());
    EXPECT_EQ(tail, (std::vector<uint8_t>{0x81, 'a', 'b', 'c', 0, 0}));
    auto back = reread<BedDefinition>(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->metaId, 0x1005u);
    EXPECT_EQ(back->bedUseCase, 7);
    ASSERT_EQ(back->channels.size(), 3u);
    EXPECT_EQ(back->channels[2].channelId, 33u);
    EXPECT_EQ(back->channels[2].channelX, 4095);
    EXPECT_EQ(back->channels[1].audioDataId, 102u);
    EXPECT_EQ(back->audioDescriptionText, "abc");
    // Comparing the bytes of a second write covers the fields not checked by name above.
    EXPECT_EQ(bytes_of(*back), bytes);

    // The text must end inside the frame.
    std::vector<uint8_t> cut(bytes.begin(), bytes.end() - 2);
    // The two bytes cut off are SubElementCount and the text's closing zero, so the buffer ends
    // right after 'c'.
    TavrelBuffer buffer(cut.data(), cut.size());
    EXPECT_THROW(BedDefinition().read(buffer), TavrelBufferUnderflow);
}

TEST(BedDefinition, EncoderValuesFillTheReservedTenBits) {
    // conditionalBed 0, count 0, then reservedFlag 0, optionFlag 1, optionValue 0x80: 0x180.
    BedDefinition bed;
    bed.metaId = 0;
    bed.optionFlag = true;
    bed.optionValue = 0x80;
    // The ten bits straddle two bytes: the five zero bits before them and their first three, 011,
    // give 0x03; the other seven and one padding bit give 0x00. Size 5 counts the metaId, these
    // two bytes, the description byte 0x01 and SubElementCount 0.
    const std::vector<uint8_t> bytes = bytes_of(bed);
    // header 16 0x05, metaId 0x00, then bits 0 | 0000 | 0110000000 | padding
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0x10, 0x05, 0x00, 0x03, 0x00, 0x01, 0x00}));
}

TEST(BedDefinition, ValidationAndNestedAudioUsesTheFramesSharedInfo) {
    // A bed carries up to the nineteen labels of a master.
    BedDefinition nineteen;
    nineteen.channels.resize(19);
    std::ostringstream fine;
    EXPECT_TRUE(nineteen.validate(fine)) << fine.str();
    BedDefinition bed;
    // Twenty channels can still be written and read back. The limit is applied only by validate,
    // so a caller has to run it separately.
    bed.channels.resize(20);
    const std::vector<uint8_t> bytes = bytes_of(bed);
    auto back = reread<BedDefinition>(bytes);
    ASSERT_TRUE(back);
    std::ostringstream out;
    EXPECT_FALSE(back->validate(out));
    EXPECT_EQ(out.str(), "ERROR: A bed has 20 channels: a bed carries at most 19.\n");

    BedDefinition other;
    other.channels.resize(1);
    // One above 4095, the largest 12-bit value. The channel reports its own widths first, then the
    // bed adds the index of the channel that failed.
    other.channels[0].channelZWidth = 4096;
    std::ostringstream wide;
    EXPECT_FALSE(other.validate(wide));
    EXPECT_EQ(wide.str(),
              "ERROR: channelXWidth = 0; channelYWidth = 0; channelZWidth = 4096\nERROR: Channel[0] is invalid\n");

    // A PCM element inside a bed is sized by the frame's parameters: 4004 3-byte samples at
    // 96 kHz and 23.976 fps, 1000 at 48 kHz and 48 fps.
    struct Case {
        SharedInfo info;
        size_t bytes;
    };
    for (const Case& c : {Case{SharedInfo(1, 1, 9), 12012}, Case{SharedInfo(0, 1, 3), 3000}, Case{SharedInfo(0, 0, 5), 1600}}) {
        SCOPED_TRACE(c.bytes);
        BedDefinition holder(c.info);
        holder.subElements.push_back(std::make_shared<AudioDataPCM>(c.info));
        const std::vector<uint8_t> nested = bytes_of(holder);
        // The nested element's size depends on c.info being passed from the bed down to its
        // sub-elements. The three cases give different sizes, so a fixed or default setting could
        // not satisfy them all.
        auto read = reread<BedDefinition>(nested, c.info);
        ASSERT_TRUE(read);
        auto pcm = std::dynamic_pointer_cast<AudioDataPCM>(read->subElements.at(0));
        ASSERT_TRUE(pcm);
        EXPECT_EQ(pcm->samples.size(), c.bytes);
        EXPECT_EQ(bytes_of(*read), nested);
    }
}

TEST(PanSubBlock, LayoutSizes) {
    PanSubBlock first(0, 0);
    first.panInfoExists = true;
    auto spread = std::make_shared<ObjectSpread1D>();
    spread->setMode(2);
    first.spread = spread;
    // Sub-block 0 must have pan info and spends no bit to say so. Later ones start with a flag:
    // the same content takes 76 bits at index 1, and only the flag is left when pan info is
    // absent.
    EXPECT_EQ(bits_written(first), 75u);
    PanSubBlock second = first;
    second.sbIndex = 1;
    EXPECT_EQ(bits_written(second), 76u);
    second.panInfoExists = false;
    EXPECT_EQ(bits_written(second), 1u);

    PanSubBlock snapped = first;
    snapped.snap = true;
    EXPECT_EQ(bits_written(snapped), 77u);  // snap bit plus two zero flags

    PanSubBlock zoned(0, 1);
    zoned = first;
    // The assignment from first replaced the whole block, including the zone count given to the
    // constructor, so the count is set again to match the one extra gain.
    zoned.zoneCount = 1;
    zoned.zoneGains.assign(9, ZoneGain(1, 0));
    zoned.exZoneGains.assign(1, ZoneGain(2, 5));
    // A gain with prefix 1 is just its 2-bit prefix, nine of them making 18 bits. Prefix 2 adds a
    // 10-bit value, making 12.
    EXPECT_EQ(bits_written(zoned), 75u + 9 * 2 + 12);

    auto mode1 = std::make_shared<ObjectSpread1D>();
    PanSubBlock noValue = first;
    // Copied blocks share one spread object, so the pointer is swapped here rather than the object
    // changed, which would alter first as well. Mode 2 writes a 12-bit value that the default mode
    // does not have.
    noValue.spread = mode1;
    EXPECT_EQ(bits_written(noValue), 75u - 12);
}

TEST(ObjectDefinition, RoundTripOfEveryFieldKind) {
    const SharedInfo info(0, 1, 3);  // 48 fps: 4 sub-blocks
    ObjectDefinition object(info);
    object.metaId = 0x1014;
    object.audioDataId = 301;
    object.zones.resize(1);
    object.zones[0].zoneZWidth = 200;
    for (uint32_t i = 0; i < 4; ++i) {
        PanSubBlock block(i, 1);
        // Block 2 has no pan info, so the values set on it below are not written. They are still
        // filled in, to show that they do not leak into the bytes.
        block.panInfoExists = i != 2;
        // Only block 3 has a prefix that carries a gain value; the 500 set on the others is not
        // written.
        block.gainPrefix = i == 3 ? 2 : 0;
        block.gain = 500;
        block.position.posX = uint16_t(1000 * i + 7);
        block.position.posZ = 65535;
        block.snap = i == 1;
        block.snapTolerance = i == 1 ? 100 : 0;
        block.snapExtra = i == 1 ? 9 : 0;
        // Block 1 alone has snap values and zone gains. One of the nine gains gets another prefix,
        // so a shift in their order would show.
        if (i == 1) {
            block.zoneGains.assign(9, ZoneGain(1, 0));
            block.zoneGains[5] = ZoneGain(0, 0);
            block.exZoneGains.assign(1, ZoneGain(3, 17));
        }
        if (i == 3) {
            // The last block uses the other spread class, with a different value on each axis so
            // that mixed-up axes are noticed.
            auto s = std::make_shared<ObjectSpread3D>();
            s->spreadX = 1;
            s->spreadY = 2;
            s->spreadZ = 4095;
            s->decorCoefPrefix = 2;
            s->decorCoef = 77;
            block.spread = s;
        } else {
            auto s = std::make_shared<ObjectSpread1D>();
            s->setMode(i == 0 ? 0 : 2);
            s->spreadValue = i == 0 ? 255 : 4000;
            block.spread = s;
        }
        object.panSubBlocks.push_back(block);
    }
    const std::vector<uint8_t> bytes = bytes_of(object);
    auto back = reread<ObjectDefinition>(bytes, info);
    ASSERT_TRUE(back);
    // The byte comparison covers what is not checked by name, such as the positions and the zone
    // width.
    EXPECT_EQ(bytes_of(*back), bytes);
    ASSERT_EQ(back->panSubBlocks.size(), 4u);
    const PanSubBlock& b1 = back->panSubBlocks[1];
    EXPECT_TRUE(b1.snap);
    EXPECT_EQ(b1.snapTolerance, 100);
    EXPECT_EQ(b1.snapExtra, 9);
    EXPECT_EQ(b1.zoneGains[5].gainPrefix, 0);
    EXPECT_EQ(b1.exZoneGains.at(0).gain, 17);
    EXPECT_FALSE(back->panSubBlocks[2].panInfoExists);
    auto s3 = std::dynamic_pointer_cast<ObjectSpread3D>(back->panSubBlocks[3].spread);
    ASSERT_TRUE(s3);
    EXPECT_EQ(s3->spreadZ, 4095);
    EXPECT_EQ(s3->decorCoef, 77);
    std::ostringstream out;
    EXPECT_TRUE(back->validate(out)) << out.str();

    // Sub-blocks that end exactly at the end of the frame: the description byte is missing.
    ObjectDefinition plain(SharedInfo(0, 1, 8));
    for (uint32_t i = 0; i < 2; ++i) {
        PanSubBlock block(i, 0);
        block.panInfoExists = i == 0;
        block.spread = std::make_shared<ObjectSpread1D>();
        plain.panSubBlocks.push_back(block);
    }
    std::vector<uint8_t> cut = bytes_of(plain);
    cut.resize(cut.size() - 2);  // description byte and SubElementCount
    TavrelBuffer buffer(cut.data(), cut.size());
    // The reader gets the same SharedInfo as the writer. With another sub-block count it would run
    // out of data at a different place than the missing description byte.
    EXPECT_THROW(ObjectDefinition(SharedInfo(0, 1, 8)).read(buffer), TavrelBufferUnderflow);
}

TEST(ObjectDefinition, ValidationMessages) {
    struct Case {
        const char* name;
        // A plain function pointer is enough, because the lambdas in the table capture nothing.
        void (*mutate)(ObjectDefinition&);
        const char* text;
    };
    // Each case breaks one thing in an otherwise valid object. Texts are compared in full: for a
    // faulty zone or sub-block, the part's own message comes first and the object then adds its
    // index. SharedInfo(0, 1, 8) calls for two sub-blocks, so removing one leaves an invalid count
    // of 1.
    const Case cases[] = {
        {"zones", [](ObjectDefinition& o) { o.zones.resize(65); }, "ERROR: Zones = %d65\n"},
        {"zone z width", [](ObjectDefinition& o) { o.zones.resize(1); o.zones[0].zoneZWidth = 256; },
         "ERROR: zoneXWidth = 0; zoneYWidth = 0; zoneZWidth = 256\nERROR: Zone[ 0] is not valid\n"},
        {"sub-block count", [](ObjectDefinition& o) { o.panSubBlocks.pop_back(); }, "ERROR: Subblock size = 1\n"},
        {"first without pan info", [](ObjectDefinition& o) { o.panSubBlocks[0].panInfoExists = false; },
         "ERROR: sbIndex == 0, but pan info does not exist\nERROR: Subblock[ 0] is not valid\n"},
        {"eight zone gains", [](ObjectDefinition& o) { o.panSubBlocks[0].zoneGains.resize(8); },
         "ERROR:zoneGains.size = 8\nERROR: Subblock[ 0] is not valid\n"},
        {"no spread", [](ObjectDefinition& o) { o.panSubBlocks[0].spread.reset(); },
         "ERROR:Invalid object spread\nERROR: Subblock[ 0] is not valid\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ObjectDefinition object(SharedInfo(0, 1, 8));
        for (uint32_t i = 0; i < 2; ++i) {
            PanSubBlock block(i, 0);
            block.panInfoExists = true;
            block.spread = std::make_shared<ObjectSpread1D>();
            object.panSubBlocks.push_back(block);
        }
        // The new object must validate before it is changed, so the failure after mutate can come
        // only from that change.
        std::ostringstream ok;
        EXPECT_TRUE(object.validate(ok));
        c.mutate(object);
        std::ostringstream out;
        EXPECT_FALSE(object.validate(out));
        EXPECT_EQ(out.str(), c.text);
    }
    ObjectDefinition wide(SharedInfo(0, 1, 8));
    wide.zones.resize(1);
    wide.zones[0].zoneXWidth = 256;
    std::ostringstream out;
    EXPECT_TRUE(wide.zones[0].validate(out));
}
