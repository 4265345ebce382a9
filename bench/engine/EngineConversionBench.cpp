// Whole conversions of a 128-channel master (10 bed channels, 118 objects, an event per object
// per frame) through the engine, each against its anchor measured in the same run:
//   RPL -> OTMF, OTMF -> RPL and OTMF -> IMF at the same rate against a plain copy of the input's
//   files (copy_file of each, then sync, as `cp -r` does), and OTMF -> IMF through vantor_cli
//   against `dd conv=fsync` of as many bytes as the track file, taking turns with it;
//   rate changes through vantor_cli (best quality), RPL -> OTMF and OTMF -> OTMF, 24 -> 25 and
//   23.976 -> 24 fps, against plain libsamplerate with the best sinc on all cores over the same
//   channels, length and ratio, in both of its layouts: one converter per core with the channels
//   shared out among them (16 each on 8 cores), and converters of 4 channels shared out among
//   the cores. A rate change's ratio is against the faster layout of that run.
// Every run is a child process, so its peak resident size (ru_maxrss) is its own; two or more
// lengths show whether memory stays flat. The ratio is the anchor's time over the job's.
// Usage: bench_engine_conversion [minutes...] (default 2). Environment: VANTOR_BENCH_DIR (default
// /tmp/engine_conversion_bench), VANTOR_BENCH_RUNS (runs per length, default 1),
// VANTOR_BENCH_ROWS=rate for the rate changes only, =imf for OTMF -> IMF only (its input written
// directly, no RPL input: the long lengths fit on a smaller disk). Everything is deleted after its length, unless
// VANTOR_BENCH_KEEP is set (the inputs then stay for profiling).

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
#include <fcntl.h>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "engine/ConversionEngine.h"
#include "engine/FpsRatioTables.h"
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
    double cpuSeconds = 0.0;  // user + system of the child and its threads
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
    run.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

// An RPL or OTMF master; video_frame_rate 2 for 24 fps, 1 for 23.976.
int writeInput(const fs::path& path, uint64_t samples, uint8_t masterType, uint8_t videoFrameRate)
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
    desc.master_type = masterType;
    desc.audio_sample_rate_hz = kRate;
    desc.sample_format = TAVREL_STORAGE_SAMPLE_FORMAT_INT24;
    desc.channel_count = kChannels;
    desc.channels = channels.data();
    tavrel_storage_master_i* m = nullptr;
    if (tavrel_storage_master_create(storage.handle(), path.c_str(), TAVREL_STORAGE_OPEN_MODE_CREATE, &desc, &m) != 0)
        return 2;
    tavrel_storage_content_info info = *tavrel_storage_get_content_info(m);
    info.video_frame_rate = videoFrameRate;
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

// Plain libsamplerate, best sinc, over kChannels channels of `samples` frames at `ratio` output
// frames per input frame, fed blocks of `block` frames, on one thread per core. perConverter 0:
// one converter per thread with its share of the channels; else converters of that many channels,
// dealt out to the threads in turn.
int plainResampler(uint64_t samples, double ratio, uint64_t block, uint64_t perConverter)
{
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    struct Converter {
        uint64_t first = 0;
        uint64_t channels = 0;
    };
    std::vector<std::vector<Converter>> work(cores);
    if (perConverter == 0) {
        for (unsigned t = 0; t < cores; ++t)
            work[t].push_back({kChannels * t / cores, kChannels * (t + 1) / cores - kChannels * t / cores});
    } else {
        for (uint64_t first = 0, k = 0; first < kChannels; first += perConverter, ++k)
            work[k % cores].push_back({first, std::min<uint64_t>(perConverter, kChannels - first)});
    }
    std::vector<std::thread> threads;
    std::vector<int> failures(cores, 0);
    for (unsigned t = 0; t < cores; ++t) {
        threads.emplace_back([&, t] {
            struct State {
                Converter where;
                SRC_STATE* state = nullptr;
                std::vector<float> in;
                std::vector<float> out;
            };
            const uint64_t capacity = uint64_t(double(block) * ratio) + 64;
            std::vector<State> states;
            for (const Converter& c : work[t]) {
                if (c.channels == 0)
                    continue;
                int error = 0;
                SRC_STATE* state = src_new(SRC_SINC_BEST_QUALITY, int(c.channels), &error);
                if (!state) {
                    failures[t] = 1;
                    break;
                }
                states.push_back({c, state, std::vector<float>(block * c.channels),
                                  std::vector<float>(capacity * c.channels)});
            }
            for (uint64_t at = 0; at < samples && failures[t] == 0; at += block) {
                const uint64_t n = std::min(block, samples - at);
                for (State& s : states) {
                    const uint64_t channels = s.where.channels;
                    for (uint64_t i = 0; i < n; ++i)
                        for (uint64_t c = 0; c < channels; ++c)
                            s.in[i * channels + c] =
                                float(int32_t(((at + i) * (s.where.first + c + 3) * 2654435761u) % 8000000 - 4000000)) /
                                8388608.0f;
                    SRC_DATA data{};
                    data.src_ratio = ratio;
                    data.end_of_input = at + n >= samples;
                    uint64_t used = 0;
                    do {
                        data.data_in = s.in.data() + used * channels;
                        data.input_frames = long(n - used);
                        data.data_out = s.out.data();
                        data.output_frames = long(capacity);
                        if (src_process(s.state, &data) != 0) {
                            failures[t] = 1;
                            break;
                        }
                        used += uint64_t(data.input_frames_used);
                    } while (used < n || (data.end_of_input && data.output_frames_gen > 0));
                }
            }
            for (State& s : states)
                src_delete(s.state);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    return std::any_of(failures.begin(), failures.end(), [](int f) { return f != 0; }) ? 1 : 0;
}

// vantor_cli beside this program, with its output in `log`.
int runCli(const std::vector<std::string>& args, const fs::path& log)
{
    const fs::path cli = fs::read_symlink("/proc/self/exe").parent_path() / "vantor_cli";
    std::vector<char*> argv;
    std::string program = cli.string();
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (std::string& a : copies)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// dd of `bytes` zero bytes into `path` in 1 MiB blocks, synced at the end: the disk's own pace.
Run ddOf(const fs::path& path, uint64_t bytes)
{
    const std::string of = "of=" + path.string();
    const std::string count = "count=" + std::to_string((bytes + (1u << 20) - 1) >> 20);
    const Run run = inChild([&] {
        if (std::freopen("/dev/null", "w", stderr) == nullptr)
            return 126;
        ::execlp("dd", "dd", "if=/dev/zero", of.c_str(), "bs=1M", count.c_str(), "conv=fsync",
                 static_cast<char*>(nullptr));
        return 127;
    });
    fs::remove(path);
    return run;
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
    const char* rowsEnv = std::getenv("VANTOR_BENCH_ROWS");
    const bool rateOnly = rowsEnv && std::string(rowsEnv) == "rate";
    const bool imfOnly = rowsEnv && std::string(rowsEnv) == "imf";
    const FpsRatioTables tables;

    // cpu s: CPU seconds of the job (all its threads); on a loaded machine they tell a job that did
    // more work from one that had fewer cores.
    std::printf("%-7s %-4s %-22s %9s %9s %8s %9s %10s %8s\n", "minutes", "run", "job", "seconds", "MB/s", "ratio",
                "maxrss", "GB in", "cpu s");
    int failed = 0;
    for (double length : minutes) {
        const fs::path rplIn = root / "rpl";
        const fs::path otmfIn = root / "otmf";
        const fs::path otmf23In = root / "otmf23976";
        fs::remove_all(root);
        fs::create_directories(rplIn);
        fs::create_directories(otmf23In);
        const auto samples = static_cast<uint64_t>(length * 60.0 * kRate);
        // RPL masters hold 24 or 25 fps: the 23.976 fps input is an OTMF master.
        std::vector<std::tuple<fs::path, uint8_t, uint8_t>> inputs = {
            {rplIn / "dub_out.rpl", TAVREL_STORAGE_MASTER_TYPE_RPL, 2},
            {otmf23In / "output.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 1}};
        if (imfOnly) {
            fs::create_directories(otmfIn);
            inputs = {{otmfIn / "output.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 2}};
        }
        for (const auto& [path, type, rate] : inputs) {
            const Run made = inChild([&, path = path, type = type, rate = rate] {
                return writeInput(path, samples, type, rate);
            });
            if (made.status != 0) {
                std::fprintf(stderr, "writing the %g-minute input failed (%d)\n", length, made.status);
                fs::remove_all(root);
                return 1;
            }
        }
        // The 24 fps OTMF input, made once (the same-rate rows remake it).
        fs::create_directories(otmfIn);
        const Run madeOtmf = imfOnly ? Run{0.0, 0.0, 0, 0} : inChild([&] {
            return convert(rplIn / "dub_out.rpl", otmfIn / "output.tavrel", OutputFormat::MasterFile, FrameRateCode::None);
        });
        if (madeOtmf.status != 0) {
            std::fprintf(stderr, "making the OTMF input failed (%d)\n", madeOtmf.status);
            fs::remove_all(root);
            return 1;
        }
        for (int r = 0; r < runs; ++r) {
            auto line = [&](const std::string& job, const Run& run, double ratio, uint64_t bytes) {
                std::printf("%-7g %-4d %-22s %9.2f %9.1f %8.3f %8ldK %10.2f %8.1f\n", length, r + 1, job.c_str(),
                            run.seconds, double(bytes) / 1e6 / run.seconds, ratio, run.maxRssKiB, double(bytes) / 1e9,
                            run.cpuSeconds);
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
            if (!rateOnly) {
                if (!imfOnly) {
                    const Run rplCopy = copyOf(rplIn);
                    line("cp -r rpl", rplCopy, 1.0, rplBytes);
                    job("rpl->otmf", rplIn / "dub_out.rpl", otmfIn, "output.tavrel", OutputFormat::MasterFile,
                        FrameRateCode::None, rplCopy, rplBytes, true);
                }
                const uint64_t otmfBytes = folderBytes(otmfIn);
                const Run otmfCopy = copyOf(otmfIn);
                line("cp -r otmf", otmfCopy, 1.0, otmfBytes);
                if (!imfOnly)
                    job("otmf->rpl", otmfIn / "output.tavrel", root / "out", "dub_out.rpl", OutputFormat::Rpl,
                        FrameRateCode::None, otmfCopy, otmfBytes, false);
                job("otmf->imf", otmfIn / "output.tavrel", root / "out", "output_IMF.mxf", OutputFormat::ImfIab,
                    FrameRateCode::None, otmfCopy, otmfBytes, false);
                // Through vantor_cli, then dd of as many bytes as the track file it wrote.
                const fs::path imfOut = root / "out";
                fs::remove_all(imfOut);
                fs::create_directories(imfOut);
                const std::vector<std::string> imfArgs = {"--pm_in", (otmfIn / "output.tavrel").string(), "-o",
                                                          (imfOut / "output_IMF.mxf").string(), "-f", "mxf"};
                const Run cliImf = inChild([&] {
                    const int result = runCli(imfArgs, root / "cli.log");
                    ::sync();
                    return result;
                });
                const uint64_t imfBytes = folderBytes(imfOut);
                fs::remove_all(imfOut);
                if (cliImf.status != 0) {
                    std::fprintf(stderr, "otmf->imf through vantor_cli failed (%d)\n", cliImf.status);
                    failed = 1;
                }
                const Run dd = ddOf(root / "dd.out", imfBytes);
                line("dd conv=fsync imf", dd, 1.0, imfBytes);
                line("otmf->imf cli", cliImf, dd.seconds / cliImf.seconds, imfBytes);
            }
            if (imfOnly)
                continue;
            // Rate changes through vantor_cli, each against the faster layout of plain libsamplerate.
            struct Change {
                const char* name;
                FrameRateCode source, target;
                const char* targetText;
                uint64_t block;  // the engine's block: one input frame
                fs::path rpl;    // none: RPL masters hold no 23.976 fps
                fs::path otmf;
            };
            const Change changes[] = {
                {"24->25", FrameRateCode::Fps24, FrameRateCode::Fps25, "25", 2000, rplIn / "dub_out.rpl",
                 otmfIn / "output.tavrel"},
                {"23.976->24", FrameRateCode::Fps23_976, FrameRateCode::Fps24, "24", 2002, fs::path(),
                 otmf23In / "output.tavrel"}};
            for (const Change& change : changes) {
                const double ratio = tables.pcmAudioRatio(change.source, change.target);
                const Run wide = inChild([&] { return plainResampler(samples, ratio, change.block, 0); });
                const Run four = inChild([&] { return plainResampler(samples, ratio, change.block, 4); });
                const Run& best = wide.seconds <= four.seconds ? wide : four;
                const std::string cores = std::to_string(kChannels / std::max(1u, std::thread::hardware_concurrency()));
                line("src " + cores + "ch/core " + change.name, wide, best.seconds / wide.seconds, rplBytes);
                line("src 4ch conv " + std::string(change.name), four, best.seconds / four.seconds, rplBytes);
                for (const auto& [kind, input] :
                     {std::pair<const char*, fs::path>{"rpl", change.rpl}, {"otmf", change.otmf}}) {
                    if (input.empty())
                        continue;
                    const fs::path out = root / "out";
                    fs::remove_all(out);
                    fs::create_directories(out);
                    const std::string name = std::string(kind) + "->otmf " + change.name;
                    const std::vector<std::string> args = {"--pm_in", input.string(), "-o",
                                                           (out / "output.tavrel").string(), "--target_fps",
                                                           change.targetText};
                    const Run converted = inChild([&] {
                        const int result = runCli(args, root / "cli.log");
                        ::sync();
                        return result;
                    });
                    fs::remove_all(out);
                    if (converted.status != 0) {
                        std::fprintf(stderr, "%s failed (%d):\n", name.c_str(), converted.status);
                        if (FILE* log = std::fopen((root / "cli.log").c_str(), "r")) {
                            char text[4096];
                            while (std::fgets(text, sizeof text, log))
                                std::fputs(text, stderr);
                            std::fclose(log);
                        }
                        failed = 1;
                    }
                    line(name, converted, best.seconds / converted.seconds, rplBytes);
                }
            }
        }
        if (!std::getenv("VANTOR_BENCH_KEEP"))
            fs::remove_all(root);
    }
    return failed;
}
