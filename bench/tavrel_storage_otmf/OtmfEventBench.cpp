// Memory and time of long OTMF masters (10 bed channels and 118 objects, every object moving
// every 1/24 s) through the core's C API.
//
//   otmf_event_bench [-s] [read minutes...] [-w write minutes...]
//
// -s: reading stops after the seek (no full read, no read-write phases), for profiling the seek;
// the open and the seek are then repeated four times, each with its processor time.
//
// Reading: the master's event file is made by our own event-file writer for the given length and
// its audio file is stretched to that length as a sparse file (zeros), so no disk fills up. For
// each length: open time, peak memory of the open, the time and peak memory of a seek to the end
// (which reads every event) and, up to 5 minutes, of reading the whole master block by block;
// then a read-write open and close without a change, and a one-minute punch-in in the middle of
// the master, flushed (time and peak memory of each).
// Writing: a master of the given length is written block by block through the core (its audio
// too), then flushed and closed; peak memory and time.
// Peak memory is the process's VmHWM, reset before each phase. Files go to $VANTOR_BENCH_DIR
// (default /tmp/otmf_bench) and are removed afterwards.

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "PresentationMetadataFile.h"
#include "tavrel_storage/tavrel_storage.h"

extern "C" {
uint8_t tavrel_storage_otmf_sys_reg(tavrel_storage_sys_s* sys);
uint8_t tavrel_storage_otmf_create_sys_reg(tavrel_storage_sys_s* sys);
}

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint16_t kBeds = 10;
constexpr uint16_t kObjects = 118;
constexpr uint16_t kChannels = kBeds + kObjects;
constexpr uint64_t kRate = 48000;
constexpr uint64_t kFrame = 2000;  // 1/24 s
// Reading the audio dominates a full read (about 6 s a minute here): longer masters are only
// opened and sought through.
constexpr uint64_t kFullReadMinutes = 5;

void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

double peakMiB()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    }
    return -1.0;
}

double seconds(Clock::time_point from)
{
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// The processor time of this thread: less disturbed than the clock on a busy machine.
double threadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

struct Master {
    tavrel_storage_sys_s* sys = nullptr;
    std::vector<tavrel_storage_channel_desc> channels;
    tavrel_storage_master_desc desc{};

    Master()
    {
        tavrel_storage_sys_init(&sys);
        tavrel_storage_otmf_sys_reg(sys);
        tavrel_storage_otmf_create_sys_reg(sys);
        tavrel_storage_log_set_level(sys, 2);
        const uint8_t types[kBeds] = {0, 1, 2, 3, 4, 5, 8, 9, 12, 13};
        for (uint16_t c = 0; c < kBeds; ++c)
            channels.push_back({c, types[c], 0});
        for (uint16_t o = 0; o < kObjects; ++o)
            channels.push_back({uint16_t(10 + o), TAVREL_STORAGE_CHAN_TYPE_OBJECT, o});
        desc.master_type = TAVREL_STORAGE_MASTER_TYPE_OTMF;
        desc.audio_sample_rate_hz = kRate;
        desc.sample_format = TAVREL_STORAGE_SAMPLE_FORMAT_INT24;
        desc.channel_count = kChannels;
        desc.channels = channels.data();
    }
    ~Master() { tavrel_storage_sys_destroy(sys); }
};

float pathX(uint16_t object, uint64_t frame)
{
    return 0.5f + 0.45f * std::sin(0.01f * float(frame) + 0.1f * float(object));
}

float pathY(uint16_t object, uint64_t frame)
{
    return 0.5f + 0.45f * std::cos(0.013f * float(frame) + 0.07f * float(object));
}

// The event file of a master of that many frames, by our event-file writer.
uint64_t writeEventFile(const fs::path& path, uint64_t frames)
{
    std::vector<char> buffer(1 << 20);
    std::ofstream out;
    out.rdbuf()->pubsetbuf(buffer.data(), std::streamsize(buffer.size()));
    out.open(path, std::ios::binary | std::ios::trunc);
    Master m;
    tavrel_storage::PresentationMetadataFile file(m.sys, double(kRate));
    file.writeHeader(out);
    uint64_t events = 0;
    for (uint64_t f = 0; f < frames; ++f) {
        for (uint16_t c = 0; c < kChannels; ++c) {
            if (c < kBeds && f > 0)
                continue;
            tavrel_storage::ChannelState state;
            state.id = c;
            state.samplePos = f * kFrame;
            if (c >= kBeds) {
                state.x = pathX(c, f);
                state.y = pathY(c, f);
            }
            file.writeEvent(out, state, c < kBeds, false);
            ++events;
        }
    }
    file.writeEventsEnd(out);
    return events;
}

// Stretches the CAF audio file to that many frames: zeros, sparse on disk.
bool stretchAudio(const fs::path& path, uint64_t frames)
{
    std::ifstream in(path, std::ios::binary);
    std::string head(4096, '\0');
    in.read(head.data(), std::streamsize(head.size()));
    head.resize(size_t(in.gcount()));
    size_t at = 8;
    while (at + 12 <= head.size() && head.compare(at, 4, "data") != 0) {
        uint64_t size = 0;
        for (int i = 0; i < 8; ++i)
            size = size << 8 | uint8_t(head[at + 4 + i]);
        at += 12 + size;
    }
    if (at + 12 > head.size())
        return false;
    const uint64_t bytes = frames * kChannels * 3 + 4;  // with the edit count
    unsigned char size[8];
    for (int i = 0; i < 8; ++i)
        size[i] = uint8_t(bytes >> (56 - 8 * i));
    const int fd = ::open(path.c_str(), O_WRONLY);
    if (fd < 0)
        return false;
    const bool ok = ::pwrite(fd, size, 8, off_t(at + 4)) == 8 && ::ftruncate(fd, off_t(at + 12 + bytes)) == 0;
    ::close(fd);
    return ok;
}

// A read-write open and close without a change (which writes nothing), then a punch-in: one
// minute written in the middle of the master (audio and one event per object every 1/24 s),
// flushed and closed.
void benchReadWrite(const fs::path& path, uint64_t minutes)
{
    const uint64_t frames = minutes * 60 * 24;
    {
        Master m;
        resetPeak();
        const auto t = Clock::now();
        tavrel_storage_master_i* master = nullptr;
        const tavrel_storage_master_desc* desc = nullptr;
        if (tavrel_storage_master_open(m.sys, path.c_str(), 1, nullptr, nullptr, &master, &desc) != 0) {
            std::printf("read-write open failed\n");
            return;
        }
        const double open = seconds(t);
        const uint8_t closed = tavrel_storage_master_close(master);
        std::printf("rw    %3llu min: read-write open %6.3f s, with close %6.3f s (status %u), peak %6.1f MiB\n",
                    (unsigned long long)minutes, open, seconds(t), unsigned(closed), peakMiB());
        std::fflush(stdout);
    }
    malloc_trim(0);
    const uint64_t punchFrames = std::min<uint64_t>(frames, 60 * 24);
    const uint64_t punchIn = (frames - punchFrames) / 2;
    Master m;
    resetPeak();
    auto t = Clock::now();
    tavrel_storage_master_i* master = nullptr;
    const tavrel_storage_master_desc* desc = nullptr;
    if (tavrel_storage_master_open(m.sys, path.c_str(), 1, nullptr, nullptr, &master, &desc) != 0)
        return;
    std::vector<std::vector<int32_t>> audio(kChannels, std::vector<int32_t>(kFrame));
    std::vector<int32_t*> planes;
    for (auto& plane : audio)
        planes.push_back(plane.data());
    std::vector<tavrel_storage_metadata> records(kObjects);
    tavrel_storage_seek(master, punchIn * kFrame);
    bool ok = true;
    for (uint64_t f = punchIn; f < punchIn + punchFrames && ok; ++f) {
        for (uint16_t o = 0; o < kObjects; ++o) {
            tavrel_storage_metadata& r = records[o];
            tavrel_storage_set_metadata_defaults(&r, 1);
            r.elementIndex = uint16_t(kBeds + o);
            r.samplePosition = f * kFrame;
            r.updateFlag = 1;
            r.x = pathY(kBeds + o, f);
            r.y = pathX(kBeds + o, f);
        }
        ok = tavrel_storage_write_int(master, planes.data(), 0, kFrame, records.data(), records.size()) == 0;
    }
    const double written = seconds(t);
    const uint8_t flushed = tavrel_storage_master_flush(master, nullptr, nullptr);
    const double flush = seconds(t) - written;
    tavrel_storage_master_close(master);
    std::printf("rw    %3llu min: punch-in of %llu s at %llu s: open, seek and writes %6.2f s, flush %6.2f s "
                "(status %u%s), total %6.2f s, peak %6.1f MiB\n",
                (unsigned long long)minutes, (unsigned long long)(punchFrames / 24),
                (unsigned long long)(punchIn / 24), written, flush, unsigned(flushed), ok ? "" : ", a write failed",
                seconds(t), peakMiB());
    std::fflush(stdout);
    malloc_trim(0);
}

void benchRead(const fs::path& dir, uint64_t minutes, bool seekOnly)
{
    const uint64_t frames = minutes * 60 * 24;
    const fs::path path = dir / ("read" + std::to_string(minutes) + ".tavrel");
    {
        Master m;
        tavrel_storage_master_i* master = nullptr;
        if (tavrel_storage_master_create(m.sys, path.c_str(), 2, &m.desc, &master) != 0)
            return;
        std::vector<int32_t> plane(kFrame);
        std::vector<int32_t*> planes(kChannels, plane.data());
        tavrel_storage_write_int(master, planes.data(), 0, kFrame, nullptr, 0);
        tavrel_storage_master_close(master);
    }
    const uint64_t events = writeEventFile(path.string() + ".metadata", frames);
    if (!stretchAudio(path.string() + ".audio", frames * kFrame)) {
        std::printf("could not stretch the audio file\n");
        return;
    }
    const double eventMiB = double(fs::file_size(path.string() + ".metadata")) / (1 << 20);

    Master m;
    resetPeak();
    auto t = Clock::now();
    tavrel_storage_master_i* master = nullptr;
    const tavrel_storage_master_desc* desc = nullptr;
    if (tavrel_storage_master_open(m.sys, path.c_str(), 0, nullptr, nullptr, &master, &desc) != 0) {
        std::printf("open failed\n");
        return;
    }
    const double open = seconds(t);
    const double openPeak = peakMiB();

    resetPeak();
    t = Clock::now();
    tavrel_storage_seek(master, frames * kFrame - 1);
    tavrel_storage_seek(master, 0);
    const double seek = seconds(t);
    const double seekPeak = peakMiB();

    if (minutes > kFullReadMinutes || seekOnly) {
        tavrel_storage_master_close(master);
        std::printf("read  %3llu min: %8llu events (%6.1f MiB)  open %6.3f s, peak %6.1f MiB | seek to end and back "
                    "%6.2f s (%5.2f M events/s), peak %6.1f MiB\n",
                    (unsigned long long)minutes, (unsigned long long)events, eventMiB, open, openPeak, seek,
                    double(events) / seek / 1e6, seekPeak);
        std::fflush(stdout);
        if (!seekOnly)
            benchReadWrite(path, minutes);
        // A seek-only run repeats the open and the seek, for figures on a busy machine.
        for (int again = 0; seekOnly && again < 4; ++again) {
            t = Clock::now();
            if (tavrel_storage_master_open(m.sys, path.c_str(), 0, nullptr, nullptr, &master, &desc) != 0)
                break;
            const double reopen = seconds(t);
            t = Clock::now();
            const double cpu = threadSeconds();
            tavrel_storage_seek(master, frames * kFrame - 1);
            tavrel_storage_seek(master, 0);
            const double againSeek = seconds(t);
            const double againCpu = threadSeconds() - cpu;
            tavrel_storage_master_close(master);
            std::printf("again %3llu min: open %6.3f s, seek to end and back %6.2f s (%6.2f s of processor time)\n",
                        (unsigned long long)minutes, reopen, againSeek, againCpu);
            std::fflush(stdout);
        }
        for (const char* suffix : {"", ".metadata", ".audio", ".ovmd"})
            fs::remove(path.string() + suffix);
        return;
    }
    resetPeak();
    t = Clock::now();
    std::vector<std::vector<int32_t>> audio(kChannels, std::vector<int32_t>(kFrame * 12));
    std::vector<int32_t*> planes;
    for (auto& plane : audio)
        planes.push_back(plane.data());
    std::vector<tavrel_storage_metadata> records;
    uint64_t got = 0;
    for (;;) {
        uint64_t count = 0, read = 0;
        tavrel_storage_get_event_count(master, kFrame * 12, &count);
        records.resize(count);
        if (tavrel_storage_read_int(master, planes.data(), records.data(), kFrame * 12, 0, &read) != 0 || read == 0)
            break;
        got += count;
    }
    const double read = seconds(t);
    const double readPeak = peakMiB();
    tavrel_storage_master_close(master);
    std::printf("read  %3llu min: %8llu events (%6.1f MiB)  open %6.3f s, peak %6.1f MiB | seek to end and back "
                "%6.2f s (%5.2f M events/s), peak %6.1f MiB | full read %6.1f s, %llu records, peak %6.1f MiB\n",
                (unsigned long long)minutes, (unsigned long long)events, eventMiB, open, openPeak, seek,
                double(events) / seek / 1e6, seekPeak, read, (unsigned long long)got, readPeak);
    std::fflush(stdout);
    benchReadWrite(path, minutes);
    for (const char* suffix : {"", ".metadata", ".audio", ".ovmd"})
        fs::remove(path.string() + suffix);
}

void benchWrite(const fs::path& dir, uint64_t minutes)
{
    const uint64_t frames = minutes * 60 * 24;
    const fs::path path = dir / ("write" + std::to_string(minutes) + ".tavrel");
    Master m;
    std::vector<std::vector<int32_t>> audio(kChannels, std::vector<int32_t>(kFrame));
    std::vector<int32_t*> planes;
    for (uint16_t c = 0; c < kChannels; ++c) {
        for (uint64_t i = 0; i < kFrame; ++i)
            audio[c][i] = int32_t((i * 2654435761u + c) & 0xFFFFFF00u);
        planes.push_back(audio[c].data());
    }
    resetPeak();
    const auto t = Clock::now();
    tavrel_storage_master_i* master = nullptr;
    if (tavrel_storage_master_create(m.sys, path.c_str(), 2, &m.desc, &master) != 0)
        return;
    std::vector<tavrel_storage_metadata> records(kObjects);
    for (uint64_t f = 0; f < frames; ++f) {
        for (uint16_t o = 0; o < kObjects; ++o) {
            tavrel_storage_metadata& r = records[o];
            tavrel_storage_set_metadata_defaults(&r, 1);
            r.elementIndex = uint16_t(kBeds + o);
            r.samplePosition = f * kFrame;
            r.updateFlag = 1;
            r.x = pathX(kBeds + o, f);
            r.y = pathY(kBeds + o, f);
        }
        if (tavrel_storage_write_int(master, planes.data(), 0, kFrame, records.data(), records.size()) != 0) {
            std::printf("write failed\n");
            break;
        }
    }
    const double written = seconds(t);
    tavrel_storage_master_flush(master, nullptr, nullptr);
    tavrel_storage_master_close(master);
    const double total = seconds(t);
    std::printf("write %3llu min: %8llu events  writes %6.1f s, with flush and close %6.1f s, peak %6.1f MiB\n",
                (unsigned long long)minutes, (unsigned long long)(frames * kObjects), written, total, peakMiB());
    std::fflush(stdout);
    for (const char* suffix : {"", ".metadata", ".audio", ".ovmd"})
        fs::remove(path.string() + suffix);
}

}  // namespace

int main(int argc, char** argv)
{
    const char* env = std::getenv("VANTOR_BENCH_DIR");
    const fs::path dir = fs::path(env && *env ? env : "/tmp/otmf_bench");
    fs::create_directories(dir);
    std::vector<uint64_t> reads, writes;
    bool writing = false;
    bool seekOnly = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-s") == 0)
            seekOnly = true;
        else if (std::strcmp(argv[i], "-w") == 0)
            writing = true;
        else
            (writing ? writes : reads).push_back(std::strtoull(argv[i], nullptr, 10));
    }
    if (reads.empty() && writes.empty()) {
        reads = {5, 15, 30};
        writes = {1, 2, 4};
    }
    for (uint64_t minutes : reads)
        benchRead(dir, minutes, seekOnly);
    for (uint64_t minutes : writes)
        benchWrite(dir, minutes);
    return 0;
}
