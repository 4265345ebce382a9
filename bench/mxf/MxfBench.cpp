// Throughput of the MXF layer against plain sequential I/O of the same bytes: a 10-minute IMF IAB
// track file of 128-channel, 24-bit PCM frames at 24 fps (768 000 payload bytes per frame).
// VANTOR_BENCH_MXF_SECONDS shortens the programme; VANTOR_BENCH_DIR picks the scratch folder.
// Both write paths end with fsync, so each measures bytes on disk, not in the page cache; the
// reads follow the writes and so mostly come from the cache.
#include "mxf/ImfIabReader.h"
#include "mxf/ImfIabWriter.h"
#include "mxf/PosixFile.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace tavrel_storage::mxf;

namespace {

// Writes and reads the same amount of payload through the MXF classes and through bare PosixFile
// calls, so the gap between the two rates is the cost of the MXF layer. All frames share one
// pseudo-random buffer from frame(). The write benchmarks leave their files in the scratch folder
// for the read benchmarks, so they must run first, and main removes both files at the end.
constexpr std::size_t kChannels = 128;
constexpr std::size_t kSamplesPerFrame = 2000;  // 48 kHz at 24 fps
constexpr std::size_t kFrameBytes = kChannels * kSamplesPerFrame * 3;

// The default of 600 s gives 14,400 frames, about 11 GB for each of the two files.
std::uint64_t frameCount() {
    const char* s = std::getenv("VANTOR_BENCH_MXF_SECONDS");
    const long seconds = s ? std::strtol(s, nullptr, 10) : 600;
    return std::uint64_t(seconds > 0 ? seconds : 600) * 24;
}

std::string scratch(const char* name) {
    const char* d = std::getenv("VANTOR_BENCH_DIR");
    return std::string(d ? d : "/tmp") + "/" + name;
}

const std::vector<std::uint8_t>& frame() {
    static const std::vector<std::uint8_t> f = [] {
        std::vector<std::uint8_t> v(kFrameBytes);
        std::uint32_t x = 0x12345678;
        for (auto& b : v) {
            x = x * 1664525u + 1013904223u;
            // Takes the top byte, as the low bits of such a generator repeat after short periods.
            b = std::uint8_t(x >> 24);
        }
        return v;
    }();
    return f;
}

// Both paths are fixed before main runs, so the benchmarks and the clean-up agree on them.
const std::string kMxfPath = scratch("bench_mxf_iab.mxf");
const std::string kRawPath = scratch("bench_mxf_plain.bin");

void BM_MxfWrite(benchmark::State& state) {
    const std::uint64_t n = frameCount();
    const std::string adm = "<adm/>";
    for (auto _ : state) {
        ImfIabWriter writer;
        std::remove(kMxfPath.c_str());  // files are created exclusively
        writer.open(kMxfPath, ImfIabWriterSettings{});
        for (std::uint64_t i = 0; i < n; ++i) writer.writeFrame(frame().data(), frame().size());
        // Text metadata goes in after the last frame and before finalize(), which completes the
        // file.
        writer.writeTextMetadata("ADM", "application/xml", "urn:ebu:metadata-schema:ebuCore_2016",
                                 reinterpret_cast<const std::uint8_t*>(adm.data()), adm.size());
        writer.finalize();
    }
    // Counts frame payload alone; the bytes MXF adds take time but do not raise the rate.
    state.SetBytesProcessed(std::int64_t(state.iterations() * n * kFrameBytes));
}

void BM_PlainWrite(benchmark::State& state) {
    const std::uint64_t n = frameCount();
    for (auto _ : state) {
        // CreateExclusive refuses an existing file, so a leftover must go first.
        std::remove(kRawPath.c_str());
        PosixFile f(kRawPath, PosixFile::Mode::CreateExclusive);
        std::uint64_t pos = 0;
        for (std::uint64_t i = 0; i < n; ++i, pos += kFrameBytes) f.writeAt(pos, frame().data(), frame().size());
        // Matches the MXF path's own fsync; without it this would time the page cache.
        f.sync();
        f.close();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * n * kFrameBytes));
}

void BM_MxfRead(benchmark::State& state) {
    FrameBuffer buffer(10 * 1024 * 1024);
    std::uint64_t n = 0;
    for (auto _ : state) {
        ImfIabReader reader;
        reader.open(kMxfPath);
        // The count comes from the file itself, so the byte total follows what was really read.
        n = reader.frameCount();
        for (std::uint64_t i = 0; i < n; ++i) reader.readFrame(i, buffer);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * n * kFrameBytes));
}

void BM_PlainRead(benchmark::State& state) {
    std::vector<std::uint8_t> buffer(kFrameBytes);
    const std::uint64_t n = frameCount();
    for (auto _ : state) {
        PosixFile f(kRawPath, PosixFile::Mode::Read);
        // Frames lie back to back, so frame 2 starts at byte 1,536,000.
        for (std::uint64_t i = 0; i < n; ++i) f.readAt(i * kFrameBytes, buffer.data(), buffer.size());
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * n * kFrameBytes));
}

}  // namespace

// Benchmarks run in the order registered, which puts both writes before the reads. One iteration
// is a full pass over the programme, and wall-clock time is used because waiting for the disk uses
// no CPU time.
BENCHMARK(BM_MxfWrite)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainWrite)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MxfRead)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainRead)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Written out in place of BENCHMARK_MAIN so that the files can be removed once all benchmarks are
// done.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::remove(kMxfPath.c_str());
    std::remove(kRawPath.c_str());
    return 0;
}
