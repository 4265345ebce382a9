// Encode and decode speed of IAB frames: 10 bed channels + 118 objects (PCM, 48 kHz, 24 fps) and
// the same 128 channels as DLC. "realtime" is frames per second over the 24 frames a second of
// programme holds, on one core.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "iab/decoder/FrameUnpacker.h"
#include "iab/encoder/FrameEncoder.h"
#include "tavrel_storage/tavrel_storage.h"

using namespace tavrel_storage;
using namespace tavrel_storage::iab;

namespace {

// Measures the time spent in one FrameEncoder::encode or FrameUnpacker::unpackFrame call on
// synthetic 128-channel frames. make_frame builds the beds and objects from channel_samples, and
// both benchmarks prepare all 24 frames before the timed loop starts, then cycle through them by
// index. The decode side first runs its frames through an encoder and times the unpacking of the
// stored bytes. Both end in report, which turns the iteration count into rates, and the BM_
// functions choose PCM or DLC and the sample rate.
constexpr uint32_t kBedChannels = 10;
constexpr uint32_t kObjects = 118;
constexpr uint32_t kFrames = 24;  // distinct consecutive frames cycled through

// Declared first in each benchmark, so it is destroyed last, after the encoder and unpacker that
// were given its pointer.
struct System {
    System() { tavrel_storage_sys_init(&sys); }
    ~System() { tavrel_storage_sys_destroy(sys); }
    tavrel_storage_sys_s* sys = nullptr;
};

// Programme-like content: a few partials per channel plus a little noise, well below full scale.
std::vector<int32_t> channel_samples(uint32_t n, uint32_t frame, uint32_t channel) {
    std::vector<int32_t> s(n);
    // Channels stay below 131, so no two frame and channel pairs share a seed: frame 0 ends at 127
    // and frame 1 starts at 131.
    std::mt19937 rng(frame * 131u + channel);
    std::uniform_int_distribution<int32_t> noise(-300, 300);
    for (uint32_t i = 0; i < n; ++i) {
        // Time runs on from frame to frame, so the sines have no jump at a frame boundary: with n
        // = 2000, frame 1 starts at 2000 / 48000 s.
        const double t = double(uint64_t(frame) * n + i) / 48000.0;
        const double v = 900000.0 * std::sin(2 * M_PI * (110.0 + 7.0 * channel) * t) +
                         300000.0 * std::sin(2 * M_PI * (1330.0 + 13.0 * channel) * t);
        // The sum stays within about 1,200,300, well inside the 24-bit limit of 8,388,607, so the
        // shift by 8 fits in 32 bits. It is done unsigned because shifting a negative signed value
        // left is undefined before C++20.
        s[i] = static_cast<int32_t>(static_cast<uint32_t>(int32_t(std::lround(v)) + noise(rng)) << 8);
    }
    return s;
}

std::shared_ptr<SourceFrame> make_frame(const SharedInfo& info, uint32_t frame) {
    auto source = std::make_shared<SourceFrame>();
    source->sharedInfo = info;
    source->frameIndex = frame;
    const uint32_t spf = info.samplesPerFrame();
    std::vector<std::shared_ptr<BedChannelSourceFrame>> bed;
    for (uint32_t c = 0; c < kBedChannels; ++c) {
        auto ch = std::make_shared<BedChannelSourceFrame>();
        ch->channelId = c + 1;
        ch->elementNumber = c;
        ch->samples = channel_samples(spf, frame, c);
        bed.push_back(ch);
    }
    source->beds.push_back(bed);
    for (uint32_t o = 0; o < kObjects; ++o) {
        auto obj = std::make_shared<ObjectSourceFrame>();
        // Objects continue the numbering after the beds, 10 to 127, so element numbers are unique
        // within the frame and match the channel used for the samples.
        obj->elementNumber = int32_t(kBedChannels + o);
        obj->samples = channel_samples(spf, frame, kBedChannels + o);
        for (uint32_t sb = 0; sb < info.subBlockCount(); ++sb) {
            InputControlEvent e;
            // Positions stay in 0 to 0.99 and change with each sub-block. Frame 1, sub-block 2,
            // object 5 gives x = 15 / 100 and y = 22 / 100.
            e.x = float((frame * 8 + sb + o) % 100) / 100.0f;
            e.y = float((frame * 3 + sb * 7 + o) % 100) / 100.0f;
            e.size = 0.1f;
            obj->events[sb] = e;
        }
        source->objects.push_back(obj);
    }
    return source;
}

// Source frames are copied before encoding: the DLC encoder works in place on the samples.
std::shared_ptr<SourceFrame> copy_frame(const SourceFrame& in) {
    // This copies just the shared pointers, so both frames still hold the same channels and
    // objects until the loops below give the new one its own.
    auto out = std::make_shared<SourceFrame>(in);
    for (auto& bed : out->beds) {
        for (auto& ch : bed) ch = std::make_shared<BedChannelSourceFrame>(*ch);
    }
    for (auto& obj : out->objects) obj = std::make_shared<ObjectSourceFrame>(*obj);
    return out;
}

void report(benchmark::State& state, uint64_t bytes) {
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    // kIsRate divides by the measured time, so 48 frames in one second give 48 / 24 = 2.
    state.counters["realtime"] = benchmark::Counter(double(state.iterations()) / 24.0, benchmark::Counter::kIsRate);
    state.counters["frame_bytes"] = double(bytes);
}

void encode_bench(benchmark::State& state, bool useDlc, uint32_t sampleRate) {
    System system;
    const SharedInfo info(sampleRate, 1, 0);
    std::vector<std::shared_ptr<SourceFrame>> frames;
    for (uint32_t f = 0; f < kFrames; ++f) frames.push_back(make_frame(info, f));
    FrameEncoder encoder(system.sys, useDlc);
    uint64_t bytes = 0;
    uint32_t f = 0;
    for (auto _ : state) {
        // The copy is kept out of the timing. PCM gets the stored frame itself, which holds as
        // long as that path leaves its input unchanged.
        state.PauseTiming();
        auto source = useDlc ? copy_frame(*frames[f % kFrames]) : frames[f % kFrames];
        state.ResumeTiming();
        auto encoded = encoder.encode(source);
        bytes = encoded->byteCount;
        benchmark::DoNotOptimize(encoded->bytes.data());
        ++f;
    }
    report(state, bytes);
}

void decode_bench(benchmark::State& state, bool useDlc, uint32_t sampleRate) {
    System system;
    const SharedInfo info(sampleRate, 1, 0);
    FrameEncoder encoder(system.sys, useDlc);
    std::vector<std::shared_ptr<EncodedFrame>> encoded;
    for (uint32_t f = 0; f < kFrames; ++f) encoded.push_back(encoder.encode(copy_frame(*make_frame(info, f))));
    auto unpacker = std::make_unique<FrameUnpacker>(system.sys);
    uint32_t f = 0;
    for (auto _ : state) {
        // Frame indices fall back to 0 after 23, so each new cycle gets a fresh unpacker, built
        // with the clock stopped. The first cycle uses the one made above.
        if (f % kFrames == 0 && f > 0) {
            state.PauseTiming();
            unpacker = std::make_unique<FrameUnpacker>(system.sys);  // as a new file would
            state.ResumeTiming();
        }
        const EncodedFrame& e = *encoded[f % kFrames];
        auto decoded = unpacker->unpackFrame(f % kFrames, e.bytes.data(), e.byteCount);
        benchmark::DoNotOptimize(decoded.get());
        ++f;
    }
    report(state, encoded[0]->byteCount);
}

// The last argument is handed to SharedInfo as its sample rate: 0 in the 48k pairs, 1 in the 96k
// pair.
void BM_PcmEncode48k(benchmark::State& state) { encode_bench(state, false, 0); }
void BM_PcmDecode48k(benchmark::State& state) { decode_bench(state, false, 0); }
void BM_DlcEncode48k(benchmark::State& state) { encode_bench(state, true, 0); }
void BM_DlcDecode48k(benchmark::State& state) { decode_bench(state, true, 0); }
void BM_DlcEncode96k(benchmark::State& state) { encode_bench(state, true, 1); }
void BM_DlcDecode96k(benchmark::State& state) { decode_bench(state, true, 1); }

}  // namespace

BENCHMARK(BM_PcmEncode48k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PcmDecode48k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DlcEncode48k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DlcDecode48k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DlcEncode96k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DlcDecode96k)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
