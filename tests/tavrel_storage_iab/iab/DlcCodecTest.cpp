/*
 * Checks the DLC encoder and decoder against each other and against payloads built bit by bit.
 * Encoded frames must decode to the exact input samples, and handwritten payloads must decode to
 * what the plain reference functions in DlcReference.h compute from the same residuals and
 * coefficient codes. Many tests reuse one codec object over several frames and compare it with a
 * fresh one, so state carried between frames would show. Malformed payloads must return -1 and
 * leave the output array as it was. Output arrays are mostly prefilled with a marker value, so a
 * sample the decoder never wrote cannot pass as a correct one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "DlcReference.h"
#include "TestFrames.h"
#include "iab/FrameRates.h"
#include "iab/decoder/DLCObjectDecoder.h"
#include "iab/encoder/DLCObjectEncoder.h"

using namespace iab_test;

namespace {

// Encodes one frame into a buffer of six bytes per sample (12000 bytes for 2000 samples) and trims
// it to the length the encoder returns. A result of zero or less records a failure but does not
// stop the test; the caller then gets an empty vector. The samples come in by value, so the
// caller's frame stays intact for the later comparison.
std::vector<uint8_t> encode_one(DLCObjectEncoder& encoder, std::vector<int32_t> samples) {
    std::vector<uint8_t> out(samples.size() * 6);
    const int n = encoder.encode(static_cast<uint32_t>(samples.size()), samples.data(),
                                 static_cast<uint32_t>(out.size()), out.data());
    EXPECT_GT(n, 0);
    out.resize(n > 0 ? n : 0);
    return out;
}

}  // namespace

TEST(Dlc, StatusOfEveryRate) {
    // Status 1 means the frame rate code is not supported and status 2 that the code is fine but
    // the sample rate is not. Codes 4 and 5 are gaps inside the range 2 to 12, which is why the
    // loop below skips them.
    const uint32_t unsupported[] = {0, 1, 4, 5, 13};
    for (uint32_t code : unsupported) {
        EXPECT_EQ(DLCObjectDecoder(code, 48000).status, 1);
        EXPECT_EQ(DLCObjectEncoder(code, 48000).status, 1);
    }
    for (uint32_t code = 2; code <= 12; ++code) {
        if (code == 4 || code == 5) continue;
        EXPECT_EQ(DLCObjectDecoder(code, 48000).status, 0);
        EXPECT_EQ(DLCObjectDecoder(code, 96000).status, 0);
        EXPECT_EQ(DLCObjectDecoder(code, 44100).status, 2);
    }
}

TEST(Dlc, SilentFrameIsTwelveBytesAndShiftFollowsCommonZeroBits) {
    DLCObjectEncoder encoder(FrameRateCode::Fps24, 48000);
    const std::vector<uint8_t> silent = encode_one(encoder, std::vector<int32_t>(2000, 0));
    ASSERT_EQ(silent.size(), 12u);
    // The first two bytes hold the number of bytes after them, high byte first: 0 and 10, so 12
    // bytes in all. The next byte starts with two flag bits and five shift bits; moving it right
    // by one drops the first bit of the field that follows.
    EXPECT_EQ(silent[0], 0);
    EXPECT_EQ(silent[1], 10);
    EXPECT_EQ(silent[2] >> 1, 24);  // flag 00, shift 11000

    std::vector<int32_t> samples(2000, 0);
    for (uint32_t i = 0; i < 2000; ++i) samples[i] = int32_t((i % 7) * 1024 - 3072) * 1024;  // multiples of 2^10
    // The ramp alone shares more than ten zero bits: its values are (i % 7 - 3) * 2^20. This one
    // sample, 3072, brings the common count down to exactly 10, so the shift checked below depends
    // on a single sample out of 2000.
    samples[5] = 3 << 10;  // odd multiple of 2^10 somewhere
    const std::vector<uint8_t> payload = encode_one(encoder, samples);
    // The mask removes the two flag bits and leaves the five-bit shift.
    EXPECT_EQ((payload[2] >> 1) & 31, 10);
    DLCObjectDecoder decoder(FrameRateCode::Fps24, 48000);
    std::vector<int32_t> out(2000, 1);
    ASSERT_EQ(decoder.decode(2000, out.data(), uint32_t(payload.size()), payload.data()), 0);
    EXPECT_EQ(out, samples);
}

// Every supported rate, 48 and 96 kHz, several frames of mixed content per channel.
class DlcRoundTrip : public ::testing::TestWithParam<std::tuple<uint32_t, uint32_t>> {};

TEST_P(DlcRoundTrip, EveryFrameDecodesExactlyInAnyOrder) {
    const auto [code, rate] = GetParam();
    DLCObjectEncoder encoder(code, rate);
    ASSERT_EQ(encoder.status, 0);
    const uint32_t spf = static_cast<uint32_t>(samples_per_frame(code, rate));
    // Silence follows noise and the loud signals follow silence, so an encoder that adapted to
    // earlier frames would give other bytes here than the fresh one below.
    const Signal order[] = {Signal::Sine, Signal::Noise, Signal::Silence, Signal::Square, Signal::Ramp, Signal::Sine};
    std::vector<std::vector<int32_t>> frames;
    std::vector<std::vector<uint8_t>> payloads;
    for (uint32_t f = 0; f < 6; ++f) {
        frames.push_back(make_signal(order[f], spf, f, 2));
        payloads.push_back(encode_one(encoder, frames.back()));
        ASSERT_LE(payloads.back().size(), size_t(spf) * 6);
        // A frame coded by an encoder that saw nothing before it gives the same bytes.
        DLCObjectEncoder alone(code, rate);
        EXPECT_EQ(encode_one(alone, frames.back()), payloads.back()) << "frame " << f;
    }
    // In order, then jumping about (a seek), with one decoder and with a fresh one per frame.
    DLCObjectDecoder decoder(code, rate);
    // The sequence holds forward and backward jumps and one immediate repeat (1, 1). The shared
    // decoder runs first for each entry, so it carries whatever the previous entry left in it,
    // while the second pass starts from nothing. Both must give the same frame.
    for (uint32_t f : {0u, 1u, 2u, 3u, 4u, 5u, 3u, 0u, 5u, 1u, 1u, 4u}) {
        SCOPED_TRACE(f);
        for (bool fresh : {false, true}) {
            DLCObjectDecoder own(code, rate);
            DLCObjectDecoder& d = fresh ? own : decoder;
            std::vector<int32_t> out(spf, 0x5A5A5A00);
            ASSERT_EQ(d.decode(spf, out.data(), uint32_t(payloads[f].size()), payloads[f].data()), 0);
            ASSERT_EQ(out, frames[f]);
        }
    }
}

// Nine codes at two sample rates make 18 runs. The codes are those for which StatusOfEveryRate
// expects status 0.
INSTANTIATE_TEST_SUITE_P(Rates, DlcRoundTrip,
                         ::testing::Combine(::testing::Values(2u, 3u, 6u, 7u, 8u, 9u, 10u, 11u, 12u),
                                            ::testing::Values(48000u, 96000u)));

TEST(Dlc, ImpulsesAt96kHzComeOutWhereTheyWent) {
    // The two-layer form has no latency: impulses at the frame's edges and around the
    // interpolator's 16-sample lag come back in place, at full scale too.
    struct Case {
        uint32_t position;
        int32_t value;
    };
    // Values are 24-bit samples in the upper bits of 32: 8388607 << 8 is the largest such sample
    // and INT32_MIN the smallest. Position 3983 lies 16 samples before the last one, 3999,
    // mirroring the checks around 16 at the start.
    const Case cases[] = {{0, 1000 << 8},  {1, -(1000 << 8)}, {15, 1 << 8},       {16, 8388607 << 8},
                          {17, INT32_MIN}, {2000, 77 << 8}, {3983, -(5 << 8)}, {3999, 8388607 << 8}};
    // Both objects serve all the cases, so a tail left by one impulse would appear as a nonzero
    // sample in the next frame.
    DLCObjectEncoder encoder(FrameRateCode::Fps24, 96000);
    DLCObjectDecoder decoder(FrameRateCode::Fps24, 96000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        std::vector<int32_t> samples(4000, 0);
        samples[c.position] = c.value;
        const std::vector<uint8_t> payload = encode_one(encoder, samples);
        std::vector<int32_t> out(4000, 7);
        ASSERT_EQ(decoder.decode(4000, out.data(), uint32_t(payload.size()), payload.data()), 0);
        // Checks the zeros as well as the impulse: any ringing of the interpolator that the second
        // layer failed to cancel would fail here.
        for (uint32_t i = 0; i < 4000; ++i) ASSERT_EQ(out[i], i == c.position ? c.value : 0) << i;
    }
}

// A ten-bit code stands for k = (code - 512) / 512, held with 20 fraction bits as (code - 512) *
// 2048. Code 512 is therefore zero, and code 1023 gives k = 511 * 2048 = 1046528. At order 1 the
// predictor is simply -k.
TEST(Dlc, CoefficientCodes) {
    int64_t p[1];
    uint16_t code = 512;
    ASSERT_TRUE(dlc::predictor_from_codes(&code, 1, p));
    EXPECT_EQ(p[0], 0);
    code = 0;
    ASSERT_TRUE(dlc::predictor_from_codes(&code, 1, p));
    EXPECT_EQ(p[0], int64_t(1) << 20);  // k = -1.0, p = -k
    code = 1023;
    ASSERT_TRUE(dlc::predictor_from_codes(&code, 1, p));
    EXPECT_EQ(p[0], -511 * 2048);
    // The largest codes at order 31 still give an exact predictor.
    uint16_t extreme[31];
    // With every k at -1.0, the recursion written out in reference_synthesis yields the
    // coefficients of (1 - x)(1 + x)^30. The largest is 33266625, and with 20 fraction bits that
    // is about 3.5 * 10^13, far beyond 32 bits, so the predictor needs 64-bit values.
    for (uint16_t& c : extreme) c = 0;
    int64_t wide[31];
    EXPECT_TRUE(dlc::predictor_from_codes(extreme, 31, wide));
}

// Each case breaks one rule of the payload and must be refused as a whole. A decoder that wrote
// samples as it went would fail, since some cases only go wrong after valid header fields or
// blocks.
TEST(Dlc, HostilePayloadsFailWithoutTouchingTheOutput) {
    struct Case {
        const char* name;
        std::vector<uint8_t> payload;
        uint32_t payloadBytes;  // 0: the payload's own size
    };
    std::vector<Case> cases;
    {
        // The largest shift is 24, the one a silent frame uses, so 25 is the first value out of
        // range although the five-bit field can hold it.
        BitWriter w;  // shift 25
        w.writeBits(0, 2);
        w.writeBits(25, 5);
        cases.push_back({"shift above 24", payload_of(w), 0});
    }
    {
        BitWriter w;  // one region, order 0, first block Rice with an endless unary prefix
        w.writeBits(0, 2);
        w.writeBits(8, 5);
        w.writeBits(1, 2);
        w.writeBits(10, 4);
        w.writeBits(0, 5);
        w.writeBits(1, 1);
        w.writeBits(0, 5);
        while (w.bitCount < 24000 * 8) w.writeBit(true);  // ones up to the end of the buffer
        cases.push_back({"endless unary", payload_of(w), 0});
    }
    {
        // The two regions claim 8 + 8 = 16 blocks, while a 2000-sample layer has 10 blocks of 200.
        BitWriter w;  // regions covering more blocks than the layer has
        w.writeBits(0, 2);
        w.writeBits(8, 5);
        w.writeBits(2, 2);
        w.writeBits(8, 4);
        w.writeBits(0, 5);
        w.writeBits(8, 4);
        w.writeBits(0, 5);
        cases.push_back({"regions beyond the layer", payload_of(w), 0});
    }
    {
        // No regions are present, so the residuals are the samples before the shift. Each is
        // -(2^31 - 1), which fits 32 bits by itself but not after a left shift by 24.
        BitWriter w;  // plain blocks of 31-bit residuals: samples overflow after the shift
        w.writeBits(0, 2);
        w.writeBits(24, 5);
        w.writeBits(0, 2);
        for (int b = 0; b < 10; ++b) {
            w.writeBits(0, 1);
            w.writeBits(31, 5);
            for (int i = 0; i < 200; ++i) {
                w.writeBits(0x7FFFFFFF, 31);
                w.writeBits(1, 1);
            }
        }
        cases.push_back({"samples beyond 32 bits", payload_of(w), 0});
    }
    {
        // The 31 zero codes are each k = -1.0, which puts the synthesis filter on the edge of
        // stability, with many coinciding poles. Driven by residuals of 2^20 - 1, its output keeps
        // growing until it leaves the sample range.
        BitWriter w;  // order 31 at the extreme codes: the predictor blows up
        w.writeBits(0, 2);
        w.writeBits(8, 5);
        w.writeBits(1, 2);
        w.writeBits(10, 4);
        w.writeBits(31, 5);
        for (int i = 0; i < 31; ++i) w.writeBits(0, 10);
        for (int b = 0; b < 10; ++b) {
            w.writeBits(0, 1);
            w.writeBits(20, 5);
            for (int i = 0; i < 200; ++i) {
                w.writeBits(0xFFFFF, 20);
                w.writeBits(0, 1);
            }
        }
        cases.push_back({"unstable predictor", payload_of(w), 0});
    }
    // The size field says 5, so the payload is 2 + 5 = 7 bytes, but the call passes 8. The vector
    // really holds only seven bytes, so the sizes have to be compared before anything near the end
    // is read.
    cases.push_back({"size mismatch", {0x00, 0x05, 1, 2, 3, 4, 5}, 8});
    cases.push_back({"too short", {0x00}, 1});
    // Here the size field and the length agree (24001 + 2 = 24003), so comparing the two cannot
    // explain the refusal; the size itself has to be rejected.
    cases.push_back({"DLCSize beyond the buffer", std::vector<uint8_t>(24003, 0), 0});
    cases.back().payload[0] = 0x5D;
    cases.back().payload[1] = 0xC1;  // 24001
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new decoder for each case keeps one failure from influencing the next.
        DLCObjectDecoder decoder(FrameRateCode::Fps24, 48000);
        std::vector<int32_t> out(2000, 42);
        const uint32_t n = c.payloadBytes ? c.payloadBytes : uint32_t(c.payload.size());
        EXPECT_EQ(decoder.decode(2000, out.data(), n, c.payload.data()), -1);
        EXPECT_EQ(out, std::vector<int32_t>(2000, 42));
    }
    // The size field matches the 12 bytes passed (2 + 10). What does not fit is the sample count:
    // 1999 where a 24 fps frame at 48 kHz has 2000.
    DLCObjectDecoder decoder(FrameRateCode::Fps24, 48000);
    std::vector<int32_t> out(1999);
    const uint8_t silent[12] = {0, 10};
    EXPECT_EQ(decoder.decode(1999, out.data(), 12, silent), -1);
}

// Noise cannot fit into 100 bytes, so encode returns -1 and sets the status. The same encoder must
// then still code a silent frame into the same buffer, in the usual 12 bytes.
TEST(Dlc, OutputTooSmallFailsThatFrameOnly) {
    DLCObjectEncoder encoder(FrameRateCode::Fps24, 48000);
    std::vector<int32_t> noise = make_signal(Signal::Noise, 2000, 0, 0);
    std::vector<uint8_t> out(100);
    EXPECT_EQ(encoder.encode(2000, noise.data(), 100, out.data()), -1);
    EXPECT_EQ(encoder.status, dlc::kOutputTooSmall);
    std::vector<int32_t> silent(2000, 0);
    EXPECT_EQ(encoder.encode(2000, silent.data(), 100, out.data()), 12);
}

TEST(Dlc, RegionsOfDifferentOrdersMatchThePlainSynthesis) {
    // Three regions (orders 1, 23 and 0) over 9 of the 10 blocks; the last block is uncovered.
    const std::vector<std::pair<uint32_t, std::vector<uint16_t>>> regions = {
        {2, {700}},
        {4, {600, 400, 550, 480, 530, 500, 515, 505, 512, 520, 490, 511, 513, 509, 514, 512, 500, 520, 512, 512,
             511, 513, 530}},
        {3, {}},
    };
    // The fixed seed makes the residuals repeatable. They run from -1000 to 1000, so ten bits hold
    // each magnitude in the plain blocks.
    std::mt19937 rng(7);
    std::vector<int64_t> residuals(2000);
    for (int64_t& r : residuals) r = int64_t(rng() % 2001) - 1000;
    BitWriter w;
    w.writeBits(0, 2);
    w.writeBits(8, 5);
    w.writeBits(regions.size(), 2);
    for (const auto& [blocks, codes] : regions) {
        w.writeBits(blocks, 4);
        w.writeBits(codes.size(), 5);
        for (uint16_t c : codes) w.writeBits(c, 10);
    }
    for (uint32_t b = 0; b < 10; ++b) {
        // Even blocks are Rice coded with k = 6 and odd ones are plain with k = 10, so the decoder
        // has to change coding type at each block boundary, including those inside a region.
        const bool rice = b % 2 == 0;
        const uint32_t k = rice ? 6 : 10;
        w.writeBits(rice ? 1 : 0, 1);
        w.writeBits(k, 5);
        for (uint32_t i = 0; i < 200; ++i) {
            const int64_t r = residuals[b * 200 + i];
            const uint64_t m = static_cast<uint64_t>(r < 0 ? -r : r);
            if (rice) {
                // A Rice code is the quotient m >> k as ones, a closing zero, the low k bits, then
                // the sign. For r = -200 and k = 6: quotient 3 gives 1110, remainder 8 gives
                // 001000, and the sign bit is 1, eleven bits in all.
                for (uint64_t q = 0; q < (m >> k); ++q) w.writeBit(true);
                w.writeBit(false);
                w.writeBits(m & ((1u << k) - 1), k);
            } else {
                w.writeBits(m, k);
            }
            // Zero has no sign bit. Writing one would move every later bit of the payload by one
            // place.
            if (m != 0) w.writeBit(r < 0);
        }
    }
    const std::vector<uint8_t> payload = payload_of(w);
    // The reference keeps its history across regions, so the order 23 region starts by predicting
    // from the output of the order 1 region. The uncovered tenth block comes out as its plain
    // residuals.
    const std::vector<int64_t> expected = reference_synthesis(regions, residuals, 200);
    DLCObjectDecoder decoder(FrameRateCode::Fps24, 48000);
    std::vector<int32_t> out(2000);
    ASSERT_EQ(decoder.decode(2000, out.data(), uint32_t(payload.size()), payload.data()), 0);
    // The header's shift of 8 scales each synthesized value by 256.
    for (uint32_t i = 0; i < 2000; ++i) ASSERT_EQ(int64_t(out[i]), expected[i] * 256) << i;
}

TEST(Dlc, LongRiceCodesBehindTheFirstBlockDecodeAndAnEndlessOneFails) {
    // The residuals of a block are read while the block before it is rebuilt; codes longer than
    // the reader's 64-bit window (quotients of 70 and more ones) must take the checked path there.
    const std::vector<std::pair<uint32_t, std::vector<uint16_t>>> regions = {{3, {700}}, {7, {600, 450}}};
    std::mt19937 rng(11);
    std::vector<int64_t> residuals(2000);
    for (int64_t& r : residuals) r = int64_t(rng() % 61) - 30;
    // With k = 2 these residuals have quotients from 70 (sample 777, magnitude 281) to 84 (sample
    // 1999, magnitude 339), against 7 at most for the others. The positions include the last
    // sample of block 1, the first of block 2 and the last of the frame, where a read-ahead across
    // blocks is most delicate.
    for (uint32_t i : {205u, 399u, 400u, 777u, 1603u, 1999u}) residuals[i] = (i % 2 ? -1 : 1) * int64_t(280 + i % 97);
    // Writes the whole payload, or stops at sample endlessFrom and fills the rest with ones, a
    // unary prefix that never closes. Samples are numbered 0 to 1999, so passing 2000 gives a
    // complete payload.
    auto write = [&](BitWriter& w, uint32_t endlessFrom) {
        w.writeBits(0, 2);
        w.writeBits(8, 5);
        w.writeBits(regions.size(), 2);
        for (const auto& [blocks, codes] : regions) {
            w.writeBits(blocks, 4);
            w.writeBits(codes.size(), 5);
            for (uint16_t c : codes) w.writeBits(c, 10);
        }
        const uint32_t k = 2;
        for (uint32_t b = 0; b < 10; ++b) {
            w.writeBits(1, 1);
            w.writeBits(k, 5);
            for (uint32_t i = 0; i < 200; ++i) {
                if (b * 200 + i == endlessFrom) {
                    while (w.bitCount < 24000 * 8) w.writeBit(true);
                    return;
                }
                const int64_t r = residuals[b * 200 + i];
                const uint64_t m = static_cast<uint64_t>(r < 0 ? -r : r);
                for (uint64_t q = 0; q < (m >> k); ++q) w.writeBit(true);
                w.writeBit(false);
                w.writeBits(m & ((1u << k) - 1), k);
                if (m != 0) w.writeBit(r < 0);
            }
        }
    };
    BitWriter good;
    write(good, 2000);
    const std::vector<uint8_t> payload = payload_of(good);
    const std::vector<int64_t> expected = reference_synthesis(regions, residuals, 200);
    DLCObjectDecoder decoder(FrameRateCode::Fps24, 48000);
    std::vector<int32_t> out(2000);
    ASSERT_EQ(decoder.decode(2000, out.data(), uint32_t(payload.size()), payload.data()), 0);
    for (uint32_t i = 0; i < 2000; ++i) ASSERT_EQ(int64_t(out[i]), expected[i] * 256) << i;

    BitWriter endless;
    // Sample 650 is the 51st of block 3, the first block of the second region. Three good blocks
    // come before it, so the failure arises when part of the frame could already have been
    // rebuilt, and still no output may be written.
    write(endless, 650);
    const std::vector<uint8_t> hostile = payload_of(endless);
    std::vector<int32_t> untouched(2000, 42);
    EXPECT_EQ(decoder.decode(2000, untouched.data(), uint32_t(hostile.size()), hostile.data()), -1);
    EXPECT_EQ(untouched, std::vector<int32_t>(2000, 42));
}

// Two-layer payloads written bit by bit, each frame with its own base layer. Every frame must
// decode to what its own bits say, whatever was decoded before it: in order, after a jump back
// and forth, and as the first frame of a fresh decoder.
TEST(Dlc, TwoLayerFramesWrittenByHandDecodeOnTheirOwn) {
    std::vector<TwoLayerFrame> frames;
    // The seeds 100 to 103 give each frame its own layers, so state left from one frame would not
    // suit the next.
    for (uint32_t f = 0; f < 4; ++f) frames.push_back(two_layer_frame(100 + f));
    DLCObjectDecoder decoder(FrameRateCode::Fps24, 96000);
    // Each entry differs from the one before it, and the later ones jump both ways. The fresh
    // decoder below repeats the decode with no history at all, and both must match the samples
    // computed with the frame.
    for (uint32_t f : {0u, 1u, 2u, 3u, 1u, 3u, 0u, 2u}) {
        SCOPED_TRACE(f);
        const std::vector<uint8_t>& payload = frames[f].payload;
        std::vector<int32_t> out(4000);
        ASSERT_EQ(decoder.decode(4000, out.data(), uint32_t(payload.size()), payload.data()), 0);
        EXPECT_EQ(out, frames[f].samples);
        DLCObjectDecoder fresh(FrameRateCode::Fps24, 96000);
        std::vector<int32_t> alone(4000);
        ASSERT_EQ(fresh.decode(4000, alone.data(), uint32_t(payload.size()), payload.data()), 0);
        EXPECT_EQ(alone, frames[f].samples);
    }
}
