/*
 * Sends generated source frames through an encoder and back through an unpacker, and expects the
 * same samples, channel ids, element numbers and events, for PCM and DLC at many rates. Samples
 * must match exactly, whereas positions and sizes may differ by about one storage step. A second
 * group checks that packed frames do not depend on each other: an encoder already in use gives the
 * same bytes as a new one, and frames decode in arbitrary order. The parameterized tests end by
 * requiring a log without errors or warnings.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>

#include "TestFrames.h"
#include "iab/decoder/FrameUnpacker.h"
#include "iab/encoder/FrameEncoder.h"

using namespace iab_test;

namespace {

// (use DLC, sample-rate code, frame-rate code)
using Params = std::tuple<bool, uint32_t, uint32_t>;

// The encoder writes positions and sizes clamped to 0..1, so the input is clamped the same way
// before it is compared.
float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

void expect_same_event(const InputControlEvent& in, const InputControlEvent& out) {
    // One step of x or y is 1/32768, and one of z is 1/65535. A size is rounded to the nearest of
    // 4095 steps, so it may be off by half a step, plus a little for float error.
    EXPECT_NEAR(out.x, clamp01(in.x), 1.0f / 32768.0f);
    EXPECT_NEAR(out.y, clamp01(in.y), 1.0f / 32768.0f);
    EXPECT_NEAR(out.z, clamp01(in.z), 1.0f / 65535.0f);
    EXPECT_NEAR(out.size, clamp01(in.size), 0.5f / 4095.0f + 1e-6f);
    EXPECT_EQ(out.zones, in.zones);
    // The flags from here on are compared as zero or non-zero, because their exact input value
    // need not come back.
    EXPECT_EQ(out.elevation != 0, in.elevation != 0);
    EXPECT_EQ(out.interpolate == 0, in.interpolate == 0);
    EXPECT_EQ(out.decorrelation != 0, in.decorrelation != 0);
    EXPECT_EQ(out.active != 0, in.active != 0);
}

}  // namespace

class FrameRoundTrip : public ::testing::TestWithParam<Params> {};

TEST_P(FrameRoundTrip, ConsecutiveFramesComeBackExactly) {
    const auto [useDlc, sampleRate, frameRate] = GetParam();
    const SharedInfo info(sampleRate, 1, frameRate);
    const uint32_t spf = info.samplesPerFrame();
    SystemWithLog log;
    FrameEncoder encoder(log.sys, useDlc);
    FrameUnpacker unpacker(log.sys);
    // The silent third frame sits between frames with sound, so state carried over from one frame
    // to the next would show up.
    const Signal signals[] = {Signal::Sine, Signal::Noise, Signal::Silence, Signal::Square};
    for (uint32_t f = 0; f < 4; ++f) {
        SCOPED_TRACE(f);
        auto source = make_source(info, f, {3}, 2, signals[f]);
        // Copied before encoding and keyed by element number: bed channels are 0 to 2, the objects
        // 3 and 4.
        std::map<uint32_t, std::vector<int32_t>> sent;
        for (const auto& c : source->beds[0]) sent[c->elementNumber] = c->samples;
        for (const auto& o : source->objects) sent[uint32_t(o->elementNumber)] = o->samples;

        auto encoded = encoder.encode(source);
        auto decoded = unpacker.unpackFrame(f, encoded->bytes.data(), encoded->byteCount);
        // Silent channels carry no audio element, so a fully silent frame holds no DLC even when
        // DLC is turned on.
        EXPECT_EQ(decoded->usesDlc, useDlc && signals[f] != Signal::Silence);
        ASSERT_EQ(decoded->beds.size(), 1u);
        ASSERT_EQ(decoded->beds[0].size(), 3u);
        ASSERT_EQ(decoded->objects.size(), 2u);

        // A failed ASSERT returns from the lambda, not from the test, so the remaining elements
        // are still checked.
        auto check = [&](uint32_t element, const std::vector<int32_t>& got) {
            ASSERT_EQ(got.size(), spf);
            const std::vector<int32_t>& now = sent[element];
            for (uint32_t i = 0; i < spf; ++i) ASSERT_EQ(got[i], now[i]) << "element " << element << " sample " << i;
        };
        for (uint32_t c = 0; c < 3; ++c) {
            EXPECT_EQ(decoded->beds[0][c]->channelId, c + 1);
            EXPECT_EQ(decoded->beds[0][c]->elementNumber, c);
            check(c, decoded->beds[0][c]->samples);
        }
        for (uint32_t o = 0; o < 2; ++o) {
            const auto& out = decoded->objects[o];
            EXPECT_EQ(out->elementNumber, int32_t(3 + o));
            check(3 + o, out->samples);
            ASSERT_EQ(out->events.size(), info.subBlockCount());
            for (const auto& [sb, e] : out->events) {
                SCOPED_TRACE(sb);
                // Positions count from the start of the stream, not of the frame: at 24 fps and 48
                // kHz, frame 3 starts at 3 * 2000 = 6000.
                EXPECT_EQ(e.samplePosition, uint64_t(f) * spf + info.subBlockOffset(uint8_t(sb)));
                expect_same_event(source->objects[o]->events.at(sb), e);
            }
        }
    }
    EXPECT_TRUE(log.linesUpTo(3).empty());
}

INSTANTIATE_TEST_SUITE_P(Pcm, FrameRoundTrip,
                         ::testing::Combine(::testing::Values(false), ::testing::Values(0u, 1u),
                                            ::testing::Values(0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u)));
// Frame-rate code 9 is left out because the encoder refuses DLC at 23.976 fps.
INSTANTIATE_TEST_SUITE_P(Dlc, FrameRoundTrip,
                         ::testing::Combine(::testing::Values(true), ::testing::Values(0u, 1u),
                                            ::testing::Values(0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u)));

TEST(FrameRoundTripPcm16, SixteenBitFramesKeepTheUpperBytes) {
    const SharedInfo info(0, 0, 0);
    SystemWithLog log;
    FrameEncoder encoder(log.sys, false);
    FrameUnpacker unpacker(log.sys);
    auto source = make_source(info, 0, {2}, 1, Signal::Noise);
    std::vector<int32_t> expected = source->beds[0][1]->samples;
    // Samples are left-aligned in 32 bits, so 16-bit storage keeps the upper half: 0x12345600
    // becomes 0x12340000.
    for (int32_t& s : expected) s = static_cast<int32_t>(static_cast<uint32_t>(s) & 0xFFFF0000u);
    auto encoded = encoder.encode(source);
    auto decoded = unpacker.unpackFrame(0, encoded->bytes.data(), encoded->byteCount);
    EXPECT_EQ(decoded->beds[0][1]->samples, expected);
}

// Each packed frame stands alone: a frame made by a fresh encoder has the same bytes as one made
// in sequence, and frames decode exactly after a seek (without the frames before them) and in any
// order. (sample-rate code, frame-rate code, DLC)
class FrameIndependence : public ::testing::TestWithParam<std::tuple<uint32_t, uint32_t, bool>> {};

TEST_P(FrameIndependence, SeekAndSeparatelyMadeFramesAreExact) {
    const auto [sampleRate, frameRate, useDlc] = GetParam();
    const SharedInfo info(sampleRate, 1, frameRate);
    SystemWithLog log;
    FrameEncoder encoder(log.sys, useDlc);
    // None of these signals is silent, so usesDlc must equal the parameter in every frame below.
    const Signal signals[] = {Signal::Sine, Signal::Square, Signal::Noise, Signal::Ramp, Signal::Sine};
    std::vector<std::map<uint32_t, std::vector<int32_t>>> sent;
    std::vector<std::vector<uint8_t>> packed;
    for (uint32_t f = 0; f < 5; ++f) {
        SCOPED_TRACE(f);
        auto source = make_source(info, f, {2, 1}, 2, signals[f]);
        std::map<uint32_t, std::vector<int32_t>> samples;
        for (const auto& bed : source->beds) {
            for (const auto& c : bed) samples[c->elementNumber] = c->samples;
        }
        for (const auto& o : source->objects) samples[uint32_t(o->elementNumber)] = o->samples;
        sent.push_back(samples);
        // An equal source built separately, so that the two encoders do not work on the same
        // object.
        auto again = make_source(info, f, {2, 1}, 2, signals[f]);
        const std::vector<uint8_t> bytes = encoder.encode(source)->bytes;
        FrameEncoder alone(log.sys, useDlc);
        EXPECT_EQ(alone.encode(again)->bytes, bytes);
        packed.push_back(bytes);
    }
    FrameUnpacker unpacker(log.sys);
    // One unpacker starts in the middle, jumps back and forth, and decodes frame 2 twice in a row.
    for (uint32_t f : {3u, 1u, 4u, 0u, 2u, 2u}) {
        SCOPED_TRACE(f);
        auto decoded = unpacker.unpackFrame(f, packed[f].data(), packed[f].size());
        EXPECT_EQ(decoded->usesDlc, useDlc);
        std::map<uint32_t, std::vector<int32_t>> got;
        for (const auto& bed : decoded->beds) {
            for (const auto& c : bed) got[c->elementNumber] = c->samples;
        }
        for (const auto& o : decoded->objects) got[uint32_t(o->elementNumber)] = o->samples;
        // Three bed channels in two beds, plus two objects.
        ASSERT_EQ(got.size(), 5u);
        for (const auto& [element, samples] : sent[f]) EXPECT_EQ(got[element], samples) << "element " << element;
    }
    EXPECT_TRUE(log.linesUpTo(3).empty());
}

// Frames of other sizes made one after another by one encoder (larger, smaller, silent, larger
// again) have the bytes of frames made alone, and the bytes a caller holds stay as they are while
// the next frame is made.
TEST_P(FrameIndependence, FramesOfAnySizeInARowAreExact) {
    const auto [sampleRate, frameRate, useDlc] = GetParam();
    const SharedInfo info(sampleRate, 1, frameRate);
    SystemWithLog log;
    FrameEncoder encoder(log.sys, useDlc);
    struct Shape {
        std::vector<uint32_t> beds;
        uint32_t objects;
        Signal signal;
    };
    // The number of elements goes 13, 3, 13, 3, 15, 2, 13, so data left over from a larger frame
    // would change the smaller one after it.
    const Shape shapes[] = {{{6, 2}, 5, Signal::Noise}, {{2}, 1, Signal::Sine},   {{6, 2}, 5, Signal::Silence},
                            {{3}, 0, Signal::Square},   {{6, 2}, 7, Signal::Ramp}, {{1}, 1, Signal::Silence},
                            {{6, 2}, 5, Signal::Noise}};
    std::shared_ptr<EncodedFrame> held;
    std::vector<uint8_t> heldBytes;
    for (uint32_t f = 0; f < std::size(shapes); ++f) {
        SCOPED_TRACE(f);
        const Shape& shape = shapes[f];
        auto encoded = encoder.encode(make_source(info, f, shape.beds, shape.objects, shape.signal));
        // In odd rounds the frame before is still held: its bytes must be unchanged, and the new
        // frame must be a different object.
        if (held) {
            EXPECT_EQ(held->bytes, heldBytes);
            EXPECT_NE(held.get(), encoded.get());
        }
        FrameEncoder alone(log.sys, useDlc);
        const auto expected = alone.encode(make_source(info, f, shape.beds, shape.objects, shape.signal));
        ASSERT_EQ(encoded->byteCount, expected->byteCount);
        EXPECT_EQ(encoded->bytes, expected->bytes);
        EXPECT_EQ(encoded->frameIndex, f);
        // Every other frame is kept by the caller while the next one is made.
        held = f % 2 == 0 ? encoded : nullptr;
        // A copy, since a reference would follow changes to the held frame and the comparison
        // could not fail.
        heldBytes = encoded->bytes;
    }
    EXPECT_TRUE(log.linesUpTo(3).empty());
}

// 16 combinations, each run through both tests above. Code 9 stays out because half of them use
// DLC.
INSTANTIATE_TEST_SUITE_P(Rates, FrameIndependence,
                         ::testing::Combine(::testing::Values(0u, 1u), ::testing::Values(0u, 1u, 5u, 8u),
                                            ::testing::Values(true, false)));
