// Frames written field by field in the bitstream's own syntax, not by our element writers: ITU bed
// channels, objects nested in objects at 2, 4 and 8 sub-blocks, explicit zone gain codes, 96 kHz
// two-layer DLC. Each must unpack without error, decode to what its bits say, and (all but the
// DLC ones) write back byte for byte.

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <sstream>

#include "DlcReference.h"
#include "TestFrames.h"
#include "iab/AudioData.h"
#include "iab/BedDefinition.h"
#include "iab/ObjectDefinition.h"
#include "iab/Plex.h"
#include "iab/TavrelFrame.h"
#include "iab/decoder/FrameUnpacker.h"

using namespace iab_test;

namespace {

using Bytes = std::vector<uint8_t>;

// Wraps a body as one element: id, body length, body. The length leaves out the id and length
// fields, so a body must be finished before it comes here, and nested elements are built from the
// inside out.
Bytes element(uint32_t id, const Bytes& body) {
    BitWriter w;
    write_plex(w, id, 8);
    write_plex(w, body.size(), 8);
    Bytes out = w.bytes;
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

void append_sub_elements(BitWriter& w, const std::vector<Bytes>& subs) {
    write_plex(w, subs.size(), 8);
    for (const Bytes& s : subs) w.appendBytes(s.data(), s.size());
}

// sharedInfo: sample rate (2 bits), bit depth (2), frame rate (4).
uint8_t shared_info_byte(uint32_t sampleRate, uint32_t frameRate) { return uint8_t(sampleRate << 6 | 1 << 4 | frameRate); }

// maxRendered is written as given, not counted from subs. The tests pass the frame's own bed
// channels plus its own objects; an object nested in another is left out.
Bytes frame_element(uint8_t sharedInfo, uint32_t maxRendered, const std::vector<Bytes>& subs) {
    BitWriter w;
    w.appendByte(1);  // version
    w.appendByte(sharedInfo);
    write_plex(w, maxRendered, 8);
    append_sub_elements(w, subs);
    return element(8, w.bytes);
}

// Puts the byte 2 and a four-byte length, highest byte first, ahead of the frame: 6000 bytes
// (0x1770) start 02 00 00 17 70. The unpacker takes this form, while the write-back checks compare
// the bare frame.
Bytes packed(const Bytes& frame) {
    Bytes out = {2};
    for (int shift : {24, 16, 8, 0}) out.push_back(uint8_t(frame.size() >> shift));
    out.insert(out.end(), frame.begin(), frame.end());
    return out;
}

// 24-bit samples, least significant byte first.
Bytes pcm_element(uint32_t audioDataId, const std::vector<int32_t>& samples) {
    BitWriter w;
    write_plex(w, audioDataId, 8);
    for (int32_t s : samples) {
        const auto u = static_cast<uint32_t>(s);
        // The value sits in the top 24 bits, so the low byte is dropped: 0x12345600 goes out as 56
        // 34 12.
        for (int shift : {8, 16, 24}) w.appendByte(uint8_t(u >> shift));
    }
    return element(1024, w.bytes);
}

// gain is written only when gainPrefix is 2 or 3, and decorPrefix and decorCoef only when decor is
// set; a value given without its prefix is silently left out.
struct Channel {
    uint32_t id;
    uint32_t audioDataId;
    uint8_t gainPrefix = 0;
    uint16_t gain = 0;
    bool decor = false;
    uint8_t decorPrefix = 0;
    uint8_t decorCoef = 0;
};

// An optional field must be present exactly when the bits before it say so, or all that follows
// shifts. {0x80, 100, 2, 700, true, 2, 0x33} writes, after its two ids, 2 in 2 bits, 700 in 10, a
// 1 bit, four zero bits, 2 in 2 bits and 0x33 in 8.
Bytes bed_element(uint32_t metaId, const std::vector<Channel>& channels, const std::vector<Bytes>& subs = {}) {
    BitWriter w;
    write_plex(w, metaId, 8);
    w.writeBit(false);  // not conditional
    write_plex(w, channels.size(), 4);
    for (const Channel& c : channels) {
        write_plex(w, c.id, 4);
        write_plex(w, c.audioDataId, 8);
        w.writeBits(c.gainPrefix, 2);
        if (c.gainPrefix > 1) w.writeBits(c.gain, 10);
        w.writeBit(c.decor);
        if (c.decor) {
            w.writeBits(0, 4);  // reserved
            w.writeBits(c.decorPrefix, 2);
            if (c.decorPrefix > 1) w.writeBits(c.decorCoef, 8);
        }
    }
    w.writeBits(0x180, 10);  // reserved
    w.padToByte();
    w.appendByte(1);  // audio description
    append_sub_elements(w, subs);
    return element(16, w.bytes);
}

using ZoneGains = std::array<std::pair<uint8_t, uint16_t>, 9>;  // prefix, code

// Pan data on every even sub-block; zone gains (when given) on sub-block 0.
Bytes object_element(uint32_t metaId, uint32_t audioDataId, uint32_t subBlocks, bool conditional,
                     const ZoneGains* zones = nullptr, const std::vector<Bytes>& subs = {}) {
    // The element holds no count of sub-blocks, so subBlocks has to equal what the frame's rates
    // imply; otherwise a reader would stop early or run on into the padding.
    BitWriter w;
    write_plex(w, metaId, 8);
    write_plex(w, audioDataId, 8);
    w.writeBit(conditional);
    if (conditional) {
        w.writeBit(true);
        w.writeBits(3, 8);  // use case
    }
    w.writeBit(false);  // no zone definitions
    for (uint32_t sb = 0; sb < subBlocks; ++sb) {
        const bool pan = sb % 2 == 0;
        // Sub-block 0 has no presence bit and must carry pan data; each later one spends a bit to
        // say whether data follows. An odd sub-block is therefore a single 0 bit.
        if (sb > 0) w.writeBit(pan);
        if (!pan) continue;
        w.writeBits(0, 2);  // unity gain
        w.writeBits(0, 3);  // reserved
        // These values grow with sb and must fit their fields. At sub-block 6, the last with pan
        // data out of 8, they are 38767, 600 and, for the spread below, 2454 of at most 4095.
        w.writeBits(32767 + 1000 * sb, 16);
        w.writeBits(49151, 16);
        w.writeBits(100 * sb, 16);
        w.writeBit(false);  // no snap
        const bool zoned = zones != nullptr && sb == 0;
        w.writeBit(zoned);
        if (zoned) {
            for (const auto& [prefix, code] : *zones) {
                w.writeBits(prefix, 2);
                if (prefix > 1) w.writeBits(code, 10);
            }
        }
        w.writeBits(2, 2);  // 12-bit spread
        w.writeBits(409 * sb, 12);
        w.writeBits(0, 4);  // reserved
        w.writeBits(0, 2);  // no decorrelation
    }
    w.padToByte();
    w.appendByte(1);
    append_sub_elements(w, subs);
    return element(64, w.bytes);
}

Bytes dlc_element(uint32_t audioDataId, const Bytes& payload) {
    BitWriter w;
    write_plex(w, audioDataId, 8);
    w.appendBytes(payload.data(), payload.size());
    return element(512, w.bytes);
}

// A sawtooth whose start and height depend on the channel, so swapped channels show up. For
// channel 100, sample 0 is (100100 % 65536 - 32768) * 1 = 1796, stored as 1796 << 8. The factor is
// at most 100, so the peak of 3276800 fits 24 bits, and the zero low byte lets samples pass
// through pcm_element unchanged.
std::vector<int32_t> ramp(uint32_t n, uint32_t channel) {
    std::vector<int32_t> s(n);
    for (uint32_t i = 0; i < n; ++i) {
        const int32_t v = (int32_t((i * 37 + channel * 1001) % 65536) - 32768) * int32_t(1 + channel % 100);
        s[i] = static_cast<int32_t>(static_cast<uint32_t>(v) << 8);
    }
    return s;
}

}  // namespace

// Each test gets a new system and log, but the cases inside one test share them, so a line logged
// by an early case also fails the log check of later ones.
class HandBuiltFrames : public ::testing::Test {
protected:
    SystemWithLog log;
};

// The bed builder writes the same fields for ids from 0x80 up as for low ids. A reader that looked
// for position fields there would lose its place, and the later ids, the samples or the byte
// comparison would show it.
TEST_F(HandBuiltFrames, ItuBedChannelsCarryNoPositionFields) {
    struct Case {
        const char* name;
        // The 4-bit code from the frame header, not a number of frames per second.
        uint32_t frameRate;
        std::vector<std::vector<Channel>> beds;
    };
    const std::vector<Case> cases = {
        {"ITU 5.1", 0, {{{0x80, 100}, {0x81, 101}, {0x82, 102}, {0x83, 103}, {0x84, 104}, {0x85, 105}}}},
        {"ordinary and ITU labels in one bed", 5, {{{0, 100}, {4, 101}, {2, 102}, {13, 103}, {0x90, 104}, {0xA3, 105}}}},
        {"gains and decorrelation", 1,
         {{{0x80, 100, 2, 700, true, 2, 0x33}, {0x81, 101, 1}, {0xFE, 102, 0, 0, true, 1}, {0x86, 103, 3, 1023}}}},
        {"a silent ITU channel", 3, {{{0x80, 100}, {0x81, 0}, {0x82, 101}}}},
        {"an ordinary bed, then an ITU bed", 2, {{{0, 100}, {4, 101}}, {{0x8A, 102}, {0x8B, 103}, {0x8C, 104}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SharedInfo info(0, 1, c.frameRate);
        const uint32_t spf = info.samplesPerFrame();
        std::vector<Bytes> subs;
        std::map<uint32_t, std::vector<int32_t>> audio;  // by AudioDataID
        uint32_t channels = 0;
        for (size_t b = 0; b < c.beds.size(); ++b) {
            for (const Channel& ch : c.beds[b]) {
                ++channels;
                // Id 0 stands for silence: no PCM element is written, yet the channel still counts
                // as rendered and must decode to a full frame of zeros.
                if (ch.audioDataId == 0) continue;
                audio[ch.audioDataId] = ramp(spf, ch.audioDataId);
                subs.push_back(pcm_element(ch.audioDataId, audio[ch.audioDataId]));
            }
            // Metadata ids are 20 apart, and the expected element number is the id less 0x1000
            // plus the channel's index: channel 1 of the second bed (0x1014) is 21.
            subs.push_back(bed_element(0x1000 + 20 * b, c.beds[b]));
        }
        const Bytes frame = frame_element(shared_info_byte(0, c.frameRate), channels, subs);
        const Bytes bytes = packed(frame);
        FrameUnpacker unpacker(log.sys);
        std::shared_ptr<SourceFrame> decoded;
        ASSERT_NO_THROW(decoded = unpacker.unpackFrame(2, bytes.data(), bytes.size()));
        ASSERT_EQ(decoded->beds.size(), c.beds.size());
        for (size_t b = 0; b < c.beds.size(); ++b) {
            ASSERT_EQ(decoded->beds[b].size(), c.beds[b].size());
            for (size_t i = 0; i < c.beds[b].size(); ++i) {
                const Channel& ch = c.beds[b][i];
                const auto& out = decoded->beds[b][i];
                EXPECT_EQ(out->channelId, ch.id);
                EXPECT_EQ(out->elementNumber, 20 * b + i);
                EXPECT_EQ(out->samples, ch.audioDataId ? audio[ch.audioDataId] : std::vector<int32_t>(spf, 0))
                    << "channel " << ch.id;
            }
        }
        auto parsed = unpacker.parseFrame(bytes.data(), uint32_t(bytes.size()));
        auto bed = std::dynamic_pointer_cast<BedDefinition>(parsed->getSubElement(kElementBedDefinition, 0));
        ASSERT_TRUE(bed);
        EXPECT_EQ(bed->channels[0].gainPrefix, c.beds[0][0].gainPrefix);
        EXPECT_EQ(bed->channels[0].decorCoef, c.beds[0][0].decorCoef);
        EXPECT_EQ(bytes_of(*parsed), frame);
        EXPECT_TRUE(log.linesUpTo(3).empty());
    }
}

// Object elements don't state their number of sub-blocks, so one nested at any depth must take it
// from the frame header. Varying the rate codes makes a fixed count fail.
TEST_F(HandBuiltFrames, NestedElementsFollowTheFramesSubBlocksAndSampleCount) {
    // (sample-rate code, frame-rate code): 4 sub-blocks at 48, 50 and 60 fps, 2 at 120, 8 at 24.
    const std::pair<uint32_t, uint32_t> rates[] = {{0, 3}, {0, 5}, {0, 4}, {1, 3}, {0, 8}, {0, 0}, {1, 9}};
    for (const auto& [sampleRate, frameRate] : rates) {
        SCOPED_TRACE(testing::Message() << "rate " << sampleRate << " fps " << frameRate);
        const SharedInfo info(sampleRate, 1, frameRate);
        const uint32_t spf = info.samplesPerFrame();
        const uint32_t subBlocks = info.subBlockCount();
        // Both nested PCM elements share one ramp, which no decoded channel may return.
        const std::vector<int32_t> outerAudio = ramp(spf, 1), nestedAudio = ramp(spf, 2), bedAudio = ramp(spf, 3);
        const Bytes nestedObject = object_element(0x1002, 301, subBlocks, true, nullptr, {pcm_element(301, nestedAudio)});
        // The bed plays audio 100 and carries 101 as a child that its channel doesn't use. The
        // outer object holds a conditional object, which in turn holds its own audio, 301. The
        // rendered count is 2: one bed channel and the outer object.
        const Bytes frame =
            frame_element(shared_info_byte(sampleRate, frameRate), 2,
                          {pcm_element(100, bedAudio), bed_element(0x1000, {{2, 100}}, {pcm_element(101, nestedAudio)}),
                           pcm_element(300, outerAudio), object_element(0x1001, 300, subBlocks, false, nullptr, {nestedObject})});
        const Bytes bytes = packed(frame);
        FrameUnpacker unpacker(log.sys);
        std::shared_ptr<SourceFrame> decoded;
        ASSERT_NO_THROW(decoded = unpacker.unpackFrame(1, bytes.data(), bytes.size()));
        ASSERT_EQ(decoded->objects.size(), 1u);  // only the frame's own objects are decoded
        EXPECT_EQ(decoded->objects[0]->samples, outerAudio);
        // One event for each even sub-block: 8 sub-blocks give 4 events, 4 give 2 and 2 give 1.
        EXPECT_EQ(decoded->objects[0]->events.size(), (subBlocks + 1) / 2);
        EXPECT_EQ(decoded->beds.at(0).at(0)->samples, bedAudio);

        auto parsed = unpacker.parseFrame(bytes.data(), uint32_t(bytes.size()));
        auto outer = std::dynamic_pointer_cast<ObjectDefinition>(parsed->getSubElement(kElementObjectDefinition, 0));
        ASSERT_TRUE(outer);
        ASSERT_EQ(outer->subElements.size(), 1u);
        auto nested = std::dynamic_pointer_cast<ObjectDefinition>(outer->subElements[0]);
        ASSERT_TRUE(nested);
        EXPECT_TRUE(nested->conditionalObject);
        // Unlike the decoded events, the parsed tree keeps an entry for every sub-block, with or
        // without pan data.
        EXPECT_EQ(nested->panSubBlocks.size(), subBlocks);
        EXPECT_EQ(nested->panSubBlocks.back().sbIndex, subBlocks - 1);
        auto nestedPcm = std::dynamic_pointer_cast<AudioDataPCM>(nested->subElements.at(0));
        ASSERT_TRUE(nestedPcm);
        EXPECT_EQ(nestedPcm->samples.size(), size_t(spf) * 3);
        auto bed = std::dynamic_pointer_cast<BedDefinition>(parsed->getSubElement(kElementBedDefinition, 0));
        ASSERT_TRUE(bed);
        auto bedPcm = std::dynamic_pointer_cast<AudioDataPCM>(bed->subElements.at(0));
        ASSERT_TRUE(bedPcm);
        EXPECT_EQ(bedPcm->samples.size(), size_t(spf) * 3);
        std::ostringstream validation;
        EXPECT_TRUE(parsed->validate(validation)) << validation.str();
        EXPECT_EQ(bytes_of(*parsed), frame);
        EXPECT_TRUE(log.linesUpTo(3).empty());
    }
}

TEST_F(HandBuiltFrames, ExplicitZoneGainCodesAreLinearGains) {
    // Zones 0-6 give the exclusion code, zones 7 and 8 the elevation; a code is a linear gain
    // (0 off, 1023 unity), so only a zero gain excludes a zone.
    auto gains = [](std::initializer_list<int> offZones, std::pair<uint8_t, uint16_t> on, std::pair<uint8_t, uint16_t> off) {
        // All zones start as on and the listed ones are then replaced: gains({3, 4}, half, zero3)
        // is seven zones at code 512 and two at code 0.
        ZoneGains g;
        g.fill(on);
        for (int z : offZones) g[size_t(z)] = off;
        return g;
    };
    // Pairs of prefix and code. Under prefix 2 or 3 the code decides; prefix 1 alone means on and
    // prefix 0 alone means off, unlike the object's own gain prefix, where 0 is unity.
    const std::pair<uint8_t, uint16_t> unity{2, 1023}, zero{2, 0}, zero3{3, 0}, faint{2, 1}, half{3, 512}, on{1, 0},
        offPrefix{0, 0};
    struct Case {
        const char* name;
        ZoneGains zones;
        uint32_t code;
        int elevation;
    };
    // Zones 3 and 4 off give 12, zones 5 and 6 give 48, and all four give the sum, 60. With all
    // nine off the code is 0, the same as all on, and only the elevation tells them apart. The
    // elevation stays 1 while either zone 7 or zone 8 has any gain.
    const Case cases[] = {
        {"nine zones at unity", gains({}, unity, zero), 0, 1},
        {"nine zones at gain 0", gains({}, zero, zero), 0, 0},
        {"zones 5, 6 off by code", gains({5, 6}, unity, zero), 48, 1},
        {"zones 3, 4 off by code", gains({3, 4}, half, zero3), 12, 1},
        {"zones 0, 2, 3, 4 off", gains({0, 2, 3, 4}, unity, zero), 3, 1},
        {"zones 3 to 6 off", gains({3, 4, 5, 6}, faint, zero), 60, 1},
        {"zones 0, 1, 2 off", gains({0, 1, 2}, on, zero3), 51, 1},
        {"elevation zones off by code", gains({7, 8}, unity, zero), 0, 0},
        {"one elevation zone faint", gains({7}, faint, zero), 0, 1},
        {"codes and prefixes mixed", gains({5, 6, 7, 8}, on, offPrefix), 48, 0},
        {"prefix 0 beside explicit unity", gains({3, 4}, unity, offPrefix), 12, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SharedInfo info(0, 1, 0);
        const Bytes frame = frame_element(shared_info_byte(0, 0), 1,
                                          {pcm_element(300, ramp(2000, 4)), object_element(0x1000, 300, 8, false, &c.zones)});
        const Bytes bytes = packed(frame);
        FrameUnpacker unpacker(log.sys);
        std::shared_ptr<SourceFrame> decoded;
        ASSERT_NO_THROW(decoded = unpacker.unpackFrame(0, bytes.data(), bytes.size()));
        ASSERT_EQ(decoded->objects.size(), 1u);
        const InputControlEvent& e = decoded->objects[0]->events.at(0);
        EXPECT_EQ(e.zones, c.code);
        EXPECT_EQ(e.elevation, c.elevation);
        // Sub-blocks without zone gains keep the zones on.
        EXPECT_EQ(decoded->objects[0]->events.at(2).zones, 0u);
        EXPECT_EQ(decoded->objects[0]->events.at(2).elevation, 1);
        auto parsed = unpacker.parseFrame(bytes.data(), uint32_t(bytes.size()));
        // A zone can be off through code 0 under prefix 2 or 3, or through prefix 0, so equal
        // bytes also show that the parsed element remembers which form was used.
        EXPECT_EQ(bytes_of(*parsed), frame);
    }
}

TEST_F(HandBuiltFrames, TwoLayerDlcFramesDecodeInOrderAndAfterASeek) {
    // Three channels (two bed channels, one object) over five 96 kHz frames, each channel's
    // payload with its own base layer.
    constexpr uint32_t kFrames = 5;
    std::vector<Bytes> packedFrames;
    std::vector<std::array<std::vector<int32_t>, 3>> expected;
    for (uint32_t f = 0; f < kFrames; ++f) {
        std::array<std::vector<int32_t>, 3> samples;
        std::vector<Bytes> subs;
        for (uint32_t c = 0; c < 3; ++c) {
            TwoLayerFrame coded = two_layer_frame(1000 + 10 * f + c);
            samples[c] = coded.samples;
            subs.push_back(dlc_element(c < 2 ? 100 + c : 300, coded.payload));
        }
        // The audio elements are 100, 101 and 300 here. Inserting at index 2 gives 100, 101, bed,
        // 300, and the object then goes last, so audio comes before whatever refers to it.
        subs.insert(subs.begin() + 2, bed_element(0x1000, {{0, 100}, {0x80, 101}}));
        subs.push_back(object_element(0x1002, 300, 8, false));
        packedFrames.push_back(packed(frame_element(shared_info_byte(1, 0), 3, subs)));
        expected.push_back(samples);
    }
    // A failed ASSERT returns from the lambda alone, so the loops below go on with the next frame.
    auto check = [&](FrameUnpacker& unpacker, uint32_t f) {
        SCOPED_TRACE(f);
        std::shared_ptr<SourceFrame> decoded;
        ASSERT_NO_THROW(decoded = unpacker.unpackFrame(f, packedFrames[f].data(), packedFrames[f].size()));
        EXPECT_TRUE(decoded->usesDlc);
        ASSERT_EQ(decoded->beds.size(), 1u);
        ASSERT_EQ(decoded->objects.size(), 1u);
        EXPECT_EQ(decoded->beds[0][0]->samples, expected[f][0]);
        EXPECT_EQ(decoded->beds[0][1]->samples, expected[f][1]);
        EXPECT_EQ(decoded->objects[0]->samples, expected[f][2]);
    };
    FrameUnpacker inOrder(log.sys);
    for (uint32_t f = 0; f < kFrames; ++f) check(inOrder, f);
    // A second unpacker, so nothing is left over from the first run. The order starts mid-stream,
    // steps on by one, then goes back and jumps; each frame must give the same samples whatever
    // was decoded before it.
    FrameUnpacker seeking(log.sys);
    for (uint32_t f : {3u, 4u, 1u, 0u, 4u, 2u}) check(seeking, f);
    EXPECT_TRUE(log.linesUpTo(3).empty());
}
