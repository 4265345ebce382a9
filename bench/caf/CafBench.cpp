// CAF write and read speed for a 128-channel master, against plain sequential I/O of the same
// number of bytes in the same folder. Environment: BENCH_CAF_DIR (folder, default the system's
// temporary folder), BENCH_CAF_SECONDS (length, default 300).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "CafFile.h"
#include "tavrel_storage/tavrel_storage.h"

namespace {

// Channel count of both files; the frame and byte arithmetic below is built on it.
constexpr uint32_t channels = 128;
constexpr uint32_t rate = 48000;
constexpr uint64_t blockFrames = 4800;  // 100 ms, a typical engine block

// Length of the run in frames per channel. The cast drops any fraction of a second before the
// multiplication: "2.5" gives 2 * 48000 = 96000 frames. Whole seconds always divide evenly into
// blocks, ten per second, so no loop here needs a partial last block.
uint64_t totalFrames()
{
    const char* seconds = std::getenv("BENCH_CAF_SECONDS");
    return uint64_t(seconds ? std::atof(seconds) : 300.0) * rate;
}

std::filesystem::path benchFolder()
{
    const char* dir = std::getenv("BENCH_CAF_DIR");
    return dir ? std::filesystem::path(dir) : std::filesystem::temp_directory_path();
}

std::filesystem::path cafPath() { return benchFolder() / "bench_caf.audio"; }
std::filesystem::path plainPath() { return benchFolder() / "bench_caf.plain"; }

// Payload at three bytes per sample, the basis of every throughput figure. The default 300 s give
// 14,400,000 frames * 128 * 3 = 5,529,600,000 bytes. File headers are not counted.
uint64_t sampleBytes() { return totalFrames() * channels * 3; }

// Ties the storage system to a scope. The benchmarks declare it before the loop that opens the
// CafFile, so each file is destroyed before the system it was opened with.
struct System {
    System() { tavrel_storage_sys_init(&sys); }
    ~System() { tavrel_storage_sys_destroy(sys); }
    tavrel_storage_sys_s* sys = nullptr;
};

// Interleaved ramp from -1.0 to 1.0 in steps of 0.001. The remainder is cast to int before 1000 is
// subtracted, since the unsigned type would wrap instead of going negative.
std::vector<float> testBlock()
{
    std::vector<float> block(channels * blockFrames);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = float(int(i % 2001) - 1000) / 1000.0f;
    return block;
}

void BM_CafWrite(benchmark::State& state)
{
    System system;
    std::vector<float> block = testBlock();
    for (auto _ : state) {
        // Opening and closing the file happen inside the loop and so count towards the time, as
        // open and close do in BM_PlainWrite.
        tavrel_storage::CafFile file(system.sys, cafPath(), channels, rate, "w+b");
        for (uint64_t done = 0; done < totalFrames(); done += blockFrames)
            if (file.writeFloatBlock(block.data(), blockFrames) != blockFrames)
                state.SkipWithError("short write");
        // Part of the timed work, to match the fsync of the plain write.
        file.sync();
    }
    state.SetBytesProcessed(int64_t(state.iterations() * sampleBytes()));
}

// Needs the file BM_CafWrite leaves behind. It reads until a block comes back empty, while the
// byte figure is taken from the configured length, so both runs must use the same
// BENCH_CAF_SECONDS.
void BM_CafRead(benchmark::State& state)
{
    System system;
    std::vector<float> block(channels * blockFrames);
    for (auto _ : state) {
        tavrel_storage::CafFile file(system.sys, cafPath(), "rb");
        uint64_t got;
        while ((got = file.readFloatBlock(block.data(), blockFrames)) > 0)
            benchmark::DoNotOptimize(block.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * sampleBytes()));
}

void BM_PlainWrite(benchmark::State& state)
{
    // As many bytes as one block takes at 24 bits: 128 * 4800 * 3 = 1,843,200, so the plain loop
    // makes as many write calls as the CAF loop makes block calls.
    std::vector<char> buffer(channels * blockFrames * 3, 'x');
    for (auto _ : state) {
        const int fd = ::open(plainPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        for (uint64_t done = 0; done < sampleBytes(); done += buffer.size())
            if (::write(fd, buffer.data(), buffer.size()) != ssize_t(buffer.size()))
                state.SkipWithError("short write");
        ::fsync(fd);
        ::close(fd);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * sampleBytes()));
}

void BM_PlainRead(benchmark::State& state)
{
    std::vector<char> buffer(channels * blockFrames * 3);
    for (auto _ : state) {
        const int fd = ::open(plainPath().c_str(), O_RDONLY);
        while (::read(fd, buffer.data(), buffer.size()) > 0)
            benchmark::DoNotOptimize(buffer.data());
        ::close(fd);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * sampleBytes()));
}

// Cleanup registered as a benchmark, because that gives it a fixed place between the others.
// Removing a file that does not exist is not an error.
void BM_RemovePlain(benchmark::State& state)
{
    for (auto _ : state)
        std::filesystem::remove(plainPath());
}

void BM_RemoveCaf(benchmark::State& state)
{
    for (auto _ : state)
        std::filesystem::remove(cafPath());
}

}  // namespace

// Each file is read right after it was written, then removed, so both reads see the same cache.
BENCHMARK(BM_PlainWrite)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
// Benchmarks run in the order they are registered, and this one depends on the file from the line
// above. Real time is used because waiting for the disk does not show up as CPU time.
BENCHMARK(BM_PlainRead)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RemovePlain)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CafWrite)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CafRead)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
// A single iteration is enough: a second one would find nothing to remove.
BENCHMARK(BM_RemoveCaf)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
