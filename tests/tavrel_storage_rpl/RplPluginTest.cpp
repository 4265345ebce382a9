// The plug-in's exported functions, end to end through the core storage layer.

#include <cstring>

#include <gtest/gtest.h>

#include "PeakMemory.h"
#include "RplTestSupport.h"
#include "tavrel_storage/master.h"
#include "tavrel_storage/tavrel_storage.h"

extern "C" {
uint8_t tavrel_storage_rpl_sys_reg(tavrel_storage_sys_s* sys);
uint8_t tavrel_storage_rpl_sys_reg_with_io_options(tavrel_storage_sys_s* sys, uint8_t ioOptions);
const tavrel_storage_version_record* tavrel_storage_rpl_get_version();
uint8_t tavrel_storage_rpl_set_video_frame_rate(uint8_t frameRate, tavrel_storage_master_i* master);
// Called directly in one test to check the plug-in's own handling of the output pointers, without
// the core in between.
uint8_t tavrel_storage_rpl_open(tavrel_storage_sys_s* sys, const char* path, uint8_t mode,
                                tavrel_storage_progress_callback progress, void* user,
                                tavrel_storage_master_i** outMaster, const tavrel_storage_master_desc** outDesc);
}

using rpl_test::LogCapture;
using rpl_test::TempDir;
using rpl_test::writeText;

namespace {

// Not a multiple of the block size used for writing, so the last block is short.
constexpr uint64_t kLength = 4800;
constexpr uint16_t kBedChannels = 8;
constexpr uint16_t kObjects = 4;
// Bed channels come first, so object k has channel index 8 + k; the event records use that index.
constexpr uint16_t kChannels = kBedChannels + kObjects;

// Channel 1 starts at (1000 - 30000) * 256 = -7424000. The offsets of the 12 channels are 1000
// apart and stay below the modulus, so no two channels agree at the same index. The arithmetic is
// 64-bit, and multiplying by 97 before dividing by it leaves the value as it was.
int32_t sampleOf(uint16_t channel, uint64_t i)
{
    // Multiples of 256 survive 24-bit files exactly; every channel differs.
    return static_cast<int32_t>((static_cast<int64_t>(i * 37 + channel * 1000) % 60000 - 30000) * 256 * 97 / 97);
}

// The values are multiples of 1/16, so they survive decimal text and can be compared exactly.
// Callers pass steps up to 5, which gives x = 0.75, y = 0.375, size = 0.3125 and zoneCode = 5.
// Fields not set here, such as positionActive, keep their defaults and are compared too.
tavrel_storage_metadata objectRecord(uint16_t element, uint64_t position, int step)
{
    tavrel_storage_metadata r;
    tavrel_storage_set_metadata_defaults(&r, 1);
    r.elementIndex = element;
    r.samplePosition = position;
    r.updateFlag = 1;
    r.x = 0.125f * float(step + 1);
    r.y = 1.0f - 0.125f * float(step);
    r.z = 0.5f;
    r.size = 0.0625f * float(step);
    r.snap = step % 2;
    r.elevation = 1;
    r.zoneCode = static_cast<uint8_t>(step % 6);
    return r;
}

class RplPlugin : public ::testing::Test {
protected:
    // Every test starts with the plug-in registered in its own storage record; without that the
    // core would have no function to call for this master type.
    void SetUp() override { ASSERT_EQ(tavrel_storage_rpl_sys_reg_with_io_options(log.sys, 19), 0); }
    LogCapture log;
    TempDir dir;
};

TEST_F(RplPlugin, CreateWriteFlushCloseReopenRead)
{
    tavrel_storage_channel_desc channels[kChannels];
    const uint8_t bedTypes[kBedChannels] = {0, 1, 2, 3, 6, 7, 8, 9};  // 7.1
    for (uint16_t c = 0; c < kBedChannels; ++c)
        channels[c] = tavrel_storage_channel_desc{c, bedTypes[c], 1};
    // The object ids start at 10 although the channel indices start at 8, so a mix-up of id and
    // index would show in the events. The numbers 0 to 3 appear in the file names as Obj_1 to
    // Obj_4.
    for (uint16_t k = 0; k < kObjects; ++k)
        channels[kBedChannels + k] = tavrel_storage_channel_desc{uint16_t(10 + k), 255, k};
    tavrel_storage_master_desc desc{};
    desc.master_type = TAVREL_STORAGE_MASTER_TYPE_RPL;
    desc.audio_sample_rate_hz = 48000;
    desc.sample_format = TAVREL_STORAGE_SAMPLE_FORMAT_INT24;
    desc.channel_count = kChannels;
    desc.channels = channels;

    const std::string path = (dir / "dub_out.rpl").string();
    tavrel_storage_master_i* master = nullptr;
    ASSERT_EQ(tavrel_storage_master_create(log.sys, path.c_str(), TAVREL_STORAGE_OPEN_MODE_CREATE, &desc, &master), 0)
        << log.dump();
    ASSERT_TRUE(master);

    std::vector<std::vector<int32_t>> audio(kChannels, std::vector<int32_t>(kLength));
    for (uint16_t c = 0; c < kChannels; ++c)
        for (uint64_t i = 0; i < kLength; ++i)
            audio[c][i] = sampleOf(c, i);
    // The step is shifted by k, so objects differ in their values at the same step, and the added
    // k in the position separates them in time: object 3 has events at 3, 1203 and 2403.
    std::vector<tavrel_storage_metadata> written;
    for (uint16_t k = 0; k < kObjects; ++k)
        for (int step = 0; step < 3; ++step)
            written.push_back(objectRecord(uint16_t(kBedChannels + k), uint64_t(step) * 1200 + k, step + k));

    constexpr uint64_t kBlock = 1000;
    for (uint64_t start = 0; start < kLength; start += kBlock) {
        // The blocks start at 0, 1000, 2000, 3000 and 4000, and the last has 800 samples.
        const uint64_t n = std::min(kBlock, kLength - start);
        std::vector<int32_t*> planes(kChannels);
        for (uint16_t c = 0; c < kChannels; ++c)
            planes[c] = audio[c].data() + start;
        // Each record goes with the block that contains its absolute position. The last two blocks
        // carry none, so writing with an empty record list is covered as well.
        std::vector<tavrel_storage_metadata> records;
        for (const auto& r : written)
            if (r.samplePosition >= start && r.samplePosition < start + n)
                records.push_back(r);
        ASSERT_EQ(tavrel_storage_write_int(master, planes.data(), 0, n, records.data(), records.size()), 0)
            << log.dump();
    }
    ASSERT_EQ(tavrel_storage_master_flush(master, nullptr, nullptr), 0) << log.dump();
    ASSERT_EQ(tavrel_storage_master_close(master), 0) << log.dump();  // closes and deletes

    // Independent readers: the descriptor is well-formed XML of the simple form, the WAVs hold
    // exactly the samples written.
    if (rpl_test::haveTool("xmllint")) {
        // Starts at -1 so that a command that never ran cannot count as a success.
        int status = -1;
        rpl_test::run("xmllint --noout '" + path + "'", &status);
        EXPECT_EQ(status, 0);
        // The query prints the root element's name and the number of its direct objectStream
        // children, one per object. Deeper nesting would change the count.
        EXPECT_EQ(rpl_test::run("xmllint --xpath 'concat(name(/*), \" \", count(/*/objectStream))' '" + path + "'"),
                  "playlist 4\n");
    }
    if (rpl_test::haveTool("sox")) {
        // In channel order, so entry c belongs to audio[c]; the speaker part of a bed file's name
        // follows from the channel type.
        const char* names[kChannels] = {"dub_out_Bed.01.L.wav",   "dub_out_Bed.01.R.wav",   "dub_out_Bed.01.C.wav",
                                        "dub_out_Bed.01.LFE.wav", "dub_out_Bed.01.Lss.wav", "dub_out_Bed.01.Rss.wav",
                                        "dub_out_Bed.01.Lrs.wav", "dub_out_Bed.01.Rrs.wav", "dub_out_Obj_1.wav",
                                        "dub_out_Obj_2.wav",      "dub_out_Obj_3.wav",      "dub_out_Obj_4.wav"};
        for (uint16_t c = 0; c < kChannels; ++c) {
            const std::string raw =
                rpl_test::run("sox '" + (dir / names[c]).string() + "' -t raw -e signed -b 32 - 2>/dev/null");
            // The raw output has 4 bytes per sample, 19200 in all. The size is asserted first
            // because memcmp() reads that many bytes from both sides.
            ASSERT_EQ(raw.size(), kLength * 4) << names[c];
            // A 24-bit sample widened to 32 bits has a zero low byte, just as the multiples of 256
            // in `audio` do, so the bytes can be compared directly.
            EXPECT_EQ(std::memcmp(raw.data(), audio[c].data(), raw.size()), 0) << names[c];
        }
    }

    // Reopen through the core and read everything back.
    const tavrel_storage_master_desc* opened = nullptr;
    ASSERT_EQ(tavrel_storage_master_open(log.sys, path.c_str(), TAVREL_STORAGE_OPEN_MODE_READ_ONLY, nullptr, nullptr,
                                         &master, &opened),
              0)
        << log.dump();
    ASSERT_EQ(opened->channel_count, kChannels);
    EXPECT_EQ(opened->audio_sample_rate_hz, 48000u);
    EXPECT_EQ(opened->sample_format, TAVREL_STORAGE_SAMPLE_FORMAT_INT24);
    EXPECT_EQ(tavrel_storage_get_sample_count(master), kLength);
    uint64_t count = 0, bedCount = 0;
    ASSERT_EQ(tavrel_storage_get_event_count_ex(master, kLength, &count, &bedCount), 0);
    // One record more than counted, so that data() is valid even for a count of 0.
    std::vector<tavrel_storage_metadata> records(count + 1);
    // Filled with 1, which is no multiple of 256, so a sample that the read skips cannot equal the
    // expected one.
    std::vector<std::vector<int32_t>> back(kChannels, std::vector<int32_t>(kLength, 1));
    std::vector<int32_t*> planes(kChannels);
    for (uint16_t c = 0; c < kChannels; ++c)
        planes[c] = back[c].data();
    uint64_t read = 0;
    ASSERT_EQ(tavrel_storage_read_int(master, planes.data(), records.data(), kLength, 0, &read), 0);
    EXPECT_EQ(read, kLength);
    // Compares row by row, which also requires that the reopened master keeps the channel order it
    // was created with.
    EXPECT_EQ(back, audio);
    for (const auto& w : written) {
        bool found = false;
        // The search goes on after a match, so if a position holds several records of the same
        // element, each of them must carry the written values.
        for (uint64_t i = 0; i < count; ++i) {
            const tavrel_storage_metadata& r = records[i];
            if (r.elementIndex != w.elementIndex || r.samplePosition != w.samplePosition)
                continue;
            found = true;
            EXPECT_EQ(r.x, w.x);
            EXPECT_EQ(r.y, w.y);
            EXPECT_EQ(r.z, w.z);
            EXPECT_EQ(r.size, w.size);
            EXPECT_EQ(r.snap, w.snap);
            EXPECT_EQ(r.elevation, w.elevation);
            EXPECT_EQ(r.zoneCode, w.zoneCode);
            EXPECT_EQ(r.positionActive, w.positionActive);
        }
        EXPECT_TRUE(found) << "element " << w.elementIndex << " at " << w.samplePosition;
    }
    EXPECT_EQ(tavrel_storage_master_close(master), 0);
}

TEST_F(RplPlugin, HandMadeMasterThroughTheCore)
{
    if (!rpl_test::haveTool("sox"))
        GTEST_SKIP() << "sox is not installed";
    ASSERT_TRUE(rpl_test::soxWav(dir / "a.wav", std::vector<int16_t>(100, 1000)));
    ASSERT_TRUE(rpl_test::soxWav(dir / "b.wav", std::vector<int16_t>(100, -7)));
    // One event row at time 0, closed by the end marker.
    writeText(dir / "b.prm", "0.000000000 0.5 0.25 0.0 80 0.1\n--END--\n");
    // The second bed channel names no audio file. It still counts as a channel and must read as
    // silence.
    writeText(dir / "dub_out.rpl", "<playlist><bed><channel><audioPath>a.wav</audioPath><id>L</id></channel>"
                                   "<channel><audioPath>_none_</audioPath><id>R</id></channel></bed>"
                                   "<objectStream><audioPath>b.wav</audioPath><metadataPath>b.prm</metadataPath>"
                                   "</objectStream></playlist>");
    tavrel_storage_master_i* master = nullptr;
    const tavrel_storage_master_desc* desc = nullptr;
    ASSERT_EQ(tavrel_storage_master_open(log.sys, (dir / "dub_out.rpl").string().c_str(), 0, nullptr, nullptr, &master,
                                         &desc),
              0)
        << log.dump();
    // Asserted before the read, because the buffers below have room for exactly three channels.
    ASSERT_EQ(desc->channel_count, 3);
    EXPECT_EQ(desc->channels[2].channel_type, 255);
    float rows[3][100];
    float* planes[3] = {rows[0], rows[1], rows[2]};
    uint64_t count = 0, bedCount = 0;
    ASSERT_EQ(tavrel_storage_get_event_count_ex(master, 100, &count, &bedCount), 0);
    std::vector<tavrel_storage_metadata> records(count + 1);
    uint64_t read = 0;
    ASSERT_EQ(tavrel_storage_read_float(master, planes, records.data(), 100, 0, &read), 0);
    EXPECT_EQ(read, 100u);
    // A 16-bit sample becomes a float by division by 32768: 1000 gives 0.030517578125. That
    // division is exact in a float, so no tolerance is needed.
    EXPECT_EQ(rows[0][50], 1000.0f / 32768.0f);
    EXPECT_EQ(rows[1][50], 0.0f);
    EXPECT_EQ(rows[2][99], -7.0f / 32768.0f);
    bool sawObject = false;
    for (uint64_t i = 0; i < count; ++i) {
        // Index 2 is the object, after the two bed channels. The flag makes sure that the checks
        // inside have really run.
        if (records[i].elementIndex == 2 && records[i].samplePosition == 0) {
            sawObject = true;
            EXPECT_EQ(records[i].x, 0.5f);
            EXPECT_EQ(records[i].y, 0.25f);
            EXPECT_EQ(records[i].snap, 1);
        }
    }
    EXPECT_TRUE(sawObject);
    tavrel_storage_master_close(master);
}

TEST_F(RplPlugin, FailuresGiveStatusAndNoMaster)
{
    const std::string path = (dir / "dub_out.rpl").string();
    // A non-null value that is never dereferenced. It shows that the failing call itself sets the
    // output to null; starting from null would prove nothing.
    tavrel_storage_master_i* master = reinterpret_cast<tavrel_storage_master_i*>(&log);
    const tavrel_storage_master_desc* desc = nullptr;
    // The file does not exist yet, and that gives 3, whereas a file with unusable content gives 6
    // in the cases below.
    EXPECT_EQ(tavrel_storage_rpl_open(log.sys, path.c_str(), 0, nullptr, nullptr, &master, &desc), 3);
    EXPECT_EQ(master, nullptr);

    const std::pair<const char*, uint8_t> cases[] = {
        {"<playlist>", 6},
        {"<playlist><bed><channel><audioPath>x.wav</audioPath><id>Q</id></channel></bed></playlist>", 6},
        {"<playlist><offset>-2</offset></playlist>", 6},
        {"<playlist><objectStream><audioPath>_none_</audioPath><metadataPath>m.prm</metadataPath></objectStream>"
         "</playlist>",
         6},
    };
    // Used by the last case only: its row has too few values, so the descriptor is well-formed and
    // the failure comes from the event file.
    writeText(dir / "m.prm", "1 2 3\n--END--\n");
    for (const auto& c : cases) {
        writeText(path, c.first);
        // Set again for each case, since the call before has left null in it.
        master = reinterpret_cast<tavrel_storage_master_i*>(&log);
        EXPECT_EQ(tavrel_storage_master_open(log.sys, path.c_str(), 0, nullptr, nullptr, &master, &desc), c.second)
            << c.first << "\n" << log.dump();
        EXPECT_EQ(master, nullptr);
    }

    // A cancel during the open gives status 1 and no master.
    writeText(dir / "m.prm", "0 0 0 0 60 0\n--END--\n");
    writeText(path, "<playlist><objectStream><audioPath>_none_</audioPath><metadataPath>m.prm</metadataPath>"
                    "</objectStream></playlist>");
    master = reinterpret_cast<tavrel_storage_master_i*>(&log);
    EXPECT_EQ(tavrel_storage_master_open(log.sys, path.c_str(), 0, [](float, void*) -> uint8_t { return 1; }, nullptr,
                                         &master, &desc),
              1)
        << log.dump();
    EXPECT_EQ(master, nullptr);
    master = nullptr;
    // The same files open once nobody cancels, which shows that the cancelled attempt did no
    // lasting harm to them or to the storage record.
    ASSERT_EQ(tavrel_storage_master_open(log.sys, path.c_str(), 0, nullptr, nullptr, &master, &desc), 0);
    EXPECT_EQ(tavrel_storage_rpl_set_video_frame_rate(3, master), 0);
    tavrel_storage_master_close(master);
}

// A descriptor needs no DTD: declarations that would multiply what is read (one entity used many
// times, an attribute default copied into every element) are refused at the declaration, so
// the open costs what the file holds. Document types without them read as before.
TEST_F(RplPlugin, DeclarationsInTheDocumentTypeAreRefused)
{
    const std::string path = (dir / "dub_out.rpl").string();
    writeText(dir / "m.prm", "0 0 0 0 60 0\n--END--\n");
    // Left without its closing tag, so each case can add elements before it ends the document.
    const std::string playlist = "<playlist><objectStream><audioPath>_none_</audioPath><metadataPath>m.prm"
                                 "</metadataPath></objectStream>";
    // Expanded, the entity would come to 1000 * 60000 = 60 million characters and the attribute
    // default to 2000 * 60000 = 120 million, from documents of well under 100 KB.
    const std::string large(60000, 'N');
    std::string uses, empties;
    for (int i = 0; i < 1000; ++i)
        uses += "&big;";
    for (int i = 0; i < 2000; ++i)
        empties += "<key/>";
    struct Case {
        const char* name;
        std::string document;
        std::string message;
    };
    const Case refused[] = {
        {"large entity used a thousand times",
         "<!DOCTYPE playlist [<!ENTITY big \"" + large + "\">]>" + playlist + "<key>" + uses + "</key></playlist>",
         "Failed to parse RPL descriptor: entity declarations are not allowed"},
        {"large attribute default on many elements",
         "<!DOCTYPE playlist [<!ATTLIST key value CDATA \"" + large + "\">]>" + playlist + empties + "</playlist>",
         "Failed to parse RPL descriptor: attribute-list declarations are not allowed"},
        {"parameter entity", "<!DOCTYPE playlist [<!ENTITY % p \"\">]>" + playlist + "</playlist>",
         "Failed to parse RPL descriptor: entity declarations are not allowed"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        writeText(path, c.document);
        // Runs in a child process so that the memory peak of this one open can be measured apart
        // from the rest of the program.
        const vantor_test::ChildRun run = vantor_test::runInChild([&] {
            tavrel_storage_master_i* master = nullptr;
            const tavrel_storage_master_desc* desc = nullptr;
            return int(tavrel_storage_master_open(log.sys, path.c_str(), 0, nullptr, nullptr, &master, &desc));
        });
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.result, TAVREL_STORAGE_RES_INVALID_FORMAT);
        // The limit is 32 MiB, well above what the documents need and well below either expansion.
        EXPECT_LT(run.peakGrowthKb, 32 * 1024);

        // The open is repeated in this process because lines logged by the child stay in the
        // child. The log is emptied first, since the first and third case expect the same message
        // and an old line would satisfy the later one.
        log.lines.clear();
        tavrel_storage_master_i* master = nullptr;
        const tavrel_storage_master_desc* desc = nullptr;
        EXPECT_EQ(tavrel_storage_master_open(log.sys, path.c_str(), 0, nullptr, nullptr, &master, &desc),
                  TAVREL_STORAGE_RES_INVALID_FORMAT);
        EXPECT_EQ(master, nullptr);
        EXPECT_TRUE(log.has(2, c.message)) << log.dump();
    }

    // No document type at all, one without a subset, one naming an external file that does not
    // exist, and one with an element declaration and a comment: each must open, so neither a
    // DOCTYPE nor a missing external DTD is a reason to refuse.
    const std::string readable[] = {
        playlist + "</playlist>",
        "<?xml version=\"1.0\"?><!DOCTYPE playlist>" + playlist + "</playlist>",
        "<!DOCTYPE playlist SYSTEM \"" + (dir / "none.dtd").string() + "\">" + playlist + "</playlist>",
        "<!DOCTYPE playlist [<!ELEMENT key ANY><!-- no declaration that changes what is read -->]>" + playlist +
            "<key/></playlist>",
    };
    for (const std::string& document : readable) {
        SCOPED_TRACE(document);
        writeText(path, document);
        tavrel_storage_master_i* master = nullptr;
        const tavrel_storage_master_desc* desc = nullptr;
        ASSERT_EQ(tavrel_storage_master_open(log.sys, path.c_str(), 0, nullptr, nullptr, &master, &desc), 0)
            << log.dump();
        // The one channel is the object; the extra key element adds none.
        EXPECT_EQ(desc->channel_count, 1u);
        tavrel_storage_master_close(master);
    }
}

TEST_F(RplPlugin, VersionAndRegistration)
{
    const tavrel_storage_version_record* version = tavrel_storage_rpl_get_version();
    // Both calls must return the same address, so callers can keep the pointer without freeing it.
    EXPECT_EQ(version, tavrel_storage_rpl_get_version());
    EXPECT_EQ(version->major, 1u);
    EXPECT_EQ(version->minor, 3u);
    EXPECT_STREQ(version->full, "1.3.0_5369904");
    // SetUp() has registered once already, so this also shows that registering again on the same
    // record succeeds.
    EXPECT_EQ(tavrel_storage_rpl_sys_reg(log.sys), 0);
    EXPECT_NE(log.sys->open_functions[TAVREL_STORAGE_MASTER_TYPE_RPL], nullptr);
    EXPECT_NE(log.sys->create_functions[TAVREL_STORAGE_MASTER_TYPE_RPL], nullptr);
}

}  // namespace
