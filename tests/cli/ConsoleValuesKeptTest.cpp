// Every output reopens with the values it was given, or the conversion is refused naming the value
// and its file; a rate is never assumed or changed without a word. The console program is run as
// a user runs it, its outputs read back through the public interface.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "ConsoleSupport.h"
#include "FrameEncoderExports.h"
#include "RawTrackExports.h"
#include "mxf/DcpIabWriter.h"
#include "mxf/ImfIabWriter.h"
#include "tavrel_storage/tavrel_storage.h"
#include "vantor_test/WrittenMaster.h"

namespace {

namespace fs = std::filesystem;
using consoletest::occurrences;
using consoletest::Outcome;
using consoletest::slurp;

// The text of a file with the first `from` replaced by `to`.
void replaceIn(const fs::path& file, const std::string& from, const std::string& to)
{
    std::string text = slurp(file);
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

class ConsoleValuesKept : public consoletest::StorageTest {
protected:
    ConsoleValuesKept() : StorageTest("vantor_values_") {}

    void SetUp() override
    {
        StorageTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(tavrel_storage_log_set_callback(sys_, &ConsoleValuesKept::collectError, &errors_), 0);
        ASSERT_EQ(tavrel_storage_log_set_level(sys_, 2), 0);
    }

    // Error lines of the C interface, as logged.
    static void collectError(const char*, const char* text, uint8_t level, void* user)
    {
        if (level <= 2)
            static_cast<std::vector<std::string>*>(user)->push_back(text ? text : "");
    }
    std::size_t logged(const std::string& line) const
    {
        return std::size_t(std::count(errors_.begin(), errors_.end(), line));
    }

    // Two bed channels and two objects (ids 10 and 11).
    static std::vector<tavrel_storage_channel_desc> channels()
    {
        return {{0, 0, 1}, {1, 1, 1}, {10, TAVREL_STORAGE_CHAN_TYPE_OBJECT, 0}, {11, TAVREL_STORAGE_CHAN_TYPE_OBJECT, 1}};
    }

    // A master of channels(), 24 fps, starting at 3600 s, half a second long, its objects at
    // height `z` from sample 10, its content information changed by `change`. The status of the
    // write of its audio and records goes to `written` when given; otherwise it must succeed.
    fs::path makeMaster(const std::string& name, const std::function<void(tavrel_storage_content_info&)>& change,
                        float z = 0.25f, uint8_t type = TAVREL_STORAGE_MASTER_TYPE_OTMF, uint8_t* written = nullptr)
    {
        std::vector<tavrel_storage_channel_desc> table = channels();
        tavrel_storage_master_desc desc{};
        desc.master_type = type;
        desc.audio_sample_rate_hz = 48000;
        desc.sample_format = TAVREL_STORAGE_SAMPLE_FORMAT_INT24;
        desc.channel_count = uint16_t(table.size());
        desc.channels = table.data();
        const fs::path path = dir_ / name;
        tavrel_storage_master_i* m = nullptr;
        EXPECT_EQ(tavrel_storage_master_create(sys_, path.c_str(), 2, &desc, &m), 0);
        if (!m)
            return path;
        tavrel_storage_content_info info = *tavrel_storage_get_content_info(m);
        info.video_frame_rate = TAVREL_STORAGE_VIDEO_FRAME_RATE_24;
        info.start_time_seconds = 3600.0;
        if (change)
            change(info);
        tavrel_storage_set_content_info(m, &info);
        std::vector<std::vector<int32_t>> audio(table.size(), std::vector<int32_t>(24000));
        std::vector<int32_t*> planes;
        for (size_t c = 0; c < audio.size(); ++c) {
            for (size_t i = 0; i < audio[c].size(); ++i)
                audio[c][i] = int32_t(((c + 1) * 400000 + i * 3) % 8000000) * 256;
            planes.push_back(audio[c].data());
        }
        std::vector<tavrel_storage_metadata> records(2);
        tavrel_storage_set_metadata_defaults(records.data(), 2);
        for (uint16_t o = 0; o < 2; ++o) {
            records[o].elementIndex = uint16_t(2 + o);
            records[o].samplePosition = 10;
            records[o].updateFlag = 1;
            records[o].x = 0.25f * float(o + 1);
            records[o].z = z;
        }
        const uint8_t status = tavrel_storage_write_int(m, planes.data(), 0, 24000, records.data(), 2);
        if (written)
            *written = status;
        else
            EXPECT_EQ(status, 0);
        EXPECT_EQ(tavrel_storage_master_close(m), 0);
        return path;
    }

    // What an open of a master finds: its content information and the heights of its object
    // records; `opened` false when it does not open.
    struct Opened {
        bool opened = false;
        tavrel_storage_content_info info{};
        uint64_t samples = 0;
        std::vector<float> heights;
    };
    Opened open(const fs::path& path)
    {
        Opened o;
        tavrel_storage_master_i* m = nullptr;
        const tavrel_storage_master_desc* d = nullptr;
        if (tavrel_storage_master_open(sys_, path.c_str(), 0, nullptr, nullptr, &m, &d) != 0 || !m)
            return o;
        o.opened = true;
        o.info = *tavrel_storage_get_content_info(m);
        const uint64_t samples = o.samples = tavrel_storage_get_sample_count(m);
        std::vector<std::vector<int32_t>> audio(d->channel_count, std::vector<int32_t>(samples));
        std::vector<int32_t*> planes;
        for (auto& p : audio)
            planes.push_back(p.data());
        uint64_t count = 0, got = 0;
        EXPECT_EQ(tavrel_storage_get_event_count(m, samples, &count), 0);
        std::vector<tavrel_storage_metadata> records(count + 1);
        EXPECT_EQ(tavrel_storage_read_int(m, planes.data(), records.data(), samples, 0, &got), 0);
        for (uint64_t i = 0; i < count; ++i)
            if (d->channels[records[i].elementIndex].channel_type == TAVREL_STORAGE_CHAN_TYPE_OBJECT)
                o.heights.push_back(records[i].z);
        tavrel_storage_master_close(m);
        return o;
    }

    // An IAB track file of channels() at `fps` (type 0 DCP, 1 IMF), two frames of our own encoder;
    // an IMF file's frames at `hz`, coded as frames of `frameType` (DCP: DLC) when given, and its
    // descriptor at the edit rate `editRate` (0: `fps`).
    fs::path makeTrack(const std::string& name, uint8_t type, int32_t fps, uint32_t hz = 48000, int32_t editRate = 0,
                       int frameType = -1)
    {
        const std::vector<tavrel_storage_channel_desc> table = channels();
        const tavrel_storage_iab_frame_shared_info info{uint8_t(frameType < 0 ? type : frameType), hz, double(fps), 24,
                                                        1, uint32_t(table.size()), table.data()};
        tavrel_storage_iab_frame_encoder_i* encoder = nullptr;
        EXPECT_EQ(tavrel_storage_iab_frame_encoder_init(sys_, &info, &encoder), 0);
        const uint32_t spf = uint32_t(hz / uint32_t(fps));
        std::vector<std::vector<int32_t>> planes(table.size(), std::vector<int32_t>(spf, 256 * 1000));
        std::vector<const int32_t*> rows;
        for (auto& p : planes)
            rows.push_back(p.data());
        std::vector<std::vector<uint8_t>> frames;
        for (uint32_t f = 0; f < 2; ++f) {
            std::vector<tavrel_storage_metadata> records(2);
            tavrel_storage_set_metadata_defaults(records.data(), 2);
            for (uint16_t o = 0; o < 2; ++o) {
                records[o].elementIndex = uint16_t(2 + o);
                records[o].samplePosition = uint64_t(f) * spf;
                records[o].updateFlag = 1;
            }
            const uint8_t* bytes = nullptr;
            uint64_t size = 0;
            EXPECT_EQ(tavrel_storage_iab_frame_encode_int(encoder, rows.data(), records.data(), 2, &bytes, &size), 0);
            if (bytes)
                frames.emplace_back(bytes, bytes + size);
        }
        tavrel_storage_iab_frame_encoder_destroy(encoder);
        const fs::path path = dir_ / name;
        if (type == 1) {
            tavrel_storage::mxf::ImfIabWriterSettings settings;
            settings.editRate = {editRate ? editRate : fps, 1};
            tavrel_storage::mxf::ImfIabWriter writer;
            writer.open(path.string(), settings);
            for (const auto& f : frames)
                writer.writeFrame(f.data(), f.size());
            writer.finalize();
        } else {
            tavrel_storage::mxf::DcpIabWriterSettings settings;
            settings.editRate = {fps, 1};
            tavrel_storage::mxf::DcpIabWriter writer;
            writer.open(path.string(), settings);
            for (const auto& f : frames)
                writer.writeFrame(f.data(), f.size());
            writer.finalize();
        }
        return path;
    }

    std::vector<std::string> errors_;
};

}  // namespace

// The IMF metadata chunk keeps dialog normalisation in six bits and a room dimension's whole
// metres in one byte. A value past them is refused before anything is written, naming it and the
// input, from the console and from the C interface, never kept modulo 64 or 256 m; the most each
// field holds is written and reads back. A master file holds them all.
TEST_F(ConsoleValuesKept, AProgramValueAnImfOutputCannotHoldIsRefusedNamingIt)
{
    struct Case {
        const char* name;
        std::function<void(tavrel_storage_content_info&)> set;
        std::string refusal;  // after "The "; empty when written
    };
    const Case cases[] = {
        {"room width 300 m", [](tavrel_storage_content_info& i) { i.room_width = 30000; },
         "room width of %s is 300.00 m; an IMF output holds at most 255.99 m."},
        {"room length 256 m", [](tavrel_storage_content_info& i) { i.room_length = 25600; },
         "room length of %s is 256.00 m; an IMF output holds at most 255.99 m."},
        {"room height 655.35 m", [](tavrel_storage_content_info& i) { i.room_height = 65535; },
         "room height of %s is 655.35 m; an IMF output holds at most 255.99 m."},
        {"dialog normalization 64", [](tavrel_storage_content_info& i) { i.dialog_normalization = 64; },
         "dialog normalization of %s is 64; an IMF output holds at most 63."},
        {"dialog normalization 255", [](tavrel_storage_content_info& i) { i.dialog_normalization = 255; },
         "dialog normalization of %s is 255; an IMF output holds at most 63."},
        {"the most of each field",
         [](tavrel_storage_content_info& i) {
             i.room_width = 25599;
             i.room_length = 25500;
             i.room_height = 2599;
             i.dialog_normalization = 63;
         },
         ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "in" + std::to_string(++n) + ".tavrel";
        const fs::path input = makeMaster(name, c.set);
        const Opened in = open(input);
        ASSERT_TRUE(in.opened);
        const fs::path imf = dir_ / ("imf" + std::to_string(n)) / "out.mxf";
        const Outcome r = run({"-i", input.string(), "-o", imf.string(), "-f", "mxf"});
        if (c.refusal.empty()) {
            ASSERT_EQ(r.status, 0) << r.err;
            const Opened out = open(imf);
            ASSERT_TRUE(out.opened);
            EXPECT_EQ(out.info.room_width, in.info.room_width);
            EXPECT_EQ(out.info.room_length, in.info.room_length);
            EXPECT_EQ(out.info.room_height, in.info.room_height);
            EXPECT_EQ(out.info.dialog_normalization, in.info.dialog_normalization);
        } else {
            std::string refusal = c.refusal;
            refusal.replace(refusal.find("%s"), 2, "\"" + input.string() + "\"");
            EXPECT_EQ(r.status, 255);
            EXPECT_EQ(occurrences(r.err, "ERROR: The " + refusal + "\n"), 1u) << r.err;
            EXPECT_FALSE(fs::exists(imf.parent_path())) << "nothing written";
        }
        // A master file holds every one of them.
        const fs::path otmf = dir_ / ("otmf" + std::to_string(n)) / "out.tavrel";
        ASSERT_EQ(run({"-i", input.string(), "-o", otmf.string(), "-f", "tavrel"}).status, 0);
        const Opened kept = open(otmf);
        EXPECT_EQ(kept.info.room_width, in.info.room_width);
        EXPECT_EQ(kept.info.room_length, in.info.room_length);
        EXPECT_EQ(kept.info.room_height, in.info.room_height);
        EXPECT_EQ(kept.info.dialog_normalization, in.info.dialog_normalization);

        // A track file made through the C interface is refused the same way, before it is made.
        tavrel_storage_iab_raw_desc_s* desc = tavrel_storage_iab_raw_desc_init(nullptr);
        ASSERT_NE(desc, nullptr);
        const std::vector<tavrel_storage_channel_desc> table = channels();
        tavrel_storage_iab_raw_desc_set_audio_sample_rate(desc, 48000);
        tavrel_storage_iab_raw_desc_set_channel_count(desc, uint16_t(table.size()));
        for (uint16_t k = 0; k < table.size(); ++k)
            tavrel_storage_iab_raw_desc_set_channel_desc(desc, k, &table[k]);
        tavrel_storage_iab_raw_desc_set_content_info(desc, &in.info);
        tavrel_storage_iab_raw_desc_set_type(desc, 1);
        const fs::path raw = dir_ / ("raw" + std::to_string(n) + ".mxf");
        tavrel_storage_iab_raw_i* track = nullptr;
        EXPECT_EQ(tavrel_storage_iab_raw_create(sys_, raw.c_str(), desc, &track),
                  c.refusal.empty() ? TAVREL_STORAGE_RES_SUCCESS : TAVREL_STORAGE_RES_INVALID_FORMAT);
        tavrel_storage_iab_raw_desc_destroy(desc);
        tavrel_storage_iab_raw_abandon(track);
        if (!c.refusal.empty()) {
            std::string refusal = c.refusal;
            refusal.replace(refusal.find(" of %s"), 6, "");
            refusal.replace(refusal.find("an IMF output"), 13, "an IMF track file");
            refusal.replace(refusal.size() - 1, 1, ": \"" + raw.string() + "\" is not created.");
            EXPECT_EQ(logged("The " + refusal), 1u) << (errors_.empty() ? "" : errors_.back());
        }
        EXPECT_FALSE(fs::exists(raw));
        fs::path working = raw;
        working += ".writing";
        EXPECT_FALSE(fs::exists(working));
    }
}

// A height below the floor (the C interface takes -1) is kept by a master file, and refused
// naming it, its object and the input by outputs whose positions start at the floor (RPL event
// lines, IMF frames), with or without a rate change: never written as the floor, nor as a
// number the reader takes for another. The floor itself passes everywhere.
TEST_F(ConsoleValuesKept, AHeightBelowTheFloorIsKeptByAMasterFileAndRefusedWhereNoFieldHoldsIt)
{
    struct Output {
        const char *format, *file, *fps, *refusal;  // refusal: the output's name in it, or null
    };
    const Output outputs[] = {
        {"tavrel", "out.tavrel", "", nullptr}, {"tavrel", "out.tavrel", "25", nullptr},
        {"rpl", "dub_out.rpl", "", "RPL"},     {"rpl", "dub_out.rpl", "25", "RPL"},
        {"mxf", "out.mxf", "", "IMF"},         {"mxf", "out.mxf", "25", "IMF"},
    };
    const struct {
        float z;
        const char* text;
    } heights[] = {{-1.0f, "-1"}, {-0.25f, "-0.25"}, {0.0f, "0"}};
    int n = 0;
    for (const auto& h : heights) {
        const fs::path input = makeMaster("in" + std::string(h.text) + ".tavrel", {}, h.z);
        for (const Output& o : outputs) {
            SCOPED_TRACE(std::string(h.text) + " to " + o.format + " " + o.fps);
            const fs::path output = dir_ / ("out" + std::to_string(++n)) / o.file;
            std::vector<std::string> args = {"-i", input.string(), "-o", output.string(), "-f", o.format};
            if (*o.fps)
                args.insert(args.end(), {"--target_fps", o.fps});
            const Outcome r = run(args);
            if (o.refusal && h.z < 0.0f) {
                EXPECT_EQ(r.status, 255);
                const std::string refusal = "ERROR: The height (z) of object ID 10 in \"" + input.string() + "\" is " +
                                            h.text + " at sample 10; an " + o.refusal +
                                            " output holds none below the floor (0).\n";
                EXPECT_EQ(occurrences(r.err, refusal), 1u) << r.err;
                EXPECT_FALSE(fs::exists(output)) << "nothing saved";
                continue;
            }
            ASSERT_EQ(r.status, 0) << r.err;
            const Opened out = open(output);
            ASSERT_TRUE(out.opened);
            ASSERT_FALSE(out.heights.empty());
            EXPECT_FLOAT_EQ(out.heights.back(), h.z) << "the height written reads back";
        }
    }
}

// Through the C interface, a print master refuses an object's height below the floor before it
// writes anything of the block, and so does the IAB frame encoder: what a reader would take for
// the floor is never written.
TEST_F(ConsoleValuesKept, TheCInterfaceRefusesAHeightBelowTheFloorWhereTheFormatHoldsNone)
{
    uint8_t written = 0;
    const fs::path rpl = makeMaster("dub_out.rpl", {}, -0.5f, TAVREL_STORAGE_MASTER_TYPE_RPL, &written);
    EXPECT_EQ(written, TAVREL_STORAGE_RES_INVALID_FORMAT);
    EXPECT_EQ(logged("The height (z) of object 10 is -0.5 at sample 10; the RPL master \"" + rpl.string() +
                     "\" holds none below the floor (0)."),
              1u)
        << (errors_.empty() ? "" : errors_.back());
    const Opened opened = open(rpl);
    ASSERT_TRUE(opened.opened);
    for (float z : opened.heights)
        EXPECT_GE(z, 0.0f);
    makeMaster("floor.rpl", {}, 0.0f, TAVREL_STORAGE_MASTER_TYPE_RPL, &written);
    EXPECT_EQ(written, 0);

    const std::vector<tavrel_storage_channel_desc> table = channels();
    const tavrel_storage_iab_frame_shared_info info{1, 48000, 24.0, 24, 1, uint32_t(table.size()), table.data()};
    tavrel_storage_iab_frame_encoder_i* encoder = nullptr;
    ASSERT_EQ(tavrel_storage_iab_frame_encoder_init(sys_, &info, &encoder), 0);
    std::vector<std::vector<int32_t>> planes(table.size(), std::vector<int32_t>(2000));
    std::vector<const int32_t*> rows;
    for (auto& p : planes)
        rows.push_back(p.data());
    for (const float z : {0.0f, -1.0f, -0.001f, 0.0f}) {
        SCOPED_TRACE(z);
        std::vector<tavrel_storage_metadata> records(2);
        tavrel_storage_set_metadata_defaults(records.data(), 2);
        for (uint16_t o = 0; o < 2; ++o) {
            records[o].elementIndex = uint16_t(2 + o);
            records[o].updateFlag = 1;
        }
        records[1].z = z;
        const uint8_t* bytes = nullptr;
        uint64_t size = 0;
        errors_.clear();
        EXPECT_EQ(tavrel_storage_iab_frame_encode_int(encoder, rows.data(), records.data(), 2, &bytes, &size) == 0,
                  z >= 0.0f);
        if (z < 0.0f) {
            EXPECT_EQ(logged("The height (z) of object 11 is " + std::string(z == -1.0f ? "-1" : "-0.001") +
                             "; an IAB frame holds none below the floor (0)."),
                      1u)
                << (errors_.empty() ? "" : errors_.back());
        }
    }
    tavrel_storage_iab_frame_encoder_destroy(encoder);
}

// A stored rate of the framework's table that no conversion takes (48 to 120 fps) is refused
// naming the rate and the file, in a master file as in an IAB track file (DCP and IMF), never
// read as 23.976; a master file's text near 23.976 still reads as 23.976.
TEST_F(ConsoleValuesKept, AStoredRateNoConversionTakesIsRefusedNamingItAndTheFile)
{
    const char* rates[] = {"48", "50", "60", "96", "100", "120"};
    const fs::path made = makeMaster("made.tavrel", {});
    for (const char* rate : rates) {
        SCOPED_TRACE(rate);
        const fs::path folder = dir_ / (std::string("fps") + rate);
        fs::create_directories(folder);
        for (const char* suffix : {"", ".audio", ".metadata", ".ovmd"})
            fs::copy_file(made.string() + suffix, (folder / "in.tavrel").string() + suffix);
        const fs::path input = folder / "in.tavrel";
        replaceIn(input, "fps: 24", std::string("fps: ") + rate);
        Outcome r = run({"-i", input.string(), "-o", (folder / "out").string(), "-f", "tavrel"});
        EXPECT_EQ(r.status, 253);
        EXPECT_EQ(occurrences(r.err, "Invalid value for fps: " + std::string(rate) + " (in " + input.string() + ")"),
                  1u)
            << r.err;
        EXPECT_FALSE(fs::exists(folder / "out"));

        for (const uint8_t type : {0, 1}) {
            SCOPED_TRACE(type == 1 ? "IMF" : "DCP");
            const fs::path track = makeTrack(std::string("track") + rate + (type ? ".mxf" : "_dcp.mxf"), type, std::stoi(rate));
            r = run({"-i", track.string(), "-o", (folder / "track").string(), "-f", "tavrel"});
            EXPECT_EQ(r.status, 253);
            EXPECT_EQ(occurrences(r.err, "Unsupported frame rate: " + std::string(rate) + " fps (in \"" +
                                             track.string() + "\")."),
                      1u)
                << r.err;
            EXPECT_FALSE(fs::exists(folder / "track"));
        }
    }
    // The tolerance for texts near 23.976 stays.
    replaceIn(made, "fps: 24", "fps: 23.98");
    const Outcome r = run({"-i", made.string(), "-o", (dir_ / "near").string(), "-f", "tavrel"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Input FPS: \"23.976\" (23.976)."), std::string::npos) << r.out;
}

// An IMF track whose frames disagree with its descriptor (edit rate 24/1, audio at 48 kHz), or that
// are DLC-coded, is refused naming the frame, what it holds beside what the track gives, and the
// file.
TEST_F(ConsoleValuesKept, AnImfWhoseFramesDisagreeWithItsDescriptorIsRefusedNamingThem)
{
    const struct {
        int32_t fps;
        uint32_t hz;
        int frameType;  // -1: IMF frames
        std::string why;
    } cases[] = {
        {48, 48000, -1, "does not match the track: its frame rate is 48 fps where the track's edit rate gives 24 fps"},
        {120, 48000, -1, "does not match the track: its frame rate is 120 fps where the track's edit rate gives 24 fps"},
        {24, 96000, -1, "does not match the track: its audio is at 96000 Hz where the track's is at 48000 Hz"},
        {24, 48000, 0, "is DLC-encoded; an IMF IAB frame holds PCM only"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const fs::path track = makeTrack("track" + std::to_string(n++) + ".mxf", 1, c.fps, c.hz, 24, c.frameType);
        const Outcome r = run({"-i", track.string(), "-o", (dir_ / "out").string(), "-f", "tavrel"});
        EXPECT_EQ(r.status, 253) << r.err;
        EXPECT_EQ(occurrences(r.err, "Frame 0 (the first is frame 0) " + c.why + ". (in " + track.string() + ")\n"),
                  1u)
            << r.err;
        EXPECT_FALSE(fs::exists(dir_ / "out"));
    }
}

// A print master stores no frame rate, nor does a master file without "fps": a conversion takes
// the default (24 for a print master, 23.976 for a master file) but says so, naming the rate and
// --source_fps, and the settings line says the rate was assumed. Given with --source_fps, or
// stored in the master, a rate is read: no warning, and the output keeps the input's timecodes
// and, at the same rate, every sample.
TEST_F(ConsoleValuesKept, AnAssumedInputRateIsSaidNamingItAndTheOption)
{
    const fs::path otmf = makeMaster("in.tavrel", [](tavrel_storage_content_info& i) {
        i.video_frame_rate = TAVREL_STORAGE_VIDEO_FRAME_RATE_25;
    });
    ASSERT_EQ(run({"-i", otmf.string(), "-o", (dir_ / "rpl").string(), "-f", "rpl"}).status, 0);
    const fs::path rpl = dir_ / "rpl" / "dub_out.rpl";
    const fs::path noRate = dir_ / "norate" / "in.tavrel";
    fs::create_directories(noRate.parent_path());
    for (const char* suffix : {"", ".audio", ".metadata", ".ovmd"})
        fs::copy_file(otmf.string() + suffix, noRate.string() + suffix);
    replaceIn(noRate, "    fps: 25\n", "");

    struct Case {
        fs::path input;
        std::vector<std::string> options;
        const char* assumed;  // the rate the warning names; null for none
        std::string settings;
        double start;  // the output's, in real seconds
        uint64_t samples;
    };
    const Case cases[] = {
        {rpl, {}, "24", "Input FPS: \"24\" (24), assumed: the input holds none. Output FPS: \"24\" (24).", 3600.0,
         24000},
        {rpl, {"--target_fps", "25"}, "24",
         "Input FPS: \"24\" (24), assumed: the input holds none. Output FPS: \"25\" (25).", 3600.0, 23040},
        {rpl, {"--source_fps", "25"}, nullptr, "Input FPS: \"25\" (25). Output FPS: \"25\" (25).", 3600.0, 24000},
        {otmf, {}, nullptr, "Input FPS: \"25\" (25). Output FPS: \"25\" (25).", 3600.0, 24000},
        {noRate, {}, "23.976",
         "Input FPS: \"23.976\" (23.976), assumed: the input holds none. Output FPS: \"23.976\" (23.976).", 3603.6,
         24000},
        {noRate, {"--source_fps", "25", "--target_fps", "25"}, nullptr,
         "Input FPS: \"25\" (25). Output FPS: \"25\" (25).", 3600.0, 24000},
    };
    int n = 0;
    for (const Case& c : cases) {
        const fs::path output = dir_ / ("out" + std::to_string(++n));
        std::vector<std::string> args = {"-i", c.input.string(), "-o", output.string(), "-f", "tavrel"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        SCOPED_TRACE(c.settings);
        const Outcome r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string warning = "WARN: The input master holds no frame rate: it is taken to be " +
                                    std::string(c.assumed ? c.assumed : "") +
                                    " fps. If it was made at another rate, give that rate with --source_fps.\n";
        EXPECT_EQ(occurrences(r.out, "holds no frame rate"), c.assumed ? 1u : 0u) << r.out;
        if (c.assumed) {
            EXPECT_EQ(occurrences(r.out, warning), 1u) << r.out;
        }
        EXPECT_EQ(occurrences(r.out, c.settings), 1u) << r.out;
        const Opened out = open(output / "output.tavrel");
        EXPECT_NEAR(out.info.start_time_seconds, c.start, 1e-6);
        EXPECT_EQ(out.samples, c.samples);
    }
}

// Each output format says which values it carries: a conversion whose input holds a value its
// output does not carry says so once per kind, naming the value and the output, as it does for
// gains. A print master keeps no ramp length, dialog normalization or room size; an IMF track no
// ramp length; a master made from a composition writes every ramp length as 0. An input holding
// none of them (ramps of 0, the default level and rooms) converts without a word.
TEST_F(ConsoleValuesKept, AValueTheOutputDoesNotCarryIsSaidOncePerKind)
{
    const auto write = [this](const std::string& name, bool held) {
        vantor_test::WrittenMaster master;
        master.channels = channels();
        master.samples = 6000;
        master.sample = [](uint16_t c, uint64_t i) { return int32_t(((c + 1) * 4000 + i * 3) % 80000) * 256; };
        master.move = [held](tavrel_storage_metadata& r, uint16_t o, uint64_t at) {
            r.x = 0.25f * float(o + 1) + float(at) / 1e5f;
            r.carriedValue = held ? 480 : 0;
        };
        master.contentInfo = [held](tavrel_storage_content_info& i) {
            if (!held)
                return;
            i.dialog_normalization = 27;
            i.room_width = 2000;
            i.room_length = 1500;
            i.room_height = 800;
        };
        const fs::path path = dir_ / name;
        EXPECT_EQ(vantor_test::writeMaster(sys_, path.string(), master), 0);
        return path;
    };
    const fs::path held = write("held.tavrel", true);
    const fs::path none = write("none.tavrel", false);
    const fs::path composition = dir_ / "comp.xml";
    std::ofstream(composition) << "<stitch><config><framerate>24</framerate></config><sources>"
                                  "<source primary=\"true\"><path>held.tavrel</path></source></sources></stitch>";

    const std::string rampToRpl = "WARN: Ramp lengths other than 0 are dropped: RPL event files carry no ramp length.\n";
    const std::string rampToImf =
        "WARN: Ramp lengths other than 0 are dropped: an IMF output carries no ramp length.\n";
    const std::string rampOfComposition = "WARN: Ramp lengths other than 0 are written as 0: a master made from a "
                                          "composition carries no ramp length.\n";
    const std::string level = "WARN: The dialog normalization (27) is dropped: an RPL output carries none.\n";
    const std::string rooms = "WARN: The room size (width 2000 cm, length 1500 cm, height 800 cm) is dropped: an RPL "
                              "output carries none.\n";
    const std::string every[] = {rampToRpl, rampToImf, rampOfComposition, level, rooms};
    struct Case {
        fs::path input;
        const char* format;
        std::vector<std::string> said;
    };
    const Case cases[] = {
        {held, "rpl", {rampToRpl, level, rooms}},
        {held, "mxf", {rampToImf}},
        {held, "tavrel", {}},
        {composition, "tavrel", {rampOfComposition}},
        {none, "rpl", {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.filename().string() + " to " + c.format);
        const fs::path output = dir_ / ("out" + std::to_string(++n));
        const Outcome r = run({"-i", c.input.string(), "-o", output.string(), "-f", c.format});
        ASSERT_EQ(r.status, 0) << r.err;
        for (const std::string& line : every) {
            const bool said = std::find(c.said.begin(), c.said.end(), line) != c.said.end();
            EXPECT_EQ(occurrences(r.out, line), said ? 1u : 0u) << line << r.out;
        }
        EXPECT_EQ(occurrences(r.out, "WARN: "), c.said.size()) << r.out;
    }
}

// A reader that reads a value at the edge of its range says so, once per kind, naming the file:
// a master file's position outside the room (x, y and z from -1 to 1) or a size outside 0 to 1,
// a print master's event line outside 0 to 1 (z from the floor). The value is read at the limit.
TEST_F(ConsoleValuesKept, AValueAReaderTakesAtItsLimitIsSaidOncePerKindNamingTheFile)
{
    vantor_test::WrittenMaster master;
    master.channels = channels();
    master.samples = 4000;
    master.sample = [](uint16_t c, uint64_t i) { return int32_t(((c + 1) * 4000 + i * 3) % 80000) * 256; };
    master.move = [](tavrel_storage_metadata& r, uint16_t o, uint64_t) {
        r.x = 0.25f * float(o + 1);
        r.z = 0.25f;
    };
    const fs::path input = dir_ / "in.tavrel";
    ASSERT_EQ(vantor_test::writeMaster(sys_, input.string(), master), 0);
    ASSERT_EQ(run({"-i", input.string(), "-o", (dir_ / "rpl").string(), "-f", "rpl"}).status, 0);

    // The master file: object 10 beyond every edge, object 11 beyond one of them again.
    const fs::path events = dir_ / "in.tavrel.metadata";
    replaceIn(events, "pos: [-0.5, -0, 0.25]", "pos: [1.5, -3, -2]");
    replaceIn(events, "pos: [0, -0, 0.25]", "pos: [-7, 0, 0.25]");
    replaceIn(events, "size: 0\n", "size: 2\n");
    // The print master: both objects' first lines below the floor, the second's x past 1.
    std::vector<fs::path> prms;
    for (const auto& entry : fs::directory_iterator(dir_ / "rpl"))
        if (entry.path().extension() == ".prm")
            prms.push_back(entry.path());
    std::sort(prms.begin(), prms.end());
    ASSERT_EQ(prms.size(), 2u);
    for (std::size_t i = 0; i < prms.size(); ++i) {
        std::string text = slurp(prms[i]);
        const std::size_t lineEnd = text.find('\n');
        std::istringstream line(text.substr(0, lineEnd));
        std::vector<std::string> fields{std::istream_iterator<std::string>(line), std::istream_iterator<std::string>()};
        ASSERT_GE(fields.size(), 6u) << text;
        fields[3] = "-0.500000";
        if (i == 1)
            fields[1] = "1.500000";
        std::string edited;
        for (const std::string& f : fields)
            edited += (edited.empty() ? "" : " ") + f;
        text.replace(0, lineEnd, edited);
        std::ofstream(prms[i], std::ios::binary | std::ios::trunc) << text;
    }

    struct Case {
        fs::path input;
        std::vector<std::string> options;
        std::vector<std::string> said;
        float height;  // object 10's first height as read
    };
    const std::string otmfEnd = "outside that range (in " + events.string() + ")\n";
    const std::string rplEnd = "outside that range in the master's event files\n";
    const Case cases[] = {
        {input,
         {},
         {"The pos x of ID 10 at sample 0 is 1.5, outside -1 to 1: it is read as 1, as is every pos x " + otmfEnd,
          "The pos y of ID 10 at sample 0 is -3, outside -1 to 1: it is read as -1, as is every pos y " + otmfEnd,
          "The pos z of ID 10 at sample 0 is -2, outside -1 to 1: it is read as -1, as is every pos z " + otmfEnd,
          "The size of ID 10 at sample 0 is 2, outside 0 to 1: it is read as 1, as is every size " + otmfEnd},
         -1.0f},
        {dir_ / "rpl" / "dub_out.rpl",
         {"--source_fps", "24"},
         {"The z of the event at 0.000000 seconds in \"" + prms[0].string() +
              "\" is -0.500000, outside 0 to 1: it is read as 0, as is every z " + rplEnd,
          "The x of the event at 0.000000 seconds in \"" + prms[1].string() +
              "\" is 1.500000, outside 0 to 1: it is read as 1, as is every x " + rplEnd},
         0.0f},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.string());
        const fs::path output = dir_ / ("out" + std::to_string(++n));
        std::vector<std::string> args = {"-i", c.input.string(), "-o", output.string(), "-f", "tavrel"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Outcome r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        for (const std::string& line : c.said)
            EXPECT_EQ(occurrences(r.out, line), 1u) << line << r.out;
        EXPECT_EQ(occurrences(r.out, "outside that range"), c.said.size()) << r.out;
        const Opened out = open(output / "output.tavrel");
        ASSERT_FALSE(out.heights.empty());
        EXPECT_FLOAT_EQ(out.heights.front(), c.height);
    }
}
