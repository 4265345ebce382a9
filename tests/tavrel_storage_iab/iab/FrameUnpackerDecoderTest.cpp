/*
 * Checks the way from packed bytes to source frames, on hand-built frames and on reference files.
 * An unpacker walks the segments and parses the IA frame, and a decoder turns its elements into
 * samples, element numbers and pan events; some tests call the decoder directly with element trees
 * built in memory. Malformed packed frames must end in InvalidFormatException with one logged
 * reason, whereas a bad DLC payload gives silence and a warning. The reference tests write back
 * what they read and compare the bytes, and are skipped when their files cannot be opened.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "TestFrames.h"
#include "iab/AudioData.h"
#include "iab/BedDefinition.h"
#include "iab/ObjectDefinition.h"
#include "iab/TavrelFrame.h"
#include "iab/decoder/FrameUnpacker.h"
#include "iab/encoder/FrameEncoder.h"
#include "print_master/PrintmasterStorage.h"

using namespace iab_test;

namespace {

// A segment is a type byte, a four-byte big-endian length and the payload. The length leaves out
// the 5 header bytes: 3 bytes of type 1 are written as 01 00 00 00 03 and then the data, 8 bytes
// in total.
void append_segment(std::vector<uint8_t>& out, uint8_t type, const std::vector<uint8_t>& payload) {
    const uint32_t n = static_cast<uint32_t>(payload.size());
    out.push_back(type);
    for (int shift : {24, 16, 8, 0}) out.push_back(uint8_t(n >> shift));
    out.insert(out.end(), payload.begin(), payload.end());
}

// One PCM signal and one bed channel, tied together by audio id 100. The elements are shared
// pointers, so a test can swap or alter one before the frame is packed.
std::shared_ptr<TavrelFrame> small_frame(const SharedInfo& info = SharedInfo(0, 1, 8)) {
    auto frame = std::make_shared<TavrelFrame>();
    frame->version = 1;
    frame->sharedInfo = info;
    auto pcm = std::make_shared<AudioDataPCM>(info);
    pcm->audioDataId = 100;
    // 24-bit samples are stored low byte first: 56 34 12 is 0x123456, which decodes to 0x12345600,
    // left-aligned in 32 bits.
    pcm->samples[0] = 0x56;
    pcm->samples[1] = 0x34;
    pcm->samples[2] = 0x12;
    frame->subElements.push_back(pcm);
    auto bed = std::make_shared<BedDefinition>();
    bed->channels.resize(1);
    bed->channels[0].channelId = 3;
    bed->channels[0].audioDataId = 100;
    frame->subElements.push_back(bed);
    return frame;
}

// Writes the IA frame segment, type 2, with no preview segment before it.
std::vector<uint8_t> packed(TavrelElement& frame) {
    std::vector<uint8_t> out;
    append_segment(out, 2, bytes_of(frame));
    return out;
}

}  // namespace

class FrameUnpackerTest : public ::testing::Test {
protected:
    SystemWithLog log;
};

TEST_F(FrameUnpackerTest, DecodesWithOrWithoutPreviewSegment) {
    auto frame = small_frame();
    FrameUnpacker unpacker(log.sys);
    // Both temporaries live until the call returns and are gone when the result is read, so the
    // decoded frame must not refer to the packed bytes.
    auto decoded = unpacker.unpackFrame(0, packed(*frame).data(), packed(*frame).size());
    ASSERT_EQ(decoded->beds.size(), 1u);
    EXPECT_EQ(decoded->beds[0][0]->samples[0], 0x12345600);
    EXPECT_EQ(decoded->beds[0][0]->channelId, 3u);

    std::vector<uint8_t> withPreview;
    append_segment(withPreview, 1, {0xDE, 0xAD, 0xBE});
    // An empty segment of a type other than 1 and 2 has to be passed over.
    append_segment(withPreview, 7, {});
    const std::vector<uint8_t> body = bytes_of(*frame);
    append_segment(withPreview, 2, body);
    EXPECT_EQ(unpacker.unpackFrame(1, withPreview.data(), withPreview.size())->beds[0][0]->samples[0], 0x12345600);
    EXPECT_TRUE(log.linesUpTo(2).empty());
}

TEST_F(FrameUnpackerTest, MalformedPackedFramesAreRefusedWithTheirReason) {
    const std::vector<uint8_t> body = bytes_of(*small_frame());
    auto bad20 = small_frame();
    // Element 1 of small_frame is the bed.
    std::dynamic_pointer_cast<BedDefinition>(bad20->subElements[1])->channels.resize(20);

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string text;
    };
    std::vector<Case> cases;
    {
        std::vector<uint8_t> b;
        append_segment(b, 1, {1, 2, 3});
        // A segment header takes 5 bytes, and 4 are left after the first segment.
        b.insert(b.end(), {1, 0, 0, 0});
        cases.push_back({"four bytes left", b, "TAVREL frame header is short"});
    }
    {
        std::vector<uint8_t> b;
        append_segment(b, 1, {1, 2, 3});
        // The low byte of the length now claims 4 payload bytes where 3 follow.
        b[4] = 4;
        cases.push_back({"segment beyond the end", b, "Bitstream segment size is too large."});
    }
    {
        // In 32-bit arithmetic 5 + 0xFFFFFFFF wraps round to 4 and would look like a short
        // segment. The length therefore has to be compared in a way that cannot overflow.
        std::vector<uint8_t> b = {2, 0xFF, 0xFF, 0xFF, 0xFF, 8};
        cases.push_back({"huge length", b, "Bitstream segment size is too large."});
    }
    {
        std::vector<uint8_t> b;
        // The segment itself is well formed, but without an IA frame there is nothing to decode.
        append_segment(b, 1, {1, 2, 3});
        cases.push_back({"no IA segment", b, "TAVREL frame body is empty"});
    }
    {
        std::vector<uint8_t> b;
        append_segment(b, 2, {});
        cases.push_back({"empty IA segment", b, "TAVREL frame body is empty"});
        // An empty vector may hand over a null data pointer together with size 0.
        cases.push_back({"nothing at all", {}, "TAVREL frame body is empty"});
    }
    {
        std::vector<uint8_t> b;
        append_segment(b, 2, body);
        // 5 header bytes + 2 payload bytes make the 7 in the message.
        append_segment(b, 1, {9, 9});
        cases.push_back({"segment after the frame", b, "Extra data found in TAVREL frame (7)"});
    }
    {
        std::vector<uint8_t> b;
        // The segment length matches the shortened body, so walking the segments succeeds and it
        // is the element parser that runs out of data.
        std::vector<uint8_t> cut(body.begin(), body.end() - 10);
        append_segment(b, 2, cut);
        cases.push_back({"frame cut inside a sub-element", b, "Error parsing IAFrame element from bitstream."});
    }
    {
        // 65 beds of 16 channels: each small, together beyond what a frame may declare.
        auto many = small_frame();
        for (int b = 0; b < 65; ++b) {
            auto bed = std::make_shared<BedDefinition>();
            bed->channels.resize(16);
            many->subElements.push_back(bed);
        }
        // 65 * 16 = 1040 channels, plus the one in the first bed.
        cases.push_back({"too many channels", packed(*many), "TAVREL frame has too many channels: 1041"});
    }
    // A bed of 20 channels can be parsed; the limit of 19 is applied when the frame is validated,
    // and the message names the element.
    cases.push_back({"twenty channels", packed(*bad20),
                     "TAVREL frame is invalid: ERROR: A bed has 20 channels: a bed carries at most 19.\nERROR: SubElement[1] is invalid\n"});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The count below must be 1, so lines from the case before have to go.
        log.lines.clear();
        FrameUnpacker unpacker(log.sys);
        EXPECT_THROW(unpacker.unpackFrame(0, c.bytes.data(), c.bytes.size()), PrintmasterStorage::InvalidFormatException);
        const auto errors = log.linesUpTo(2);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].logger, "FrameUnpacker");
        EXPECT_EQ(errors[0].text, c.text);
        // The unpacker stays usable.
        auto good = packed(*small_frame());
        EXPECT_NO_THROW(unpacker.unpackFrame(1, good.data(), good.size()));
    }
}

TEST_F(FrameUnpackerTest, DlcAt23976IsRefusedByTheDecoder) {
    const SharedInfo info(0, 1, 9);
    auto frame = small_frame(info);
    auto dlc = std::make_shared<AudioDataDLC>(info);
    dlc->audioDataId = 100;
    dlc->dlcSize = 12;
    dlc->dlcData.reset(new uint8_t[12]());
    // The DLC element takes the place of the PCM one and keeps id 100, which the bed refers to.
    frame->subElements[0] = dlc;
    FrameUnpacker unpacker(log.sys);
    const auto bytes = packed(*frame);
    EXPECT_THROW(unpacker.unpackFrame(0, bytes.data(), bytes.size()), PrintmasterStorage::InvalidFormatException);
    const auto errors = log.linesUpTo(2);
    ASSERT_EQ(errors.size(), 1u);
    // The decoder logs the reason, and no second error line follows when the failure reaches the
    // caller as InvalidFormatException.
    EXPECT_EQ(errors[0].logger, "FrameDecoder");
    EXPECT_EQ(errors[0].text, "Invalid SharedInfo:  fps: 23.976 sample rate: 48000 bit depth: 0x1");
}

class FrameDecoderTest : public ::testing::Test {
protected:
    SystemWithLog log;
};

TEST_F(FrameDecoderTest, ElementNumbering) {
    const SharedInfo info(0, 1, 8);
    auto frame = std::make_shared<TavrelFrame>();
    frame->sharedInfo = info;
    auto add_bed = [&](uint64_t metaId, size_t channels) {
        auto bed = std::make_shared<BedDefinition>();
        bed->metaId = metaId;
        bed->channels.resize(channels);
        frame->subElements.push_back(bed);
    };
    auto add_object = [&](uint64_t metaId) {
        auto object = std::make_shared<ObjectDefinition>(info);
        object->metaId = metaId;
        frame->subElements.push_back(object);
    };
    add_object(5);  // objects are numbered after every bed, whatever the order
    add_bed(3, 10);
    // Bed channels are counted through in element order: 0 to 9 for the first bed, then 10 and 11
    // for this one. Its meta id does not change that.
    add_bed(0x1080, 2);
    add_object(7);
    // An id of 0x1000 + n gives the object number n, here 20. The next object, whose id is a plain
    // 9, carries on from there with 21.
    add_object(0x1000 + 20);
    add_object(9);
    FrameDecoder decoder(log.sys);
    auto out = decoder.decode(0, frame);
    ASSERT_EQ(out->beds.size(), 2u);
    EXPECT_EQ(out->beds[0][9]->elementNumber, 9u);
    EXPECT_EQ(out->beds[1][1]->elementNumber, 11u);
    std::vector<int32_t> numbers;
    for (const auto& o : out->objects) numbers.push_back(o->elementNumber);
    // Twelve bed channels come first, so the objects with ids 5 and 7 take 12 and 13.
    EXPECT_EQ(numbers, (std::vector<int32_t>{12, 13, 20, 21}));
}

TEST_F(FrameDecoderTest, PcmAndDlcWithTheSameIdAndEventPositions) {
    const SharedInfo info(0, 1, 0);
    auto frame = std::make_shared<TavrelFrame>();
    frame->version = 1;
    frame->sharedInfo = info;
    auto pcm = std::make_shared<AudioDataPCM>(info);
    pcm->audioDataId = 100;
    // 2000 samples of 3 bytes, one frame at 24 fps and 48 kHz.
    pcm->samples.assign(6000, 0x01);
    auto dlc = std::make_shared<AudioDataDLC>(info);
    // PCM and DLC ids are looked up separately, so this element does not replace the PCM one with
    // the same id.
    dlc->audioDataId = 100;
    dlc->dlcSize = 12;
    dlc->dlcData.reset(new uint8_t[12]{0, 10, 0x30, 0x50, 0x00});  // silent frame
    auto bed = std::make_shared<BedDefinition>();
    bed->channels.resize(1);
    bed->channels[0].audioDataId = 100;
    auto object = std::make_shared<ObjectDefinition>(info);
    object->audioDataId = 100;
    for (uint32_t i = 0; i < 8; ++i) {
        object->panSubBlocks.emplace_back(i, 0);
        // A sub-block without pan info gives no event, so the result has two entries, under keys 0
        // and 5.
        object->panSubBlocks.back().panInfoExists = i == 0 || i == 5;
    }
    frame->subElements = {pcm, dlc, bed, object};
    FrameDecoder decoder(log.sys);
    auto out = decoder.decode(3, frame);
    EXPECT_TRUE(out->usesDlc);
    EXPECT_EQ(out->beds[0][0]->samples[0], 0x01010100);  // the bed takes PCM
    EXPECT_EQ(out->objects[0]->samples[0], 0);           // the object takes DLC
    ASSERT_EQ(out->objects[0]->events.size(), 2u);
    EXPECT_EQ(out->objects[0]->events.at(0).samplePosition, 6000u);
    // 3 frames * 2000 + 5 sub-blocks * 250 = 7250.
    EXPECT_EQ(out->objects[0]->events.at(5).samplePosition, 7250u);

    // 96 kHz, 23.976 fps: frame 1, sub-block 1.
    const SharedInfo at96(1, 1, 9);
    auto frame96 = std::make_shared<TavrelFrame>();
    frame96->sharedInfo = at96;
    auto object96 = std::make_shared<ObjectDefinition>(at96);
    for (uint32_t i = 0; i < 8; ++i) {
        object96->panSubBlocks.emplace_back(i, 0);
        object96->panSubBlocks.back().panInfoExists = i == 1;
    }
    frame96->subElements = {object96};
    // A frame has 4004 samples and an eighth of it is 500.5, so sub-block 1 starts at 501 after
    // rounding: 4004 + 501 = 4505.
    EXPECT_EQ(decoder.decode(1, frame96)->objects[0]->events.at(1).samplePosition, 4505u);
}

TEST_F(FrameDecoderTest, EventsFromPanSubBlocks) {
    PanSubBlock block(0, 0);
    block.panInfoExists = true;
    // The encoder's formula in reverse: (0 - 32767) / 32768 = -0.99997 for x, and (65535 - 32767)
    // / 32768 = 1 for y.
    block.position.posX = 0;
    block.position.posY = 65535;
    block.position.posZ = 65535;
    auto spread = std::make_shared<ObjectSpread1D>();
    // In mode 0 the full size is 255, not 4095 as in mode 2: 51 / 255 = 0.2.
    spread->setMode(0);
    spread->spreadValue = 51;
    spread->decorCoefPrefix = 1;
    block.spread = spread;
    block.zoneGains.assign(9, ZoneGain(1, 0));
    // With zones 5 and 6 off the zone code is 48. Zones 7 and 8 stay on, which gives elevation 1.
    block.zoneGains[5] = ZoneGain(0, 0);
    block.zoneGains[6] = ZoneGain(2, 0);  // an explicit gain of 0: off
    InputControlEvent e;
    // The zone code is both returned and stored in the event. The last argument is the frame
    // version, which decides whether decorrelation is read.
    EXPECT_EQ(FrameDecoder::makeEvent(e, block, 77, 1), 48);
    EXPECT_EQ(e.samplePosition, 77u);
    EXPECT_NEAR(e.x, -0.99997f, 1e-5f);
    EXPECT_EQ(e.y, 1.0f);
    EXPECT_EQ(e.z, 1.0f);
    EXPECT_EQ(e.zones, 48u);
    EXPECT_EQ(e.elevation, 1);
    EXPECT_FLOAT_EQ(e.size, 0.2f);
    EXPECT_EQ(e.decorrelation, 1);
    EXPECT_EQ(e.interpolate, 1u);
    EXPECT_EQ(e.active, 1);
    EXPECT_EQ(e.presenceMask, 0);

    block.zoneGains[7] = ZoneGain(0, 0);
    // Zone 7 off together with prefix 3 on zone 8 gives elevation 0.
    block.zoneGains[8] = ZoneGain(3, 0);
    block.snap = true;
    block.gainPrefix = 2;
    // Prefix 2 announces an explicit gain. Code 1023 makes the event inactive, while 1022 below
    // leaves it active.
    block.gain = 1023;
    FrameDecoder::makeEvent(e, block, 0, 0);
    EXPECT_EQ(e.elevation, 0);
    EXPECT_EQ(e.decorrelation, 0);  // version 0 never sets it
    EXPECT_EQ(e.interpolate, 0u);
    EXPECT_EQ(e.active, 0);
    block.gain = 1022;
    FrameDecoder::makeEvent(e, block, 0, 0);
    EXPECT_EQ(e.active, 1);
    block.position.posX = 32767;
    // Zone gains count when there are 9 of them. With 8 the zone code is 0 and elevation 1,
    // although zones 5 to 7 are still off in the list.
    block.zoneGains.resize(8);
    FrameDecoder::makeEvent(e, block, 0, 0);
    EXPECT_EQ(e.x, 0.0f);
    EXPECT_EQ(e.zones, 0u);
    EXPECT_EQ(e.elevation, 1);
}

TEST_F(FrameDecoderTest, DlcDecoderFollowsTheRates) {
    FrameDecoder decoder(log.sys);
    auto a = decoder.updateDlcDecoder(SharedInfo(1, 1, 5));
    EXPECT_EQ(decoder.updateDlcDecoder(SharedInfo(1, 1, 5)), a);
    EXPECT_EQ(decoder.updateDlcDecoder(SharedInfo(1, 0, 5)), a);  // bit depth plays no part
    auto b = decoder.updateDlcDecoder(SharedInfo(1, 1, 0));
    EXPECT_NE(b, a);
    // Going back to the first rates makes a new decoder, so just the latest one is kept for reuse.
    auto c = decoder.updateDlcDecoder(SharedInfo(1, 1, 5));
    EXPECT_NE(c, b);
    EXPECT_NE(c, a);
    EXPECT_EQ(c->sampleRate(), 96000u);
    EXPECT_THROW(decoder.updateDlcDecoder(SharedInfo(2, 1, 0)), FrameDecoderInvalidSharedInfoException);
    // The same rates must be refused again: a failed call may not leave them marked as current.
    EXPECT_THROW(decoder.updateDlcDecoder(SharedInfo(2, 1, 0)), FrameDecoderInvalidSharedInfoException);
    EXPECT_EQ(log.linesUpTo(2).at(0).text, "Invalid SharedInfo:  fps: 24 sample rate: 0 bit depth: 0x1");
}

TEST_F(FrameDecoderTest, ABadDlcPayloadLeavesSilenceAndWarns) {
    const SharedInfo info(0, 1, 0);
    auto frame = std::make_shared<TavrelFrame>();
    frame->sharedInfo = info;
    auto dlc = std::make_shared<AudioDataDLC>(info);
    dlc->audioDataId = 100;
    dlc->dlcSize = 3;
    dlc->dlcData.reset(new uint8_t[3]{0, 1, 0x3F});  // shift 31
    auto bed = std::make_shared<BedDefinition>();
    bed->channels.resize(1);
    bed->channels[0].audioDataId = 100;
    frame->subElements = {dlc, bed};
    FrameDecoder decoder(log.sys);
    auto out = decoder.decode(2, frame);
    // decode does not throw here, and the channel still has its full frame of 2000 samples.
    EXPECT_EQ(out->beds[0][0]->samples, std::vector<int32_t>(2000, 0));
    const auto warnings = log.linesUpTo(3);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].level, 3);
}

// Frames packed by an independent implementation.
TEST(ReferenceFrames, IndependentFramesParseDecodeAndWriteBackUnchanged) {
    std::ifstream in(std::string(VANTOR_REFERENCE_DIR) + "/imf-iab/ext_5p1_4obj_24.iab", std::ios::binary);
    if (!in) GTEST_SKIP() << "reference frames not found";
    // The extra parentheses keep this from being read as a function declaration.
    const std::vector<uint8_t> all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SystemWithLog log;
    FrameUnpacker unpacker(log.sys);
    size_t pos = 0;
    uint32_t index = 0;
    while (pos < all.size()) {
        // Each frame is a preamble segment and an IA frame segment.
        size_t end = pos;
        for (int segment = 0; segment < 2; ++segment) {
            // The 5 header bytes must lie inside the file before the length is read from them.
            ASSERT_LE(end + 5, all.size());
            const uint32_t n = uint32_t(all[end + 1]) << 24 | uint32_t(all[end + 2]) << 16 | uint32_t(all[end + 3]) << 8 |
                               all[end + 4];
            end += 5 + n;
        }
        ASSERT_LE(end, all.size());
        SCOPED_TRACE(index);
        // The same bytes are read twice: the element tree gives the header fields and is written
        // back below, and the unpacked source gives beds, objects and events.
        auto frame = unpacker.parseFrame(all.data() + pos, static_cast<uint32_t>(end - pos));
        auto source = unpacker.unpackFrame(index, all.data() + pos, end - pos);
        EXPECT_EQ(frame->sharedInfo.samplesPerFrame(), 2000u);
        ASSERT_EQ(source->beds.size(), 1u);
        EXPECT_EQ(source->beds[0].size(), 6u);
        EXPECT_EQ(source->objects.size(), 4u);
        // 6 bed channels plus 4 objects.
        EXPECT_EQ(frame->maxRendered, 10u);
        for (const auto& object : source->objects) {
            EXPECT_FALSE(object->events.empty());
            for (const auto& [sb, e] : object->events) {
                EXPECT_GE(e.x, -1.0f);
                EXPECT_LE(e.x, 1.0f);
                EXPECT_EQ(e.samplePosition, uint64_t(index) * 2000 + frame->sharedInfo.subBlockOffset(uint8_t(sb)));
            }
        }
        // Our writer reproduces the independent IA frame byte for byte.
        const size_t iaStart = pos + 5 + (uint32_t(all[pos + 1]) << 24 | uint32_t(all[pos + 2]) << 16 |
                                          uint32_t(all[pos + 3]) << 8 | all[pos + 4]) + 5;
        // iaStart lies past the preamble segment and the 5-byte header of the second segment,
        // because bytes_of gives the frame without a segment header.
        EXPECT_EQ(bytes_of(*frame), std::vector<uint8_t>(all.begin() + iaStart, all.begin() + end));
        pos = end;
        ++index;
    }
    EXPECT_EQ(index, 4u);
    EXPECT_TRUE(log.linesUpTo(3).empty());
}

namespace {

// The values of the frame KLVs of an MXF file (essence element key 060e2b34.01020105.0e090601.00000001).
std::vector<std::vector<uint8_t>> essence_frames(const std::vector<uint8_t>& file) {
    static const uint8_t key[16] = {0x06, 0x0e, 0x2b, 0x34, 0x01, 0x02, 0x01, 0x05,
                                    0x0e, 0x09, 0x06, 0x01, 0x00, 0x00, 0x00, 0x01};
    std::vector<std::vector<uint8_t>> frames;
    size_t pos = 0;
    // There must be room for the 16-byte key and at least one length byte. The scan moves on one
    // byte at a time until the key matches, so the rest of the file structure need not be
    // understood.
    while (pos + 17 <= file.size()) {
        if (std::memcmp(file.data() + pos, key, 16) != 0) {
            ++pos;
            continue;
        }
        size_t at = pos + 16;
        uint64_t length = file[at++];
        // BER length: below 0x80 the byte is the length itself, otherwise its low 7 bits count the
        // big-endian length bytes that follow. For example 83 00 06 48 has three of them and means
        // 0x648 = 1608.
        if (length & 0x80) {
            const size_t n = length & 0x7F;
            length = 0;
            for (size_t i = 0; i < n && at < file.size(); ++i) length = length << 8 | file[at++];
        }
        // A value that runs past the end of the file ends the search and is not returned.
        if (at + length > file.size()) break;
        frames.emplace_back(file.begin() + at, file.begin() + at + length);
        // Jumps over the value, so key bytes that happen to occur inside a frame are not taken for
        // a new one.
        pos = at + length;
    }
    return frames;
}

}  // namespace

// DCP frames (48 kHz DLC) written by our encoder and wrapped by an independent MXF writer: every
// frame decodes, and encoding what it decodes to gives the stored bytes again.
TEST(ReferenceFrames, DcpFramesDecodeAndEncodeBackUnchanged) {
    struct Case {
        const char* file;
        size_t frames;
        uint32_t samples;
    };
    // The sample counts are one frame at 48 kHz: 48000 / 24 = 2000 and 48000 / 25 = 1920.
    for (const Case& c : {Case{"ia-dcp-24fps-12f.mxf", 12, 2000}, Case{"ia-dcp-25fps-10f.mxf", 10, 1920}}) {
        SCOPED_TRACE(c.file);
        std::ifstream in(std::string(VANTOR_REFERENCE_DIR) + "/dcp-iab/" + c.file, std::ios::binary);
        if (!in) GTEST_SKIP() << "reference files not found";
        const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto frames = essence_frames(file);
        ASSERT_EQ(frames.size(), c.frames);
        SystemWithLog log;
        FrameUnpacker unpacker(log.sys);
        FrameEncoder encoder(log.sys, true);
        // Decoded in reverse order: no frame depends on the ones before it.
        for (size_t i = frames.size(); i-- > 0;) {
            SCOPED_TRACE(i);
            auto source = unpacker.unpackFrame(uint32_t(i), frames[i].data(), frames[i].size());
            EXPECT_TRUE(source->usesDlc);
            ASSERT_EQ(source->beds.size(), 1u);
            ASSERT_EQ(source->beds[0].size(), 6u);
            ASSERT_EQ(source->objects.size(), 4u);
            EXPECT_EQ(source->beds[0][0]->samples.size(), c.samples);
            // A DLC payload that cannot be decoded leaves zeros of the right length, so the size
            // check alone would not notice it.
            EXPECT_NE(source->beds[0][0]->samples, std::vector<int32_t>(c.samples, 0));
            // The comparison covers the whole packed frame, preview segment included, so samples,
            // ids and pan values all have to survive decoding exactly enough to give the same
            // bytes.
            EXPECT_EQ(encoder.encode(source)->bytes, frames[i]);
        }
        EXPECT_TRUE(log.linesUpTo(3).empty());
    }
}
