// One packed frame decoded into a master and read through the core's calls.
#include <gtest/gtest.h>

#include "../iab/TestFrames.h"
#include "SingleFrameMaster.h"
#include "StorageTestFiles.h"
#include "iab/decoder/FrameUnpacker.h"
#include "iab/encoder/FrameEncoder.h"
#include "tavrel_storage/tavrel_storage.h"

using namespace iab_storage_test;

namespace {

// Decodes single packed IAB frames into in-memory masters and checks what the C calls report for
// them: the channel table, samples, metadata records, refusals, and the calls a one-frame master
// turns down. The tests take their frames from a packed reference stream or from the codec's own
// encoder and hand them one at a time to Decoded, whose constructor runs the decode and keeps its
// status, master and descriptor. The destructor closes the master while the system in log still
// exists, so the master must not be used once its Decoded is gone. A refused frame leaves the
// master null and nothing is closed.
struct Decoded {
    iab_test::SystemWithLog log;
    tavrel_storage_master_i* master = nullptr;
    const tavrel_storage_master_desc* desc = nullptr;
    uint8_t status = 255;
    Decoded(const std::vector<uint8_t>& frame, const tavrel_storage_iab_frame_shared_info* info) {
        status = tavrel_storage_iab_frame_decode(log.sys, frame.data(), frame.size(), info, &master, &desc);
    }
    ~Decoded() {
        if (master) tavrel_storage_master_close(master);
    }
    // Matches the whole text, not a part of it, and only at level 2; the same text logged at
    // another level does not count.
    bool logged(const std::string& text) const {
        for (const auto& l : log.lines)
            if (l.text == text && l.level == 2) return true;
        return false;
    }
};

// Channel ids count from 1 over the whole table, while the last field counts objects (type 255)
// only and stays 0 for bed channels. So {0, 255, 255} becomes {1, 0, 0}, {2, 255, 0}, {3, 255, 1}.
std::vector<tavrel_storage_channel_desc> table(std::initializer_list<uint8_t> types) {
    std::vector<tavrel_storage_channel_desc> t;
    uint16_t n = 0;
    for (uint8_t type : types) t.push_back({uint16_t(t.size() + 1), type, type == 255 ? n++ : uint16_t(0)});
    return t;
}

}  // namespace

// Runs one frame through three kinds of shared info. Only the master type may differ between them;
// the channel count, samples and records must come out alike.
TEST(IabSingleFrameMaster, DecodesOneFrameWithOrWithoutSharedInfo) {
    const auto frames = splitPackedFrames(readAll(imfFrames()));
    // L C R Ls Rs LFE and four objects: the order has to be that of the frame's own bed, since a
    // table that disagrees with it is refused, as SharedInfoChecksAndRefusals shows.
    const auto imfTable = table({0, 2, 1, 4, 5, 3, 255, 255, 255, 255});
    const tavrel_storage_iab_frame_shared_info imf{1, 48000, 24.0, 24, 0, uint32_t(imfTable.size()), imfTable.data()};
    const tavrel_storage_iab_frame_shared_info dcp{0, 48000, 24.0, 24, 1, 0, nullptr};
    const struct {
        const char* name;
        const tavrel_storage_iab_frame_shared_info* info;
        uint8_t type;
    } cases[] = {{"none", nullptr, 0}, {"DCP", &dcp, 4}, {"IMF", &imf, 5}};
    iab_test::SystemWithLog codecLog;
    tavrel_storage::iab::FrameUnpacker unpacker(codecLog.sys);
    // The same frame taken straight from the codec's unpacker, on a system of its own, gives the
    // samples the master has to deliver bit for bit.
    const auto reference = unpacker.unpackFrame(0, frames[1].data(), frames[1].size());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Decoded d(frames[1], c.info);
        ASSERT_EQ(d.status, 0);
        EXPECT_EQ(d.desc->master_type, c.type);
        EXPECT_EQ(d.desc->audio_sample_rate_hz, 48000u);
        EXPECT_EQ(d.desc->sample_format, 2);
        ASSERT_EQ(d.desc->channel_count, 10);  // no filler objects for a frame in memory
        // 48000 samples a second at 24 frames a second make 2000 samples, the full length of this
        // master.
        EXPECT_EQ(tavrel_storage_get_sample_count(d.master), 2000u);
        EXPECT_EQ(tavrel_storage_get_content_info(d.master)->video_frame_rate, 2);
        uint64_t count = 0, bed = 0;
        // The count has to be asked for before the read: it sizes records, and
        // tavrel_storage_read_int is given no length for that buffer.
        ASSERT_EQ(tavrel_storage_get_event_count_ex(d.master, 2000, &count, &bed), 0);
        EXPECT_EQ(bed, 6u);
        std::vector<std::vector<int32_t>> planes(10, std::vector<int32_t>(2000));
        std::vector<int32_t*> rows;
        for (auto& p : planes) rows.push_back(p.data());
        std::vector<tavrel_storage_metadata> records(count);
        uint64_t read = 0;
        ASSERT_EQ(tavrel_storage_read_int(d.master, rows.data(), records.data(), 2000, 0, &read), 0);
        ASSERT_EQ(read, 2000u);
        // Planes follow the channel table: the six bed channels fill planes 0 to 5, so object j
        // lands in plane 6 + j.
        for (int k = 0; k < 6; ++k) EXPECT_EQ(planes[k], reference->beds[0][k]->samples) << k;
        for (int j = 0; j < 4; ++j) EXPECT_EQ(planes[6 + j], reference->objects[j]->samples) << j;
        for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(records[i].elementIndex, i);
        // The first read used up all 2000 samples. Another one at the end is no error: it returns
        // status 0 and reports 0 samples read.
        EXPECT_EQ(tavrel_storage_read_int(d.master, rows.data(), records.data(), 2000, 0, &read), 0);
        EXPECT_EQ(read, 0u);
    }
}

// Encodes a bed with the given ChannelIDs, decodes it and compares the channel types. An id can
// have a default label that the IMF caller's table replaces: 0x11 reads as 12 (Lts) without a
// table, but as 14 (Lrh) or 16 (Lw) where the table says so. Because several ids share a label,
// two of them in one bed can collide, and the frame is then refused with both ids named.
TEST(IabSingleFrameMaster, BedChannelIdsReadAsTheirNearestLabel) {
    // L R C LFE Ls Rs Lss Rss Lrs Rrs Lfh Rfh Lts Rts Lrh Rrh Lw Rw LFE2 are types 0 to 18. Frames
    // made by the codec set up as other writers set it up.
    const struct {
        const char* name;
        std::vector<uint32_t> channelIds;
        uint8_t fileType;                // 0 DCP, 1 IMF
        std::vector<uint8_t> callerTypes;  // the IMF caller's table (its ADM), empty for none
        std::vector<uint8_t> types;      // read; empty: refused
        const char* refusal;             // the message of a refusal
    } cases[] = {
        {"ITU 7.1.4", {0, 2, 4, 5, 9, 7, 8, 13, 0x80, 0x81, 0x82, 0x83}, 1, {},
         {0, 2, 1, 6, 7, 8, 9, 3, 10, 11, 14, 15}, nullptr},
        {"ITU 9.1.6", {0, 4, 2, 0x86, 5, 9, 7, 8, 0x88, 0x89, 0x80, 0x81, 0x84, 0x85, 0x82, 0x83}, 0, {},
         {0, 1, 2, 3, 6, 7, 8, 9, 16, 17, 10, 11, 12, 13, 14, 15}, nullptr},
        {"ITU LFE1 and LFE2", {0, 4, 0x86, 0x87}, 0, {}, {0, 1, 3, 18}, nullptr},
        {"17 channels", {0, 4, 2, 0x0D, 5, 9, 7, 8, 0x0B, 0x0C, 0x88, 0x89, 0x0E, 0x0F, 0x15, 0x16, 0x87}, 1, {},
         {0, 1, 2, 3, 6, 7, 8, 9, 12, 13, 16, 17, 10, 11, 14, 15, 18}, nullptr},
        {"all nineteen", {0, 4, 2, 0x0D, 6, 0x0A, 5, 9, 7, 8, 0x0E, 0x0F, 0x0B, 0x0C, 0x15, 0x16, 0x88, 0x89, 0x87}, 1,
         {}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}, nullptr},
        {"surround heights by position", {0, 4, 2, 13, 6, 10, 0x0E, 0x0F, 0x11, 0x12}, 0, {},
         {0, 1, 2, 3, 4, 5, 10, 11, 12, 13}, nullptr},
        {"surround heights named rear heights by the table", {0x11, 0x12}, 1, {14, 15}, {14, 15}, nullptr},
        {"side surround heights and top surround", {5, 9, 0x13, 0x14}, 0, {}, {6, 7, 12, 13}, nullptr},
        {"shared ids in a DCP file", {11, 12, 13}, 0, {}, {12, 13, 3}, nullptr},
        {"shared ids in an IMF file without a table", {11, 12, 13}, 1, {}, {12, 13, 3}, nullptr},
        {"shared ids in an IMF file whose table says Lfh Rfh LFE2", {11, 12, 13}, 1, {10, 11, 18}, {10, 11, 18},
         nullptr},
        {"our older wides, named by the table", {0, 4, 0x11, 0x12, 0x15, 0x16}, 1, {0, 1, 16, 17, 14, 15},
         {0, 1, 16, 17, 14, 15}, nullptr},
        {"Lc and Rc beside L and R", {0, 1, 2, 3, 4, 6, 10, 13}, 0, {}, {},
         "Bed channels with ChannelIDs 0x00 and 0x01 both read as L: a bed carries each label once."},
        {"centre height beside the front heights", {0x0E, 0x0F, 0x10}, 1, {}, {},
         "Bed channels with ChannelIDs 0x0E and 0x10 both read as Lfh: a bed carries each label once."},
        {"a side surround height beside a top surround", {0x84, 0x13}, 0, {}, {},
         "Bed channels with ChannelIDs 0x84 and 0x13 both read as Lts: a bed carries each label once."},
        {"older wides without a table", {0x11, 0x13}, 1, {}, {},
         "Bed channels with ChannelIDs 0x11 and 0x13 both read as Lts: a bed carries each label once."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        iab_test::SystemWithLog log;
        const tavrel_storage::iab::SharedInfo info(0, 1, 0);
        // The source gets one bed with as many channels as the case has ids; the samples do not
        // matter here, only the labels.
        auto source = iab_test::make_source(info, 0, {uint32_t(c.channelIds.size())}, 0, iab_test::Signal::Sine);
        // The ids must be replaced before encoding, so that they end up in the frame's bytes and
        // the decoder meets them there.
        for (std::size_t k = 0; k < c.channelIds.size(); ++k) source->beds[0][k]->channelId = c.channelIds[k];
        tavrel_storage::iab::FrameEncoder encoder(log.sys, false);
        const auto encoded = encoder.encode(source);
        ASSERT_TRUE(encoded);
        // Only the first byteCount bytes of the encoder's buffer are taken as the frame, and the
        // decoder gets exactly that size.
        const std::vector<uint8_t> frame(encoded->bytes.begin(), encoded->bytes.begin() + std::ptrdiff_t(encoded->byteCount));
        std::vector<tavrel_storage_channel_desc> callers;
        for (std::size_t k = 0; k < c.callerTypes.size(); ++k)
            callers.push_back({uint16_t(k), c.callerTypes[k], 0});
        // With no caller table the count is 0 and the pointer null, which leaves the labels to the
        // ChannelIDs alone.
        const tavrel_storage_iab_frame_shared_info shared{c.fileType, 48000, 24.0, 24, 0, uint32_t(callers.size()),
                                                          callers.empty() ? nullptr : callers.data()};
        Decoded d(frame, &shared);
        if (c.refusal) {
            EXPECT_EQ(d.status, TAVREL_STORAGE_RES_DUPLICATE_CHANNEL);
            EXPECT_TRUE(d.logged(c.refusal));
            // A refused case has no channel table to compare, so the checks below are for accepted
            // frames only.
            continue;
        }
        ASSERT_EQ(d.status, 0);
        // Has to stop the test on a mismatch, because the loop below indexes the descriptor's
        // channels by the expected size.
        ASSERT_EQ(d.desc->channel_count, c.types.size());
        for (std::size_t k = 0; k < c.types.size(); ++k)
            EXPECT_EQ(int(d.desc->channels[k].channel_type), int(c.types[k])) << k;
    }
}

TEST(IabSingleFrameMaster, SharedInfoChecksAndRefusals) {
    const auto frames = splitPackedFrames(readAll(imfFrames()));
    // The bed part of the table must agree with the frame: {0, 1} has R second where the frame has
    // C, and a seventh bed channel exceeds the frame's six. Objects are looser: one object against
    // the frame's four passes when isTavrel is 0 and is refused when it is 1. An empty table is
    // accepted even with isTavrel set.
    const struct {
        const char* name;
        std::vector<tavrel_storage_channel_desc> channels;
        uint8_t isTavrel;
        uint8_t status;
        const char* log;
    } cases[] = {
        {"other bed channel", table({0, 1}), 0, 15, "Bed channels are different between file's shared info and current frame"},
        {"more bed channels", table({0, 2, 1, 4, 5, 3, 255, 255, 255, 255, 6}), 0, 15, "Bed count mismatch between file's shared info and current frame."},
        {"fewer objects, not ours", table({0, 2, 1, 4, 5, 3, 255}), 0, 0, nullptr},
        {"fewer objects, ours", table({0, 2, 1, 4, 5, 3, 255}), 1, 15, "Object count mismatched in frame created by Orvane tools."},
        {"no table", {}, 1, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const tavrel_storage_iab_frame_shared_info info{1, 48000, 24.0, 24, c.isTavrel, uint32_t(c.channels.size()),
                                                        c.channels.data()};
        Decoded d(frames[0], &info);
        EXPECT_EQ(d.status, c.status);
        // A master exists exactly when the status is 0, so a refusal leaves the caller nothing to
        // close.
        EXPECT_EQ(d.master != nullptr, c.status == 0);
        if (c.log) {
            EXPECT_TRUE(d.logged(c.log)) << c.log;
        }
    }
    // Bytes that form no frame give status 6, not the 15 of a table mismatch, and both output
    // pointers stay null.
    std::vector<uint8_t> garbage(300, 0x5a);
    Decoded bad(garbage, nullptr);
    EXPECT_EQ(bad.status, 6);
    EXPECT_EQ(bad.master, nullptr);
    EXPECT_EQ(bad.desc, nullptr);
}

// Covers seeking, a read without audio, and the calls that need a file or a writable master.
TEST(IabSingleFrameMaster, OperationsOfAOneFrameMaster) {
    const auto frames = splitPackedFrames(readAll(imfFrames()));
    Decoded d(frames[2], nullptr);
    ASSERT_EQ(d.status, 0);
    // A seek may go to the end itself, position 2000, but not past it: 2001 gives 3. The last seek
    // leaves 1500 samples, the length asked for below.
    EXPECT_EQ(tavrel_storage_seek(d.master, 2000), 0);
    EXPECT_EQ(tavrel_storage_seek(d.master, 2001), 3);
    EXPECT_EQ(tavrel_storage_seek(d.master, 500), 0);
    uint64_t count = 0, bed = 0;
    ASSERT_EQ(tavrel_storage_get_event_count_ex(d.master, 1500, &count, &bed), 0);
    std::vector<tavrel_storage_metadata> records(count);
    uint64_t read = 0;
    // Null planes skip the audio and still deliver the records, and the 1500 samples count as
    // read.
    EXPECT_EQ(tavrel_storage_read_float(d.master, nullptr, records.data(), 1500, 0, &read), 0);
    EXPECT_EQ(read, 1500u);
    // After a seek into the frame the first ten records, one per element, carry the position of
    // the seek. Positions count from the start of the master, not from the start of the read.
    for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(records[i].samplePosition, 500u);
    const tavrel_storage_trim_mode_record* t0 = tavrel_storage_get_trim_mode_record(d.master, 0);
    // Indexes 0 and 8 return the same pointer, so they share one record rather than equal copies.
    EXPECT_EQ(t0, tavrel_storage_get_trim_mode_record(d.master, 8));
    EXPECT_EQ(t0->trim_mode, 1);
    // Called on the master itself, since this one came from memory and has no path to open.
    EXPECT_EQ(d.master->open("x", 0, nullptr, nullptr, nullptr), 3);
    EXPECT_TRUE(d.logged("open operation not supported"));
    EXPECT_EQ(tavrel_storage_master_flush(d.master, nullptr, nullptr), 3);
    EXPECT_EQ(tavrel_storage_set_video_frame_rate(d.master, 2), 17);
    // Both start with values other than the expected ones, so the checks below fail if the call
    // leaves either untouched.
    uint8_t valid = 0, value = 9;
    EXPECT_EQ(tavrel_storage_get_program_trim_bypass(d.master, 5, &valid, &value), 0);
    EXPECT_EQ(valid, 1);
    EXPECT_EQ(value, 0);
    // Starts at 9 so that the 0 must come from the call: a master decoded from memory lists no
    // files.
    uint64_t files = 9;
    EXPECT_EQ(tavrel_storage_get_master_file_list_count(d.master, &files), 0);
    EXPECT_EQ(files, 0u);
}
