// Writes an IMF IAB track file of 10 beds and 118 objects (128 channels) in the engine's order
// (frames encoded on the engine's workers and written in order through the raw track), and encodes
// the same frames with the frame encoder alone on one thread. Prints the speed of each as a
// multiple of real time and their ratio (writing / encoding alone), and, taking turns with the
// writing, `dd conv=fsync` of as many bytes beside the output: the device's own pace.
//
// bench_iab_raw_write [minutes=10] [output=/tmp/bench_iab_raw.mxf]; the output is removed at the end.
// VANTOR_BENCH_RUNS (default 2) sets the turns of writing and dd.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "FrameEncoderExports.h"
#include "PreprocessorExports.h"
#include "RawTrackDescriptor.h"
#include "RawTrackExports.h"
#include "engine/ImfFrameWriter.h"
#include "tavrel_storage/tavrel_storage.h"

namespace {

// Times the same synthetic programme twice: through the frame encoder alone, then through
// ImfFrameWriter into a raw track on disk. Source supplies both with identical samples and object
// records, and in both paths each frame's records pass through a preprocessor before encoding.
// Each writing turn creates the track, feeds and finishes the writer, closes the track, takes the
// file size and then lets a dd child write as many bytes. The final ratios set these times against
// each other, and the checked steps end the program with 1 on failure.
constexpr uint32_t kSpf = 2000;  // 24 fps at 48 kHz
constexpr uint32_t kBeds = 10;
constexpr uint32_t kObjects = 118;
constexpr uint32_t kVariants = 4;  // distinct frames of samples, cycled

// rows holds pointers into planes, so planes must keep its size once rows is filled, and a copied
// Source would still point at the first one's samples.
struct Source {
    std::vector<tavrel_storage_channel_desc> table;
    std::vector<std::vector<std::vector<float>>> planes;  // [variant][channel][sample]
    std::vector<std::vector<const float*>> rows;

    Source() {
        const uint8_t types[kBeds] = {0, 1, 2, 3, 6, 7, 8, 9, 12, 13};
        for (uint32_t b = 0; b < kBeds; ++b) table.push_back({uint16_t(b), types[b], 0});
        // Beds fill table entries 0 to 9 and objects follow, so object j sits at kBeds + j, the
        // same number records() puts in elementIndex. Objects carry type 255 and their own count
        // from 0.
        for (uint32_t j = 0; j < kObjects; ++j) table.push_back({uint16_t(kBeds + j), 255, uint16_t(j)});
        planes.assign(kVariants, std::vector<std::vector<float>>(table.size(), std::vector<float>(kSpf)));
        uint32_t seed = 12345;
        for (auto& v : planes)
            for (auto& c : v)
                for (float& s : c) {
                    // The multiplication wraps modulo 2^32 by design, and the fixed seed gives the
                    // same samples on each run.
                    seed = seed * 1664525u + 1013904223u;
                    // The top 24 bits are centred on zero and scaled to -0.5 up to just under 0.5:
                    // a shifted value of 0 gives -0.5, and 12,582,912 gives 0.25.
                    s = float(int32_t(seed >> 8) - (1 << 23)) / 8388608.0f * 0.5f;
                }
        rows.resize(kVariants);
        for (uint32_t v = 0; v < kVariants; ++v)
            for (auto& c : planes[v]) rows[v].push_back(c.data());
    }

    // Fills one record per object, placed at the frame's first sample. It rewrites the whole
    // vector, which matters because the preprocessor later overwrites the records in place.
    void records(uint32_t frame, std::vector<tavrel_storage_metadata>& out) const {
        out.resize(kObjects);
        // Defaults go in first, as they would otherwise wipe the fields set below.
        tavrel_storage_set_metadata_defaults(out.data(), kObjects);
        for (uint32_t j = 0; j < kObjects; ++j) {
            tavrel_storage_metadata& r = out[j];
            r.elementIndex = uint16_t(kBeds + j);
            // Widened before the multiplication, since a 32-bit product would wrap after about 2.1
            // million frames, roughly a day of programme.
            r.samplePosition = uint64_t(frame) * kSpf;
            r.updateFlag = 1;
            r.positionActive = 1;
            // Modulo 101 lets the coordinate reach 1.0. Frame 2, object 3 gives x = 0.05, y =
            // 0.09, z = 0.6, and size 0.3 because 5 divides by 5.
            r.x = float((frame + j) % 101) / 100.0f;
            r.y = float((frame * 3 + j) % 101) / 100.0f;
            r.z = float((frame * 7 + j) % 11) / 10.0f;
            r.size = (frame + j) % 5 == 0 ? 0.3f : 0.0f;
        }
    }
};

// The steady clock does not jump when the system time is adjusted, so the differences hold as
// durations.
double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
    const double minutes = argc > 1 ? std::atof(argv[1]) : 10.0;
    const std::string path = argc > 2 ? argv[2] : "/tmp/bench_iab_raw.mxf";
    // Truncated to whole frames: 10 minutes give 14,400 and 0.01 minutes give 14. The programme
    // length below is taken from this count, so the speeds refer to what was really processed.
    const uint32_t frames = uint32_t(minutes * 60.0 * 24.0);
    const double realTime = frames / 24.0;
    Source src;
    tavrel_storage_sys_s* sys = nullptr;
    tavrel_storage_sys_init(&sys);
    std::vector<tavrel_storage_metadata> records;

    // The codec alone: preprocess and encode each frame.
    double codecSeconds = 0.0;
    {
        tavrel_storage_iab_frame_shared_info info{1, 48000, 24.0, 24, 1, uint32_t(src.table.size()), src.table.data()};
        tavrel_storage_iab_frame_encoder_i* encoder = nullptr;
        tavrel_storage_iab_dyn_metadata_preprocessor_s* pre = nullptr;
        if (tavrel_storage_iab_frame_encoder_init(sys, &info, &encoder) != 0 ||
            tavrel_storage_iab_dyn_metadata_preprocessor_init(src.table.data(), src.table.size(), &pre) != 0) {
            std::fprintf(stderr, "encoder init failed\n");
            return 1;
        }
        uint64_t bytesOut = 0;
        // Started after both inits, so set-up is left out, while building and preprocessing the
        // records is counted, as it is in the writing turns.
        const auto start = std::chrono::steady_clock::now();
        for (uint32_t f = 0; f < frames; ++f) {
            src.records(f, records);
            // Input and output are the same buffer, so the encoder below sees the processed
            // records.
            tavrel_storage_iab_dyn_metadata_preprocessor_process(pre, records.data(), records.size(), records.data());
            const uint8_t* data = nullptr;
            uint64_t size = 0;
            if (tavrel_storage_iab_frame_encode_float(encoder, src.rows[f % kVariants].data(), records.data(),
                                                      records.size(), &data, &size) != 0)
                return 1;
            bytesOut += size;
        }
        codecSeconds = seconds(start);
        tavrel_storage_iab_frame_encoder_destroy(encoder);
        tavrel_storage_iab_dyn_metadata_preprocessor_destroy(pre);
        std::printf("codec alone:  %u frames, %.1f MB in %.2f s = %.1f x real time\n", frames, bytesOut / 1e6,
                    codecSeconds, realTime / codecSeconds);
    }

    // The engine's order through the raw track, in turns with dd of as many bytes.
    const unsigned workers = Orvane::Vantor::ImfFrameWriter::defaultWorkers(std::thread::hardware_concurrency());
    std::printf("IMF writing with %u encoding workers and a writer thread\n", workers);
    const char* runsText = std::getenv("VANTOR_BENCH_RUNS");
    // An unset, non-numeric, zero or negative value falls back to 2.
    const int runs = runsText && std::atoi(runsText) > 0 ? std::atoi(runsText) : 2;
    double writeSeconds = 0.0;
    for (int run = 0; run < runs; ++run) {
        ::sync();
        // The sync before this flushes data left over from earlier work, so its write-back does
        // not compete with this turn. Creating the track is part of the measured time.
        const auto start = std::chrono::steady_clock::now();
        tavrel_storage_iab_raw_desc_s* desc = tavrel_storage_iab_raw_desc_init(nullptr);
        tavrel_storage_iab_raw_desc_set_channel_count(desc, uint16_t(src.table.size()));
        for (std::size_t k = 0; k < src.table.size(); ++k)
            tavrel_storage_iab_raw_desc_set_channel_desc(desc, uint16_t(k), &src.table[k]);
        tavrel_storage_iab_raw_desc_get_content_info(desc)->video_frame_rate = 2;
        tavrel_storage_iab_raw_i* raw = nullptr;
        if (tavrel_storage_iab_raw_create(sys, path.c_str(), desc, &raw) != 0) {
            std::fprintf(stderr, "raw create failed\n");
            return 1;
        }
        tavrel_storage_iab_raw_desc_destroy(desc);
        tavrel_storage_iab_dyn_metadata_preprocessor_s* pre = nullptr;
        // Each turn starts again at frame 0, so it gets its own preprocessor and carries nothing
        // over from the turn before.
        tavrel_storage_iab_dyn_metadata_preprocessor_init(src.table.data(), src.table.size(), &pre);
        {
            // The inner block ends the writer's life before the raw track it writes to is closed.
            Orvane::Vantor::ImfFrameWriter writer(sys, raw, kSpf, src.table.size(), workers);
            if (writer.open() != 0) {
                std::fprintf(stderr, "frame writer failed\n");
                return 1;
            }
            for (uint32_t f = 0; f < frames; ++f) {
                src.records(f, records);
                tavrel_storage_iab_dyn_metadata_preprocessor_process(pre, records.data(), records.size(),
                                                                     records.data());
                // The engine reads each frame straight into its slot: a copy of the planes stands for that.
                Orvane::Vantor::SampleBlock* block = writer.next();
                // A null block skips the copy and is reported by the check below, which tests it
                // before calling submit.
                if (block)
                    for (std::size_t c = 0; c < src.table.size(); ++c)
                        std::memcpy(block->rows[c], src.rows[f % kVariants][c], kSpf * sizeof(float));
                if (!block || writer.submit(kSpf, records, f + 1) != 0) {
                    std::fprintf(stderr, "frame %u failed\n", f);
                    return 1;
                }
            }
            // Encoding runs on other threads, so a good result from the last submit is not enough:
            // finish() must succeed before the track is closed.
            if (writer.finish() != 0) {
                std::fprintf(stderr, "writing the frames failed\n");
                return 1;
            }
        }
        const auto closing = std::chrono::steady_clock::now();
        const uint8_t closed = tavrel_storage_iab_raw_close(raw);
        const double closeSeconds = seconds(closing);
        // Covers the close as well, so the reported speed includes the index, the footer and the
        // sync. The close time printed below is a part of it, not an addition.
        writeSeconds = seconds(start);
        std::printf("close (metadata tracks, index, footer, sync to disk): %.2f s\n", closeSeconds);
        tavrel_storage_iab_dyn_metadata_preprocessor_destroy(pre);
        // Checked after the preprocessor is destroyed, so that is released on failure too.
        if (closed != 0) {
            std::fprintf(stderr, "raw close failed: %u\n", closed);
            return 1;
        }
        // The size must be read before the file is removed, as both the printed megabytes and dd's
        // block count come from it.
        struct stat st {};
        ::stat(path.c_str(), &st);
        std::remove(path.c_str());
        std::printf("IMF writing:  %u frames, %.1f MB in %.2f s = %.1f x real time\n", frames, double(st.st_size) / 1e6,
                    writeSeconds, realTime / writeSeconds);
        // dd of the same bytes, in 1 MiB blocks, synced at the end, beside the output.
        ::sync();
        const std::string ddPath = path + ".dd";
        // Rounds up to whole MiB, so dd writes at least as much: 1,048,576 bytes give 1 and
        // 1,048,577 give 2.
        const std::string count = std::to_string((uint64_t(st.st_size) + (1u << 20) - 1) >> 20);
        const auto ddStart = std::chrono::steady_clock::now();
        const pid_t child = ::fork();
        if (child == 0) {
            const std::string of = "of=" + ddPath;
            const std::string countArg = "count=" + count;
            // dd prints its statistics on stderr, which would mix with this report. The child
            // leaves through _exit so that it does not flush stdout text inherited from the parent
            // and print it twice.
            if (std::freopen("/dev/null", "w", stderr) == nullptr)
                ::_exit(126);
            ::execlp("dd", "dd", "if=/dev/zero", of.c_str(), "bs=1M", countArg.c_str(), "conv=fsync",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        const double ddSeconds = seconds(ddStart);
        std::remove(ddPath.c_str());
        // Also catches the child's own codes, 126 when the redirection fails and 127 when dd
        // cannot be started.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "dd failed\n");
            return 1;
        }
        // For nearly equal sizes the inverse ratio of times is the ratio of speeds: dd in 8.5 s
        // against writing in 10 s gives 0.85.
        std::printf("dd conv=fsync: %s MiB in %.2f s; ratio writing / dd: %.2f (goal >= 0.85)\n", count.c_str(),
                    ddSeconds, ddSeconds / writeSeconds);
        std::fflush(stdout);
    }
    std::remove(path.c_str());
    // writeSeconds is overwritten in each turn, hence the last run. Encoding alone in 60 s and
    // writing in 20 s gives 3, which the parallel workers make possible.
    std::printf("ratio writing / codec alone (last run): %.2f\n", codecSeconds / writeSeconds);
    tavrel_storage_sys_destroy(sys);
    return 0;
}
