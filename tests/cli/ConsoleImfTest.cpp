// IMF and DCP track files through the console program: every bed layout from OTMF to IMF and back,
// files of other writers, beds told by their ChannelIDs alone, and metadata streams that are damaged
// or start later.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "../tavrel_storage_iab/iab/TestFrames.h"
#include "ConsoleFixture.h"
#include "RawTrackExports.h"
#include "iab/BedDefinition.h"
#include "iab/TavrelFrame.h"
#include "iab/decoder/FrameUnpacker.h"
#include "iab/encoder/FrameEncoder.h"
#include "mxf/ImfIabReader.h"

namespace {

namespace fs = std::filesystem;
using consoletest::Console;
using consoletest::occurrences;
using consoletest::Outcome;
using consoletest::quote;
using consoletest::slurp;

TEST_F(Console, RoundTripsThroughAnImfTrackFile)
{
    const std::string input = makeMaster("a.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 2.0, -1.0, true);
    const fs::path imfFolder = dir_ / "imf dir";
    Outcome r = run({"--pm_in", input, "-o", imfFolder.string(), "-f", "mxf", "-l", "fr-ca"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("Progress - 100 %\n"), std::string::npos) << r.out;
    const std::string track = (imfFolder / "output_IMF.mxf").string();
    ASSERT_TRUE(fs::is_regular_file(track));
    // An independent reader sees two seconds of IAB at 24 fps in an MXF file.
    FILE* pipe = ::popen(
        ("mediainfo --Inform='Audio;%Format%|%FrameRate%|%SamplingRate%|%BitDepth%|%Duration%' " + quote(track))
            .c_str(),
        "r");
    ASSERT_NE(pipe, nullptr);
    char text[256] = {};
    const std::string seen = std::fgets(text, sizeof text, pipe) ? text : "";
    ::pclose(pipe);
    EXPECT_EQ(seen, "IAB|24.000|48000|24|2000\n");

    const std::string back = (dir_ / "back.tavrel").string();
    r = run({"--pm_in", track, "-o", back});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.find("Primary language is not specified"), std::string::npos) << "the track says fr-CA";
    const Opened in = open(input);
    const Opened imf = open(track);
    const Opened out = open(back);
    EXPECT_EQ(imf.audio, in.audio) << "two seconds are 48 whole frames: nothing padded";
    EXPECT_EQ(out.audio, in.audio) << "samples pass bit for bit";
    EXPECT_EQ(out.info.video_frame_rate, 2);
    // Each move lands at the start of its IAB sub-block: within one step of 250 samples. A move
    // inside the first step becomes the objects' state at sample 0.
    std::vector<tavrel_storage_metadata> expected;
    for (const auto& move : in.moves)
        if (move.samplePosition >= 250)
            expected.push_back(move);
    ASSERT_EQ(out.moves.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_LE(out.moves[i].samplePosition, expected[i].samplePosition) << i;
        EXPECT_LT(expected[i].samplePosition - out.moves[i].samplePosition, 250u) << i;
        EXPECT_EQ(out.moves[i].elementIndex, expected[i].elementIndex) << i;
        EXPECT_NEAR(out.moves[i].x, expected[i].x, 1e-4) << i;
    }
    for (uint16_t o = 8; o < 10; ++o) {
        EXPECT_EQ(out.names[o], in.names[o]) << o;
        EXPECT_EQ(out.groups[o], in.groups[o]) << o;
    }
    EXPECT_EQ(in.names[8], "Dialogue & FX");
}

// One bed of the given channel types and objects at the given linear gains, `frames` frames of
// 2000 samples at 24 fps. Every object's gain and position are set at each frame start.
struct BedLayout {
    const char* name;
    std::vector<uint8_t> bed;
    std::vector<uint32_t> channelIds;  // the bed's ChannelIDs in the file
};

// The bed ChannelIDs of every frame of an IMF track file, as the codec unpacks them.
std::vector<std::vector<std::vector<uint32_t>>> bedChannelIdsOf(const std::string& path)
{
    tavrel_storage::mxf::ImfIabReader reader;
    reader.open(path);
    tavrel_storage::mxf::FrameBuffer buffer(1 << 20);
    tavrel_storage_sys_s* sys = nullptr;
    tavrel_storage_sys_init(&sys);
    std::vector<std::vector<std::vector<uint32_t>>> frames;
    {
        tavrel_storage::iab::FrameUnpacker unpacker(sys);
        for (uint64_t i = 0; i < reader.frameCount(); ++i) {
            reader.readFrame(i, buffer);
            const auto frame = unpacker.unpackFrame(uint32_t(i), buffer.data(), buffer.size());
            std::vector<std::vector<uint32_t>> beds;
            for (const auto& bed : frame->beds) {
                beds.emplace_back();
                for (const auto& channel : bed)
                    beds.back().push_back(channel->channelId);
            }
            frames.push_back(beds);
        }
    }
    tavrel_storage_sys_destroy(sys);
    return frames;
}

const float kObjectGains[] = {1.0f, 0.5f, 0.25f, 0.001f, 0.0f};

int32_t layoutSample(std::size_t channel, uint64_t p)
{
    return static_cast<int32_t>(((channel + 1) * 400000 + p * 3) % 8000000) * 256;
}

// Each layout goes OTMF -> IMF -> OTMF through the console program: the track file has the bed's
// ChannelIDs, each once, and both files read back with the master's labels, samples and gains.
class ConsoleLayouts : public Console {
protected:
    void roundTrip(const std::vector<BedLayout>& layouts);
};

TEST_F(ConsoleLayouts, FloorAndHeightLayoutsRoundTripThroughImf)
{
    // L R C LFE Ls Rs Lss Rss Lrs Rrs Lfh Rfh Lts Rts Lrh Rrh Lw Rw LFE2 are types 0 to 18.
    roundTrip({
        {"5.1", {0, 1, 2, 3, 4, 5}, {0x00, 0x04, 0x02, 0x0D, 0x06, 0x0A}},
        {"7.1", {0, 1, 2, 3, 6, 7, 8, 9}, {0x00, 0x04, 0x02, 0x0D, 0x05, 0x09, 0x07, 0x08}},
        {"7.1.2 with top surrounds", {0, 1, 2, 3, 6, 7, 8, 9, 12, 13},
         {0x00, 0x04, 0x02, 0x0D, 0x05, 0x09, 0x07, 0x08, 0x0B, 0x0C}},
        {"5.1.4 with front and rear heights", {0, 1, 2, 3, 4, 5, 10, 11, 14, 15},
         {0x00, 0x04, 0x02, 0x0D, 0x06, 0x0A, 0x0B, 0x0C, 0x15, 0x16}},
        {"7.1.4", {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 14, 15},
         {0x00, 0x04, 0x02, 0x0D, 0x05, 0x09, 0x07, 0x08, 0x0B, 0x0C, 0x15, 0x16}},
    });
}

TEST_F(ConsoleLayouts, LayoutsWithWidesTopSurroundsAndASecondLfeRoundTripThroughImf)
{
    roundTrip({
        // In the order a master lists its bed channels (the ADM numbers a bed's channels in a row).
        {"9.1.6", {0, 1, 2, 3, 6, 7, 8, 9, 12, 13, 16, 17, 10, 11, 14, 15},
         {0x00, 0x04, 0x02, 0x0D, 0x05, 0x09, 0x07, 0x08, 0x0B, 0x0C, 0x88, 0x89, 0x0E, 0x0F, 0x15, 0x16}},
        {"7.1 wide with LFE2", {0, 1, 2, 3, 4, 5, 16, 17, 18}, {0x00, 0x04, 0x02, 0x0D, 0x06, 0x0A, 0x88, 0x89, 0x87}},
        {"9.1.6 + LFE2", {0, 1, 2, 3, 6, 7, 8, 9, 12, 13, 16, 17, 10, 11, 14, 15, 18},
         {0x00, 0x04, 0x02, 0x0D, 0x05, 0x09, 0x07, 0x08, 0x0B, 0x0C, 0x88, 0x89, 0x0E, 0x0F, 0x15, 0x16, 0x87}},
        {"LFE2 without LFE", {0, 1, 2, 18}, {0x00, 0x04, 0x02, 0x0D}},
    });
}

void ConsoleLayouts::roundTrip(const std::vector<BedLayout>& layouts)
{
    constexpr uint64_t kFrames = 3, kSpf = 2000;
    const std::size_t objects = std::size(kObjectGains);
    for (const BedLayout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        const std::size_t beds = layout.bed.size(), count = beds + objects;
        std::vector<tavrel_storage_channel_desc> channels;
        for (std::size_t c = 0; c < beds; ++c)
            channels.push_back({uint16_t(c), layout.bed[c], 0});
        for (std::size_t o = 0; o < objects; ++o)
            channels.push_back({uint16_t(beds + o), TAVREL_STORAGE_CHAN_TYPE_OBJECT, uint16_t(o)});
        tavrel_storage_master_desc desc{};
        desc.master_type = TAVREL_STORAGE_MASTER_TYPE_OTMF;
        desc.audio_sample_rate_hz = 48000;
        desc.sample_format = TAVREL_STORAGE_SAMPLE_FORMAT_INT24;
        desc.channel_count = uint16_t(count);
        desc.channels = channels.data();
        const std::string input = (dir_ / "layout.tavrel").string();
        fs::remove_all(input);
        fs::remove(input + ".ovmd");
        tavrel_storage_master_i* m = nullptr;
        ASSERT_EQ(tavrel_storage_master_create(sys_, input.c_str(), 2, &desc, &m), 0);
        tavrel_storage_content_info info = *tavrel_storage_get_content_info(m);
        info.video_frame_rate = 2;
        tavrel_storage_set_content_info(m, &info);
        std::vector<std::vector<int32_t>> audio(count, std::vector<int32_t>(kSpf));
        for (uint64_t f = 0; f < kFrames; ++f) {
            std::vector<int32_t*> planes;
            for (std::size_t c = 0; c < count; ++c) {
                for (uint64_t i = 0; i < kSpf; ++i)
                    audio[c][i] = layoutSample(c, f * kSpf + i);
                planes.push_back(audio[c].data());
            }
            std::vector<tavrel_storage_metadata> records(objects);
            tavrel_storage_set_metadata_defaults(records.data(), uint32_t(objects));
            for (std::size_t o = 0; o < objects; ++o) {
                records[o].elementIndex = uint16_t(beds + o);
                records[o].samplePosition = f * kSpf;
                records[o].updateFlag = 1;
                records[o].positionActive = 1;
                records[o].x = 0.1f * float(o + f);
                records[o].gain = kObjectGains[o];
            }
            ASSERT_EQ(tavrel_storage_write_int(m, planes.data(), 0, kSpf, records.data(), objects), 0);
        }
        ASSERT_EQ(tavrel_storage_master_close(m), 0);
        const fs::path imfFolder = dir_ / "imf";
        fs::remove_all(imfFolder);
        Outcome r = run({"--pm_in", input, "-o", imfFolder.string(), "-f", "mxf"});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string track = (imfFolder / "output_IMF.mxf").string();
        FILE* pipe = ::popen(("mediainfo --Inform='Audio;%Format%|%FrameRate%|%SamplingRate%' " + quote(track)).c_str(),
                             "r");
        ASSERT_NE(pipe, nullptr);
        char text[256] = {};
        const std::string seen = std::fgets(text, sizeof text, pipe) ? text : "";
        ::pclose(pipe);
        EXPECT_EQ(seen, "IAB|24.000|48000\n");
        // One bed per frame, no ChannelID twice.
        const auto frames = bedChannelIdsOf(track);
        ASSERT_EQ(frames.size(), kFrames);
        for (const auto& frame : frames) {
            ASSERT_EQ(frame.size(), 1u);
            EXPECT_EQ(frame[0], layout.channelIds);
        }

        const std::string back = (dir_ / "back.tavrel").string();
        fs::remove_all(back);
        fs::remove(back + ".ovmd");
        r = run({"--pm_in", track, "-o", back});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;

        for (const std::string& path : {track, back}) {
            SCOPED_TRACE(path);
            tavrel_storage_master_i* read = nullptr;
            const tavrel_storage_master_desc* d = nullptr;
            ASSERT_EQ(tavrel_storage_master_open(sys_, path.c_str(), 0, nullptr, nullptr, &read, &d), 0);
            ASSERT_GE(d->channel_count, count);
            for (std::size_t c = 0; c < beds; ++c)
                EXPECT_EQ(int(d->channels[c].channel_type), int(layout.bed[c])) << "bed channel " << c;
            for (std::size_t o = 0; o < objects; ++o)
                EXPECT_EQ(d->channels[beds + o].channel_type, TAVREL_STORAGE_CHAN_TYPE_OBJECT);
            const uint64_t samples = tavrel_storage_get_sample_count(read);
            ASSERT_EQ(samples, kFrames * kSpf);
            std::vector<std::vector<int32_t>> planes(d->channel_count, std::vector<int32_t>(samples));
            std::vector<int32_t*> rows;
            for (auto& p : planes)
                rows.push_back(p.data());
            uint64_t events = 0, got = 0;
            ASSERT_EQ(tavrel_storage_get_event_count(read, samples, &events), 0);
            std::vector<tavrel_storage_metadata> records(events);
            ASSERT_EQ(tavrel_storage_read_int(read, rows.data(), records.data(), samples, 0, &got), 0);
            uint64_t wrong = 0;
            for (std::size_t c = 0; c < count; ++c)
                for (uint64_t i = 0; i < samples; ++i)
                    wrong += planes[c][i] != layoutSample(c, i);
            EXPECT_EQ(wrong, 0u);
            std::vector<std::size_t> seenRecords(objects, 0);
            for (const auto& rec : records) {
                if (rec.elementIndex < beds || rec.elementIndex >= count)
                    continue;
                const std::size_t o = rec.elementIndex - beds;
                ++seenRecords[o];
                if (kObjectGains[o] == 0.0f) {
                    EXPECT_TRUE(rec.positionActive == 0 || rec.gain == 0.0f) << "a silent object stays silent";
                } else {
                    EXPECT_EQ(rec.positionActive, 1) << o;
                    // One step of the gain code is 3/32 dB: the nearest code is within half of it.
                    EXPECT_NEAR(20.0 * std::log10(rec.gain), 20.0 * std::log10(kObjectGains[o]), 0.047) << o;
                }
            }
            // A silent object has no position to move: a master keeps only its first state.
            for (std::size_t o = 0; o < objects; ++o)
                EXPECT_GE(seenRecords[o], kObjectGains[o] == 0.0f ? 1 : kFrames) << o;
            tavrel_storage_master_close(read);
        }
    }
}

TEST_F(Console, AnIndependentImfTrackFileConvertsWithoutAnError)
{
    const std::string input = std::string(VANTOR_REFERENCE_DIR) + "/imf-iab/ext_5p1_4obj_24.mxf";
    if (!fs::exists(input))
        GTEST_SKIP() << "no reference files";
    const Outcome r = run({"--pm_in", input, "-o", (dir_ / "ref.tavrel").string()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << r.err;
    const Opened out = open((dir_ / "ref.tavrel").string());
    EXPECT_EQ(out.samples, 4u * 2000u);
}

TEST_F(Console, ReadsAnIndependentDcpTrackFile)
{
    const std::string input = std::string(VANTOR_REFERENCE_DIR) + "/dcp-iab/ia-dcp-24fps-12f.mxf";
    if (!fs::exists(input))
        GTEST_SKIP() << "no reference files";
    const Outcome r = run({"--pm_in", input, "-o", (dir_ / "dcp").string(), "-f", "rpl"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Opened out = open((dir_ / "dcp" / "dub_out.rpl").string());
    EXPECT_EQ(out.samples, 12u * 2000u);
    EXPECT_EQ(out.audio.size(), 124u) << "5.1, four objects and silent fillers up to 118 objects";
}

// Bed files of another writer (no ADM, no metadata chunk): each ChannelID reads as the label the
// standard gives it, each channel keeps its own samples, and the missing ADM is warned about once.
TEST_F(Console, ReadsTheBedChannelsOfIndependentImfFilesAsTheStandardLaysThemOut)
{
    const std::string folder = std::string(VANTOR_REFERENCE_DIR) + "/iab-beds/";
    if (!fs::exists(folder + "itu514.mxf"))
        GTEST_SKIP() << "no reference files";
    // L R C LFE Ls Rs Lss Rss Lrs Rrs Lfh Rfh Lts Rts Lrh Rrh Lw Rw LFE2 are types 0 to 18.
    const struct {
        const char* file;
        std::vector<uint8_t> types;
    } files[] = {
        {"itu514.mxf", {0, 1, 2, 3, 4, 5, 10, 11, 14, 15}},
        {"cin916side.mxf", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
        {"wide71.mxf", {0, 1, 2, 3, 4, 5, 8, 9, 16, 17}},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.file);
        const std::string out = (dir_ / (std::string(f.file) + ".tavrel")).string();
        const Outcome r = run({"--pm_in", folder + f.file, "-o", out});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.err, "");
        // No ADM document: said once, though two readers open the file.
        EXPECT_EQ(occurrences(r.out, "Failed to extract ADM metadata."), 1u) << r.out;
        tavrel_storage_master_i* m = nullptr;
        const tavrel_storage_master_desc* d = nullptr;
        ASSERT_EQ(tavrel_storage_master_open(sys_, out.c_str(), 0, nullptr, nullptr, &m, &d), 0);
        ASSERT_GT(d->channel_count, f.types.size());
        for (std::size_t k = 0; k < f.types.size(); ++k)
            EXPECT_EQ(int(d->channels[k].channel_type), int(f.types[k])) << k;
        EXPECT_EQ(d->channels[f.types.size()].channel_type, TAVREL_STORAGE_CHAN_TYPE_OBJECT);
        tavrel_storage_master_close(m);
        // Channel k holds bitstream channel n = k + 1: its second sample is n + 2 - 2000.
        const Opened o = open(out);
        for (std::size_t k = 0; k <= f.types.size(); ++k) {
            EXPECT_EQ(o.audio[k][0], -2000 * 256) << k;
            EXPECT_EQ(o.audio[k][1], (int32_t(k) + 3 - 2000) * 256) << k;
        }
    }

    // Two ids on one label: refused, the reason said once and nothing after it.
    const std::string out = (dir_ / "lcrc.tavrel").string();
    const Outcome r = run({"--pm_in", folder + "lcrc.mxf", "-o", out});
    EXPECT_NE(r.status, 0);
    const std::string reason = "Bed channels with ChannelIDs 0x00 and 0x01 both read as L: a bed carries each label "
                               "once. (in " + folder + "lcrc.mxf)";
    const std::size_t at = r.err.find(reason);
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(reason, at + 1), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Unknown exception"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - 39), "ERROR: Error found loading input file.\n") << r.err;
    EXPECT_FALSE(fs::exists(out));
}

// A metadata stream the file names but that cannot be read is damage: the job fails, saying so,
// instead of printing an error and converting without the stream.
TEST_F(Console, AnImfInputWithADamagedMetadataStreamIsRefused)
{
    const std::string input = makeMaster("a.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 0.5, -1.0, true);
    const fs::path imfFolder = dir_ / "imf";
    ASSERT_EQ(run({"--pm_in", input, "-o", imfFolder.string(), "-f", "mxf"}).status, 0);
    const std::string original = slurp(imfFolder / "output_IMF.mxf");
    for (const char* stream : {"<ebuCoreMain", "<Base64OvmdWrapper"}) {
        SCOPED_TRACE(stream);
        // The length of each KLV that carries a document of this stream.
        std::string bytes = original;
        int damaged = 0;
        for (std::size_t at = bytes.find("<?xml"); at != std::string::npos; at = bytes.find("<?xml", at + 1)) {
            const std::size_t next = bytes.find("<?xml", at + 1);
            const std::string document = bytes.substr(at, next == std::string::npos ? std::string::npos : next - at);
            if (document.find(stream) == std::string::npos || document.find(stream) > 200)
                continue;
            const std::size_t key = bytes.rfind("\x06\x0e\x2b\x34", at);
            if (key == std::string::npos || at - key > 32)
                continue;
            bytes[key + 19] = char(0x7E);  // a length (BER, 8 bytes) far past the end of the file
            ++damaged;
        }
        ASSERT_GE(damaged, 1);
        const fs::path track = dir_ / "damaged.mxf", back = dir_ / "back.tavrel";
        std::ofstream(track, std::ios::binary | std::ios::trunc) << bytes;
        const Outcome r = run({"--pm_in", track.string(), "-o", back.string()});
        EXPECT_NE(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.err.find("Cannot read text-based metadata"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Unknown exception"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(back));
    }

    // A metadata chunk that reads but does not decode costs its settings only: warnings, and the
    // audio converts.
    std::string bytes = original;
    const std::size_t chunk = bytes.find("<Base64OvmdWrapper");
    ASSERT_NE(chunk, std::string::npos);
    const std::size_t payload = bytes.find('>', chunk) + 1;
    bytes.replace(payload, 8, "AAAAAAAA");
    const fs::path track = dir_ / "undecodable.mxf", back = dir_ / "defaults.tavrel";
    std::ofstream(track, std::ios::binary | std::ios::trunc) << bytes;
    const Outcome r = run({"--pm_in", track.string(), "-o", back.string()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("WARN: MxfStorage - Failed to extract OVMD data. Setting default values"), std::string::npos)
        << r.out;
    // Without the chunk, silent objects fill the track up as for any other writer's file.
    const Opened in = open(input), out = open(back.string());
    ASSERT_GE(out.audio.size(), in.audio.size());
    for (std::size_t k = 0; k < in.audio.size(); ++k)
        EXPECT_EQ(out.audio[k], in.audio[k]) << k;
}

// DCP track files as another writer may lay out their beds: written by our raw track writer from
// frames the codec encodes with the ChannelIDs given, so no ADM or label of ours says anything.
class ConsoleBedIds : public Console {
protected:
    // `frames` frames of one bed and one object; frame f's bed has the ChannelIDs of list f (the
    // last list for the frames after it), and bed channel k the samples of layoutSample(k).
    fs::path writeDcpTrack(const std::string& name, const std::vector<std::vector<uint32_t>>& channelIds,
                           uint32_t frames = 3)
    {
        const fs::path path = dir_ / name;
        sys_->allow_dcp_creation = 1;
        tavrel_storage_iab_raw_desc_s* desc = tavrel_storage_iab_raw_desc_init(nullptr);
        tavrel_storage_iab_raw_desc_set_type(desc, 0);
        tavrel_storage_iab_raw_desc_set_audio_sample_rate(desc, 48000);
        tavrel_storage_iab_raw_desc_set_channel_count(desc, 1);
        const tavrel_storage_channel_desc object{0, TAVREL_STORAGE_CHAN_TYPE_OBJECT, 0};
        tavrel_storage_iab_raw_desc_set_channel_desc(desc, 0, &object);
        tavrel_storage_content_info info;
        tavrel_storage_set_content_info_defaults(&info);
        info.video_frame_rate = 2;
        tavrel_storage_iab_raw_desc_set_content_info(desc, &info);
        tavrel_storage_iab_raw_i* raw = nullptr;
        EXPECT_EQ(tavrel_storage_iab_raw_create(sys_, path.string().c_str(), desc, &raw), 0);
        tavrel_storage_iab_raw_desc_destroy(desc);
        tavrel_storage::iab::FrameEncoder encoder(sys_, false);
        const tavrel_storage::iab::SharedInfo shared(0, 1, 0);
        for (uint32_t f = 0; f < frames; ++f) {
            const std::vector<uint32_t>& ids = channelIds[std::min<std::size_t>(f, channelIds.size() - 1)];
            auto source = iab_test::make_source(shared, f, {uint32_t(ids.size())}, 1, iab_test::Signal::Silence);
            for (std::size_t k = 0; k < ids.size(); ++k) {
                source->beds[0][k]->channelId = ids[k];
                for (uint32_t i = 0; i < 2000; ++i)
                    source->beds[0][k]->samples[i] = layoutSample(k, uint64_t(f) * 2000 + i);
            }
            if (ids.size() > 19) {
                const std::vector<uint8_t> bytes = oversizedBedFrame(shared, ids);
                EXPECT_EQ(tavrel_storage_iab_raw_write(raw, bytes.data(), bytes.size()), 0);
                continue;
            }
            const auto encoded = encoder.encode(source);
            EXPECT_TRUE(encoded);
            if (encoded) {
                EXPECT_EQ(tavrel_storage_iab_raw_write(raw, encoded->bytes.data(), encoded->byteCount), 0);
            }
        }
        EXPECT_EQ(tavrel_storage_iab_raw_close(raw), 0);
        return path;
    }

    // The encoder makes only the beds a master can have: a bigger one, silent, is put together
    // element by element into a packed frame (its IA frame segment only).
    static std::vector<uint8_t> oversizedBedFrame(const tavrel_storage::iab::SharedInfo& shared,
                                                  const std::vector<uint32_t>& ids)
    {
        tavrel_storage::iab::TavrelFrame frame;
        frame.version = 1;
        frame.sharedInfo = shared;
        frame.maxRendered = ids.size();
        auto bed = std::make_shared<tavrel_storage::iab::BedDefinition>(shared);
        bed->metaId = 0x1000;
        for (const uint32_t id : ids) {
            tavrel_storage::iab::BedChannel channel;
            channel.channelId = id;
            channel.gainPrefix = 0;
            bed->channels.push_back(channel);
        }
        frame.subElements.push_back(bed);
        const std::vector<uint8_t> body = iab_test::bytes_of(frame);
        std::vector<uint8_t> bytes = {2, uint8_t(body.size() >> 24), uint8_t(body.size() >> 16),
                                      uint8_t(body.size() >> 8), uint8_t(body.size())};
        bytes.insert(bytes.end(), body.begin(), body.end());
        return bytes;
    }
};

// Surround heights (0x11, 0x12) stand nearer the top surrounds than the rear heights.
TEST_F(ConsoleBedIds, SurroundHeightsReadAsTheirNearestLabel)
{
    const fs::path track = writeDcpTrack("heights.mxf", {{0x00, 0x04, 0x02, 0x0D, 0x06, 0x0A, 0x0E, 0x0F, 0x11, 0x12}});
    const std::string out = (dir_ / "heights.tavrel").string();
    const Outcome r = run({"--pm_in", track.string(), "-o", out});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const Opened o = open(out);
    // L R C LFE Ls Rs Lfh Rfh Lts Rts; each channel keeps its own samples.
    const std::vector<uint8_t> types = {0, 1, 2, 3, 4, 5, 10, 11, 12, 13};
    ASSERT_GT(o.types.size(), types.size());
    EXPECT_EQ(std::vector<uint8_t>(o.types.begin(), o.types.begin() + 10), types);
    for (std::size_t k = 0; k < types.size(); ++k)
        EXPECT_EQ(o.audio[k][1], layoutSample(k, 1)) << k;
}

// Beds the reader refuses say what they refuse: the bed's size, the unknown ChannelID, the frame
// where the ids change.
TEST_F(ConsoleBedIds, RefusedBedsNameWhatTheyRefuse)
{
    std::vector<uint32_t> twenty;
    for (uint32_t id = 0; id < 20; ++id)
        twenty.push_back(id);
    const std::vector<uint32_t> base = {0x00, 0x04, 0x02, 0x0D};
    const auto with = [&base](uint32_t id) {
        std::vector<uint32_t> ids = base;
        ids.push_back(id);
        return ids;
    };
    const struct {
        const char* name;
        std::vector<std::vector<uint32_t>> ids;
        std::string refusal;
    } cases[] = {
        {"a bed of 20 channels", {twenty}, "A bed has 20 channels: a bed carries at most 19."},
        {"ChannelID 0x18", {with(0x18)}, "Unknown bed ChannelID 0x18: no bed channel reads as it."},
        {"ChannelID 0x40", {with(0x40)}, "Unknown bed ChannelID 0x40: no bed channel reads as it."},
        {"ChannelID 0x7F", {with(0x7F)}, "Unknown bed ChannelID 0x7F: no bed channel reads as it."},
        {"ChannelID 0x8A", {with(0x8A)}, "Unknown bed ChannelID 0x8A: no bed channel reads as it."},
        {"ids that change", {with(0x0B), with(0x0B), with(0x0E)},
         "Frame 2 (the first is frame 0) lays its beds out otherwise than the first frame: ChannelID 0x0E where it "
         "had 0x0B. (in " + (dir_ / "refused.mxf").string() + ")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path track = writeDcpTrack("refused.mxf", c.ids);
        const std::string out = (dir_ / "refused.tavrel").string();
        const Outcome r = run({"--pm_in", track.string(), "-o", out});
        EXPECT_NE(r.status, 0);
        EXPECT_EQ(occurrences(r.err, c.refusal), 1u) << r.out << r.err;
        EXPECT_EQ(r.err.find("Unknown exception"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(out));
    }
}

// An IMF file from another writer whose programme starts at one hour: it has no first frame of
// action, so it converts with default options.
TEST_F(Console, AnImfInputStartingLaterConvertsWithDefaultOptions)
{
    const std::string reference = std::string(VANTOR_REFERENCE_DIR) + "/imf-iab/ext_5p1_4obj_24.mxf";
    if (!fs::exists(reference))
        GTEST_SKIP() << "no reference files";
    std::string bytes = slurp(reference);
    const std::string from = "start=\"00:00:00.00000\" end=", to = "start=\"01:00:00.00000\" end=";
    int copies = 0;
    for (std::size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + 1), ++copies)
        bytes.replace(at, from.size(), to);
    ASSERT_GE(copies, 1);
    const fs::path input = dir_ / "late.mxf";
    std::ofstream(input, std::ios::binary) << bytes;
    const std::string out = (dir_ / "late.tavrel").string();
    const Outcome r = run({"--pm_in", input.string(), "-o", out});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Keeping ffoa undefined as in input file"), std::string::npos) << r.out;
    const Opened o = open(out);
    EXPECT_EQ(o.info.start_time_seconds, 3600.0);
    EXPECT_LT(o.info.ffoa_seconds, 0.0);
}

}  // namespace
