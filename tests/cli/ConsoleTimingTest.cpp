// The first frame of action (FFOA) and the start through a conversion: on the target's frames, on
// the audio the FFOA marked, within the day; and what each output format keeps of the FFOA and says.

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ConsoleFixture.h"
#include "RateFrames.h"

namespace {

namespace fs = std::filesystem;
using consoletest::Console;
using consoletest::occurrences;
using consoletest::Outcome;
using consoletest::replaceAll;

TEST_F(Console, FirstFrameOfActionIsRoundedToTheTargetFrame)
{
    const std::string input = makeMaster("a.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 2.0);
    const std::string output = (dir_ / "b.tavrel").string();
    const Outcome r = run({"--pm_in", input, "-o", output, "--target_fps", "24", "--ffoa", "1.01"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(" resulting ffoa in target FPS: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("First frame of action (sec): 1.00000"), std::string::npos) << r.out;
    const Opened out = open(output);
    EXPECT_NEAR(out.info.ffoa_seconds, 1.0, 1e-6);

    // Without the option the input's own FFOA passes through.
    const std::string timed = makeMaster("t.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 2.0, 1.5);
    const Outcome kept = run({"--pm_in", timed, "-o", (dir_ / "t2.tavrel").string()});
    ASSERT_EQ(kept.status, 0) << kept.err;
    EXPECT_NE(kept.out.find("Found ffoa in input file: 1.50000\n"), std::string::npos) << kept.out;
    EXPECT_NEAR(open((dir_ / "t2.tavrel").string()).info.ffoa_seconds, 1.5, 1e-6);
}

using namespace consoletest::rates;

class Timing : public Console {
protected:
    // A one-channel master at `rate` from `start` real seconds, silent but for one click at sample
    // `click`, with the FFOA at `ffoa` real seconds (negative for none).
    std::string makeClickMaster(const std::string& name, uint8_t rate, double start, double ffoa, uint64_t samples,
                                int64_t click)
    {
        tavrel_storage_channel_desc channel{0, 0, 0};
        tavrel_storage_master_desc desc{};
        desc.master_type = TAVREL_STORAGE_MASTER_TYPE_OTMF;
        desc.audio_sample_rate_hz = 48000;
        desc.sample_format = TAVREL_STORAGE_SAMPLE_FORMAT_INT24;
        desc.channel_count = 1;
        desc.channels = &channel;
        const std::string path = (dir_ / name).string();
        fs::remove_all(path);
        tavrel_storage_master_i* m = nullptr;
        EXPECT_EQ(tavrel_storage_master_create(sys_, path.c_str(), 2, &desc, &m), 0);
        if (!m)
            return path;
        tavrel_storage_content_info info = *tavrel_storage_get_content_info(m);
        info.video_frame_rate = rate;
        info.start_time_seconds = start;
        info.ffoa_seconds = ffoa;
        tavrel_storage_set_content_info(m, &info);
        std::vector<int32_t> audio(samples, 0);
        if (click >= 0 && uint64_t(click) < samples)
            audio[uint64_t(click)] = 4000000 * 256;
        int32_t* planes[] = {audio.data()};
        EXPECT_EQ(tavrel_storage_write_int(m, planes, 0, samples, nullptr, 0), 0);
        EXPECT_EQ(tavrel_storage_master_close(m), 0);
        return path;
    }

    // The sample of the loudest click of the first channel.
    static int64_t clickOf(const Opened& o)
    {
        if (o.audio.empty() || o.audio[0].empty())
            return -1;
        const auto& a = o.audio[0];
        std::size_t best = 0;
        for (std::size_t i = 1; i < a.size(); ++i)
            if (std::abs(int64_t(a[i])) > std::abs(int64_t(a[best])))
                best = i;
        return int64_t(best);
    }
};

// The FFOA keeps its timecode on the target grid and stays on the audio it marked: the click at
// the input's FFOA is under the output's FFOA within half a target frame, at every rate pair. A
// stored FFOA off its frame marks the audio where it lies, as a typed one does: typed as the
// console shows it, it gives the same output. The start lies exactly on a target frame.
TEST_F(Timing, FirstFrameOfActionStaysOnTheAudioItMarked)
{
    struct Case {
        uint8_t source, target;
        double ffoaOff;   // the stored FFOA lies this many frames after its frame
        double startOff;  // the start lies this many frames after 01:00:00:00
    };
    const Case cases[] = {
        {2, 3, 0, 0},   {3, 2, 0, 0},   {2, 3, 0.3, 0},  {3, 2, 0.4, 0.5}, {6, 3, 0, 0},   {6, 3, 0.3, 0},
        {3, 6, 0, 0},   {3, 6, 0.3, 0.4}, {2, 5, 0, 0},  {2, 5, 0.3, 0},   {5, 6, 0, 0},   {5, 6, 0.3, 0.25},
        {4, 3, 0, 0},   {3, 4, 0, 0},   {3, 4, 0.3, 0.4}, {4, 5, 0, 0},    {4, 6, 0.3, 0}, {1, 2, 0, 0},
        {1, 2, 0.3, 0.5}, {2, 1, 0, 0},
        // Nearly half a frame off: rounded to its frame first, it would miss its audio.
        {2, 6, 0.45, 0}, {6, 2, 0.45, 0}, {3, 6, 0.45, 0}, {2, 4, 0.45, 0}, {1, 3, 0.45, 0}, {4, 2, 0.45, 0},
    };
    constexpr int64_t kFramesToFfoa = 30;
    int index = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string(rateText(test.source)) + " -> " + rateText(test.target) + ", FFOA " +
                     std::to_string(test.ffoaOff) + ", start " + std::to_string(test.startOff));
        // 01:00:00:00 at the input's rate.
        const int64_t hour = test.source == 4 ? 107892 : int64_t(3600 * nominalOf(test.source));
        const double start = frameSeconds(test.source, hour) + test.startOff / fpsOf(test.source);
        const int64_t ffoaFrame = hour + kFramesToFfoa + (test.startOff > 0 ? 1 : 0);
        const double ffoa = frameSeconds(test.source, ffoaFrame) + test.ffoaOff / fpsOf(test.source);
        const int64_t click = std::llround((ffoa - start) * 48000.0);
        const std::string input =
            makeClickMaster("in" + std::to_string(index) + ".tavrel", test.source, start, ffoa, 48000 * 2, click);
        const std::string output = (dir_ / ("out" + std::to_string(index) + ".tavrel")).string();
        const std::vector<std::string> args = {"--pm_in", input, "--target_fps", rateText(test.target), "--quality",
                                               "4"};
        std::vector<std::string> stored = args;
        stored.insert(stored.end(), {"-o", output});
        const Outcome r = run(stored);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const Opened out = open(output);
        ASSERT_GE(out.info.ffoa_seconds, 0.0);
        const double outFps = fpsOf(test.target);
        // Start and FFOA on target frames, to the last bits the master file's seconds keep.
        const auto startFrame = std::llround(out.info.start_time_seconds * outFps);
        const auto outFfoaFrame = std::llround(out.info.ffoa_seconds * outFps);
        EXPECT_NEAR(out.info.start_time_seconds, frameSeconds(test.target, startFrame), 1e-9);
        EXPECT_NEAR(out.info.ffoa_seconds, frameSeconds(test.target, outFfoaFrame), 1e-9);
        // The FFOA keeps its timecode within half a target frame.
        const double inTimecode =
            (double(labelsOf(test.source, ffoaFrame)) + test.ffoaOff) / nominalOf(test.source);
        const double outTimecode = double(labelsOf(test.target, outFfoaFrame)) / nominalOf(test.target);
        EXPECT_LE(std::fabs(outTimecode - inTimecode), 0.5 / nominalOf(test.target) + 1e-9);
        // The click is under the FFOA within half a target frame.
        const double underFfoa = (out.info.ffoa_seconds - out.info.start_time_seconds) * 48000.0;
        EXPECT_LE(std::fabs(double(clickOf(out)) - underFfoa), 24000.0 / outFps + 1.0)
            << "click at " << clickOf(out) << ", FFOA at " << underFfoa;

        // The same FFOA typed as the console showed it.
        const std::string found = "Found ffoa in input file: ";
        const std::size_t at = r.out.find(found);
        ASSERT_NE(at, std::string::npos) << r.out;
        const std::string shown = r.out.substr(at + found.size(), r.out.find('\n', at) - at - found.size());
        std::vector<std::string> typed = args;
        const std::string typedOutput = (dir_ / ("typed" + std::to_string(index++) + ".tavrel")).string();
        typed.insert(typed.end(), {"-o", typedOutput, "--ffoa", shown});
        ASSERT_EQ(run(typed).status, 0);
        const Opened again = open(typedOutput);
        EXPECT_EQ(again.info.start_time_seconds, out.info.start_time_seconds);
        EXPECT_EQ(again.info.ffoa_seconds, out.info.ffoa_seconds);
        EXPECT_EQ(again.audio, out.audio);
    }
}

// The 24-hour check counts the output from its own start: the start moves with the FFOA.
TEST_F(Timing, TwentyFourHourCheckCountsFromTheOutputsStart)
{
    struct Case {
        uint8_t source, target;
        double start, ffoa, seconds;  // real seconds
        bool refused;
    };
    const Case cases[] = {
        // The audio before the FFOA grows from 10 to 10.42 s: the output starts at 86375.58 and
        // ends at 86399.59, before 24:00:00:00, though the input's start plus the output's length
        // would not.
        {3, 2, 86376.0, 86386.0, 23.05, false},
        {3, 2, 86376.0, 86386.0, 23.7, true},
        // The output starts before the input (86387.58 s) and ends before 24 hours.
        {3, 6, 86388.0, 86398.0, 11.5, false},
        {6, 3, 86380.0, 86390.0, 19.9, false},
    };
    int index = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string(rateText(test.source)) + " -> " + rateText(test.target) + ", " +
                     std::to_string(test.seconds) + " s");
        const std::string input = makeClickMaster("day" + std::to_string(index) + ".tavrel", test.source, test.start,
                                                  test.ffoa, uint64_t(test.seconds * 48000.0), -1);
        const std::string output = (dir_ / ("day_out" + std::to_string(index++) + ".tavrel")).string();
        const Outcome r =
            run({"--pm_in", input, "-o", output, "--target_fps", rateText(test.target), "--quality", "4"});
        if (test.refused) {
            EXPECT_EQ(r.status, 255);
            EXPECT_EQ(r.err, "ERROR: Output master file duration crosses 24 hour boundary.\n");
            EXPECT_FALSE(fs::exists(output));
            continue;
        }
        EXPECT_EQ(r.status, 0) << r.err;
        if (r.status != 0)
            continue;
        const Opened out = open(output);
        const double end = out.info.start_time_seconds + double(out.samples) / 48000.0;
        EXPECT_LE(end, 86400.0) << "the output ends past 24:00:00:00";
        const double stretched = test.seconds * (test.source == 3 ? 25.0 / 24.0 : 24.0 / 25.0);
        EXPECT_NEAR(double(out.samples) / 48000.0, stretched, 0.001);
    }
}

// At 29.97 drop frame an FFOA stored to five decimals lies within half a sample of its frame: it
// is on that frame, without a "rounded" warning, and typed as the console showed it, it converts
// to the same output, with or without a rate change and with the start off a frame.
TEST_F(Timing, AnFfoaWithinHalfASampleOfAFrameIsOnIt)
{
    struct Case {
        uint8_t source;
        const char* target;  // empty: the rate is kept
        double startOff;     // frames after 01:00:00;00
    };
    const Case cases[] = {{4, "", 0}, {4, "25", 0}, {4, "25", 0.4}, {5, "30", 0.3}, {1, "24", 0.6}};
    int index = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string(rateText(test.source)) + " -> " + test.target + ", start " +
                     std::to_string(test.startOff));
        const int64_t hour = test.source == 4 ? 107892 : int64_t(3600 * nominalOf(test.source));
        const double start = frameSeconds(test.source, hour) + test.startOff / fpsOf(test.source);
        const int64_t frame = hour + 1817;
        const double ffoa = std::round(frameSeconds(test.source, frame) * 1e5) / 1e5;
        ASSERT_LT(std::fabs(ffoa - frameSeconds(test.source, frame)) * 48000.0, 0.5);
        const int64_t click = std::llround((frameSeconds(test.source, frame) - start) * 48000.0);
        // The audio reaches past the FFOA, which marks some of it.
        const std::string input = makeClickMaster("five" + std::to_string(index) + ".tavrel", test.source, start,
                                                  ffoa, uint64_t(click) + 48000, click);
        std::vector<std::string> args = {"--pm_in", input, "--quality", "4"};
        if (*test.target)
            args.insert(args.end(), {"--target_fps", test.target});
        std::vector<std::string> storedArgs = args;
        const std::string stored = (dir_ / ("stored" + std::to_string(index) + ".tavrel")).string();
        storedArgs.insert(storedArgs.end(), {"-o", stored});
        const Outcome first = run(storedArgs);
        ASSERT_EQ(first.status, 0) << first.err;
        EXPECT_EQ(first.out.find("rounded"), std::string::npos) << first.out;
        const std::string found = "Found ffoa in input file: ";
        const std::size_t at = first.out.find(found);
        ASSERT_NE(at, std::string::npos) << first.out;
        const std::string shown = first.out.substr(at + found.size(), first.out.find('\n', at) - at - found.size());

        const std::string typed = (dir_ / ("typed" + std::to_string(index++) + ".tavrel")).string();
        args.insert(args.end(), {"-o", typed, "--ffoa", shown});
        const Outcome second = run(args);
        ASSERT_EQ(second.status, 0) << second.err;
        const Opened a = open(stored), b = open(typed);
        EXPECT_EQ(a.info.start_time_seconds, b.info.start_time_seconds);
        EXPECT_EQ(a.info.ffoa_seconds, b.info.ffoa_seconds);
        EXPECT_EQ(a.audio, b.audio);
        if (!*test.target) {
            EXPECT_EQ(a.info.ffoa_seconds, ffoa) << "kept as stored";
        } else {
            const double fps = fpsOf(uint8_t(std::string(test.target) == "25" ? 3 : test.target[1] == '0' ? 6 : 2));
            EXPECT_NEAR(a.info.ffoa_seconds * fps, std::round(a.info.ffoa_seconds * fps), 1e-6);
        }
    }
}

// An FFOA is refused, typed or stored, when its frame is at or past 24:00:00:00, whatever the output
// format; or when the audio it marks lies at or after the end of the input, where the output keeps
// it: one ERROR line, nothing written. Just inside either limit it converts, and the output opens.
TEST_F(Timing, AnFfoaOnTheNextDayOrAfterTheAudioIsRefusedTypedOrStored)
{
    struct Case {
        uint8_t rate;
        double start, seconds;  // real seconds
        double stored;          // real seconds, negative for none
        std::string typed;      // timecode seconds, empty for none
        std::string err;        // empty when it converts
        std::string format = "tavrel";
        std::string target = "";  // --target_fps, empty for none
    };
    const std::string day = " seconds falls on a frame at or past 24:00:00:00.\n";
    // The input's path, quoted, in place of {input}.
    const std::string after = " seconds lies at or after the end of the audio of {input} (3614.00000 seconds).\n";
    // 20 seconds before 24:00:00;00 at 29.97 drop frame.
    const double dfStart = frameSeconds(4, 2589408 - 600);
    const Case cases[] = {
        {2, 86380.0, 19.99, -1.0, "86399.99", "ERROR: Invalid FFOA: 86399.99000" + day},
        {2, 86380.0, 19.99, 86400.5, "", "ERROR: Invalid FFOA: 86400.50000" + day},
        {2, 86380.0, 19.99, 86399.99, "", "ERROR: Invalid FFOA: 86399.99000" + day},
        {4, dfStart, 19.99, -1.0, "86399.99", "ERROR: Invalid FFOA: 86399.99000" + day},
        {2, 86380.0, 19.99, -1.0, "86399.9", ""},
        {4, dfStart, 19.99, -1.0, "86399.95", ""},
        {2, 3604.0, 10.0, -1.0, "3700", "ERROR: Invalid FFOA: 3700.00000" + after},
        {2, 3604.0, 10.0, 3700.0, "", "ERROR: Invalid FFOA: 3700.00000" + after},
        {2, 3604.0, 10.0, -1.0, "3614", "ERROR: Invalid FFOA: 3614.00000" + after},
        {2, 3604.0, 10.0, -1.0, "3613.95", ""},
        // The day's end holds for the formats that keep no FFOA or keep it at their start.
        {2, 86380.0, 19.99, -1.0, "86399.99", "ERROR: Invalid FFOA: 86399.99000" + day, "rpl"},
        {2, 86380.0, 19.99, -1.0, "86399.99", "ERROR: Invalid FFOA: 86399.99000" + day, "mxf"},
        {2, 86380.0, 19.99, 86400.0, "", "ERROR: Invalid FFOA: 86400.00000" + day, "rpl"},
        {2, 86380.0, 19.99, 86400.0, "", "ERROR: Invalid FFOA: 86400.00000" + day, "mxf"},
        // An RPL master is never drop frame: the rate it is made at is given.
        {4, dfStart, 19.99, -1.0, "86399.99", "ERROR: Invalid FFOA: 86399.99000" + day, "rpl", "30"},
        {2, 86380.0, 19.99, 86399.9, "", "", "rpl"},
        {2, 86380.0, 19.99, -1.0, "86399.9", "", "mxf"},
        {2, 86380.0, 19.99, 86399.9, "", "", "mxf"},
    };
    int index = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string(rateText(test.rate)) + ", stored " + std::to_string(test.stored) + ", typed " +
                     test.typed + ", -f " + test.format + ", target " + test.target);
        const std::string input =
            makeClickMaster("late" + std::to_string(index) + ".tavrel", test.rate, test.start, test.stored,
                            uint64_t(test.seconds * 48000.0), -1);
        const fs::path folder = dir_ / ("late_out" + std::to_string(index++));
        const std::string output =
            (folder / (test.format == "rpl" ? "dub_out.rpl" : test.format == "mxf" ? "output_IMF.mxf" : "output.tavrel"))
                .string();
        std::vector<std::string> args = {"--pm_in", input, "-o", folder.string(), "-f", test.format, "--quality", "4"};
        if (!test.typed.empty())
            args.insert(args.end(), {"--ffoa", test.typed});
        if (!test.target.empty())
            args.insert(args.end(), {"--target_fps", test.target});
        const Outcome r = run(args);
        if (test.err.empty()) {
            EXPECT_EQ(r.status, 0) << r.err;
            const Opened out = open(output);
            EXPECT_GT(out.samples, 0u);
            if (test.format == "tavrel") {
                EXPECT_GE(out.info.ffoa_seconds, test.start);
            }
            continue;
        }
        EXPECT_EQ(r.status, 255);
        std::string err = test.err;
        replaceAll(err, "{input}", "\"" + input + "\"");
        EXPECT_EQ(r.err, err);
        EXPECT_FALSE(fs::exists(output));
    }
}

// An RPL print master keeps no FFOA: the console says so in place of a resulting FFOA, whether the
// FFOA was typed or stored, and the output has none. (One after the audio is refused, as for the
// other formats: see TimingEdges.)
TEST_F(Console, AnRplOutputSaysItKeepsNoFfoa)
{
    const std::string input = makeMaster("a.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 2.0, 1.0);
    for (const std::vector<std::string>& typed :
         {std::vector<std::string>{}, std::vector<std::string>{"--ffoa", "1.5"}}) {
        const fs::path folder = dir_ / ("rpl" + (typed.empty() ? std::string() : typed[1]));
        std::vector<std::string> args = {"--pm_in", input, "-o", folder.string(), "-f", "rpl", "--target_fps", "25"};
        args.insert(args.end(), typed.begin(), typed.end());
        const Outcome r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.find("resulting ffoa"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\n The RPL output keeps no FFOA: none is written.\n"), std::string::npos) << r.out;
        EXPECT_LT(open((folder / "dub_out.rpl").string()).info.ffoa_seconds, 0.0);
    }
}

// An IMF track starts at zero and keeps an FFOA only on its first frame: the console says so in
// place of a resulting FFOA that the file would not hold, once, and the file holds the FFOA it
// says; with --no_ffoa it holds none, and one line says there is none.
TEST_F(Console, AnImfOutputSaysWhereItKeepsTheFfoa)
{
    const std::string input = makeMaster("a.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 2.0, 1.0);
    const std::string kept = "\n The IMF output keeps its FFOA at its start: 00:00:00:00.\n";
    const struct {
        std::vector<std::string> options;
        std::string line;  // the line that says what the output holds
        double ffoa;       // what the output holds
    } cases[] = {
        {{"--ffoa", "1.5"}, kept, 0.0},
        {{"--ffoa", "0"}, kept, 0.0},
        {{}, kept, 0.0},
        {{"--no_ffoa"}, ". First frame of action: none.\n", -1.0},
        {{"--no_ffoa", "--target_fps", "24"}, ". First frame of action: none.\n", -1.0},
    };
    int index = 0;
    for (const auto& test : cases) {
        SCOPED_TRACE(test.options.empty() ? std::string("stored") : test.options[0]);
        const fs::path folder = dir_ / ("imf" + std::to_string(index++));
        std::vector<std::string> args = {"--pm_in", input, "-o", folder.string(), "-f", "mxf"};
        if (test.options.size() < 3)
            args.insert(args.end(), {"--target_fps", "25"});
        args.insert(args.end(), test.options.begin(), test.options.end());
        const Outcome r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.find("resulting ffoa"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("ignored"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find(": -1"), std::string::npos) << r.out;
        EXPECT_EQ(occurrences(r.out, test.line), 1u) << r.out;
        const Opened out = open((folder / "output_IMF.mxf").string());
        EXPECT_EQ(out.info.start_time_seconds, 0.0);
        EXPECT_EQ(out.info.ffoa_seconds, test.ffoa);
        if (test.ffoa < 0.0) {
            std::string lower = r.out;
            for (char& c : lower)
                c = char(std::tolower(static_cast<unsigned char>(c)));
            EXPECT_EQ(occurrences(lower, "ffoa") + occurrences(lower, "first frame of action"), 1u) << r.out;
        }
    }
}

}  // namespace
