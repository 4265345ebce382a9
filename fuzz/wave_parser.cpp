// libFuzzer target: parses arbitrary bytes as a wave file, reads every frame as int32 and as
// float, then appends frames and finalises the headers, all in memory.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "WaveFile.h"
#include "WaveSampleConversion.h"

namespace {

struct Memory {
    std::vector<uint8_t> bytes;
};

tavrel_storage::wav_stream memoryStream(Memory* m) {
    tavrel_storage::wav_stream s{};
    s.context = m;
    s.write = [](void* c, uint64_t position, const void* src, uint64_t n) -> uint64_t {
        auto* m = static_cast<Memory*>(c);
        // Keep memory bounded: a seek far past the end would otherwise allocate its gap.
        constexpr uint64_t kLimit = 1 << 24;
        if (position >= kLimit) return 0;
        n = std::min(n, kLimit - position);
        if (m->bytes.size() < position + n) m->bytes.resize(position + n);
        std::memcpy(m->bytes.data() + position, src, n);
        return n;
    };
    s.read = [](void* c, uint64_t position, void* dst, uint64_t n) -> uint64_t {
        auto* m = static_cast<Memory*>(c);
        if (position >= m->bytes.size()) return 0;
        n = std::min<uint64_t>(n, m->bytes.size() - position);
        std::memcpy(dst, m->bytes.data() + position, n);
        return n;
    };
    s.size = [](void* c) -> uint64_t { return static_cast<Memory*>(c)->bytes.size(); };
    s.set_size = [](void* c, uint64_t size) {
        auto* m = static_cast<Memory*>(c);
        if (size <= m->bytes.size()) m->bytes.resize(size);
    };
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tavrel_storage;
    Memory memory{std::vector<uint8_t>(data, data + size)};
    const wav_stream stream = memoryStream(&memory);
    wav_state state;
    if (wav_open(&state, &stream, nullptr) != 0) return 0;

    const uint32_t channels = std::min<uint32_t>(state.format.channel_count, 70);
    if (channels < state.format.channel_count) return 0;  // keep the buffers small
    constexpr uint64_t kFrames = 64;
    std::vector<int32_t> ints(channels * kFrames);
    std::vector<float> floats(channels * kFrames);
    std::vector<void*> intChannels(channels), floatChannels(channels);
    for (uint32_t c = 0; c < channels; ++c) {
        intChannels[c] = ints.data() + c * kFrames;
        floatChannels[c] = floats.data() + c * kFrames;
    }
    const wav_sample_buffers asInt{channels, 1, wav_sample_int32, intChannels.data()};
    const wav_sample_buffers asFloat{channels, 1, wav_sample_float32, floatChannels.data()};
    while (wav_read_samples(&state, asInt, kFrames) == kFrames) {
    }
    wav_seek(&state, 0);
    while (wav_read_samples(&state, asFloat, kFrames) == kFrames) {
    }
    // Append what was read last and bring the headers up to date.
    wav_write_samples(&state, asFloat, kFrames);
    wav_write_samples(&state, asInt, kFrames);
    wav_finalise_header(&state);
    return 0;
}
