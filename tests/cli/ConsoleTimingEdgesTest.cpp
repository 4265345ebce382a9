// Times on the edges of what an output holds: audio ending on 24:00:00:00, a start trimmed to its
// frame, an FFOA on the start frame or on the last one. Every output the console writes reopens,
// in the console and through the public interface; what it cannot write is refused before
// anything is written, naming the value.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ConsoleSupport.h"
#include "RateFrames.h"
#include "tavrel_storage/tavrel_storage.h"
#include "vantor_test/WrittenMaster.h"

namespace {

namespace fs = std::filesystem;
using consoletest::Outcome;
using consoletest::replaceAll;

using namespace consoletest::rates;

std::string fixed5(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.5f", value);
    return text;
}

class TimingEdges : public consoletest::StorageTest {
protected:
    TimingEdges() : StorageTest("vantor_edges_") {}

    struct Opened {
        uint8_t status = 255;
        uint64_t samples = 0;
        tavrel_storage_content_info info{};
    };

    // A one-channel OTMF master at `rate` from `start` real seconds, `samples` long, with the FFOA
    // at `ffoa` real seconds (negative for none).
    std::string makeMaster(const std::string& name, uint8_t rate, double start, double ffoa, uint64_t samples)
    {
        vantor_test::WrittenMaster master;
        master.channels = {{0, 0, 0}};
        master.videoFrameRate = rate;
        master.start = start;
        master.ffoa = ffoa;
        master.samples = samples;
        master.block = std::max<uint64_t>(samples, 1);  // one write
        master.sample = [](uint16_t, uint64_t i) { return int32_t((i * 7919) % 2000000) * 256; };
        const std::string path = (dir_ / name).string();
        EXPECT_EQ(vantor_test::writeMaster(sys_, path, master), 0) << path;
        return path;
    }

    // Opens a master through the public interface.
    Opened open(const fs::path& path)
    {
        Opened o;
        tavrel_storage_master_i* m = nullptr;
        const tavrel_storage_master_desc* d = nullptr;
        o.status = tavrel_storage_master_open(sys_, path.string().c_str(), 0, nullptr, nullptr, &m, &d);
        if (!m)
            return o;
        o.info = *tavrel_storage_get_content_info(m);
        o.samples = tavrel_storage_get_sample_count(m);
        tavrel_storage_master_close(m);
        return o;
    }

    // The output converted again by the console, at its own rate: it reopens as written.
    void expectReconverts(const fs::path& output, const std::string& name, const std::string& rate = "")
    {
        std::vector<std::string> args = {"--pm_in", output.string(), "-o", (dir_ / name).string(), "-f", "tavrel"};
        if (!rate.empty())
            args.insert(args.end(), {"--source_fps", rate});
        const Outcome again = run(args);
        EXPECT_EQ(again.status, 0) << again.out << again.err;
        EXPECT_EQ(again.err, "");
    }
};

}  // namespace

// A print master's offset is a text of six decimals, rounded: a start on a frame of the day's last
// seconds reads back a fraction of a microsecond late. Audio that ends exactly on 24:00:00:00 still
// ends there when the day is counted in samples: the print master opens through the public
// interface and converts again in the console, and so does that output. One sample more crosses the
// day and is refused.
TEST_F(TimingEdges, APrintMasterEndingOnTheDaysEndReopens)
{
    struct Case {
        uint8_t rate;
        int64_t framesBeforeDay;  // the start, counted back from 24:00:00:00
        int64_t extraSamples;     // past 24:00:00:00
    };
    const Case cases[] = {
        {2, 47, 0},  // 23:59:58:01, 94 000 samples: offset 86398.041667
        {2, 23, 0},  // 23:59:59:01: 86399.041667
        {2, 2, 0},   // 23:59:59:22: 86399.916667
        {6, 28, 0},  // 23:59:59:02: 86399.066667
        {6, 1, 0},   // 23:59:59:29: 86399.966667
        {3, 15, 0},  // 23:59:59:10: 86399.400000
        {2, 47, 1},
    };
    int index = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string(rateText(test.rate)) + " fps, " + std::to_string(test.framesBeforeDay) +
                     " frames before the day's end, " + std::to_string(test.extraSamples) + " samples past it");
        const std::string at = std::to_string(index++);
        const int64_t startFrame = dayFrames(test.rate) - test.framesBeforeDay;
        const uint64_t samples =
            uint64_t(std::llround(double(test.framesBeforeDay) * 48000.0 / nominalOf(test.rate)) + test.extraSamples);
        const std::string input =
            makeMaster("day" + at + ".tavrel", test.rate, frameSeconds(test.rate, startFrame), -1.0, samples);
        const fs::path rpl = dir_ / ("rpl" + at) / "dub_out.rpl";
        const Outcome first =
            run({"--pm_in", input, "-o", rpl.parent_path().string(), "-f", "rpl", "--target_fps", rateText(test.rate)});
        if (test.extraSamples > 0) {
            EXPECT_EQ(first.status, 253) << first.out;
            EXPECT_EQ(first.err, "ERROR: Input master file duration crosses 24 hour boundary.\n"
                                 "ERROR: Error found loading input file.\n");
            EXPECT_FALSE(fs::exists(rpl.parent_path()));
            continue;
        }
        EXPECT_EQ(first.status, 0) << first.out << first.err;
        if (first.status != 0)
            continue;
        const Opened opened = open(rpl);
        EXPECT_EQ(opened.status, 0);
        if (opened.status != 0)
            continue;
        EXPECT_EQ(opened.samples, samples);
        EXPECT_EQ(std::llround(opened.info.start_time_seconds * 48000.0) + int64_t(samples),
                  std::llround(frameSeconds(test.rate, dayFrames(test.rate)) * 48000.0));

        const fs::path again = dir_ / ("again" + at) / "output.tavrel";
        const Outcome second = run({"--pm_in", rpl.string(), "-o", again.parent_path().string(), "-f", "tavrel",
                                    "--source_fps", rateText(test.rate)});
        EXPECT_EQ(second.status, 0) << second.out << second.err;
        if (second.status != 0)
            continue;
        EXPECT_EQ(second.err, "");
        const Opened out = open(again);
        EXPECT_EQ(out.status, 0);
        if (out.status != 0)
            continue;
        EXPECT_EQ(out.samples, samples);
        EXPECT_EQ(std::llround(out.info.start_time_seconds * 48000.0) + int64_t(samples),
                  std::llround(frameSeconds(test.rate, dayFrames(test.rate)) * 48000.0));
        expectReconverts(again, "third" + at);
    }
}

// An IMF track starts on a whole frame, so a master starting off one loses the samples before its
// first whole frame. When that leaves no audio the conversion is refused before anything is
// written, saying so; a single sample left converts, and the track opens.
TEST_F(TimingEdges, AnImfOutputWhoseFrameTrimLeavesNoAudioIsRefused)
{
    struct Case {
        uint64_t samples;
        bool converts;
    };
    // 3600.01 s at 24 fps lies 480 samples into its frame: 1 520 samples go.
    const Case cases[] = {{1520, false}, {1000, false}, {1, false}, {1521, true}, {4000, true}};
    int index = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(std::to_string(test.samples) + " samples");
        const std::string at = std::to_string(index++);
        const std::string input = makeMaster("trim" + at + ".tavrel", 2, 3600.01, -1.0, test.samples);
        const fs::path folder = dir_ / ("imf" + at);
        const Outcome r = run({"--pm_in", input, "-o", folder.string(), "-f", "mxf"});
        if (test.converts) {
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            if (r.status != 0)
                continue;
            EXPECT_NE(r.out.find("WARN: Input master starts on a non-whole frame boundary. Trimming off 1520 samples.\n"),
                      std::string::npos)
                << r.out;
            const Opened track = open(folder / "output_IMF.mxf");
            EXPECT_EQ(track.status, 0);
            if (track.status != 0)
                continue;
            EXPECT_GT(track.samples, 0u);
            expectReconverts(folder / "output_IMF.mxf", "again" + at);
            continue;
        }
        EXPECT_EQ(r.status, 255) << r.out;
        EXPECT_EQ(r.err, "ERROR: Input master starts on a non-whole frame boundary: trimming off the 1520 samples "
                         "before its first whole frame leaves no audio (it holds " +
                             std::to_string(test.samples) + " samples): \"" + input + "\"\n");
        EXPECT_EQ(r.out.find("Trimming off"), std::string::npos) << r.out;
        EXPECT_FALSE(fs::exists(folder));
    }
}

// A master of no audio has nothing an IMF track can hold: refused before anything is written,
// saying so, where a master file or a print master of it is written and reopens.
TEST_F(TimingEdges, AMasterOfNoAudioIsRefusedForAnImfOutput)
{
    const std::string input = makeMaster("empty.tavrel", 2, 3600.0, -1.0, 0);
    for (const std::string format : {"mxf", "tavrel", "rpl"}) {
        SCOPED_TRACE(format);
        const fs::path folder = dir_ / ("out_" + format);
        const Outcome r = run({"--pm_in", input, "-o", folder.string(), "-f", format, "--no_ffoa"});
        if (format == "mxf") {
            EXPECT_EQ(r.status, 255) << r.out;
            EXPECT_EQ(r.err, "ERROR: Input master holds no audio to write: an IMF output needs at least one frame of "
                             "it: \"" + input + "\"\n");
            EXPECT_FALSE(fs::exists(folder));
            continue;
        }
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        const Opened out = open(folder / (format == "rpl" ? "dub_out.rpl" : "output.tavrel"));
        EXPECT_EQ(out.status, 0);
        EXPECT_EQ(out.samples, 0u);
    }
}

// A composition's clip may end at the day's end, 24:00:00:00, and keeps its last frame; no clip
// starts there, and no time lies past it. A timecode refused names the composition.
TEST_F(TimingEdges, ACompositionClipMayEndAtTheDaysEnd)
{
    // 23:59:59:00 at 24 fps, one second: the audio ends on 24:00:00:00.
    makeMaster("clip.tavrel", 2, 86399.0, -1.0, 48000);
    struct Case {
        const char *outputStart, *outputEnd;
        const char* refused;  // the timecode refused; null when it converts
    };
    const Case cases[] = {
        {"23:59:59:00", "24:00:00:00", nullptr},
        {"23:59:59:00", "24:00:00:01", "24:00:00:01"},
        {"24:00:00:00", "24:00:00:00", "24:00:00:00"},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.outputStart) + " to " + c.outputEnd);
        const std::string at = std::to_string(index++);
        const fs::path xml = dir_ / ("comp" + at + ".xml");
        std::ofstream(xml) << "<stitch><config><framerate>24</framerate></config><sources><source primary=\"true\">"
                              "<path>clip.tavrel</path><sourceStart>23:59:59:00</sourceStart><outputStart>"
                           << c.outputStart << "</outputStart><outputEnd>" << c.outputEnd
                           << "</outputEnd></source></sources></stitch>";
        const fs::path folder = dir_ / ("out" + at);
        const Outcome r = run({"--pm_in", xml.string(), "-o", folder.string(), "-f", "tavrel"});
        if (c.refused) {
            EXPECT_EQ(r.status, 253) << r.out;
            EXPECT_EQ(consoletest::occurrences(r.err, std::string("invalid timecode value : ") + c.refused + " (in " +
                                                          xml.string() + ")\n"),
                      1u)
                << r.err;
            EXPECT_FALSE(fs::exists(folder));
            continue;
        }
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        const Opened out = open(folder / "output.tavrel");
        EXPECT_EQ(out.status, 0);
        EXPECT_EQ(out.samples, 48000u);
        EXPECT_EQ(std::llround(out.info.start_time_seconds * 48000.0), int64_t(86399) * 48000);
    }
}

// An FFOA on the start frame is on the start at every rate, stored or typed as the console shows
// it: compared on frames, a start kept in real seconds a rounding past its frame is no later than
// it. The output holds the FFOA on its start.
TEST_F(TimingEdges, AnFfoaOnTheStartFrameIsAcceptedAtEveryRate)
{
    struct Case {
        uint8_t rate;
        int64_t frame;  // the start and the FFOA, counted from timecode zero
    };
    // At 23.976 and 29.97 these starts, read back in timecode seconds, lie past their frame's.
    const Case cases[] = {
        {1, 86401}, {1, 86422}, {5, 108004}, {5, 108019}, {4, 108004}, {4, 108034},
        {2, 86401}, {3, 90001}, {6, 108004},
    };
    int index = 0;
    for (const Case& test : cases) {
        const double start = frameSeconds(test.rate, test.frame);
        const std::string shown = fixed5(double(labelsOf(test.rate, test.frame)) / nominalOf(test.rate));
        for (const bool typed : {false, true}) {
            SCOPED_TRACE(std::string(rateText(test.rate)) + " fps, frame " + std::to_string(test.frame) +
                         (typed ? ", typed " + shown : ", stored"));
            const std::string at = std::to_string(index++);
            const std::string input = makeMaster("start" + at + ".tavrel", test.rate, start, typed ? -1.0 : start, 9600);
            const fs::path output = dir_ / ("out" + at) / "output.tavrel";
            std::vector<std::string> args = {"--pm_in", input, "-o", output.parent_path().string(), "-f", "tavrel"};
            if (typed)
                args.insert(args.end(), {"--ffoa", shown});
            const Outcome r = run(args);
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            if (r.status != 0)
                continue;
            EXPECT_EQ(r.err, "");
            if (!typed) {
                EXPECT_NE(r.out.find("Found ffoa in input file: " + shown + "\n"), std::string::npos) << r.out;
            }
            const Opened out = open(output);
            EXPECT_EQ(out.status, 0);
            if (out.status != 0)
                continue;
            const double fps = nominalOf(test.rate) * (thousandOne(test.rate) ? 1000.0 / 1001.0 : 1.0);
            EXPECT_EQ(std::llround(out.info.ffoa_seconds * fps), test.frame);
            EXPECT_EQ(std::llround(out.info.start_time_seconds * fps), test.frame);
        }
    }
}

// An FFOA is checked on the frame the output holds: one whose frame lies on the end of the audio is
// refused, stored or typed, at the same rate and across a change of rate, though the seconds given
// lie inside the audio. An IMF output, which holds the FFOA at its start, refuses one before the
// start or after the end as the others do; an RPL output, which holds none, one before the start
// and a typed one after the end (the input's own there only places the start). Refused: one ERROR line, nothing written. Accepted: the
// output converts again.
TEST_F(TimingEdges, AnFfoaIsCheckedOnTheFrameTheOutputHolds)
{
    struct Case {
        double stored;       // real seconds, negative for none
        std::string typed;   // timecode seconds, empty for none
        std::string format;  // tavrel, rpl or mxf
        std::string target;  // empty for the input's rate
        std::string err;     // empty when it converts
    };
    // 24 fps, 10 seconds from 3604.
    // The input's path, quoted, in place of {input}.
    const std::string end = " at or after the end of the audio of {input} (3614.00000 seconds).\n";
    const std::string before =
        "ERROR: Time entered for the first frame of action must be the same as \n"
        "or later than the \"offset\" (start time) of the input file.\n\n"
        "Enter a new time that is greater than or equal to 3604.00000 seconds\n";
    const Case cases[] = {
        {-1.0, "3613.99", "tavrel", "", "ERROR: Invalid FFOA: 3613.99000 seconds falls on a frame" + end},
        {3613.99, "", "tavrel", "", "ERROR: Invalid FFOA: 3613.99000 seconds falls on a frame" + end},
        {-1.0, "3613.99", "tavrel", "30", "ERROR: Invalid FFOA: 3613.99000 seconds falls on a frame" + end},
        {-1.0, "3613.98", "tavrel", "", "ERROR: Invalid FFOA: 3613.98000 seconds falls on a frame" + end},
        {-1.0, "3614", "tavrel", "", "ERROR: Invalid FFOA: 3614.00000 seconds lies" + end},
        {-1.0, "3613.97", "tavrel", "", ""},
        {3613.97, "", "tavrel", "", ""},
        {-1.0, "3613.97", "tavrel", "30", ""},
        {-1.0, "3613.97", "tavrel", "25", ""},
        // An IMF output as the others.
        {-1.0, "100", "mxf", "", before},
        {-1.0, "3603.9", "mxf", "", before},
        {-1.0, "3625", "mxf", "", "ERROR: Invalid FFOA: 3625.00000 seconds lies" + end},
        {-1.0, "3614", "mxf", "", "ERROR: Invalid FFOA: 3614.00000 seconds lies" + end},
        {-1.0, "3613.99", "mxf", "", "ERROR: Invalid FFOA: 3613.99000 seconds falls on a frame" + end},
        {3700.0, "", "mxf", "", "ERROR: Invalid FFOA: 3700.00000 seconds lies" + end},
        {-1.0, "100", "tavrel", "", before},
        {-1.0, "100", "rpl", "", before},
        {-1.0, "3625", "rpl", "", "ERROR: Invalid FFOA: 3625.00000 seconds lies" + end},
        {-1.0, "3614", "rpl", "", "ERROR: Invalid FFOA: 3614.00000 seconds lies" + end},
        {-1.0, "3604", "mxf", "", ""},
        {-1.0, "3613.97", "mxf", "", ""},
        {-1.0, "3610", "mxf", "25", ""},
    };
    int index = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE("stored " + std::to_string(test.stored) + ", typed " + test.typed + ", -f " + test.format +
                     ", target " + test.target);
        const std::string at = std::to_string(index++);
        const std::string input = makeMaster("ffoa" + at + ".tavrel", 2, 3604.0, test.stored, 480000);
        const fs::path folder = dir_ / ("out" + at);
        const fs::path output =
            folder / (test.format == "rpl" ? "dub_out.rpl" : test.format == "mxf" ? "output_IMF.mxf" : "output.tavrel");
        std::vector<std::string> args = {"--pm_in", input, "-o", folder.string(), "-f", test.format, "--quality", "4"};
        if (!test.typed.empty())
            args.insert(args.end(), {"--ffoa", test.typed});
        if (!test.target.empty())
            args.insert(args.end(), {"--target_fps", test.target});
        const Outcome r = run(args);
        if (!test.err.empty()) {
            EXPECT_EQ(r.status, 255) << r.out;
            std::string err = test.err;
            replaceAll(err, "{input}", "\"" + input + "\"");
            EXPECT_EQ(r.err, err);
            EXPECT_FALSE(fs::exists(folder));
            continue;
        }
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        if (r.status != 0)
            continue;
        const Opened out = open(output);
        EXPECT_EQ(out.status, 0);
        if (out.status != 0)
            continue;
        if (test.format == "mxf") {
            EXPECT_EQ(out.info.ffoa_seconds, 0.0);
        } else {
            EXPECT_GE(out.info.ffoa_seconds, out.info.start_time_seconds);
            EXPECT_LT((out.info.ffoa_seconds - out.info.start_time_seconds) * 48000.0, double(out.samples) - 0.5);
        }
        expectReconverts(output, "again" + at);
    }
}
