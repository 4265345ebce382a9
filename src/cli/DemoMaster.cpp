// Writes a small OTMF master to show what the console program does with it: a 7.1.2 bed of
// quiet tones and four objects circling the room, 20 seconds at 48 kHz and 24 fps.

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tavrel_storage/tavrel_storage.h"

// C linkage makes this name match the library's unmangled symbol; main calls it once on the new
// system, before the master is created.
extern "C" uint8_t tavrel_storage_otmf_create_sys_reg(tavrel_storage_sys_s* sys);

// Exit codes: 0 for a written master or the help text, 2 for a command line that cannot be used, 1
// for a storage failure.
int main(int argc, char** argv)
{
    const char* program = argc > 0 ? argv[0] : "vantor_demo_master";
    // Tested ahead of the leading '-' check below, which would otherwise report --help as an
    // unknown option.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf("usage: %s <output.tavrel>\nWrites a 20 s demonstration master (7.1.2 bed, 4 objects, 48 kHz, "
                    "24 fps) to the path given.\n",
                    program);
        return 0;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output.tavrel>\n", program);
        return 2;
    }
    // A mistyped option is no file name: write ./-name for a file whose name starts with '-'.
    if (argv[1][0] == '-') {
        std::fprintf(stderr, "unknown option %s (a path must not start with '-')\nusage: %s <output.tavrel>\n",
                     argv[1], program);
        return 2;
    }
    constexpr uint64_t kRate = 48000;
    constexpr uint64_t kLength = 20 * kRate;
    // One video frame: 48000 / 24 = 2000 samples. The 960000 samples make exactly 480 blocks, so
    // the write loop needs no short last block.
    constexpr uint64_t kBlock = 2000;
    constexpr uint16_t kBeds = 10;
    constexpr uint16_t kObjects = 4;
    constexpr double kPi = 3.14159265358979323846;

    tavrel_storage_sys_s* sys = nullptr;
    if (tavrel_storage_sys_init(&sys) != 0 || tavrel_storage_otmf_create_sys_reg(sys) != 0) {
        std::fprintf(stderr, "cannot start the storage system\n");
        return 1;
    }
    // Needs one entry per bed channel: if kBeds grew without new entries, the rest would silently
    // be type 0.
    const uint8_t bedTypes[kBeds] = {0, 1, 2, 3, 6, 7, 8, 9, 12, 13};
    std::vector<tavrel_storage_channel_desc> channels;
    for (uint16_t c = 0; c < kBeds; ++c)
        channels.push_back({c, bedTypes[c], 0});
    // Objects follow the beds as channels 10 to 13, with object numbers 0 to 3. The literal 10 has
    // to stay equal to kBeds.
    for (uint16_t o = 0; o < kObjects; ++o)
        channels.push_back({uint16_t(10 + o), TAVREL_STORAGE_CHAN_TYPE_OBJECT, o});
    tavrel_storage_master_desc desc{};
    desc.master_type = TAVREL_STORAGE_MASTER_TYPE_OTMF;
    desc.audio_sample_rate_hz = kRate;
    desc.sample_format = TAVREL_STORAGE_SAMPLE_FORMAT_INT24;
    desc.channel_count = kBeds + kObjects;
    // Only a pointer is stored, so the vector must stay alive and unresized while desc is in use.
    desc.channels = channels.data();

    tavrel_storage_master_i* master = nullptr;
    uint8_t r = tavrel_storage_master_create(sys, argv[1], TAVREL_STORAGE_OPEN_MODE_CREATE_OVERWRITE, &desc, &master);
    if (r != 0) {
        std::fprintf(stderr, "cannot create %s: %s\n", argv[1], tavrel_storage_res_get_name(r));
        // The shared cleanup at the end is reached only with an open master, so this path destroys
        // the system itself.
        tavrel_storage_sys_destroy(sys);
        return 1;
    }
    // Changing a copy of the current information keeps the values of the fields not set here.
    tavrel_storage_content_info info = *tavrel_storage_get_content_info(master);
    info.video_frame_rate = 2;  // 24 fps
    info.start_time_seconds = 3600.0;
    info.ffoa_seconds = 3610.0;  // ten seconds in, counted from timecode zero
    tavrel_storage_set_content_info(master, &info);
    for (uint16_t o = 0; o < kObjects; ++o)
        tavrel_storage_set_channel_desc_text(master, uint16_t(kBeds + o), ("Circling " + std::to_string(o + 1)).c_str());

    // One 2000-sample buffer per channel. The pointers in planes stay valid because no buffer is
    // resized after this.
    std::vector<std::vector<float>> audio(desc.channel_count, std::vector<float>(kBlock));
    std::vector<float*> planes;
    for (auto& p : audio)
        planes.push_back(p.data());
    // r is 0 after the successful create; the first failed write ends the loop.
    for (uint64_t at = 0; at < kLength && r == 0; at += kBlock) {
        // Channel c plays 110 * (c + 1) Hz, from 110 Hz up to 1540 Hz for channel 13. Using at +
        // i, not i alone, keeps the sine continuous across blocks.
        for (uint16_t c = 0; c < desc.channel_count; ++c)
            for (uint64_t i = 0; i < kBlock; ++i)
                audio[c][i] = 0.05f * static_cast<float>(std::sin(2.0 * kPi * (110.0 * (c + 1)) * double(at + i) / kRate));
        // Every object moves once a frame, a quarter turn apart.
        std::vector<tavrel_storage_metadata> records(kObjects);
        tavrel_storage_set_metadata_defaults(records.data(), kObjects);
        for (uint16_t o = 0; o < kObjects; ++o) {
            // A turn takes 5 s, so each object makes four. At sample 120000 object 0 is half way
            // round: the cosine is -1 and x is 0.05.
            const double angle = 2.0 * kPi * (double(at) / (5.0 * kRate) + o / 4.0);
            records[o].elementIndex = uint16_t(kBeds + o);
            records[o].samplePosition = at;
            records[o].updateFlag = 1;
            records[o].x = static_cast<float>(0.5 + 0.45 * std::cos(angle));
            records[o].y = static_cast<float>(0.5 + 0.45 * std::sin(angle));
            // Odd-numbered objects circle at height 0.5, the others at 0; sizes run from 0 to 0.3.
            records[o].z = o % 2 ? 0.5f : 0.0f;
            records[o].size = 0.1f * o;
        }
        r = tavrel_storage_write_float(master, planes.data(), 0, kBlock, records.data(), records.size());
    }
    // Closed even after a failed write, and before its system is destroyed. A failing close also
    // counts as a failed run.
    const uint8_t closed = tavrel_storage_master_close(master);
    tavrel_storage_sys_destroy(sys);
    if (r != 0 || closed != 0) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    std::printf("Wrote %s: 7.1.2 bed and 4 moving objects, 20 s at 48 kHz, 24 fps\n", argv[1]);
    return 0;
}
