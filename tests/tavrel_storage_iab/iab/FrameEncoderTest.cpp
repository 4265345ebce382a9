/*
 * Checks what an encoder makes of a source frame: the packed byte layout, the order and ids of the
 * elements, the values in pan sub-blocks, and the errors it logs and throws. Sources come from
 * make_source and go through encode, and the packed bytes are read back with parseFrame, so the
 * tests see the elements as written. Pan values are tested directly on buildObjectDefinition,
 * without packing. The failure test shares one log between its cases and clears it before the
 * cases that count or index its lines.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "TestFrames.h"
#include "iab/AudioData.h"
#include "iab/BedDefinition.h"
#include "iab/ObjectDefinition.h"
#include "iab/TavrelFrame.h"
#include "iab/decoder/FrameUnpacker.h"
#include "iab/encoder/FrameEncoder.h"

using namespace iab_test;

namespace {

// Stops at the element tree, where audio ids, prefixes and raw positions can be checked;
// unpackFrame would go on to samples and events.
std::shared_ptr<TavrelFrame> parse(tavrel_storage_sys_s* sys, const EncodedFrame& encoded) {
    FrameUnpacker unpacker(sys);
    return unpacker.parseFrame(encoded.bytes.data(), static_cast<uint32_t>(encoded.byteCount));
}

// Flattens the element order into numbers: a PCM element gives its audio id, a bed 1, an object 2
// and anything else 0, so one comparison checks both order and ids. The audio ids here start at
// 100, which keeps them apart from the markers.
std::vector<uint32_t> ids_of(const TavrelFrame& frame) {
    std::vector<uint32_t> out;
    for (const auto& e : frame.subElements) {
        if (auto* pcm = dynamic_cast<AudioDataPCM*>(e.get())) {
            out.push_back(static_cast<uint32_t>(pcm->audioDataId));
        } else {
            out.push_back(e->elementId == kElementBedDefinition ? 1 : e->elementId == kElementObjectDefinition ? 2 : 0);
        }
    }
    return out;
}

}  // namespace

class FrameEncoderTest : public ::testing::Test {
protected:
    // gtest builds a new fixture for each test, so the log starts out empty.
    SystemWithLog log;
};

TEST_F(FrameEncoderTest, PackedFrameLayoutAndElementOrder) {
    auto source = make_source(SharedInfo(0, 1, 0), 5, {2}, 1, Signal::Sine);
    FrameEncoder encoder(log.sys, false);
    auto encoded = encoder.encode(source);
    ASSERT_TRUE(encoded);
    EXPECT_EQ(encoded->frameIndex, 5u);
    const std::vector<uint8_t> head(encoded->bytes.begin(), encoded->bytes.begin() + 8);
    // Type 1, then a big-endian length of 0x643 = 1603: 3 payload bytes followed by 1600 preview
    // bytes.
    EXPECT_EQ(head, (std::vector<uint8_t>{0x01, 0x00, 0x00, 0x06, 0x43, 0x11, 0x01, 0x0E}));
    // 5 header bytes + 1603 payload bytes = 1608, where the type byte of the second segment, the
    // IA frame, must stand.
    EXPECT_EQ(encoded->bytes[1608], 2);
    auto frame = parse(log.sys, *encoded);
    // Two 5-byte segment headers and the 3 bytes ahead of the preview make up the 13.
    EXPECT_EQ(encoded->byteCount, 1600 + 13 + frame->size());
    EXPECT_EQ(frame->version, 1);
    // Two bed channels plus one object.
    EXPECT_EQ(frame->maxRendered, 3u);
    // Both bed signals come before the bed that refers to them, and the object's signal before the
    // object.
    EXPECT_EQ(ids_of(*frame), (std::vector<uint32_t>{100, 101, 1, 300, 2}));
    auto bed = std::dynamic_pointer_cast<BedDefinition>(frame->getSubElement(kElementBedDefinition, 0));
    EXPECT_EQ(bed->metaId, 0x1000u);
    EXPECT_TRUE(bed->optionFlag);
    EXPECT_EQ(bed->optionValue, 0x80);
    auto object = std::dynamic_pointer_cast<ObjectDefinition>(frame->getSubElement(kElementObjectDefinition, 0));
    // The object is element number 2, after bed channels 0 and 1, and is stored as 0x1000 + 2.
    EXPECT_EQ(object->metaId, 0x1002u);
    EXPECT_EQ(object->objectUseCase, 255);
    EXPECT_EQ(object->panSubBlocks.size(), 8u);
    EXPECT_TRUE(object->panSubBlocks[3].extraFlag);
    std::ostringstream out;
    EXPECT_TRUE(frame->validate(out));
    ASSERT_FALSE(log.lines.empty());
    EXPECT_EQ(log.lines.back().text, "creating encoded frame 5");
    EXPECT_EQ(log.lines.back().level, 5);
}

TEST_F(FrameEncoderTest, SilentChannelsKeepTheirNumberButCarryNoAudio) {
    auto source = make_source(SharedInfo(0, 1, 0), 0, {2}, 1, Signal::Sine);
    source->beds[0][1]->samples.assign(2000, 0);
    // Peaks of 2147 on either side still count as silence, so channel 1 loses its audio element.
    source->beds[0][1]->samples[7] = -2147;
    source->beds[0][1]->samples[9] = 2147;
    FrameEncoder encoder(log.sys, false);
    auto frame = parse(log.sys, *encoder.encode(source));
    // Id 101 is gone, but the object's signal keeps 300: ids are not closed up.
    EXPECT_EQ(ids_of(*frame), (std::vector<uint32_t>{100, 1, 300, 2}));
    auto bed = std::dynamic_pointer_cast<BedDefinition>(frame->getSubElement(kElementBedDefinition, 0));
    // Id 0 marks a channel that has no audio.
    EXPECT_EQ(bed->channels[1].audioDataId, 0u);

    struct Case {
        int32_t value;
        bool silent;
    };
    // The limit includes 2147 itself. INT32_MIN has no positive counterpart in 32 bits, so a test
    // built on a plain absolute value could get it wrong.
    for (Case c : {Case{2147, true}, Case{-2147, true}, Case{2148, false}, Case{-2148, false}, Case{INT32_MIN, false}}) {
        std::vector<int32_t> s(2000, 0);
        // The value sits in the last sample, so a scan that stops early would report silence.
        s[1999] = c.value;
        EXPECT_EQ(FrameEncoder::isSilent(s, 2000), c.silent) << c.value;
    }
}

TEST_F(FrameEncoderTest, PlaybackFlagAndPreviewLengths) {
    struct Case {
        uint32_t frameRate;
        uint64_t previewBytes;
    };
    // The lengths follow 38400 preview bytes a second: 1600 at 24 fps, 1536 at 25. Code 9 is
    // 23.976 fps and takes 1600 as well, not 1601.6.
    for (Case c : {Case{8, 320}, Case{1, 1536}, Case{9, 1600}, Case{2, 1280}, Case{6, 400}}) {
        SCOPED_TRACE(c.frameRate);
        auto source = make_source(SharedInfo(0, 1, c.frameRate), 0, {1}, 1, Signal::Square);
        source->playbackFlagB = true;
        FrameEncoder encoder(log.sys, false);
        auto encoded = encoder.encode(source);
        const uint8_t* p = encoded->bytes.data();
        // These lengths fit in the two low bytes of the size field, so the upper two are not read.
        EXPECT_EQ(uint64_t(p[3]) << 8 | p[4], c.previewBytes + 3);
        EXPECT_EQ(p[8 + c.previewBytes], 2);
        auto frame = parse(log.sys, *encoded);
        // The flag puts an element of its own ahead of the audio and the bed.
        auto flags = std::dynamic_pointer_cast<PlaybackFlags>(frame->subElements.at(0));
        ASSERT_TRUE(flags);
        EXPECT_EQ(bytes_of(*flags).back(), 0x40);
    }
}

TEST_F(FrameEncoderTest, PanSubBlockValues) {
    FrameEncoder encoder(log.sys, false);
    const SharedInfo info(0, 1, 0);
    auto object = std::make_shared<ObjectSourceFrame>();
    object->elementNumber = 12;
    InputControlEvent a;
    a.x = 0.25f;
    a.y = 0.75f;
    a.z = 0.5f;
    a.size = 0.5f;
    a.zones = 12;
    a.elevation = 0;
    object->events[0] = a;
    InputControlEvent b;
    b.x = -0.3f;
    b.size = 1.7f;
    b.interpolate = 0;
    b.decorrelation = 1;
    object->events[1] = b;
    InputControlEvent unset;
    unset.x = unset.y = unset.z = unset.size = -1000.0f;
    object->events[2] = unset;
    auto def = encoder.buildObjectDefinition(300, object, info);
    EXPECT_EQ(def->metaId, 0x100Cu);
    const PanSubBlock& s0 = def->panSubBlocks[0];
    // x and y are stored as 32767 + v * 32768: 0.25 gives 32767 + 8192 = 40959, and 0.75 gives
    // 32767 + 24576 = 57343.
    EXPECT_EQ(s0.position.posX, 40959);
    EXPECT_EQ(s0.position.posY, 57343);
    // z is scaled over the whole 16-bit range instead: 0.5 * 65535 = 32767.5, rounded up to 32768.
    EXPECT_EQ(s0.position.posZ, 32768);
    EXPECT_EQ(s0.gainPrefix, 0);
    EXPECT_FALSE(s0.snap);
    ASSERT_EQ(s0.zoneGains.size(), 9u);
    // Prefix 0 turns a zone off and 1 leaves it on. Zone code 12 turns off zones 3 and 4, and
    // elevation 0 turns off 7 and 8.
    const uint8_t expected[9] = {1, 1, 1, 0, 0, 1, 1, 0, 0};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(s0.zoneGains[i].gainPrefix, expected[i]) << i;
    auto spread0 = std::dynamic_pointer_cast<ObjectSpread1D>(s0.spread);
    EXPECT_EQ(spread0->getMode(), 2u);
    // Mode 2 is used with a 12-bit size: 0.5 * 4095 = 2047.5, rounded up to 2048.
    EXPECT_EQ(spread0->spreadValue, 2048);
    EXPECT_EQ(spread0->decorCoefPrefix, 0);

    const PanSubBlock& s1 = def->panSubBlocks[1];
    // -0.3 is clamped to 0, which is stored as 32767. In the same way the size 1.7 is clamped to 1
    // and gives 4095 below.
    EXPECT_EQ(s1.position.posX, 32767);
    // An interpolate of 0 is written as snap.
    EXPECT_TRUE(s1.snap);
    EXPECT_TRUE(s1.zoneGains.empty());  // zone exclusion 0 with elevation
    EXPECT_EQ(std::dynamic_pointer_cast<ObjectSpread1D>(s1.spread)->spreadValue, 4095);
    EXPECT_EQ(s1.spread->decorCoefPrefix, 1);

    // Unset coordinates are written as the centre, an unset size as 0; both x and y unset is silent.
    const PanSubBlock& s2 = def->panSubBlocks[2];
    // For x and y the centre is 32767 + 0.5 * 32768 = 49151, whereas z goes to 0.
    EXPECT_EQ(s2.position.posX, 49151);
    EXPECT_EQ(s2.position.posY, 49151);
    EXPECT_EQ(s2.position.posZ, 0);
    EXPECT_EQ(s2.gainPrefix, 1);
    EXPECT_EQ(std::dynamic_pointer_cast<ObjectSpread1D>(s2.spread)->spreadValue, 0);

    // No event was given for sub-block 3, so it carries no pan data.
    EXPECT_FALSE(def->panSubBlocks[3].panInfoExists);

    // Every zone exclusion code comes back from the decoder's zone code.
    for (uint32_t zone : {3u, 12u, 48u, 51u, 60u}) {
        uint8_t prefixes[9];
        // Elevation is on, so the zones that are off come from the zone code alone.
        FrameEncoder::zonePrefixes(zone, true, prefixes);
        std::vector<ZoneGain> gains;
        for (uint8_t p : prefixes) gains.emplace_back(p, 0);
        EXPECT_EQ(FrameDecoder::zoneCode(gains), int32_t(zone));
    }
}

TEST_F(FrameEncoderTest, FailuresAreLoggedAndTyped) {
    {
        auto source = make_source(SharedInfo(0, 1, 0), 0, {1}, 2, Signal::Sine);
        // Without event 0 the second object has no pan info in its first sub-block, which must
        // have it. Its definition is element 5 because the order is audio, bed, audio, object,
        // audio, object.
        source->objects[1]->events.erase(0);
        FrameEncoder encoder(log.sys, false);
        EXPECT_THROW(encoder.encode(source), FrameEncoderInvalidFrameException);
        ASSERT_EQ(log.linesUpTo(2).size(), 1u);
        EXPECT_EQ(log.linesUpTo(2)[0].logger, "FrameEncoder");
        EXPECT_EQ(log.linesUpTo(2)[0].text,
                  "Invalid frame after adding object! #1: ERROR: sbIndex == 0, but pan info does not exist\n"
                  "ERROR: Subblock[ 0] is not valid\nERROR: SubElement[5] is invalid\n");
    }
    log.lines.clear();
    {
        auto source = make_source(SharedInfo(0, 5, 0), 0, {1}, 0, Signal::Sine);
        FrameEncoder encoder(log.sys, false);
        EXPECT_THROW(encoder.encode(source), FrameEncoderInvalidSharedInfoException);
        EXPECT_EQ(log.linesUpTo(2).at(0).text,
                  "Invalid SharedInfo: ERROR: bitDepth = 5\n -  fps: 24 sample rate: 48000 bit depth: 0x5");
    }
    log.lines.clear();
    {
        // DLC at code 9, 23.976 fps, is refused. The first call fails on the rates; the second,
        // with the same encoder and source, fails when the DLC element is made and throws another
        // type. Each call logs one error.
        FrameEncoder encoder(log.sys, true);
        auto source = make_source(SharedInfo(0, 1, 9), 0, {1}, 0, Signal::Sine);
        EXPECT_THROW(encoder.encode(source), FrameEncoderInvalidSharedInfoException);
        EXPECT_THROW(encoder.encode(source), FrameEncoderInvalidFrameException);
        const auto errors = log.linesUpTo(2);
        ASSERT_EQ(errors.size(), 2u);
        EXPECT_EQ(errors[0].text, "Invalid SharedInfo for AudioDataDLC:  fps: 23.976 sample rate: 48000 bit depth: 0x1");
        EXPECT_EQ(errors[1].text, "Failed to create DLC element: encoding failed.");
    }
    {
        auto source = make_source(SharedInfo(0, 1, 0), 0, {1}, 0, Signal::Sine);
        // 10 samples where a frame at 24 fps and 48 kHz needs 2000.
        source->beds[0][0]->samples.resize(10);
        FrameEncoder encoder(log.sys, false);
        EXPECT_THROW(encoder.encode(source), FrameEncoderInvalidFrameException);
    }
}
