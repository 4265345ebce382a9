// Opening and reading an IMF IAB master through the core against decoding the same frames with
// the codec alone: a 128-channel programme (10 bed channels + 118 moving objects, 24-bit PCM,
// 24 fps) of VANTOR_BENCH_IAB_SECONDS seconds (default 600). The file is written once into
// VANTOR_BENCH_DIR (default /tmp) from 24 distinct encoded frames. Counters: x real time of the
// programme, and the process's peak resident memory after the run (compare two lengths to see
// that it does not grow with the programme).
#include "FrameEncoderExports.h"
#include "IabEntryPoints.h"
#include "iab/decoder/FrameUnpacker.h"
#include "mxf/ImfIabWriter.h"
#include "tavrel_storage/master.h"
#include "tavrel_storage/tavrel_storage.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Compares two ways of getting the same programme back: opening and reading the file through the
// master interface, and unpacking the packed frames straight from memory. Both call programme(),
// which on first use encodes 24 distinct frames, writes them in rotation to the file and keeps
// them for the codec-alone run. Each benchmark then goes through the whole programme once per
// iteration and reports its speed against real time and the peak memory.
constexpr uint32_t kBeds = 10, kObjects = 118, kChannels = kBeds + kObjects, kSpf = 2000, kDistinct = 24;

// Falls back to 600 when the variable is unset, not a number, zero or negative; strtol stops at
// the first other character, so "90s" counts as 90.
uint64_t seconds() {
    const char* s = std::getenv("VANTOR_BENCH_IAB_SECONDS");
    const long v = s ? std::strtol(s, nullptr, 10) : 600;
    return uint64_t(v > 0 ? v : 600);
}

std::string path() {
    const char* d = std::getenv("VANTOR_BENCH_DIR");
    return std::string(d ? d : "/tmp") + "/bench_iab_storage.mxf";
}

// On Linux ru_maxrss is in KiB. It is a high-water mark for the whole process and does not fall
// again, so a later benchmark's figure includes the earlier ones.
double peakMiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;
}

struct Programme {
    std::vector<std::vector<uint8_t>> frames;  // the distinct packed frames
    // The length of the whole programme, usually far above frames.size(): 600 s give 14,400 frames
    // drawn from 24.
    uint64_t frameCount = 0;
};

// The local static is built once, on the first call. The benchmark library may call a benchmark
// function several times while it settles on an iteration count, and this keeps the file from
// being written again each time.
const Programme& programme() {
    static const Programme p = [] {
        Programme out;
        tavrel_storage_sys_s* sys = nullptr;
        tavrel_storage_sys_init(&sys);
        std::vector<tavrel_storage_channel_desc> table;
        for (uint32_t b = 0; b < kBeds; ++b) table.push_back({uint16_t(b + 1), uint8_t(b), 0});
        for (uint32_t j = 0; j < kObjects; ++j) table.push_back({uint16_t(100 + j), 255, uint16_t(j)});
        tavrel_storage_iab_frame_shared_info info{1, 48000, 24.0, 24, 0, kChannels, table.data()};
        tavrel_storage_iab_frame_encoder_i* encoder = nullptr;
        tavrel_storage_iab_frame_encoder_init(sys, &info, &encoder);
        std::vector<std::vector<int32_t>> planes(kChannels, std::vector<int32_t>(kSpf));
        std::vector<const int32_t*> rows;
        for (auto& pl : planes) rows.push_back(pl.data());
        uint32_t x = 0x2468ace1;
        for (uint32_t f = 0; f < kDistinct; ++f) {
            for (auto& pl : planes)
                for (int32_t& v : pl) {
                    x = x * 1664525u + 1013904223u;
                    // Clearing the low byte leaves a 24-bit value at the top of the word, and the
                    // signed shift by 2 divides it by four, to within a quarter of full scale.
                    v = int32_t((x >> 8) << 8) >> 2;  // -12 dBFS noise, left-justified 24-bit
                }
            // Eight records per object, 944 in all, grouped by object with time rising inside each
            // group.
            std::vector<tavrel_storage_metadata> records(kObjects * 8);
            tavrel_storage_set_metadata_defaults(records.data(), uint32_t(records.size()));
            for (uint32_t j = 0; j < kObjects; ++j)
                for (uint32_t sb = 0; sb < 8; ++sb) {
                    tavrel_storage_metadata& r = records[j * 8 + sb];
                    r.elementIndex = uint16_t(kBeds + j);
                    // A sub-block is 2000 / 8 = 250 samples, so frame 1, sub-block 3 lands at 2000
                    // + 750 = 2750.
                    r.samplePosition = uint64_t(f) * kSpf + sb * 250u;
                    r.updateFlag = 1;
                    // Dividing by 99 lets the remainder reach exactly 1.0. Frame 1, sub-block 3,
                    // object 10 gives x = 21 / 99.
                    r.x = float((f * 8 + sb + j) % 100) / 99.0f;
                    r.y = float((f * 5 + sb * 3 + j) % 100) / 99.0f;
                }
            const uint8_t* bytes = nullptr;
            uint64_t size = 0;
            tavrel_storage_iab_frame_encode_int(encoder, rows.data(), records.data(), records.size(), &bytes, &size);
            // The bytes are copied out because the encoder hands back a pointer, takes the next
            // frame on the following pass and is destroyed after the loop.
            out.frames.emplace_back(bytes, bytes + size);
        }
        tavrel_storage_iab_frame_encoder_destroy(encoder);
        tavrel_storage_sys_destroy(sys);
        out.frameCount = seconds() * 24;
        // VANTOR_BENCH_IAB_REUSE=1 keeps a file an earlier run of the same length wrote.
        const char* reuse = std::getenv("VANTOR_BENCH_IAB_REUSE");
        // The test is for existence alone, so the length set for this run must be that of the
        // file. The frames above are still built, since the codec-alone benchmark needs them.
        if (reuse && reuse[0] == '1') {
            if (std::FILE* existing = std::fopen(path().c_str(), "rb")) {
                std::fclose(existing);
                return out;
            }
        }
        tavrel_storage::mxf::ImfIabWriter writer;
        std::remove(path().c_str());  // files are created exclusively
        writer.open(path(), tavrel_storage::mxf::ImfIabWriterSettings{});
        for (uint64_t i = 0; i < out.frameCount; ++i) {
            const auto& fr = out.frames[i % kDistinct];
            writer.writeFrame(fr.data(), fr.size());
        }
        writer.finalize();
        return out;
    }();
    return p;
}

void BM_OpenAndReadThroughCore(benchmark::State& state) {
    const Programme& p = programme();
    std::vector<std::vector<float>> planes(kChannels, std::vector<float>(kSpf));
    std::vector<float*> rows;
    for (auto& pl : planes) rows.push_back(pl.data());
    std::vector<tavrel_storage_metadata> records;
    for (auto _ : state) {
        tavrel_storage_sys_s* sys = nullptr;
        tavrel_storage_sys_init(&sys);
        // Registration comes after init and before the open, inside the timed loop, so each
        // iteration pays for a complete start.
        tavrel_storage_iab_sys_reg(sys);
        tavrel_storage_master_i* master = nullptr;
        const tavrel_storage_master_desc* desc = nullptr;
        if (tavrel_storage_master_open(sys, path().c_str(), 0, nullptr, nullptr, &master, &desc) != 0) {
            state.SkipWithError("open failed");
            break;
        }
        // Starts at 1 just to enter the loop; a read that delivers 0 samples ends it.
        uint64_t read = 1;
        while (read > 0) {
            uint64_t count = 0, bed = 0;
            tavrel_storage_get_event_count_ex(master, kSpf, &count, &bed);
            // Sized for the events reported for the coming block, asked for before the read. The
            // extra element keeps the buffer non-empty when there are none.
            records.resize(count + 1);
            tavrel_storage_read_float(master, rows.data(), records.data(), kSpf, 0, &read);
        }
        tavrel_storage_master_close(master);
        tavrel_storage_sys_destroy(sys);
    }
    // Programme seconds times iterations, divided by elapsed time: two passes over 600 s in 30 s
    // give 40.
    state.counters["x_real_time"] =
        benchmark::Counter(double(p.frameCount) / 24.0 * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["peak_MiB"] = peakMiB();
}

void BM_DecodeWithCodecAlone(benchmark::State& state) {
    const Programme& p = programme();
    for (auto _ : state) {
        tavrel_storage_sys_s* sys = nullptr;
        tavrel_storage_sys_init(&sys);
        tavrel_storage::iab::FrameUnpacker unpacker(sys);
        // The index runs on through the programme although the bytes repeat every 24 frames.
        // Results are not collected, so memory does not build up with length.
        for (uint64_t i = 0; i < p.frameCount; ++i) {
            const auto& fr = p.frames[i % kDistinct];
            benchmark::DoNotOptimize(unpacker.unpackFrame(uint32_t(i), fr.data(), fr.size()));
        }
        tavrel_storage_sys_destroy(sys);
    }
    state.counters["x_real_time"] =
        benchmark::Counter(double(p.frameCount) / 24.0 * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["peak_MiB"] = peakMiB();
}

}  // namespace

// Registered first so that its peak memory is read before the core has run. UseRealTime bases the
// rates on wall-clock time, which includes waiting for the disk.
BENCHMARK(BM_DecodeWithCodecAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenAndReadThroughCore)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
