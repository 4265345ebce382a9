// Whole conversions of a 128-channel master (10 bed channels, 118 objects, an event per object
// per frame) through the engine, each against its anchor measured in the same run:
//   RPL -> OTMF, OTMF -> RPL and OTMF -> IMF at the same rate against a plain copy of the input's
//   files (copy_file of each, then sync, as `cp -r` does);
//   24 -> 25 fps (best quality) against plain libsamplerate with the best sinc on all cores over
//   the same channels and length (one converter per core, the channels shared out among them).
// Every run is a child process, so its peak resident size (ru_maxrss) is its own; two or more
// lengths show whether memory stays flat. The ratio is the anchor's time over the job's.
// Usage: bench_engine_conversion [minutes...] (default 2). Environment: VANTOR_BENCH_DIR (default
// /tmp/engine_conversion_bench), VANTOR_BENCH_RUNS (runs per length, default 1). Everything is
// deleted after its length, unless VANTOR_BENCH_KEEP is set (the inputs then stay for profiling).

#include <samplerate.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/ConversionEngine.h"
#include "engine/StorageSystem.h"
#include "tavrel_storage/tavrel_storage.h"

namespace fs = std::filesystem;
using namespace Orvane::Vantor;

namespace {

constexpr uint16_t kBeds = 10;
constexpr uint16_t kObjects = 118;
constexpr uint16_t kChannels = kBeds + kObjects;
constexpr uint64_t kRate = 48000;
constexpr uint64_t kBlock = 2000;  // one frame at 24 fps

struct QuietClient : VantorClient {
    void onError(BackEndError e) override { std::fprintf(stderr, "error: %s\n", e.argument(0).c_str()); }
    void onWarning(const std::string&) override {}
    void onInfo(const std::string&) override {}
    void onProgress(float, std::string) override {}
};

struct Run {
    double seconds = 0.0;
    long maxRssKiB = 0;
    int status = -1;
};

// Runs f in a child and returns its wall time, peak resident size and exit status.
Run inChild(const std::function<int()>& f)
{
    // Dirty pages of an earlier step (the input just written, a kept output) would be flushed by
    // this run's sync and counted against it: start every timed run from a clean page cache.
    ::sync();
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(f());
    Run run;
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.maxRssKiB = usage.ru_maxrss;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

int writeInput(const fs::path& rpl, uint64_t samples)
{
    StorageSystem storage;
    if (storage.init() != 0)
        return 1;
    std::vector<tavrel_storage_channel_desc> channels;
    for (uint16_t c = 0; c < kBeds; ++c)
        channels.push_back({c, uint8_t(c), 1});
    for (uint16_t o = 0; o < kObjects; ++o)
        channels.push_back({uint16_t(kBeds + o), TAVREL_STORAGE_CHAN_TYPE_OBJECT, o});
    tavrel_storage_master_desc desc{};
    desc.master_type = TAVREL_STORAGE_MASTER_TYPE_RPL;
    desc.audio_sample_rate_hz = kRate;
    desc.sample_format = TAVREL_STORAGE_SAMPLE_FORMAT_INT24;
    desc.channel_count = kChannels;
    desc.channels = channels.data();
    tavrel_storage_master_i* m = nullptr;
    if (tavrel_storage_master_create(storage.handle(), rpl.c_str(), TAVREL_STORAGE_OPEN_MODE_CREATE, &desc, &m) != 0)
        return 2;
    tavrel_storage_content_info info = *tavrel_storage_get_content_info(m);
    info.video_frame_rate = 2;
    tavrel_storage_set_content_info(m, &info);
    std::vector<std::vector<int32_t>> audio(kChannels, std::vector<int32_t>(kBlock));
    std::vector<int32_t*> planes;
    for (auto& p : audio)
        planes.push_back(p.data());
    std::vector<tavrel_storage_metadata> records(kObjects);
    int result = 0;
    for (uint64_t at = 0; at < samples && result == 0; at += kBlock) {
        const uint64_t n = std::min(kBlock, samples - at);
        for (uint16_t c = 0; c < kChannels; ++c)
            for (uint64_t i = 0; i < n; ++i)
                audio[c][i] = int32_t(((at + i) * (c + 3) * 2654435761u) % 8000000 - 4000000) * 256;
        // Every object moves once per frame (a block is one frame), the objects spread over it.
        uint64_t count = 0;
        tavrel_storage_set_metadata_defaults(records.data(), kObjects);
        for (uint16_t o = 0; o < kObjects; ++o) {
            const uint64_t offset = o * kBlock / kObjects;
            if (offset >= n)
                continue;
            auto& r = records[count++];
            r.elementIndex = uint16_t(kBeds + o);
            r.samplePosition = at + offset;
            r.updateFlag = 1;
            r.x = float((at / kBlock + o) % 10) / 10.0f;
            r.y = 0.5f;
        }
        if (tavrel_storage_write_int(m, planes.data(), 0, n, records.data(), count) != 0)
            result = 3;
    }
    if (tavrel_storage_master_close(m) != 0 && result == 0)
        result = 4;
    storage.destroy();
    return result;
}

int convert(const fs::path& input, const fs::path& output, OutputFormat format, FrameRateCode target)
{
    StorageSystem storage;
    if (storage.init() != 0)
        return 1;
    QuietClient client;
    int result = 0;
    {
        ConversionEngine engine(storage.handle(), 0, true, &client);
        if (engine.loadInputMaster(input.string()) != 0)
            return 2;
        result = engine.convert(output.string(), format, FrameRateCode::None, target, -1.0);
        tavrel_storage_master_close(engine.getInputMaster());
    }
    storage.destroy();
    return result == 0 ? 0 : 10 + result;
}

// Plain libsamplerate, best sinc, over kChannels channels of `samples` frames at 24 -> 25 fps
// (24/25 output frames per input frame): one converter per core, each with its share of the
// channels interleaved, fed blocks of kBlock frames.
int plainResampler(uint64_t samples)
{
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const double ratio = 24.0 / 25.0;
    std::vector<std::thread> threads;
    std::vector<int> failures(cores, 0);
    for (unsigned t = 0; t < cores; ++t) {
        const uint64_t first = kChannels * t / cores;
        const uint64_t channels = kChannels * (t + 1) / cores - first;
        if (channels == 0)
            continue;
        threads.emplace_back([&, t, first, channels] {
            int error = 0;
            SRC_STATE* state = src_new(SRC_SINC_BEST_QUALITY, int(channels), &error);
            if (!state) {
                failures[t] = 1;
                return;
            }
            std::vector<float> in(kBlock * channels);
            std::vector<float> out((kBlock + 64) * channels);
            for (uint64_t at = 0; at < samples; at += kBlock) {
                const uint64_t n = std::min(kBlock, samples - at);
                for (uint64_t i = 0; i < n; ++i)
                    for (uint64_t c = 0; c < channels; ++c)
                        in[i * channels + c] =
                            float(int32_t(((at + i) * (first + c + 3) * 2654435761u) % 8000000 - 4000000)) / 8388608.0f;
                SRC_DATA data{};
                data.data_in = in.data();
                data.input_frames = long(n);
                data.src_ratio = ratio;
                data.end_of_input = at + n >= samples;
                uint64_t used = 0;
                do {
                    data.data_in = in.data() + used * channels;
                    data.input_frames = long(n - used);
                    data.data_out = out.data();
                    data.output_frames = long(kBlock + 64);
                    if (src_process(state, &data) != 0) {
                        failures[t] = 1;
                        break;
                    }
                    used += uint64_t(data.input_frames_used);
                } while (used < n || (data.end_of_input && data.output_frames_gen > 0));
            }
            src_delete(state);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    return std::any_of(failures.begin(), failures.end(), [](int f) { return f != 0; }) ? 1 : 0;
}

std::vector<fs::path> inputFiles(const fs::path& folder)
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    return files;
}

uint64_t folderBytes(const fs::path& folder)
{
    uint64_t bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            bytes += entry.file_size();
    return bytes;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<double> minutes;
    for (int i = 1; i < argc; ++i)
        minutes.push_back(std::atof(argv[i]));
    if (minutes.empty())
        minutes = {2.0};
    const char* dirEnv = std::getenv("VANTOR_BENCH_DIR");
    const fs::path root = dirEnv ? dirEnv : "/tmp/engine_conversion_bench";
    const char* runsEnv = std::getenv("VANTOR_BENCH_RUNS");
    const int runs = runsEnv ? std::max(1, std::atoi(runsEnv)) : 1;

    std::printf("%-7s %-4s %-16s %9s %9s %8s %9s %10s\n", "minutes", "run", "job", "seconds", "MB/s", "ratio",
                "maxrss", "GB in");
    int failed = 0;
    for (double length : minutes) {
        const fs::path rplIn = root / "rpl";
        const fs::path otmfIn = root / "otmf";
        fs::remove_all(root);
        fs::create_directories(rplIn);
        const auto samples = static_cast<uint64_t>(length * 60.0 * kRate);
        const Run made = inChild([&] { return writeInput(rplIn / "dub_out.rpl", samples); });
        if (made.status != 0) {
            std::fprintf(stderr, "writing the %g-minute input failed (%d)\n", length, made.status);
            fs::remove_all(root);
            return 1;
        }
        for (int r = 0; r < runs; ++r) {
            auto line = [&](const char* job, const Run& run, double ratio, uint64_t bytes) {
                std::printf("%-7g %-4d %-16s %9.2f %9.1f %8.3f %8ldK %10.2f\n", length, r + 1, job, run.seconds,
                            double(bytes) / 1e6 / run.seconds, ratio, run.maxRssKiB, double(bytes) / 1e9);
                std::fflush(stdout);
            };
            auto copyOf = [&](const fs::path& folder) {
                const fs::path copy = root / "copy";
                fs::create_directories(copy);
                const Run copied = inChild([&] {
                    for (const auto& file : inputFiles(folder))
                        fs::copy_file(file, copy / file.filename());
                    ::sync();
                    return 0;
                });
                fs::remove_all(copy);
                return copied;
            };
            auto job = [&](const char* name, const fs::path& input, const fs::path& outFolder, const char* outName,
                           OutputFormat format, FrameRateCode target, const Run& anchor, uint64_t bytes, bool keep) {
                fs::remove_all(outFolder);
                fs::create_directories(outFolder);
                const Run converted = inChild([&] {
                    const int result = convert(input, outFolder / outName, format, target);
                    ::sync();
                    return result;
                });
                if (!keep)
                    fs::remove_all(outFolder);
                if (converted.status != 0) {
                    std::fprintf(stderr, "%s failed (%d)\n", name, converted.status);
                    failed = 1;
                }
                line(name, converted, anchor.seconds / converted.seconds, bytes);
            };
            const uint64_t rplBytes = folderBytes(rplIn);
            const Run rplCopy = copyOf(rplIn);
            line("cp -r rpl", rplCopy, 1.0, rplBytes);
            job("rpl->otmf", rplIn / "dub_out.rpl", otmfIn, "output.tavrel", OutputFormat::MasterFile,
                FrameRateCode::None, rplCopy, rplBytes, true);
            const uint64_t otmfBytes = folderBytes(otmfIn);
            const Run otmfCopy = copyOf(otmfIn);
            line("cp -r otmf", otmfCopy, 1.0, otmfBytes);
            job("otmf->rpl", otmfIn / "output.tavrel", root / "out", "dub_out.rpl", OutputFormat::Rpl,
                FrameRateCode::None, otmfCopy, otmfBytes, false);
            job("otmf->imf", otmfIn / "output.tavrel", root / "out", "output_IMF.mxf", OutputFormat::ImfIab,
                FrameRateCode::None, otmfCopy, otmfBytes, false);
            const Run plain = inChild([&] { return plainResampler(samples); });
            line("libsamplerate", plain, 1.0, rplBytes);
            job("rpl->otmf 24->25", rplIn / "dub_out.rpl", root / "out", "output.tavrel", OutputFormat::MasterFile,
                FrameRateCode::Fps25, plain, rplBytes, false);
        }
        if (!std::getenv("VANTOR_BENCH_KEEP"))
            fs::remove_all(root);
    }
    return failed;
}
