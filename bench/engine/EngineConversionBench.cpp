// RPL -> OTMF conversions of a 128-channel master (10 bed channels, 118 objects) through the
// engine, each against a plain copy of the input's bytes made in the same run: without resampling
// and at 24 -> 25 fps (best quality). Every run is a child process, so its peak resident size
// (ru_maxrss) is its own; two or more lengths show whether memory stays flat.
// Usage: bench_engine_conversion [minutes...] (default 2 6). Environment: VANTOR_BENCH_DIR (default
// /tmp/engine_conversion_bench), VANTOR_BENCH_RUNS (runs per length, default 1). Every output is
// deleted after its run and the input after its length.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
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
        // Every object moves once per second, the objects spread over the second.
        uint64_t count = 0;
        tavrel_storage_set_metadata_defaults(records.data(), kObjects);
        for (uint16_t o = 0; o < kObjects; ++o) {
            const uint64_t when = (o * kRate / kObjects);
            if (when % kRate >= at % kRate && when % kRate < at % kRate + n) {
                auto& r = records[count++];
                r.elementIndex = uint16_t(kBeds + o);
                r.samplePosition = at + (when % kRate - at % kRate);
                r.updateFlag = 1;
                r.x = float((at / kRate + o) % 10) / 10.0f;
                r.y = 0.5f;
            }
        }
        if (tavrel_storage_write_int(m, planes.data(), 0, n, records.data(), count) != 0)
            result = 3;
    }
    if (tavrel_storage_master_close(m) != 0 && result == 0)
        result = 4;
    storage.destroy();
    return result;
}

int convert(const fs::path& rpl, const fs::path& output, FrameRateCode target)
{
    StorageSystem storage;
    if (storage.init() != 0)
        return 1;
    QuietClient client;
    int result = 0;
    {
        ConversionEngine engine(storage.handle(), 0, true, &client);
        if (engine.loadInputMaster(rpl.string()) != 0)
            return 2;
        result = engine.convert(output.string(), OutputFormat::MasterFile, FrameRateCode::None, target, -1.0);
        tavrel_storage_master_close(engine.getInputMaster());
    }
    storage.destroy();
    return result == 0 ? 0 : 10 + result;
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
        minutes = {2.0, 6.0};
    const char* dirEnv = std::getenv("VANTOR_BENCH_DIR");
    const fs::path root = dirEnv ? dirEnv : "/tmp/engine_conversion_bench";
    const char* runsEnv = std::getenv("VANTOR_BENCH_RUNS");
    const int runs = runsEnv ? std::max(1, std::atoi(runsEnv)) : 1;

    std::printf("%-7s %-4s %-10s %9s %9s %8s %9s %10s\n", "minutes", "run", "job", "seconds", "MB/s", "ratio",
                "maxrss", "GB");
    for (double length : minutes) {
        const fs::path in = root / "in";
        fs::remove_all(root);
        fs::create_directories(in);
        const auto samples = static_cast<uint64_t>(length * 60.0 * kRate);
        const Run written = inChild([&] { return writeInput(in / "dub_out.rpl", samples); });
        if (written.status != 0) {
            std::fprintf(stderr, "writing the %g-minute input failed (%d)\n", length, written.status);
            fs::remove_all(root);
            return 1;
        }
        const uint64_t inputBytes = folderBytes(in);
        for (int r = 0; r < runs; ++r) {
            const fs::path copy = root / "copy";
            fs::create_directories(copy);
            const Run copied = inChild([&] {
                for (const auto& file : inputFiles(in))
                    fs::copy_file(file, copy / file.filename());
                ::sync();
                return 0;
            });
            fs::remove_all(copy);
            auto line = [&](const char* job, const Run& run, double ratio) {
                std::printf("%-7g %-4d %-10s %9.2f %9.1f %8.3f %8ldK %10.2f\n", length, r + 1, job, run.seconds,
                            double(inputBytes) / 1e6 / run.seconds, ratio, run.maxRssKiB,
                            double(inputBytes) / 1e9);
                std::fflush(stdout);
            };
            line("copy", copied, 1.0);
            const struct {
                const char* name;
                FrameRateCode target;
            } jobs[] = {{"same-rate", FrameRateCode::None}, {"24->25", FrameRateCode::Fps25}};
            for (const auto& job : jobs) {
                const fs::path out = root / "out";
                fs::create_directories(out);
                const Run converted = inChild([&] {
                    const int result = convert(in / "dub_out.rpl", out / "output.tavrel", job.target);
                    ::sync();
                    return result;
                });
                fs::remove_all(out);
                if (converted.status != 0)
                    std::fprintf(stderr, "%s failed (%d)\n", job.name, converted.status);
                // Ratio of throughputs: the copy's time over the conversion's.
                line(job.name, converted, copied.seconds / converted.seconds);
            }
        }
        fs::remove_all(root);
    }
    return 0;
}
