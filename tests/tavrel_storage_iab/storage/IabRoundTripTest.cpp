/*
 * Encodes synthetic beds and moving objects into IAB frames, wraps them in an IMF MXF file, then
 * opens that file through the public C interface and compares audio and positions. The writing
 * side hands over no reference audio: sample() and the position formulas are worked out again from
 * channel, frame and sample position. A formula changed in writeImf must therefore change in the
 * test body too. The file has to be finalized before it is opened, which writeImf sees to.
 */
#include <algorithm>
// IMF files made by our own frame encoder and MXF writer read back exactly through the core.
#include <gtest/gtest.h>

#include "../iab/TestFrames.h"
#include "FrameEncoderExports.h"
#include "IabEntryPoints.h"
#include "StorageTestFiles.h"
#include "mxf/ImfIabWriter.h"
#include "tavrel_storage/master.h"
#include "tavrel_storage/tavrel_storage.h"

#include <map>
#include <random>

using namespace iab_storage_test;

namespace {

// spf has to agree with fps at 48 kHz, since positions are computed from it: 48000 / 24 = 2000,
// 48000 / 25 = 1920 and 48000 * 1001 / 24000 = 2002.
struct Case {
    const char* name;
    double fps;
    uint32_t spf;
    uint32_t beds;     // bed channels, types 0 upward
    uint32_t objects;
    uint32_t frames;
};

// A pure function of channel and absolute position, so the reader can check any sample without a
// stored copy. Swapped channels or a slipped frame show up as wrong values.
int32_t sample(uint32_t channel, uint64_t p) {
    // Left-justified 24-bit values, full scale included.
    const uint32_t v = uint32_t((channel * 2654435761u) ^ uint32_t(p * 40503u)) & 0xffffffu;
    // The low byte stays zero, so a 24-bit path loses nothing. Values from 0x800000 up come out
    // negative.
    return int32_t(v << 8);
}

// Writes an IMF file with the given layout; returns the channel table used.
std::vector<tavrel_storage_channel_desc> writeImf(const std::string& path, const Case& c) {
    iab_test::SystemWithLog log;
    std::vector<tavrel_storage_channel_desc> table;
    for (uint32_t b = 0; b < c.beds; ++b) table.push_back({uint16_t(b + 1), uint8_t(b), 0});
    // Type 255 marks an object and number is its zero-based index, which the test later uses to
    // find the input channel. Ids start at 100 to stay clear of the bed ids, which start at 1.
    for (uint32_t j = 0; j < c.objects; ++j) table.push_back({uint16_t(100 + j), 255, uint16_t(j)});
    tavrel_storage_iab_frame_shared_info info{1, 48000, c.fps, 24, 0, uint32_t(table.size()), table.data()};
    tavrel_storage_iab_frame_encoder_i* encoder = nullptr;
    EXPECT_EQ(tavrel_storage_iab_frame_encoder_init(log.sys, &info, &encoder), 0);
    tavrel_storage::mxf::ImfIabWriterSettings settings;
    // Comparing doubles for equality works because 24 and 25 are exact. Any other rate falls
    // through to 24000/1001, so a case at a new rate needs its own branch here.
    settings.editRate = c.fps == 24.0 ? tavrel_storage::mxf::Rational{24, 1}
                                      : c.fps == 25.0 ? tavrel_storage::mxf::Rational{25, 1}
                                                      : tavrel_storage::mxf::Rational{24000, 1001};
    tavrel_storage::mxf::ImfIabWriter writer;
    writer.open(path, settings);
    std::vector<std::vector<int32_t>> planes(table.size(), std::vector<int32_t>(c.spf));
    std::vector<const int32_t*> rows;
    // The row pointers are taken once and reused for each frame, so planes must not be resized
    // after this.
    for (auto& p : planes) rows.push_back(p.data());
    for (uint32_t f = 0; f < c.frames; ++f) {
        for (std::size_t k = 0; k < table.size(); ++k)
            for (uint32_t s = 0; s < c.spf; ++s) planes[k][s] = sample(uint32_t(k), uint64_t(f) * c.spf + s);
        std::vector<tavrel_storage_metadata> records(c.objects);
        // Defaults go in first because the loop below sets just some of the fields.
        tavrel_storage_set_metadata_defaults(records.data(), uint32_t(records.size()));
        for (uint32_t j = 0; j < c.objects; ++j) {
            // Elements count through the channel table with beds first: with 6 beds, object 0 is
            // element 6.
            records[j].elementIndex = uint16_t(c.beds + j);
            records[j].samplePosition = uint64_t(f) * c.spf;
            records[j].updateFlag = 1;
            // x steps through 0.0 to 1.0 in tenths and differs between neighbouring objects: frame
            // 2, object 10 gives 12 % 11 = 1, so 0.1.
            records[j].x = float((f + j) % 11) / 10.0f;
            records[j].y = float((f * 3 + j) % 7) / 6.0f;
            records[j].z = 0.0f;
        }
        const uint8_t* bytes = nullptr;
        uint64_t size = 0;
        EXPECT_EQ(tavrel_storage_iab_frame_encode_int(encoder, rows.data(), records.data(), records.size(), &bytes, &size), 0);
        writer.writeFrame(bytes, size);
    }
    writer.finalize();
    tavrel_storage_iab_frame_encoder_destroy(encoder);
    return table;
}

}  // namespace

TEST(IabImfRoundTrip, OurFilesReadBackBitExactThroughTheCore) {
    const Case cases[] = {
        {"10 beds + 118 objects at 24", 24.0, 2000, 10, 118, 3},
        {"5.1 + 3 objects at 25", 25.0, 1920, 6, 3, 4},
        {"7.1 + 1 object at 23.976", 24000.0 / 1001.0, 2002, 8, 1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFile file("roundtrip.mxf");
        const auto table = writeImf(file.path, c);
        iab_test::SystemWithLog log;
        tavrel_storage_iab_sys_reg(log.sys);
        tavrel_storage_master_i* master = nullptr;
        const tavrel_storage_master_desc* desc = nullptr;
        ASSERT_EQ(tavrel_storage_master_open(log.sys, file.path.c_str(), 0, nullptr, nullptr, &master, &desc), 0);
        EXPECT_EQ(desc->master_type, 5);
        // Without the maker's metadata chunk silent objects fill the master up to 128 channels
        // or 118 objects, whichever comes first.
        const int channels = int(c.beds) + std::min(118, 128 - int(c.beds));
        ASSERT_EQ(desc->channel_count, channels);
        const uint64_t total = uint64_t(c.frames) * c.spf;
        ASSERT_EQ(tavrel_storage_get_sample_count(master), total);
        // Input channel of each master channel: beds by type, objects by number.
        std::vector<int> source(channels, -1);
        for (int k = 0; k < channels; ++k) {
            const tavrel_storage_channel_desc& ch = desc->channels[k];
            // The type can serve as the input channel because writeImf numbers bed types from 0 in
            // table order. Fillers keep -1.
            if (ch.channel_type != 255) source[k] = ch.channel_type;
            else if (ch.number < c.objects) source[k] = int(c.beds + ch.number);
        }
        std::vector<std::vector<int32_t>> planes(channels, std::vector<int32_t>(total));
        std::vector<int32_t*> rows;
        for (auto& p : planes) rows.push_back(p.data());
        // The event count sizes the records array that the read below fills, so it has to be asked
        // for first and over the same span.
        uint64_t count = 0, bed = 0;
        ASSERT_EQ(tavrel_storage_get_event_count_ex(master, total, &count, &bed), 0);
        std::vector<tavrel_storage_metadata> records(count);
        uint64_t read = 0;
        ASSERT_EQ(tavrel_storage_read_int(master, rows.data(), records.data(), total, 0, &read), 0);
        ASSERT_EQ(read, total);
        uint64_t wrong = 0;
        // Fillers must read as zero. Mismatches are summed rather than asserted one by one, so a
        // broken file gives one failure instead of hundreds of thousands.
        for (int k = 0; k < channels; ++k)
            for (uint64_t p = 0; p < total; ++p) wrong += planes[k][p] != (source[k] < 0 ? 0 : sample(uint32_t(source[k]), p));
        EXPECT_EQ(wrong, 0u);
        // Each object's position of each frame.
        for (const tavrel_storage_metadata& r : records) {
            const auto& ch = desc->channels[r.elementIndex];
            // Skips bed states, filler objects and events off a frame boundary, since writeImf set
            // positions at frame starts only.
            if (ch.channel_type != 255 || ch.number >= c.objects || r.samplePosition % c.spf != 0) continue;
            const uint64_t f = r.samplePosition / c.spf;
            EXPECT_NEAR(r.x, float((f + ch.number) % 11) / 10.0f, 1e-4) << f << " " << ch.number;
            EXPECT_NEAR(r.y, float((f * 3 + ch.number) % 7) / 6.0f, 1e-4) << f << " " << ch.number;
        }
        tavrel_storage_master_close(master);
    }
}
