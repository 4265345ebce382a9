// 128 channels at 48 kHz, 24 -> 25 fps (0.96), blocks of 2000 frames: the engine's default
// multi-threaded path (a queue of blocks, a worker per core) against (cores x what the plain
// library does on one thread with the same channels), both measured in the same run. "ratio" is the first over the second.
//
// cores_used and cpu_efficiency (samples per CPU second against the plain library's) show how much
// of the machine the threads had and what they did with it.
//
// VANTOR_BENCH_SECONDS (default 60) sets the audio length of the multi-threaded run;
// VANTOR_BENCH_PLAIN_SECONDS (default 10) that of the single-thread run, whose throughput is
// scaled by the cores.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <samplerate.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/ResamplerSet.h"

using namespace Orvane::Vantor;

namespace {

constexpr uint64_t kChannels = 128;
constexpr uint64_t kBlock = 2000;
constexpr double kRate = 48000.0;
constexpr double kRatio = 0.96;
// Distinct input blocks cycled through, so the data is not one block over and over.
constexpr uint64_t kPoolBlocks = 8;

double secondsFromEnv(const char* name, double fallback)
{
    const char* text = std::getenv(name);
    return text != nullptr && std::atof(text) > 0.0 ? std::atof(text) : fallback;
}

struct Input {
    Input() : planar(kChannels, std::vector<float>(kBlock * kPoolBlocks)), interleaved(kChannels * kBlock * kPoolBlocks)
    {
        uint32_t noise = 12345;
        for (uint64_t c = 0; c < kChannels; ++c) {
            for (uint64_t f = 0; f < kBlock * kPoolBlocks; ++f) {
                noise = noise * 1664525u + 1013904223u;
                const float tone = static_cast<float>(0.4 * std::sin(0.001 * static_cast<double>((c + 1) * f)));
                planar[c][f] = tone + static_cast<float>(noise >> 8) * (0.05f / 16777216.0f);
                interleaved[f * kChannels + c] = planar[c][f];
            }
        }
    }
    std::vector<std::vector<float>> planar;
    std::vector<float> interleaved;
};

const Input& input()
{
    static const Input in;
    return in;
}

// CPU seconds of every thread of this process.
double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Input samples per second of one libsamplerate converter of all channels on this thread.
double plainThroughput(int quality, uint64_t frames)
{
    int error = 0;
    SRC_STATE* state = src_new(quality, static_cast<int>(kChannels), &error);
    if (state == nullptr)
        throw std::runtime_error(src_strerror(error));
    const long capacity = static_cast<long>(kBlock * kRatio) + 512;
    std::vector<float> out(static_cast<std::size_t>(capacity) * kChannels);
    const auto start = std::chrono::steady_clock::now();
    for (uint64_t done = 0, block = 0; done < frames; done += kBlock, ++block) {
        SRC_DATA data{};
        data.data_in = input().interleaved.data() + (block % kPoolBlocks) * kBlock * kChannels;
        data.data_out = out.data();
        data.input_frames = static_cast<long>(std::min(kBlock, frames - done));
        data.output_frames = capacity;
        data.end_of_input = done + kBlock >= frames ? 1 : 0;
        data.src_ratio = kRatio;
        if (src_process(state, &data) != 0)
            throw std::runtime_error("plain resampling failed");
        benchmark::DoNotOptimize(out.data());
    }
    const double seconds = secondsSince(start);
    src_delete(state);
    return static_cast<double>(frames * kChannels) / seconds;
}

// Input samples per second of the engine's default path (a worker per core, a queue of blocks).
double setThroughput(int quality, uint64_t frames, bool singleGroup, double* cpuSeconds = nullptr, double* wallSeconds = nullptr)
{
    constexpr std::size_t kDepth = 8;
    ResamplerSet set(nullptr, nullptr);
    set.setupResamplers(kChannels, kBlock, kRatio, quality, 0, singleGroup, kDepth);
    const uint64_t capacity = static_cast<uint64_t>(kBlock * kRatio) + 512;
    std::vector<std::vector<float>> out(kChannels * kDepth, std::vector<float>(capacity));
    std::vector<std::vector<float*>> outPlanes(kDepth, std::vector<float*>(kChannels));
    std::vector<std::vector<float*>> inPlanes(kDepth, std::vector<float*>(kChannels));
    for (std::size_t d = 0; d < kDepth; ++d)
        for (uint64_t c = 0; c < kChannels; ++c)
            outPlanes[d][c] = out[d * kChannels + c].data();
    const double cpuStart = processCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    for (uint64_t done = 0, block = 0; done < frames; done += kBlock, ++block) {
        if (set.inFlight() == kDepth)
            set.collect();
        const std::size_t slot = block % kDepth;
        for (uint64_t c = 0; c < kChannels; ++c)
            inPlanes[slot][c] = const_cast<float*>(input().planar[c].data()) + (block % kPoolBlocks) * kBlock;
        const uint64_t n = std::min(kBlock, frames - done);
        set.submit(inPlanes[slot].data(), outPlanes[slot].data(), kChannels, 0, n, done + kBlock >= frames);
    }
    while (set.inFlight() > 0)
        set.collect();
    benchmark::DoNotOptimize(outPlanes[0][0]);
    const double seconds = secondsSince(start);
    if (cpuSeconds != nullptr)
        *cpuSeconds = processCpuSeconds() - cpuStart;
    if (wallSeconds != nullptr)
        *wallSeconds = seconds;
    if (set.hasFailed())
        throw std::runtime_error("resampler failed");
    return static_cast<double>(frames * kChannels) / seconds;
}

void BM_ParallelAgainstPlainOnEveryCore(benchmark::State& state)
{
    const int quality = static_cast<int>(state.range(0));
    const auto frames = static_cast<uint64_t>(secondsFromEnv("VANTOR_BENCH_SECONDS", 60.0) * kRate);
    const auto plainFrames = static_cast<uint64_t>(secondsFromEnv("VANTOR_BENCH_PLAIN_SECONDS", 10.0) * kRate);
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    input();
    for (auto _ : state) {
        const double plain = plainThroughput(quality, plainFrames);
        double cpu = 0.0, wall = 0.0;
        const double parallel = setThroughput(quality, frames, false, &cpu, &wall);
        const double samples = static_cast<double>(frames * kChannels);
        // On a machine shared with other work the threads get fewer cores than it has: how many
        // they had, and the work per CPU second against the plain library's, tell the two apart.
        state.counters["cores_used"] = cpu / wall;
        state.counters["parallel_per_cpu_s_Msps"] = samples / cpu / 1e6;
        state.counters["cpu_efficiency"] = samples / cpu / plain;
        state.counters["plain_1thread_Msps"] = plain / 1e6;
        state.counters["plain_x_cores_Msps"] = plain * cores / 1e6;
        state.counters["parallel_Msps"] = parallel / 1e6;
        state.counters["ratio"] = parallel / (plain * cores);
        state.counters["cores"] = cores;
    }
}

void BM_SingleGroupAgainstPlain(benchmark::State& state)
{
    const int quality = static_cast<int>(state.range(0));
    const auto frames = static_cast<uint64_t>(secondsFromEnv("VANTOR_BENCH_PLAIN_SECONDS", 10.0) * kRate);
    input();
    for (auto _ : state) {
        const double plain = plainThroughput(quality, frames);
        const double single = setThroughput(quality, frames, true);
        state.counters["plain_1thread_Msps"] = plain / 1e6;
        state.counters["single_group_Msps"] = single / 1e6;
        state.counters["ratio"] = single / plain;
    }
}

}  // namespace

BENCHMARK(BM_ParallelAgainstPlainOnEveryCore)->Arg(0)->Arg(4)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_SingleGroupAgainstPlain)->Arg(0)->Arg(4)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
