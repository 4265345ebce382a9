// Conversions through the console program run as a user runs it: print masters with and without a
// rate change, compositions, a higher sample rate, damaged inputs and the progress it prints. Exact
// lines on the right stream, exact exit status, and outputs checked by reading them back and with
// independent tools. The other themes have files of their own (ConsoleOptionsTest.cpp and the rest).

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "ConsoleFixture.h"
#include "DiskBytes.h"
#include "FileOpens.h"

namespace {

namespace fs = std::filesystem;
using consoletest::Console;
using consoletest::occurrences;
using consoletest::Outcome;
using consoletest::quote;
using consoletest::runLineByLine;
using consoletest::slurp;

TEST_F(Console, A96kHzInputSaysItIsResampledTo48kHz)
{
    const std::string input = makeMaster("hi.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 0.5, -1.0, false, 96000);
    const std::string output = (dir_ / "lo.tavrel").string();
    const Outcome r = run({"--pm_in", input, "-o", output});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("Bypassing conversion"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Target FPS not defined. The frame rate is kept; the audio is resampled from 96000 Hz to "
                         "48000 Hz.\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(open(output).samples, 24000u);

    // With a target rate too: the line says so.
    const std::string retimed = (dir_ / "retimed.tavrel").string();
    const Outcome t = run({"--pm_in", input, "-o", retimed, "--target_fps", "25"});
    ASSERT_EQ(t.status, 0) << t.err;
    EXPECT_NE(t.out.find("The audio is resampled from 96000 Hz to 48000 Hz.\n"), std::string::npos) << t.out;
}

TEST_F(Console, ConvertsRplWithAndWithoutARateChange)
{
    const std::string input = makeMaster("dub_out.rpl", TAVREL_STORAGE_MASTER_TYPE_RPL, 2.0);
    const fs::path same = dir_ / "same";
    fs::create_directories(same);
    Outcome r = run({"--pm_in", input, "-o", (same / "copy.rpl").string(), "-f", "rpl"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Target FPS not defined. Bypassing conversion.\n"), std::string::npos);
    EXPECT_NE(r.out.find("Progress - 100 %\n"), std::string::npos);
    EXPECT_EQ(std::system(("xmllint --noout " + quote((same / "copy.rpl").string())).c_str()), 0);
    const Opened in = open(input);
    const Opened copy = open((same / "copy.rpl").string());
    EXPECT_EQ(copy.audio, in.audio) << "samples pass bit for bit";

    r = run({"--pm_in", input, "-o", (dir_ / "fast").string(), "-f", "rpl", "--target_fps", "25", "--quality", "4",
             "--disable_multithreading"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Input FPS: \"24\" (24), assumed: the input holds none. Output FPS: \"25\" (25)."),
              std::string::npos)
        << r.out;
    // Progress shows while converting too, not only while the input opens.
    const std::size_t converting = r.out.find("Input FPS:");
    ASSERT_NE(converting, std::string::npos);
    EXPECT_NE(r.out.find("Progress - 4", converting), std::string::npos) << r.out;
    const Opened fast = open((dir_ / "fast" / "dub_out.rpl").string());
    EXPECT_NEAR(static_cast<double>(fast.samples), in.samples * 0.96, 2000.0);
}

TEST_F(Console, ConvertsACompositionOfTwoMasters)
{
    makeMaster("a.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 2.0);
    makeMaster("b.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 1.0);
    const fs::path xml = dir_ / "comp.xml";
    std::ofstream(xml) << "<stitch><config><framerate>24</framerate></config><sources>"
                          "<source primary=\"true\"><path>a.tavrel</path></source>"
                          "<source><path>b.tavrel</path></source></sources></stitch>";
    const Outcome r = run({"--pm_in", xml.string(), "-o", (dir_ / "out").string(), "-f", "rpl"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Opened a = open((dir_ / "a.tavrel").string());
    const Opened b = open((dir_ / "b.tavrel").string());
    const Opened out = open((dir_ / "out" / "dub_out.rpl").string());
    ASSERT_EQ(out.samples, a.samples + b.samples);
    ASSERT_EQ(out.audio.size(), a.audio.size());
    for (std::size_t c = 0; c < out.audio.size(); ++c) {
        EXPECT_TRUE(std::equal(a.audio[c].begin(), a.audio[c].end(), out.audio[c].begin())) << c;
        EXPECT_TRUE(std::equal(b.audio[c].begin(), b.audio[c].end(), out.audio[c].begin() + a.samples)) << c;
    }
}

// A composition that names itself, or two that name each other, are refused with a line that
// names the files, and nothing is written.
TEST_F(Console, RefusesCompositionsThatReferToThemselves)
{
    makeMaster("a.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 1.0);
    auto write = [&](const std::string& name, const std::string& source) {
        std::ofstream(dir_ / name) << "<stitch><config><framerate>24</framerate></config><sources>"
                                      "<source primary=\"true\"><path>a.tavrel</path></source>"
                                      "<source><path>" << source << "</path></source></sources></stitch>";
        return (dir_ / name).string();
    };
    const std::string self = write("self.xml", "self.xml");
    const std::string one = write("one.xml", "two.xml");
    write("two.xml", "one.xml");
    for (const std::string& input : {self, one}) {
        SCOPED_TRACE(input);
        const fs::path out = dir_ / "out";
        const Outcome r = run({"--pm_in", input, "-o", out.string(), "-f", "rpl"});
        EXPECT_EQ(r.status, 253);
        const std::string through = input == self ? "" : " (through " + (dir_ / "two.xml").string() + ")";
        EXPECT_EQ(r.err, "ERROR: tavrel_storage_composite_master - Composition refers to itself: " + input + through +
                             "\nERROR: An error happened while loading\nERROR: Error found loading input file.\n");
        EXPECT_FALSE(fs::exists(out));
    }
}

// Compositions sharing sub-compositions, f per level each naming all f of the level below, eight
// levels: each file is read once, and a graph that would play more clips than the limit is
// refused at once with its reason instead of taking minutes and gigabytes.
TEST_F(Console, SharedSubCompositionsAreReadOnceAndBounded)
{
    makeMaster("a.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 2000.0 / 48000.0);
    auto graph = [&](unsigned f) {
        std::vector<std::string> below(f, "a.tavrel");
        for (unsigned level = 1; level <= 8; ++level) {
            std::vector<std::string> names;
            for (unsigned i = 0; i < f; ++i) {
                names.push_back("g" + std::to_string(f) + "_" + std::to_string(level) + "_" + std::to_string(i) + ".xml");
                std::ofstream out(dir_ / names.back());
                out << "<stitch><config><framerate>24</framerate></config><sources>";
                for (std::size_t k = 0; k < below.size(); ++k)
                    out << "<source" << (k == 0 ? " primary=\"true\"" : "") << "><path>" << below[k] << "</path></source>";
                out << "</sources></stitch>";
            }
            below = names;
        }
        return (dir_ / below.front()).string();
    };
    struct Case {
        unsigned f;
        int status;
    };
    for (const Case& c : {Case{2, 0}, Case{4, 253}}) {
        SCOPED_TRACE("f = " + std::to_string(c.f));
        const std::string top = graph(c.f);
        vantor_test::FileOpens opens(dir_.string());
        ASSERT_TRUE(opens.watching());
        const fs::path out = dir_ / ("out" + std::to_string(c.f));
        const Outcome r = run({"--pm_in", top, "-o", out.string(), "-f", "rpl"});
        ASSERT_FALSE(opens.overflowed());
        for (const auto& [name, count] : opens.counts())
            ASSERT_LE(count, name == "a.tavrel" ? 4 : 2) << name << " is read once per load";
        ASSERT_EQ(r.status, c.status) << r.err;
        if (c.status == 0) {
            EXPECT_EQ(open((out / "dub_out.rpl").string()).samples, 256u * 2000u);
            continue;
        }
        EXPECT_NE(r.err.find("Composition " + (dir_ / "g4_7_0.xml").string() +
                             " expands to more than 10000 clips through the compositions it names\n"),
                  std::string::npos)
            << r.err;
        EXPECT_FALSE(fs::exists(out));
    }
}

// An OTMF master whose audio file was cut short converts what it holds, and says so, naming the
// file and both lengths.
TEST_F(Console, ATruncatedOtmfAudioFileIsWarnedAbout)
{
    const std::string input = makeMaster("cut.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 1.0);
    const fs::path audio = dir_ / "cut.tavrel.audio";
    ASSERT_TRUE(fs::exists(audio));
    // 10 channels of 3 bytes: keep the header and 12 000 whole frames.
    const uintmax_t header = fs::file_size(audio) - 48000u * 30u;
    fs::resize_file(audio, header + 12000u * 30u);
    const Outcome r = run({"--pm_in", input, "-o", (dir_ / "out").string(), "-f", "rpl"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("WARN: CafFile - Audio file " + audio.string() +
                         " is shorter than its header says: it holds 12000 samples, the header states 48000\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(open((dir_ / "out" / "dub_out.rpl").string()).samples, 12000u);
}

// Each progress line of a conversion tells the share of the output's audio on disk when it is
// printed: the program is stopped at each line and its output measured.
TEST_F(Console, ConversionProgressFollowsTheAudioWritten)
{
    const std::string input = makeMaster("long.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 12.0);
    const fs::path folder = dir_ / "out";
    fs::create_directories(folder);
    auto bytesUnder = [&] { return vantor_test::bytesUnder(folder); };
    bool converting = false;
    std::vector<std::pair<int, uintmax_t>> seen;
    const int status = runLineByLine({"--pm_in", input, "-o", (folder / "out.tavrel").string(), "--target_fps", "25"},
                                     [&](const char* line, pid_t child) {
                                         int percent = 0;
                                         converting = converting || std::strncmp(line, "Input FPS:", 10) == 0;
                                         if (converting && std::sscanf(line, "Progress - %d %%", &percent) == 1) {
                                             ::kill(child, SIGSTOP);
                                             seen.emplace_back(percent, bytesUnder());
                                             ::kill(child, SIGCONT);
                                         }
                                     });
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    const double total = static_cast<double>(bytesUnder());
    EXPECT_GE(seen.size(), 8u) << "a line at least every tenth";
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().first, 100);
    EXPECT_LE(seen.front().first, 20) << "the conversion starts from nothing written";
    for (const auto& [percent, bytes] : seen) {
        const double share = static_cast<double>(bytes) / total;
        // Measured a moment after the line, the output may have grown a little since.
        EXPECT_GE(share, percent / 100.0 - 0.05) << percent << " % printed";
        EXPECT_LE(share, percent / 100.0 + 0.12) << percent << " % printed";
    }
}

// A file named like a master that is no master description is refused once, in words the
// operator knows, with no exception text of the parser or "Unknown exception" after it.
TEST_F(Console, AFileThatIsNoMasterDescriptionIsRefusedInPlainWords)
{
    const struct {
        const char* text;
        const char* why;
    } cases[] = {
        {"Reel 3 notes: the dialogue stem needs another pass.\n", "it has no list of presentations"},
        {"- one\n- two\n", "it has no list of presentations"},
        {"version: [\npresentations", "line 2 cannot be read"},
        {"presentations: []\n", "it states no version"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const fs::path input = dir_ / "notes.tavrel";
        std::ofstream(input) << c.text;
        const Outcome r = run({"--pm_in", input.string(), "-o", (dir_ / "out.tavrel").string()});
        EXPECT_EQ(r.status, 253);
        EXPECT_EQ(r.err.rfind("ERROR: TavrelMasterFile - The file " + input.string() +
                                  " is not an OTMF master description: " + c.why,
                              0),
                  0u)
            << r.err;
        EXPECT_EQ(r.err.find("Unknown exception"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("operator[]"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir_ / "out.tavrel"));
    }
}

TEST_F(Console, RplOutputSaysOnceThatObjectGainsAreDropped)
{
    const std::string unity = makeMaster("unity.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 1.0);
    Outcome r = run({"--pm_in", unity, "-o", (dir_ / "unity_rpl").string(), "-f", "rpl"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("gain"), std::string::npos) << r.out;

    // The same master with its second object at half gain from the second block on.
    const std::string half = (dir_ / "half.tavrel").string();
    {
        tavrel_storage_master_i* in = nullptr;
        const tavrel_storage_master_desc* d = nullptr;
        ASSERT_EQ(tavrel_storage_master_open(sys_, unity.c_str(), 0, nullptr, nullptr, &in, &d), 0);
        tavrel_storage_master_desc desc = *d;
        tavrel_storage_master_i* out = nullptr;
        ASSERT_EQ(tavrel_storage_master_create(sys_, half.c_str(), 2, &desc, &out), 0);
        tavrel_storage_set_content_info(out, tavrel_storage_get_content_info(in));
        const uint64_t samples = tavrel_storage_get_sample_count(in);
        std::vector<std::vector<int32_t>> planes(d->channel_count, std::vector<int32_t>(samples));
        std::vector<int32_t*> rows;
        for (auto& p : planes)
            rows.push_back(p.data());
        uint64_t events = 0, got = 0;
        ASSERT_EQ(tavrel_storage_get_event_count(in, samples, &events), 0);
        std::vector<tavrel_storage_metadata> records(events);
        ASSERT_EQ(tavrel_storage_read_int(in, rows.data(), records.data(), samples, 0, &got), 0);
        for (auto& rec : records)
            if (rec.elementIndex == 9 && rec.samplePosition >= 2000)
                rec.gain = 0.5f;
        ASSERT_EQ(tavrel_storage_write_int(out, rows.data(), 0, samples, records.data(), records.size()), 0);
        EXPECT_EQ(tavrel_storage_master_close(out), 0);
        tavrel_storage_master_close(in);
    }
    r = run({"--pm_in", half, "-o", (dir_ / "half_rpl").string(), "-f", "rpl"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string warning = "Object gains other than unity are dropped: RPL event files carry no gain.";
    const std::size_t at = r.out.find(warning);
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(warning, at + 1), std::string::npos) << "once";
}

// A print master whose bed names a label no master bed carries: the refusal names the label.
TEST_F(Console, APrintMasterBedLabelNoMasterCarriesIsNamed)
{
    for (const std::string label : {"Cts", "Ch"}) {
        SCOPED_TRACE(label);
        const fs::path folder = dir_ / label;
        fs::create_directories(folder);
        const std::string rpl = makeMaster(label + "/dub_out.rpl", TAVREL_STORAGE_MASTER_TYPE_RPL, 0.5);
        std::string text = slurp(rpl);
        const std::string from = "<id>Lss</id>";
        ASSERT_NE(text.find(from), std::string::npos) << text;
        text.replace(text.find(from), from.size(), "<id>" + label + "</id>");
        std::ofstream(rpl, std::ios::binary | std::ios::trunc) << text;
        const std::string out = (dir_ / (label + ".tavrel")).string();
        const Outcome r = run({"--pm_in", rpl, "-o", out});
        EXPECT_NE(r.status, 0);
        const std::string reason = "Unrecognised bed channel label \"" + label + "\": no bed channel of a master carries it.";
        EXPECT_EQ(occurrences(r.err, reason), 1u) << r.out << r.err;
        EXPECT_FALSE(fs::exists(out));
    }
}

}  // namespace
