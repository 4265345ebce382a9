// The plug-in through the core only: registration, open, description, samples and events of the
// reference files from independent implementations.
#include <gtest/gtest.h>

#include "../iab/TestFrames.h"
#include "IabEntryPoints.h"
#include "SingleFrameMaster.h"
#include "StorageTestFiles.h"
#include "iab/decoder/FrameUnpacker.h"
#include "mxf/DcpIabReader.h"
#include "mxf/ImfIabWriter.h"
#include "tavrel_storage/master.h"
#include "tavrel_storage/tavrel_storage.h"

#include <cmath>
#include <string>
#include <filesystem>
#include <map>
#include <set>
#include <memory>

using namespace iab_storage_test;

namespace {

// The reference files hold a 5.1 bed: silent objects bring them to 118 objects.
constexpr int kChannels = 6 + 118;

// An opened master together with the log of the system it was opened on. A test reads status
// first: after a refused open, master stays null and the log holds the reason.
struct OpenMaster {
    iab_test::SystemWithLog log;
    tavrel_storage_master_i* master = nullptr;
    const tavrel_storage_master_desc* desc = nullptr;
    uint8_t status = 255;

    explicit OpenMaster(const std::string& path, uint8_t mode = 0) {
        // Registration has to come before the open, because the core finds the plug-in for the
        // path through it.
        tavrel_storage_iab_sys_reg(log.sys);
        status = tavrel_storage_master_open(log.sys, path.c_str(), mode, nullptr, nullptr, &master, &desc);
    }
    ~OpenMaster() {
        // A refused open leaves nothing to close.
        if (master) tavrel_storage_master_close(master);
    }
    bool logged(const std::string& text, int level) const {
        // Looks for a part of the message, so callers can give the fixed words and leave out the
        // path that follows them.
        for (const auto& l : log.lines)
            if (l.text.find(text) != std::string::npos && l.level == level) return true;
        return false;
    }
};

// Frames decoded by the codec alone, for comparison with what the master reads.
std::vector<std::shared_ptr<tavrel_storage::iab::SourceFrame>> decodeAll(const std::vector<std::vector<uint8_t>>& frames) {
    // Callers use the frames after this log and the unpacker are gone, so a decoded frame must not
    // point into either of them.
    iab_test::SystemWithLog log;
    tavrel_storage::iab::FrameUnpacker unpacker(log.sys);
    std::vector<std::shared_ptr<tavrel_storage::iab::SourceFrame>> out;
    for (std::size_t i = 0; i < frames.size(); ++i)
        out.push_back(unpacker.unpackFrame(uint32_t(i), frames[i].data(), frames[i].size()));
    return out;
}

std::vector<std::vector<uint8_t>> dcpFrames(int fps) {
    tavrel_storage::mxf::DcpIabReader reader;
    reader.open(dcpFile(fps));
    // One buffer of 1 MiB (1 << 20) serves all frames of the file, so the largest packed frame has
    // to fit in it.
    tavrel_storage::mxf::FrameBuffer buffer(1 << 20);
    std::vector<std::vector<uint8_t>> frames;
    for (uint64_t i = 0; i < reader.frameCount(); ++i) {
        reader.readFrame(i, buffer);
        // The next readFrame overwrites the buffer, so the bytes are copied out here.
        frames.emplace_back(buffer.data(), buffer.data() + buffer.size());
    }
    return frames;
}

// What a correct reader must report for one file, along with its packed frames. masterType is 4
// for DCP and 5 for IMF, spf is samples per frame, and ffoa is in seconds with -1 for none.
struct Reference {
    std::string path;
    uint8_t masterType;
    uint64_t spf;
    std::vector<std::vector<uint8_t>> frames;
    double ffoa;
    uint8_t videoFrameRate;  // public code
};

std::vector<Reference> references() {
    // 12.0 / 24.0 is 12 frames at 24 fps, so 0.5 s. Rate code 2 goes with the 2000-sample files
    // and 3 with the 1920-sample one.
    return {{dcpFile(24), 4, 2000, dcpFrames(24), 12.0 / 24.0, 2},
            {dcpFile(25), 4, 1920, dcpFrames(25), 1.0, 3},
            // An IMF file has no first frame of action without our metadata chunk.
            {imfFile(), 5, 2000, splitPackedFrames(readAll(imfFrames())), -1.0, 2}};
}

}  // namespace

TEST(IabMasterThroughCore, ReferenceFilesOpenWithTheirDescription) {
    for (const Reference& r : references()) {
        SCOPED_TRACE(r.path);
        OpenMaster m(r.path);
        ASSERT_EQ(m.status, 0);
        EXPECT_EQ(m.desc->master_type, r.masterType);
        EXPECT_EQ(m.desc->audio_sample_rate_hz, 48000u);
        EXPECT_EQ(m.desc->sample_format, 2);  // 24-bit
        // 5.1 bed, 4 objects, filled up with silent objects to 118 objects.
        ASSERT_EQ(m.desc->channel_count, kChannels);
        // A multiset ignores the order of the bed channels but still demands that each type from 0
        // to 5 occurs exactly once. The stricter order check below applies to DCP files alone.
        std::multiset<uint8_t> bedTypes;
        for (int k = 0; k < 6; ++k) {
            bedTypes.insert(m.desc->channels[k].channel_type);
            EXPECT_EQ(m.desc->channels[k].number, 0) << k;
            // DCP frames carry their element ids 1 to 6 in the order L R C LFE Ls Rs.
            if (r.masterType == 4) {
                // Id 1 must have type 0, and so on up to id 6 with type 5.
                EXPECT_EQ(m.desc->channels[k].channel_type, m.desc->channels[k].channel_id - 1);
            }
        }
        EXPECT_EQ(bedTypes, (std::multiset<uint8_t>{0, 1, 2, 3, 4, 5}));
        for (int k = 6; k < kChannels; ++k) {
            // 255 is the type an object channel carries in place of a bed position. Objects are
            // numbered from 0, so channel 6 has number 0 and channel 123 has number 117.
            EXPECT_EQ(m.desc->channels[k].channel_type, 255) << k;
            EXPECT_EQ(m.desc->channels[k].number, k - 6) << k;
        }
        // For the 24 fps DCP file this is 12 * 2000 = 24000 samples, which is half a second.
        EXPECT_EQ(tavrel_storage_get_sample_count(m.master), r.frames.size() * r.spf);
        const tavrel_storage_content_info* info = tavrel_storage_get_content_info(m.master);
        ASSERT_TRUE(info);
        EXPECT_DOUBLE_EQ(info->ffoa_seconds, r.ffoa);
        EXPECT_EQ(info->video_frame_rate, r.videoFrameRate);
        // The IMF file's ADM names its objects.
        for (int k = 6; k < 10 && r.masterType == 5; ++k) {
            // Numbers count from 0 and names from 1: channel 6 has number 0 and is called "Object
            // 1". For DCP files the loop condition is false at once.
            const char* text = tavrel_storage_get_channel_desc_text(m.master, uint16_t(k));
            ASSERT_TRUE(text);
            EXPECT_EQ(std::string(text), "Object " + std::to_string(m.desc->channels[k].number + 1));
        }
        uint64_t files = 0;
        ASSERT_EQ(tavrel_storage_get_master_file_list_count(m.master, &files), 0);
        ASSERT_EQ(files, 1u);
        EXPECT_EQ(std::string(tavrel_storage_get_master_file_list_item(m.master, 0)), r.path);
    }
}

TEST(IabMasterThroughCore, EverySampleEqualsTheCodecsDecoding) {
    for (const Reference& r : references()) {
        SCOPED_TRACE(r.path);
        // The expected samples come from the packed frames through the unpacker alone, without the
        // master's buffering, so a fault in how the master joins frames shows up as a difference.
        const auto decoded = decodeAll(r.frames);
        OpenMaster m(r.path);
        ASSERT_EQ(m.status, 0);
        const uint64_t total = r.frames.size() * r.spf;
        // Reads that straddle frames: an odd block size.
        const uint64_t block = r.spf * 3 / 4 + 1;
        // For 2000-sample frames a block is 1501 samples: the second read covers 1501 to 3001 and
        // crosses the frame boundary at 2000. For 1920-sample frames a block is 1441.
        std::vector<std::vector<int32_t>> planes(kChannels, std::vector<int32_t>(block));
        std::vector<int32_t*> rows;
        for (auto& p : planes) rows.push_back(p.data());
        uint64_t pos = 0, mismatches = 0;
        while (pos < total) {
            uint64_t count = 0, bed = 0;
            // The count applies to the next block samples from the current position, so it is
            // asked before each read and sizes the record array for that read.
            ASSERT_EQ(tavrel_storage_get_event_count_ex(m.master, block, &count, &bed), 0);
            // At least one element, so that data() points to real storage even when the block has
            // no events.
            std::vector<tavrel_storage_metadata> records(std::max<uint64_t>(count, 1));
            uint64_t read = 0;
            ASSERT_EQ(tavrel_storage_read_int(m.master, rows.data(), records.data(), block, 0, &read), 0);
            // The last block is short: 24000 samples make 15 full reads of 1501 and one of 1485.
            ASSERT_EQ(read, std::min(block, total - pos));
            for (uint64_t i = 0; i < read; ++i) {
                // The absolute position gives the frame and the sample in it: position 2101 is
                // sample 101 of frame 1.
                const uint64_t p = pos + i;
                const auto& frame = *decoded[p / r.spf];
                const uint64_t s = p % r.spf;
                // Differences are summed and checked once after the loop, so a broken read gives
                // one number and not a failure line per sample.
                for (int k = 0; k < 6; ++k) mismatches += planes[k][i] != frame.beds[0][k]->samples[s];
                for (int j = 0; j < 4; ++j) mismatches += planes[6 + j][i] != frame.objects[j]->samples[s];
                // Channels 10 and up are the silent objects that fill the layout, so they must
                // read as exact zeros.
                for (int k = 10; k < kChannels; ++k) mismatches += planes[k][i] != 0;
            }
            pos += read;
        }
        EXPECT_EQ(mismatches, 0u);
        // Starts at 1 so that the 0 checked below must have been written by the call. Reading at
        // the end is not an error: the status stays 0 and no samples come back.
        uint64_t read = 1;
        ASSERT_EQ(tavrel_storage_read_int(m.master, rows.data(), nullptr, block, 0, &read), 0);
        EXPECT_EQ(read, 0u);
    }
}

// The DCP reference objects move on circles; the events of each frame carry their positions at
// sub-blocks 0 and 4.
TEST(IabMasterThroughCore, AdmTimesWithFewerOrMoreDecimalsAreRead) {
    // The reference frames with an ADM whose times carry one and seven decimals, as BS.2076
    // writers other than ours write them.
    std::string adm;
    {
        const auto bytes = readAll(imfAdm());
        adm.assign(bytes.begin(), bytes.end());
    }
    auto replaceAll = [&adm](const std::string& from, const std::string& to) {
        // The search goes on behind the inserted text, so a replacement is not itself searched
        // again.
        for (std::size_t at = adm.find(from); at != std::string::npos; at = adm.find(from, at + to.size()))
            adm.replace(at, from.size(), to);
    };
    const std::string programme = "audioProgrammeName=\"Reference programme\" start=\"00:00:00.00000\"";
    // Without this check a changed reference ADM would make the replacement do nothing, and the
    // test would no longer cover one-decimal times.
    ASSERT_NE(adm.find(programme), std::string::npos);
    // Must run before the general replacement of zero times below, which would shorten this start
    // value too and leave nothing for the longer pattern to match.
    replaceAll(programme, "audioProgrammeName=\"Reference programme\" start=\"00:00:01.5\"");
    replaceAll("\"00:00:00.00000\"", "\"00:00:00.0\"");
    replaceAll("\"00:00:00.16667\"", "\"00:00:00.1666667\"");
    // Proves that no time ending in five zeros is left in the text.
    ASSERT_EQ(adm.find("00000\""), std::string::npos);

    ScratchFile file("adm_decimals.mxf");
    {
        // The inner block ends the writer's life before the master opens the same path. The
        // metadata goes in after the frames, and finalize comes last.
        tavrel_storage::mxf::ImfIabWriter writer;
        writer.open(file.path, tavrel_storage::mxf::ImfIabWriterSettings{});
        for (const auto& frame : splitPackedFrames(readAll(imfFrames()))) writer.writeFrame(frame.data(), frame.size());
        writer.writeTextMetadata("Audio Definition Model Metadata Track", "application/xml",
                                 "urn:ebu:metadata-schema:ebuCore_2016", reinterpret_cast<const uint8_t*>(adm.data()),
                                 adm.size(), "en");
        writer.finalize();
    }
    OpenMaster m(file.path);
    ASSERT_EQ(m.status, 0);
    EXPECT_FALSE(m.logged("Error parsing ADM timecode.", 2));
    EXPECT_EQ(m.desc->master_type, 5);
    EXPECT_EQ(m.desc->channel_count, kChannels);
    // The start written as "00:00:01.5" has to come back as 1.5 seconds, so the single decimal is
    // read as tenths.
    EXPECT_DOUBLE_EQ(tavrel_storage_get_content_info(m.master)->start_time_seconds, 1.5);
    const char* text = tavrel_storage_get_channel_desc_text(m.master, 6);
    ASSERT_TRUE(text);
    // The name comes from the ADM, so it shows that the metadata was used and not dropped over a
    // time format.
    EXPECT_EQ(std::string(text), "Object 1");
}

TEST(IabMasterThroughCore, StateRecordsFollowTheUpdateFlagRuleAsTheSingleFrameMasterDoes) {
    // Each frame starts with the storage's state of every channel. Bed channels and objects
    // without pan data have no change there: their state records carry update flag 1. The four
    // objects have a position at sub-block 0 of every frame: theirs carry 0. The single-frame
    // master reads each frame the same way.
    for (const Reference& r : references()) {
        SCOPED_TRACE(r.path);
        OpenMaster m(r.path);
        ASSERT_EQ(m.status, 0);
        std::vector<std::vector<int32_t>> planes(kChannels, std::vector<int32_t>(r.spf));
        std::vector<int32_t*> rows;
        for (auto& p : planes) rows.push_back(p.data());
        for (uint64_t frame = 0; frame < 2; ++frame) {
            SCOPED_TRACE(frame);
            uint64_t count = 0, bed = 0, read = 0;
            // Each pass reads exactly one frame's worth of samples, so the second pass starts at
            // 2000 or 1920, right on the next frame.
            ASSERT_EQ(tavrel_storage_get_event_count_ex(m.master, r.spf, &count, &bed), 0);
            std::vector<tavrel_storage_metadata> records(count);
            ASSERT_EQ(tavrel_storage_read_int(m.master, rows.data(), records.data(), r.spf, 0, &read), 0);
            ASSERT_EQ(read, r.spf);
            // Later events of the frame, such as those at sub-block 4, may follow, so there can be
            // more records than channels. The first 124 are the state records in channel order.
            ASSERT_GE(records.size(), std::size_t(kChannels));
            for (int k = 0; k < kChannels; ++k) {
                EXPECT_EQ(records[k].samplePosition, frame * r.spf) << k;
                EXPECT_EQ(records[k].updateFlag, k >= 6 && k < 10 ? 0 : 1) << "channel " << k;
            }

            tavrel_storage_master_i* single = nullptr;
            const tavrel_storage_master_desc* desc = nullptr;
            iab_test::SystemWithLog log;
            // This master is fed the same packed bytes directly, with no file and no core open
            // involved.
            ASSERT_EQ(tavrel_storage_iab_frame_decode(log.sys, r.frames[frame].data(), r.frames[frame].size(), nullptr,
                                                      &single, &desc),
                      0);
            uint64_t singleCount = 0;
            ASSERT_EQ(tavrel_storage_get_event_count_ex(single, r.spf, &singleCount, &bed), 0);
            std::vector<tavrel_storage_metadata> singleRecords(singleCount);
            ASSERT_EQ(tavrel_storage_read_int(single, rows.data(), singleRecords.data(), r.spf, 0, &read), 0);
            // The single-frame master adds no silent objects: 6 bed channels and 4 objects make
            // 10. Its first ten records therefore line up with the first ten of the file master.
            ASSERT_EQ(desc->channel_count, 10);
            for (int k = 0; k < 10; ++k)
                EXPECT_EQ(singleRecords[k].updateFlag, records[k].updateFlag) << "channel " << k;
            // This handle is not held by an OpenMaster, so it has to be closed by hand in each
            // pass.
            tavrel_storage_master_close(single);
        }
    }
}

TEST(IabMasterThroughCore, DcpEventsFollowTheReferenceMotion) {
    const double kPi = 3.14159265358979323846;
    for (int fps : {24, 25}) {
        SCOPED_TRACE(fps);
        OpenMaster m(dcpFile(fps));
        ASSERT_EQ(m.status, 0);
        const uint64_t spf = fps == 24 ? 2000 : 1920;
        // The whole file is taken in one read, so the records hold each event of the file with its
        // absolute sample position.
        const uint64_t total = tavrel_storage_get_sample_count(m.master);
        std::vector<std::vector<int32_t>> planes(kChannels, std::vector<int32_t>(total));
        std::vector<int32_t*> rows;
        for (auto& p : planes) rows.push_back(p.data());
        uint64_t count = 0, bed = 0;
        ASSERT_EQ(tavrel_storage_get_event_count_ex(m.master, total, &count, &bed), 0);
        std::vector<tavrel_storage_metadata> records(count);
        uint64_t read = 0;
        ASSERT_EQ(tavrel_storage_read_int(m.master, rows.data(), records.data(), total, 0, &read), 0);
        ASSERT_EQ(read, total);
        // Sets of positions per channel: a state record and an event at the same sample count as
        // one update.
        std::map<uint16_t, std::set<uint64_t>> updates;
        for (const tavrel_storage_metadata& rec : records) {
            // Skips the bed and the silent objects, which do not move.
            if (rec.elementIndex < 6 || rec.elementIndex >= 10) continue;
            const int k = rec.elementIndex - 6;  // channels 6 to 9 carry element ids 11 to 14
            EXPECT_EQ(m.desc->channels[rec.elementIndex].channel_id, 11 + k);
            updates[rec.elementIndex].insert(rec.samplePosition);
            const uint64_t sub = rec.samplePosition % spf;
            // Sub-block 4 starts halfway through the frame, at sample 1000 of 2000 or 960 of 1920.
            EXPECT_TRUE(sub == 0 || sub == spf / 2) << rec.samplePosition;
            EXPECT_NEAR(rec.z, 0.25 * k, 1e-3);
            EXPECT_EQ(rec.positionActive, 1);
            const double t = double(rec.samplePosition) / 48000.0;
            // Object k starts k quarter turns round and makes 0.5 * (k + 1) turns a second on a
            // circle of radius 0.4 about (0.5, 0.5). For k = 1 at sample 1000, t is 0.0208 s and
            // the angle 0.2708 turns, which gives x = 0.448 and y = 0.897.
            const double theta = 2 * kPi * (0.25 * k + 0.5 * (k + 1) * t);
            EXPECT_NEAR(rec.x, 0.5 + 0.4 * std::cos(theta), 1e-3) << k << " at " << rec.samplePosition;
            EXPECT_NEAR(rec.y, 0.5 + 0.4 * std::sin(theta), 1e-3) << k << " at " << rec.samplePosition;
        }
        const int frames = int(total / spf);
        // Two positions per frame: 24 for the 12 frames at 24 fps and 20 for the 10 frames at 25
        // fps.
        for (uint16_t e = 6; e < 10; ++e) EXPECT_EQ(updates[e].size(), std::size_t(2 * frames)) << e;
    }
}

TEST(IabMasterThroughCore, RefusalsGiveTheirStatusAndMessage) {
    ScratchFile wav("plain.wav");
    writeAll(wav.path, {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'});
    // WAV bytes under an .mxf name: the extension brings the file to this plug-in, which must then
    // refuse it by its content.
    ScratchFile notIab("other.mxf");
    writeAll(notIab.path, {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'});
    ScratchFile encrypted("encrypted.mxf");
    writeAll(encrypted.path, readAll(std::string(VANTOR_REFERENCE_DIR) + "/dcp-iab/extra/ia-dcp-25fps-2f-encrypted.mxf"));
    // Nothing is written to this path, so there is no file to find.
    ScratchFile missing("missing.mxf");
    // A folder with a matching extension exists on disk, but must be reported like a missing file.
    const std::string folder = scratchPath("folder.mxf");
    std::filesystem::create_directory(folder);
    // Status 3 covers a path or an access mode that cannot be served, and 6 a file whose content
    // is refused. The last case is a valid file that fails for its mode 1 alone.
    const struct {
        std::string path;
        uint8_t mode;
        uint8_t status;
        const char* message;
    } cases[] = {
        {missing.path, 0, 3, "Cannot find file "},
        {folder, 0, 3, "Cannot find file "},
        {notIab.path, 0, 6, "Unknown essence type "},
        {encrypted.path, 0, 6, "encrypted essence is not supported"},
        {dcpFile(24), 1, 3, "Only read-only access is supported"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        OpenMaster m(c.path, c.mode);
        EXPECT_EQ(m.status, c.status);
        EXPECT_EQ(m.master, nullptr);
        if (c.message) {
            EXPECT_TRUE(m.logged(c.message, 2)) << c.message;
        }
    }
    // The folder is not a ScratchFile, so the test removes it itself.
    std::filesystem::remove(folder);
    // A WAV goes elsewhere by its extension: the ADM BWF stand-in registers nothing.
    OpenMaster w(wav.path);
    EXPECT_NE(w.status, 0);
}

TEST(IabMasterThroughCore, SeekHandsTheStateOfTheFrameAndReadsGoOnFromThere) {
    OpenMaster m(dcpFile(24));
    ASSERT_EQ(m.status, 0);
    const auto decoded = decodeAll(dcpFrames(24));
    // A frame start, a sub-block start, the sample just before one (5000 is halfway through frame
    // 2), the start of the last frame, and the last sample of the file.
    for (uint64_t at : {uint64_t(0), uint64_t(1000), uint64_t(4999), uint64_t(22000), uint64_t(23999)}) {
        SCOPED_TRACE(at);
        ASSERT_EQ(tavrel_storage_seek(m.master, at), 0);
        std::vector<std::vector<int32_t>> planes(kChannels, std::vector<int32_t>(10));
        std::vector<int32_t*> rows;
        for (auto& p : planes) rows.push_back(p.data());
        uint64_t count = 0, bed = 0;
        ASSERT_EQ(tavrel_storage_get_event_count_ex(m.master, 10, &count, &bed), 0);
        std::vector<tavrel_storage_metadata> records(std::max<uint64_t>(count, 1));
        uint64_t read = 0;
        ASSERT_EQ(tavrel_storage_read_int(m.master, rows.data(), records.data(), 10, 0, &read), 0);
        // The file has 12 * 2000 = 24000 samples, so a read at 23999 returns 1 and the others
        // return 10.
        const uint64_t expected = std::min<uint64_t>(10, 24000 - at);
        ASSERT_EQ(read, expected);
        for (uint64_t i = 0; i < read; ++i) {
            const auto& frame = *decoded[(at + i) / 2000];
            // One bed channel and one object stand for the rest. Object 1 is on row 7 because the
            // six bed channels come first.
            EXPECT_EQ(planes[2][i], frame.beds[0][2]->samples[(at + i) % 2000]);
            EXPECT_EQ(planes[7][i], frame.objects[1]->samples[(at + i) % 2000]);
        }
        // One state record per element at the read position.
        std::map<uint16_t, int> atStart;
        // Counts only records at the exact seek position. In the middle of a frame this means the
        // state is stamped with the target sample and not with the start of the frame.
        for (uint64_t i = 0; i < count; ++i)
            if (records[i].samplePosition == at) ++atStart[records[i].elementIndex];
        // 124 different element indices at that position mean that no channel is left without a
        // state, the silent objects included.
        EXPECT_EQ(atStart.size(), std::size_t(kChannels));
    }
}

TEST(IabMasterThroughCore, MxfDiagnosticsReachTheLatestRegisteredSystem) {
    ScratchFile broken("broken.mxf");
    auto bytes = readAll(dcpFile(25));
    // Keeps just the start of the file, so that opening it fails inside the MXF library and makes
    // it log errors.
    bytes.resize(17000);
    writeAll(broken.path, bytes);
    iab_test::SystemWithLog first;
    iab_test::SystemWithLog second;
    tavrel_storage_iab_sys_reg(first.sys);
    // The second registration takes over the MXF library's messages from the first, so the order
    // of these two calls decides which log is checked for them.
    tavrel_storage_iab_sys_reg(second.sys);
    tavrel_storage_master_i* master = nullptr;
    const tavrel_storage_master_desc* desc = nullptr;
    EXPECT_EQ(tavrel_storage_master_open(second.sys, broken.path.c_str(), 0, nullptr, nullptr, &master, &desc), 6);
    EXPECT_EQ(master, nullptr);
    auto fromMxf = [](const iab_test::SystemWithLog& s) {
        int n = 0;
        // Each line adds 1 if it comes from the MXF library's logger at level 2, and 0 otherwise.
        for (const auto& l : s.lines) n += l.logger == "ASDCP" && l.level == 2;
        return n;
    };
    EXPECT_GE(fromMxf(second), 1);
    EXPECT_EQ(fromMxf(first), 0);
    // The version record.
    const tavrel_storage_version_record* v = tavrel_storage_iab_get_version();
    ASSERT_TRUE(v);
    EXPECT_EQ(v->major, 1u);
    EXPECT_EQ(v->minor, 3u);
    EXPECT_STREQ(v->full, "1.3.0_5369904");
}

TEST(IabMasterThroughCore, OpenEntryMakesTypeFourForFilesThatAreNotImf) {
    iab_test::SystemWithLog log;
    tavrel_storage_iab_sys_reg(log.sys);
    ScratchFile junk("junk.mxf");
    writeAll(junk.path, {1, 2, 3});
    // A dummy value that is not null and is not dereferenced: the check after the failed open then
    // proves that the call itself cleared the pointer.
    tavrel_storage_master_i* master = reinterpret_cast<tavrel_storage_master_i*>(1);
    const tavrel_storage_master_desc* desc = nullptr;
    // Calls the plug-in's own entry and not the core, so the choice between the two master types
    // is made in the plug-in.
    EXPECT_EQ(tavrel_storage_iab_open(log.sys, junk.path.c_str(), 0, nullptr, nullptr, &master, &desc), 6);
    EXPECT_EQ(master, nullptr);
    ASSERT_EQ(tavrel_storage_iab_open(log.sys, imfFile().c_str(), 0, nullptr, nullptr, &master, &desc), 0);
    EXPECT_EQ(desc->master_type, 5);
    tavrel_storage_master_close(master);
    ASSERT_EQ(tavrel_storage_iab_open(log.sys, dcpFile(24).c_str(), 0, nullptr, nullptr, &master, &desc), 0);
    EXPECT_EQ(desc->master_type, 4);
    tavrel_storage_master_close(master);
}

namespace {

// Opens through the core and reads everything; the status of the first failing call.
uint8_t openAndReadAll(const std::string& path) {
    iab_test::SystemWithLog log;
    tavrel_storage_iab_sys_reg(log.sys);
    tavrel_storage_master_i* master = nullptr;
    const tavrel_storage_master_desc* desc = nullptr;
    uint8_t status = tavrel_storage_master_open(log.sys, path.c_str(), 0, nullptr, nullptr, &master, &desc);
    // Nothing was opened in this case, so there is nothing to close.
    if (status != 0) return status;
    // Sized from the description, with room for 4000 samples per channel, which is two frames of
    // the 24 fps file.
    std::vector<std::vector<float>> planes(desc->channel_count, std::vector<float>(4000));
    std::vector<float*> rows;
    for (auto& p : planes) rows.push_back(p.data());
    // Starts at 1 to enter the loop, which ends at the first read that returns no samples or the
    // first call that fails.
    uint64_t read = 1;
    while (status == 0 && read > 0) {
        uint64_t count = 0, bed = 0;
        status = tavrel_storage_get_event_count_ex(master, 4000, &count, &bed);
        if (status != 0) break;
        // One spare record keeps data() pointing to real storage when the count is 0.
        std::vector<tavrel_storage_metadata> records(count + 1);
        status = tavrel_storage_read_float(master, rows.data(), records.data(), 4000, 0, &read);
    }
    // Reached after a failed read as well, so the master is closed on that path too.
    tavrel_storage_master_close(master);
    return status;
}

}  // namespace

TEST(IabMasterThroughCore, HostileFilesGiveAStatus) {
    const auto original = readAll(dcpFile(24));
    ScratchFile file("hostile.mxf");
    // Cut anywhere: header, first frame, later frames, index, footer.
    for (std::size_t cut : {std::size_t(100), std::size_t(16300), std::size_t(16600), std::size_t(60000),
                            std::size_t(300000), original.size() - 300, original.size() - 20}) {
        SCOPED_TRACE(cut);
        writeAll(file.path, std::vector<uint8_t>(original.begin(), original.begin() + std::ptrdiff_t(cut)));
        // The test accepts an error from either the open or a later read, since the helper returns
        // whichever comes first.
        EXPECT_NE(openAndReadAll(file.path), 0);
    }
    // The last frame claims 11 MiB (and the file is that long): more than a packed frame may be.
    auto big = original;
    // The first frame's packet starts at byte 16524 and the last one 420885 bytes after it, at
    // 437409.
    const std::size_t lastFrame = 16524 + 420885;
    // A packet is a 16-byte key, a 4-byte length and the value. Byte 16 gives the form of the
    // length and stays as it is; bytes 17 to 19 hold the length itself, here 0xb00000 = 11534336
    // bytes.
    big[lastFrame + 17] = 0xb0;  // 4-byte BER length 0x00b00000
    big[lastFrame + 18] = 0x00;
    big[lastFrame + 19] = 0x00;
    // The file is made long enough for the claimed length, so the refusal must come from the size
    // limit and not from running out of data.
    big.resize(lastFrame + 20 + 0xb00000);
    writeAll(file.path, big);
    EXPECT_EQ(openAndReadAll(file.path), 6);
    // A first frame that is not an IA frame.
    auto garbage = original;
    // Skips the 20 bytes of key and length, so the packet can still be found and read, and only
    // its content is wrong. The pattern is the low byte of i * 7.
    for (std::size_t i = 16524 + 20; i < 16524 + 2000; ++i) garbage[i] = uint8_t(i * 7);
    writeAll(file.path, garbage);
    EXPECT_EQ(openAndReadAll(file.path), 6);
    // The untouched file must read through to the end, which shows that the errors above come from
    // the damage and not from the helper.
    EXPECT_EQ(openAndReadAll(dcpFile(24)), 0);
}
