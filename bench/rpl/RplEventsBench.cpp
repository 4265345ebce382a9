// Peak memory and times of print masters of 15, 30 and 60 minutes with 128 objects at 10 events
// per second each. Every measurement runs in its own process so that its peak resident size is
// its own:
//   streamed  open a master and read every event through (events read as reading moves)
//   whole     the same after loading every event (a change of a read-only master does this)
//   create    record a new master in one-second blocks with its events, then flush
//   edit      open it for writing, punch in one minute in the middle, read everything again
//             from the start, flush
// Audio is not the subject: the opened masters' files are sparse, and writes go to a sink.
// Usage: rpl_events_bench [minutes...]. Files go to $VANTOR_BENCH_DIR (default
// /tmp/rpl_events_bench).

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "OrvWavFile.h"
#include "SimplePrintmasterStorage.h"
#include "print_master/GenericPrintmasterStorageDesc.h"
#include "print_master/MultiChannelBuffer.h"
#include "tavrel_storage/tavrel_storage.h"

using namespace tavrel_storage;

namespace {

// Builds print masters on disk and measures four ways of using them, with one forked child per
// mode. For a given length, main() has makeMaster() write the playlist, event files and wave
// files, then forks children that run measure(), measureCreate() or measureEdit(). A child passes
// four numbers back through a result file, while the parent takes its peak memory from wait4().
// The edit runs last because it flushes into the master that the streamed and whole runs read; the
// next length starts from a rebuilt one.
constexpr int kObjects = 128;
constexpr int kEventsPerSecond = 10;
constexpr uint64_t kRate = 48000;

// A wave file of our own writer, then grown to the length without writing the samples.
void writeSparseWav(tavrel_storage_sys_s* sys, const std::filesystem::path& path, uint64_t frames)
{
    {
        // One sample is enough to make the writer produce its header. The inner scope destroys the
        // writer before the file is opened again below.
        OrvWavFile file(sys, path, 1, double(kRate), 3, "wb");
        int32_t sample = 0;
        file.writeIntBlock(&sample, 1);
        file.sync();
    }
    std::fstream io(path, std::ios::binary | std::ios::in | std::ios::out);
    std::string bytes(std::istreambuf_iterator<char>(io), {});
    const size_t data = bytes.find("data");
    const uint64_t size = frames * 3;
    // Stores the low 32 bits, least significant byte first, as RIFF wants: 0x01020304 goes out as
    // 04 03 02 01. The seek also makes the switch from reading to writing that a file stream
    // requires. At 144000 bytes a second the sizes fit 32 bits up to about 497 minutes.
    auto put32 = [&io](uint64_t at, uint64_t v) {
        char b[4];
        for (int i = 0; i < 4; ++i)
            b[i] = static_cast<char>(v >> (8 * i));
        io.seekp(static_cast<std::streamoff>(at));
        io.write(b, 4);
    };
    // The RIFF size leaves out its own first 8 bytes, while the data size counts sample bytes
    // alone: 15 minutes is 43200000 frames * 3 = 129600000.
    put32(4, data + 8 + size - 8);
    put32(data + 4, size);
    io.close();
    // Runs after close() so that no buffered write is pending. The added bytes read as zeros,
    // which are silent samples.
    std::filesystem::resize_file(path, data + 8 + size);
}

void makeMaster(tavrel_storage_sys_s* sys, const std::filesystem::path& dir, int minutes)
{
    // Deletes whatever the directory holds, so VANTOR_BENCH_DIR must name a place kept for this
    // benchmark.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const uint64_t seconds = uint64_t(minutes) * 60;
    std::string xml = "<playlist><offset>0</offset><userOffset>0</userOffset>";
    std::vector<char> line(128);
    for (int o = 0; o < kObjects; ++o) {
        const std::string stem = "obj" + std::to_string(o);
        xml += "<objectStream><id>" + std::to_string(o) + "</id><audioPath>" + stem + ".wav</audioPath><metadataPath>" +
               stem + ".prm</metadataPath></objectStream>";
        writeSparseWav(sys, dir / (stem + ".wav"), seconds * kRate);
        std::ofstream out(dir / (stem + ".prm"), std::ios::binary | std::ios::trunc);
        std::string text;
        // Lines are 0.1 s apart: 15 minutes give 9000 per object, or 1152000 over the 128 files.
        for (uint64_t i = 0; i < seconds * kEventsPerSecond; ++i) {
            const double t = double(i) / kEventsPerSecond;
            const double x = 0.5 + 0.5 * std::sin(0.01 * double(i) + o);
            const double y = 0.5 + 0.5 * std::cos(0.013 * double(i) + o);
            // For i = 150 the time is 15.0, the fourth field 1.0 (it flips every 100 events) and
            // the last 0.150 (it restarts every 200). A line must stay shorter than the 128-byte
            // buffer, since n is used as the length to append.
            const int n = std::snprintf(line.data(), line.size(), "%.9f %.6f %.6f %.6f 80 %.6f\n", t, x, y,
                                        (i / 100) % 2 ? 1.0 : 0.0, 0.001 * double(i % 200));
            text.append(line.data(), size_t(n));
            // Writing out at about 1 MiB keeps the parent's memory small whatever the length of
            // the master.
            if (text.size() > (1 << 20)) {
                out << text;
                text.clear();
            }
        }
        out << text << "--END--\n";
    }
    xml += "</playlist>";
    std::ofstream(dir / "dub_out.rpl", std::ios::binary | std::ios::trunc) << xml;
}

// Picks the resident-size lines from Linux's /proc; rfind with position 0 serves as a prefix test.
// The result is empty where that file does not exist.
std::string residentText()
{
    std::ifstream in("/proc/self/status");
    std::string line, out;
    while (std::getline(in, line))
        if (line.rfind("VmRSS", 0) == 0 || line.rfind("VmHWM", 0) == 0 || line.rfind("RssAnon", 0) == 0)
            out += line + "  ";
    return out;
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Takes samples and gives silence; keeps the length.
class AudioSink : public AudioStorage {
public:
    explicit AudioSink(uint64_t length_) : length(length_) {}
    uint64_t seek(uint64_t frame) override { return at = frame; }
    // Reads report the full count but leave both the buffers and the position alone.
    uint64_t readInt(int32_t**, uint64_t f) override { return f; }
    uint64_t readFloat(float**, uint64_t f) override { return f; }
    uint64_t readIntBlock(int32_t*, uint64_t f) override { return f; }
    uint64_t readFloatBlock(float*, uint64_t f) override { return f; }
    uint64_t writeInt(int32_t**, uint64_t f) override { return grow(f); }
    uint64_t writeFloat(float**, uint64_t f) override { return grow(f); }
    uint64_t writeIntBlock(int32_t*, uint64_t f) override { return grow(f); }
    uint64_t writeFloatBlock(float*, uint64_t f) override { return grow(f); }
    void sync() override {}
    uint64_t getSampleCount() override { return length; }
    double getSampleRate() override { return double(kRate); }
    uint32_t getSampleFormat() override { return 3; }
    uint32_t getChannelCount() override { return 1; }

private:
    // The length grows only when a write passes the end. A sink made with 0 therefore grows with a
    // recording, while one made with the master's length keeps it during a punch-in that stays
    // inside.
    uint64_t grow(uint64_t f)
    {
        at += f;
        length = std::max(length, at);
        return f;
    }
    uint64_t length;
    uint64_t at = 0;
};

// Makes one second of events, 128 * 10 = 1280, grouped by object rather than sorted by time. With
// seed 0, x, y and size follow the curves makeMaster() writes; another seed shifts them, so a
// punch-in differs from what it replaces.
std::vector<InputControlEvent> blockEvents(uint64_t from, int seed)
{
    std::vector<InputControlEvent> events;
    for (int o = 0; o < kObjects; ++o) {
        for (int k = 0; k < kEventsPerSecond; ++k) {
            InputControlEvent e;
            e.id = uint32_t(o + 10);
            e.samplePosition = from + uint64_t(k) * (kRate / kEventsPerSecond);
            e.presenceMask = 0x459f;
            // The index comes from the absolute position, so the curves run on across blocks: from
            // = 48000 and k = 3 give position 62400 and index 13, or 20 with seed 7.
            const double i = double(e.samplePosition / (kRate / kEventsPerSecond) + uint64_t(seed));
            e.x = float(0.5 + 0.5 * std::sin(0.01 * i + o));
            e.y = float(0.5 + 0.5 * std::cos(0.013 * i + o));
            e.size = float(0.001 * std::fmod(i, 200.0));
            events.push_back(e);
        }
    }
    return events;
}

std::shared_ptr<GenericPrintmasterStorageDesc> objectsLayout()
{
    auto desc = std::make_shared<GenericPrintmasterStorageDesc>(FrameRateCode(), -1.0, 0.0, double(kRate), 3);
    // The ids, 10 to 137, have to match those blockEvents() puts in its events.
    for (int o = 0; o < kObjects; ++o)
        desc->addObject(PrintmasterStorageDesc::Object(uint32_t(o + 10), uint32_t(o), "", ""));
    return desc;
}

// In the child: records a new master of the given length; result "seconds 0 events lines".
int measureCreate(const std::filesystem::path& dir, int minutes, const char* resultPath)
{
    tavrel_storage_sys_s* sys = nullptr;
    tavrel_storage_sys_init(&sys);
    SimplePrintmasterStorage::Factory factory(sys);
    OpenOptions options;
    options.accessMode = PrintmasterStorage::ReadWrite;
    const auto start = std::chrono::steady_clock::now();
    const std::filesystem::path rpl = dir / "created" / "take.rpl";
    auto storage = std::static_pointer_cast<SimplePrintmasterStorage>(factory.createStorage(rpl, objectsLayout(), options));
    storage->setArmed(true);
    // The sinks start empty and take the place of wave files, so the recording's audio costs no
    // disk writes.
    for (int o = 0; o < kObjects; ++o)
        storage->addAudioStorage(uint32_t(o), std::make_shared<AudioSink>(0));
    MultiChannelBuffer<int32_t> block(kObjects, kRate);
    const uint64_t seconds = uint64_t(minutes) * 60;
    for (uint64_t s = 0; s < seconds; ++s)
        storage->writeAudioAndClearEvents(0, kRate, block, blockEvents(s * kRate, 0));
    storage->writeSync(nullptr, nullptr);
    // Taken after the flush, so the time covers creating, recording and writing out, but not the
    // counting below.
    const double total = secondsSince(start);
    if (std::getenv("RPL_BENCH_TRACE"))
        std::fprintf(stderr, "after create: %s\n", residentText().c_str());
    const uint64_t events = storage->getEventCount();
    // Lets go of the storage before its event file is read back.
    storage.reset();
    // Lines of the first object's event file: the events and the terminator.
    std::ifstream in(dir / "created" / "take_Obj_1.prm");
    uint64_t lines = 0;
    std::string line;
    while (std::getline(in, line))
        ++lines;
    // Keeps the field order main() reads: the read time is 0 here, and the line count takes the
    // place of the events seen.
    std::ofstream(resultPath) << total << " 0 " << events << " " << lines << "\n";
    tavrel_storage_sys_destroy(sys);
    return 0;
}

// In the child: punches one minute in the middle of the opened master, reads everything again
// and flushes; result "seconds readSeconds events seen".
int measureEdit(const std::filesystem::path& dir, const char* resultPath)
{
    tavrel_storage_sys_s* sys = nullptr;
    tavrel_storage_sys_init(&sys);
    SimplePrintmasterStorage::Factory factory(sys);
    OpenOptions options;
    options.accessMode = PrintmasterStorage::ReadWrite;
    const auto start = std::chrono::steady_clock::now();
    auto storage = std::static_pointer_cast<SimplePrintmasterStorage>(factory.openStorageAtPath(dir, options));
    if (!storage)
        return 2;
    const uint64_t end = storage->getEndPosition();
    // Iterates over a copy of the map, because addAudioStorage() changes the storage's own set
    // during the loop.
    for (const auto& entry : std::map<uint32_t, std::shared_ptr<AudioStorage>>(storage->getAudioStorages()))
        storage->addAudioStorage(entry.first, std::make_shared<AudioSink>(end));
    MultiChannelBuffer<int32_t> block(kObjects, kRate);
    // Dividing first rounds down to a whole second: 900 s gives 450 * 48000 = 21600000. From two
    // minutes up, the punched minute ends within the master.
    const uint64_t middle = end / kRate / 2 * kRate;
    storage->seek(middle, nullptr);
    for (uint64_t s = 0; s < 60; ++s)
        storage->writeAudioAndClearEvents(0, kRate, block, blockEvents(middle + s * kRate, 7));
    const auto reading = std::chrono::steady_clock::now();
    // With no channels in the block, the pass below is about events alone. It runs before the
    // flush, so it reads the master with the punch-in still unsaved.
    MultiChannelBuffer<int32_t> none(0, kRate);
    uint64_t seen = 0;
    storage->seek(0, nullptr);
    for (uint64_t p = 0; p < end; p += kRate)
        storage->readAudioAndEvents(0, kRate, none, [&seen](const InputControlEvent&) { ++seen; });
    const double readSeconds = secondsSince(reading);
    storage->writeSync(nullptr, nullptr);
    const double total = secondsSince(start);
    if (std::getenv("RPL_BENCH_TRACE"))
        std::fprintf(stderr, "after edit: %s\n", residentText().c_str());
    const uint64_t events = storage->getEventCount();
    storage.reset();
    std::ofstream(resultPath) << total << " " << readSeconds << " " << events << " " << seen << "\n";
    tavrel_storage_sys_destroy(sys);
    return 0;
}

// In the child: opens, optionally loads every event whole, reads every event through.
int measure(const std::filesystem::path& dir, bool whole, const char* resultPath)
{
    tavrel_storage_sys_s* sys = nullptr;
    tavrel_storage_sys_init(&sys);
    SimplePrintmasterStorage::Factory factory(sys);
    OpenOptions options;
    const auto opening = std::chrono::steady_clock::now();
    auto storage = std::static_pointer_cast<SimplePrintmasterStorage>(factory.openStorageAtPath(dir, options));
    if (!storage)
        return 2;
    if (whole) {
        InputControlEvent none;
        // An id outside the 128 objects, so the call brings on the loading of events without being
        // aimed at one of them.
        none.id = 100000;
        storage->setEventAttributeStatic(none);
    }
    // In whole mode this includes the loading, which keeps that cost out of the read time.
    const double openSeconds = secondsSince(opening);
    if (std::getenv("RPL_BENCH_TRACE"))
        std::fprintf(stderr, "after open: %s\n", residentText().c_str());
    const uint64_t total = storage->getEventCount();

    // Events only: a block with no channel reads no audio.
    const auto reading = std::chrono::steady_clock::now();
    MultiChannelBuffer<int32_t> block(0, kRate);
    uint64_t seen = 0;
    storage->seek(0, nullptr);
    const uint64_t end = storage->getEndPosition();
    for (uint64_t p = 0; p < end; p += kRate)
        storage->readAudioAndEvents(0, kRate, block, [&seen](const InputControlEvent&) { ++seen; });
    const double readSeconds = secondsSince(reading);
    if (std::getenv("RPL_BENCH_TRACE"))
        std::fprintf(stderr, "after read: %s\n", residentText().c_str());
    std::ofstream(resultPath) << openSeconds << " " << readSeconds << " " << total << " " << seen << "\n";
    storage.reset();
    tavrel_storage_sys_destroy(sys);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty())
        sizes = {15, 30, 60};
    const char* env = std::getenv("VANTOR_BENCH_DIR");
    const std::filesystem::path dir = env && *env ? env : "/tmp/rpl_events_bench";
    // Lies outside the master's directory by default, so rebuilding a master does not remove it.
    const std::string result = (std::filesystem::temp_directory_path() / "rpl_events_bench.result").string();

    std::printf("%7s %6s %10s %10s %9s %9s %10s\n", "minutes", "events", "mode", "peak MiB", "total s", "read s",
                "read ev/s");
    for (const int minutes : sizes) {
        tavrel_storage_sys_s* sys = nullptr;
        tavrel_storage_sys_init(&sys);
        makeMaster(sys, dir, minutes);
        tavrel_storage_sys_destroy(sys);
        for (const char* mode : {"streamed", "whole", "create", "edit"}) {
            const std::string m = mode;
            const pid_t child = fork();
            if (child == 0) {
                // _exit() skips the stdio flush, which would otherwise print the parent's buffered
                // output a second time from the child. The result file is already closed by then,
                // as its stream is a temporary.
                if (m == "create")
                    _exit(measureCreate(dir, minutes, result.c_str()));
                if (m == "edit")
                    _exit(measureEdit(dir, result.c_str()));
                _exit(measure(dir, m == "whole", result.c_str()));
            }
            int status = 0;
            // wait4() reports the usage of this one child, where getrusage() with RUSAGE_CHILDREN
            // would give the largest peak among those waited for so far.
            rusage usage{};
            wait4(child, &status, 0, &usage);
            // The first number is the opening time for streamed and whole, but the total time for
            // create and edit; both are printed under "total s".
            double openSeconds = 0, readSeconds = 0;
            unsigned long long total = 0, seen = 0;
            std::ifstream in(result);
            in >> openSeconds >> readSeconds >> total >> seen;
            // The result file outlives a child, so numbers from an earlier mode may have been
            // read. The exit status is what rules them out; the stream test catches a missing or
            // short file.
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !in) {
                std::printf("%7d failed (%d)\n", minutes, status);
                continue;
            }
            // Linux gives ru_maxrss in KiB, so 204800 prints as 200.0 MiB. The test on readSeconds
            // avoids dividing by the 0 that create reports.
            std::printf("%7d %5.2fM %10s %10.1f %9.2f %9.2f %9.2fM", minutes, double(total) / 1e6, mode,
                        double(usage.ru_maxrss) / 1024.0, openSeconds, readSeconds,
                        readSeconds > 0 ? double(seen) / readSeconds / 1e6 : 0.0);
            if (m == "create")
                std::printf("  (%llu lines in an object's file)", seen);
            std::printf("\n");
        }
    }
    std::filesystem::remove_all(dir);
    std::remove(result.c_str());
    return 0;
}
