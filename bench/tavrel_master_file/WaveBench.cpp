// Throughput of the wave audio storage against plain sequential I/O of the same bytes: a print
// master of 128 mono 24-bit files, written and read block by block across all files the way the
// print-master storage does. Arguments: files, seconds of audio at 48 kHz.
// BM_WaveWriteRead (write every file, then read every file) and BM_DdCopy (`dd bs=1M` of one
// file of the same total size, source in the page cache) each move every byte once in and once
// out: their bytes_per_second compare directly (wave_vs_dd.sh beside this file prints the ratio).
// BM_WaveWriteReadShared does the same with each block's files shared out among the storage's
// threads, as the print-master storage reads and writes them.
// BM_PlainInterleavedWriteRead moves the same bytes in the wave case's pattern without the wave
// layer, for the part of the gap that the pattern itself costs.
// Files go to $VANTOR_BENCH_DIR (default /tmp/wave_bench) and are removed afterwards.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ChannelWorkers.h"
#include "OrvWavFile.h"
#include "WaveSampleKernels.h"
#include "tavrel_storage/tavrel_storage.h"

namespace {

constexpr uint64_t kRate = 48000;
constexpr uint64_t kBlock = 2000;  // one 24 fps video frame

std::string benchDir() {
    const char* env = std::getenv("VANTOR_BENCH_DIR");
    const std::string dir = env && *env ? env : "/tmp/wave_bench";
    std::filesystem::create_directories(dir);
    return dir;
}

std::string fileName(const std::string& dir, const char* kind, int i) {
    return dir + "/" + kind + std::to_string(i) + ".wav";
}

struct Setup {
    int files;
    uint64_t frames;
    std::string dir = benchDir();
    std::vector<int32_t> samples = std::vector<int32_t>(kBlock);
    std::vector<uint8_t> packed = std::vector<uint8_t>(kBlock * 3);
    explicit Setup(const benchmark::State& state) : files(int(state.range(0))), frames(uint64_t(state.range(1)) * kRate) {
        for (uint64_t i = 0; i < kBlock; ++i) {
            samples[i] = int32_t(uint32_t(i * 2654435761u) & 0xFFFFFF00u);
            packed[3 * i] = uint8_t(samples[i] >> 8);
            packed[3 * i + 1] = uint8_t(samples[i] >> 16);
            packed[3 * i + 2] = uint8_t(samples[i] >> 24);
        }
        tavrel_storage::set_file_io_options(2 << 20, 1, 1);  // the print-master plug-in's 2 MiB
    }
    void report(benchmark::State& state) const {
        state.SetBytesProcessed(int64_t(files) * int64_t(frames) * 3);
    }
};

void writeWave(const Setup& s, const char* kind) {
    std::vector<std::unique_ptr<tavrel_storage::OrvWavFile>> wavs;
    for (int i = 0; i < s.files; ++i)
        wavs.push_back(std::make_unique<tavrel_storage::OrvWavFile>(nullptr, fileName(s.dir, kind, i), 1, 48000.0, 3, "wb"));
    std::vector<int32_t> block = s.samples;
    for (uint64_t done = 0; done < s.frames; done += kBlock)
        for (auto& w : wavs)
            if (w->writeIntBlock(block.data(), std::min(kBlock, s.frames - done)) == 0) std::abort();
}

void writePlain(const Setup& s, const char* kind) {
    std::vector<int> fds;
    for (int i = 0; i < s.files; ++i) fds.push_back(::open(fileName(s.dir, kind, i).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    for (uint64_t done = 0; done < s.frames; done += kBlock)
        for (int fd : fds)
            if (::write(fd, s.packed.data(), std::min(kBlock, s.frames - done) * 3) <= 0) std::abort();
    for (int fd : fds) ::close(fd);
}

void removeFiles(const Setup& s, const char* kind) {
    for (int i = 0; i < s.files; ++i) std::filesystem::remove(fileName(s.dir, kind, i));
}

void BM_WaveWrite(benchmark::State& state) {
    Setup s(state);
    for (auto _ : state) writeWave(s, "wave");
    s.report(state);
    removeFiles(s, "wave");
}

void BM_PlainWrite(benchmark::State& state) {
    Setup s(state);
    for (auto _ : state) writePlain(s, "plain");
    s.report(state);
    removeFiles(s, "plain");
}

void readWave(const Setup& s, const char* kind) {
    std::vector<std::unique_ptr<tavrel_storage::OrvWavFile>> wavs;
    for (int i = 0; i < s.files; ++i)
        wavs.push_back(std::make_unique<tavrel_storage::OrvWavFile>(nullptr, fileName(s.dir, kind, i), "rb"));
    std::vector<int32_t> block(kBlock);
    for (uint64_t done = 0; done < s.frames; done += kBlock)
        for (auto& w : wavs)
            if (w->readIntBlock(block.data(), kBlock) == 0) std::abort();
    benchmark::DoNotOptimize(block.data());
}

void BM_WaveRead(benchmark::State& state) {
    Setup s(state);
    writeWave(s, "wave");
    for (auto _ : state) readWave(s, "wave");
    s.report(state);
    removeFiles(s, "wave");
}

// Every byte written once and read once, like a copy.
void BM_WaveWriteRead(benchmark::State& state) {
    Setup s(state);
    ::sync();  // start without dirty pages of earlier cases, like the copy below
    for (auto _ : state) {
        state.PauseTiming();
        removeFiles(s, "wave");  // a fresh set each time, as the copy writes a fresh file
        state.ResumeTiming();
        writeWave(s, "wave");
        readWave(s, "wave");
    }
    s.report(state);
    removeFiles(s, "wave");
}

// The same, with each block's files shared out among the print-master storage's threads as it
// does (every file has its own row of the block, as the channels of a conversion's block).
void BM_WaveWriteReadShared(benchmark::State& state) {
    Setup s(state);
    tavrel_storage::ChannelWorkers workers(tavrel_storage::ChannelWorkers::defaultHelpers());
    std::vector<std::vector<int32_t>> rows(size_t(s.files), s.samples);
    ::sync();
    for (auto _ : state) {
        state.PauseTiming();
        removeFiles(s, "shared");
        state.ResumeTiming();
        {
            std::vector<std::unique_ptr<tavrel_storage::OrvWavFile>> wavs;
            for (int i = 0; i < s.files; ++i)
                wavs.push_back(std::make_unique<tavrel_storage::OrvWavFile>(nullptr, fileName(s.dir, "shared", i), 1,
                                                                            48000.0, 3, "wb"));
            for (uint64_t done = 0; done < s.frames; done += kBlock) {
                const uint64_t n = std::min(kBlock, s.frames - done);
                workers.run(wavs.size(), [&](size_t i) {
                    if (wavs[i]->writeIntBlock(rows[i].data(), n) != n) std::abort();
                });
            }
        }
        std::vector<std::unique_ptr<tavrel_storage::OrvWavFile>> wavs;
        for (int i = 0; i < s.files; ++i)
            wavs.push_back(std::make_unique<tavrel_storage::OrvWavFile>(nullptr, fileName(s.dir, "shared", i), "rb"));
        for (uint64_t done = 0; done < s.frames; done += kBlock)
            workers.run(wavs.size(), [&](size_t i) {
                if (wavs[i]->readIntBlock(rows[i].data(), kBlock) == 0) std::abort();
            });
        benchmark::DoNotOptimize(rows.data());
    }
    s.report(state);
    removeFiles(s, "shared");
}

// A plain copy of the same number of bytes by dd; the source is written (and cached) first.
void BM_DdCopy(benchmark::State& state) {
    Setup s(state);
    const std::string source = s.dir + "/dd_source.raw";
    const std::string target = s.dir + "/dd_target.raw";
    {
        std::ofstream out(source, std::ios::binary);
        const uint64_t total = uint64_t(s.files) * s.frames * 3;
        for (uint64_t done = 0; done < total; done += s.packed.size())
            out.write(reinterpret_cast<const char*>(s.packed.data()),
                      std::streamsize(std::min<uint64_t>(s.packed.size(), total - done)));
        if (!out) std::abort();
    }
    ::sync();
    const std::string command = "dd if=" + source + " of=" + target + " bs=1M status=none";
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(target);
        state.ResumeTiming();
        if (std::system(command.c_str()) != 0) std::abort();
    }
    s.report(state);
    std::filesystem::remove(source);
    std::filesystem::remove(target);
}

// The wave benchmark's pattern with plain copies in place of the wave layer: every file written
// round-robin one block at a time through a 128 KiB buffer of its own (a write per full buffer),
// then read back the same way. Against BM_DdCopy it shows what 128 interleaved files cost over
// one sequential copy: their buffers fall out of the processor's cache between blocks.
void BM_PlainInterleavedWriteRead(benchmark::State& state) {
    Setup s(state);
    constexpr size_t kRun = 128 * 1024;
    const size_t piece = s.packed.size();
    const uint64_t total = s.frames * 3;
    std::vector<std::vector<uint8_t>> buffers(size_t(s.files), std::vector<uint8_t>(kRun + piece));
    std::vector<uint8_t> block(piece);
    ::sync();
    for (auto _ : state) {
        state.PauseTiming();
        removeFiles(s, "interleaved");
        state.ResumeTiming();
        std::vector<int> fds;
        std::vector<size_t> filled(buffers.size(), 0);
        for (int i = 0; i < s.files; ++i)
            fds.push_back(::open(fileName(s.dir, "interleaved", i).c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644));
        for (uint64_t done = 0; done < total; done += piece)
            for (size_t i = 0; i < fds.size(); ++i) {
                const size_t n = size_t(std::min<uint64_t>(piece, total - done));
                std::memcpy(buffers[i].data() + filled[i], s.packed.data(), n);
                filled[i] += n;
                if (filled[i] >= kRun || done + n == total) {
                    if (::write(fds[i], buffers[i].data(), filled[i]) != ssize_t(filled[i])) std::abort();
                    filled[i] = 0;
                }
            }
        for (int fd : fds) ::close(fd);
        fds.clear();
        std::vector<size_t> at(buffers.size(), 0), held(buffers.size(), 0);
        for (int i = 0; i < s.files; ++i) fds.push_back(::open(fileName(s.dir, "interleaved", i).c_str(), O_RDONLY));
        for (uint64_t done = 0; done < total; done += piece)
            for (size_t i = 0; i < fds.size(); ++i) {
                const size_t n = size_t(std::min<uint64_t>(piece, total - done));
                if (held[i] - at[i] < n) {
                    const size_t keep = held[i] - at[i];
                    std::memmove(buffers[i].data(), buffers[i].data() + at[i], keep);
                    const ssize_t got = ::read(fds[i], buffers[i].data() + keep, kRun);
                    if (got < ssize_t(n - keep)) std::abort();
                    held[i] = keep + size_t(got);
                    at[i] = 0;
                }
                std::memcpy(block.data(), buffers[i].data() + at[i], n);
                at[i] += n;
            }
        for (int fd : fds) ::close(fd);
        benchmark::DoNotOptimize(block.data());
    }
    s.report(state);
    removeFiles(s, "interleaved");
}

void BM_PlainRead(benchmark::State& state) {
    Setup s(state);
    writePlain(s, "plain");
    for (auto _ : state) {
        std::vector<int> fds;
        for (int i = 0; i < s.files; ++i) fds.push_back(::open(fileName(s.dir, "plain", i).c_str(), O_RDONLY));
        std::vector<uint8_t> block(kBlock * 3);
        for (uint64_t done = 0; done < s.frames; done += kBlock)
            for (int fd : fds)
                if (::read(fd, block.data(), block.size()) <= 0) std::abort();
        for (int fd : fds) ::close(fd);
        benchmark::DoNotOptimize(block.data());
    }
    s.report(state);
    removeFiles(s, "plain");
}

// The 24-bit block conversions alone, one 2000-sample block in the cache: argument 0 picks the
// portable set or the AVX2 one (skipped where the processor has none), argument 1 the direction
// and sample type (0 int32 -> bytes, 1 float -> bytes, 2 bytes -> int32, 3 bytes -> float).
void BM_Pcm24Kernel(benchmark::State& state) {
    const tavrel_storage::wav_kernels::Pcm24Kernels* set =
        state.range(0) == 0 ? &tavrel_storage::wav_kernels::pcm24Portable() : tavrel_storage::wav_kernels::pcm24Avx2();
    if (!set) {
        state.SkipWithError("no AVX2 on this processor");
        return;
    }
    std::vector<int32_t> ints(kBlock);
    std::vector<float> floats(kBlock);
    std::vector<uint8_t> bytes(kBlock * 3);
    for (uint64_t i = 0; i < kBlock; ++i) {
        ints[i] = int32_t(uint32_t(i * 2654435761u));
        floats[i] = float(ints[i]) * (1.0f / 2147483648.0f);
    }
    set->fromInt(ints.data(), bytes.data(), kBlock);
    for (auto _ : state) {
        switch (state.range(1)) {
        case 0: set->fromInt(ints.data(), bytes.data(), kBlock); break;
        case 1: set->fromFloat(floats.data(), bytes.data(), kBlock); break;
        case 2: set->toInt(bytes.data(), ints.data(), kBlock); break;
        default: set->toFloat(bytes.data(), floats.data(), kBlock); break;
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kBlock));
}
BENCHMARK(BM_Pcm24Kernel)->ArgsProduct({{0, 1}, {0, 1, 2, 3}});

// 128 files x 5 minutes and x 1 minute (1.1 GB); a smaller case for quick runs.
#define WAVE_CASES ->Args({128, 300})->Args({128, 60})->Args({16, 60})->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond)
BENCHMARK(BM_WaveWrite) WAVE_CASES;
BENCHMARK(BM_PlainWrite) WAVE_CASES;
BENCHMARK(BM_WaveRead) WAVE_CASES;
BENCHMARK(BM_PlainRead) WAVE_CASES;
BENCHMARK(BM_WaveWriteRead) WAVE_CASES;
BENCHMARK(BM_WaveWriteReadShared) WAVE_CASES;
BENCHMARK(BM_DdCopy) WAVE_CASES;
BENCHMARK(BM_PlainInterleavedWriteRead) WAVE_CASES;

}  // namespace

BENCHMARK_MAIN();
