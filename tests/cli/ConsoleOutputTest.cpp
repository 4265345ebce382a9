// Where a conversion's output goes: into a folder, or a master file by its name; never over a file
// of its input, never through a link or into a FIFO at its name, never under another format's name.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "ConsoleFixture.h"

namespace {

namespace fs = std::filesystem;
using consoletest::Console;
using consoletest::Outcome;
using consoletest::slurp;

TEST_F(Console, RefusesAnOutputThatWouldOverwriteAnInputFile)
{
    // A print master whose descriptor was renamed: its WAVs keep the names a "dub_out.rpl" gives.
    const fs::path rplSet = dir_ / "rpl set";
    fs::create_directories(rplSet);
    makeMaster("rpl set/dub_out.rpl", TAVREL_STORAGE_MASTER_TYPE_RPL, 0.5);
    fs::rename(rplSet / "dub_out.rpl", rplSet / "orig.rpl");
    const std::string rpl = (rplSet / "orig.rpl").string();
    std::string wav;
    for (const auto& entry : fs::directory_iterator(rplSet))
        if (entry.path().extension() == ".wav")
            wav = entry.path().string();
    ASSERT_FALSE(wav.empty());
    // A master file whose audio carries the name an output in its folder would give.
    const fs::path otmfSet = dir_ / "otmf";
    fs::create_directories(otmfSet);
    makeMaster("otmf/output.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 0.5);
    fs::rename(otmfSet / "output.tavrel", otmfSet / "in.tavrel");
    const std::string otmf = (otmfSet / "in.tavrel").string();
    ASSERT_TRUE(fs::exists(otmfSet / "output.tavrel.audio"));
    // The same files reached through a linked folder, and one WAV through a hard link elsewhere.
    fs::create_directory_symlink(rplSet, dir_ / "alias");
    fs::create_directories(dir_ / "linked");
    fs::create_hard_link(wav, dir_ / "linked" / fs::path(wav).filename());
    const uint64_t rplSamples = open(rpl).samples;
    const uint64_t otmfSamples = open(otmf).samples;
    ASSERT_EQ(rplSamples, 24000u);
    ASSERT_EQ(otmfSamples, 24000u);

    const std::string clash = "ERROR: The output would overwrite a file of the input master: \"";
    struct Case {
        std::vector<std::string> args;
        fs::path inputFolder;
        std::string refusal = {};  // the clash unless given
    };
    const std::vector<Case> cases = {
        {{"--pm_in", rpl, "-o", rplSet.string(), "-f", "rpl", "--target_fps", "25"}, rplSet},
        {{"--pm_in", rpl, "-o", (dir_ / "." / "rpl set" / "dub_out.rpl").string(), "-f", "rpl"}, rplSet},
        // Named for another format: refused as such before the input loads.
        {{"--pm_in", rpl, "-o", wav, "-f", "tavrel"}, rplSet, "ERROR: The output \"" + wav + "\" is named as an ADM BWF file"},
        {{"--pm_in", rpl, "-o", (dir_ / "alias").string(), "-f", "rpl", "--target_fps", "25"}, rplSet},
        {{"--pm_in", rpl, "-o", (dir_ / "linked").string(), "-f", "rpl", "--target_fps", "25"}, rplSet},
        {{"--pm_in", otmf, "-o", otmfSet.string()}, otmfSet},
        {{"--pm_in", otmf, "-o", (otmfSet / "output.tavrel").string(), "-f", "tavrel", "--target_fps", "25"},
         otmfSet},
    };
    for (const Case& test : cases) {
        const auto before = snapshot(test.inputFolder);
        const Outcome r = run(test.args);
        EXPECT_EQ(r.status, 255) << test.args[3] << "\n" << r.err;
        EXPECT_NE(r.err.find(test.refusal.empty() ? clash : test.refusal), std::string::npos) << r.err;
        EXPECT_EQ(snapshot(test.inputFolder), before) << test.args[3];
    }
    EXPECT_EQ(open(rpl).samples, rplSamples);
    EXPECT_EQ(open(otmf).samples, otmfSamples);

    // Outputs beside their input under names of their own are no clash.
    const std::string near = makeMaster("dub_out.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 0.5);
    const struct {
        std::string input, output, format, master;
    } fine[] = {
        {otmf, (otmfSet / "other.tavrel").string(), "tavrel", (otmfSet / "other.tavrel").string()},
        {near, dir_.string(), "rpl", (dir_ / "dub_out.rpl").string()},
    };
    for (const auto& test : fine) {
        const Outcome r = run({"--pm_in", test.input, "-o", test.output, "-f", test.format});
        EXPECT_EQ(r.status, 0) << test.master << "\n" << r.err;
        EXPECT_EQ(open(test.master).samples, 24000u) << test.master;
    }
}

TEST_F(Console, AnExistingFolderIsAnOutputFolderWhateverItsName)
{
    const std::string input = makeMaster("a.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 0.5);
    fs::create_directories(dir_ / "reel.v2");
    fs::create_directories(dir_ / "reel.v3");
    std::ofstream(dir_ / "reel.v3" / "notes.txt") << "keep";
    struct Case {
        std::string folder, format, master;
    };
    const Case cases[] = {
        {"reel.v2", "rpl", "dub_out.rpl"},
        {"reel.v3", "rpl", "dub_out.rpl"},
        {"reel.v2", "tavrel", "output.tavrel"},
        {"reel.v3", "mxf", "output_IMF.mxf"},
    };
    for (const Case& test : cases) {
        const fs::path folder = dir_ / test.folder;
        const Outcome r = run({"--pm_in", input, "-o", folder.string(), "-f", test.format});
        EXPECT_EQ(r.status, 0) << test.folder << " " << test.format << "\n" << r.err;
        ASSERT_TRUE(fs::is_directory(folder)) << test.folder;
        EXPECT_EQ(open((folder / test.master).string()).samples, 24000u) << test.folder << " " << test.format;
    }
    EXPECT_EQ(slurp(dir_ / "reel.v3" / "notes.txt"), "keep");
}

// Whatever is planted at the name of an IMF output other than a regular file (a link to another
// file, a dangling link, a FIFO) is refused and stays as it was: nothing is written through a
// link, and the clean-up removes nothing it did not make.
TEST_F(Console, ALinkOrFifoAtTheImfOutputNameIsNeverWrittenOrRemoved)
{
    const std::string input = makeMaster("a.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 1.0);
    const fs::path other = dir_ / "other.txt";
    std::ofstream(other) << "someone else's file";
    const fs::path folder = dir_ / "out";
    const fs::path output = folder / "output_IMF.mxf";
    enum Kind { LinkToFile, DanglingLink, Fifo };
    for (Kind kind : {LinkToFile, DanglingLink, Fifo}) {
        SCOPED_TRACE(kind);
        fs::remove_all(folder);
        fs::create_directories(folder);
        if (kind == LinkToFile)
            fs::create_symlink(other, output);
        else if (kind == DanglingLink)
            fs::create_symlink(dir_ / "nowhere.mxf", output);
        else
            ASSERT_EQ(::mkfifo(output.c_str(), 0644), 0);
        // Bounded: a program that opened the FIFO for writing would wait for a reader.
        const Outcome r = run({"--pm_in", input, "-o", folder.string(), "-f", "mxf"}, "timeout -s KILL 120 ");
        EXPECT_EQ(r.status, 255) << r.err;
        EXPECT_NE(r.err.find("it is not a regular file"), std::string::npos) << r.err;
        if (kind == Fifo) {
            EXPECT_TRUE(fs::is_fifo(fs::symlink_status(output))) << "the FIFO stays";
        } else {
            ASSERT_TRUE(fs::is_symlink(output)) << "the link stays";
            EXPECT_EQ(fs::read_symlink(output), kind == LinkToFile ? other : dir_ / "nowhere.mxf");
        }
        EXPECT_EQ(slurp(other), "someone else's file");
        EXPECT_FALSE(fs::exists(dir_ / "nowhere.mxf"));
        std::size_t entries = 0;
        for (const auto& entry : fs::directory_iterator(folder))
            entries += entry.path() != output;
        EXPECT_EQ(entries, 0u) << "no working file stays";
    }
}

// An output path whose text after the last dot names no output format is a folder, as a path
// without a dot is: the master goes inside it under the format's name, and opens.
// The name says the format: an output whose extension is another format's is refused before
// anything is made, naming both, whether a master of that other format is there or not.
TEST_F(Console, AnOutputNamedForAnotherFormatIsRefusedAndTheMasterThereKept)
{
    const std::string input = makeMaster("a.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 0.5);
    const fs::path masters = dir_ / "masters";
    for (const char* format : {"rpl", "tavrel", "mxf"})
        ASSERT_EQ(run({"--pm_in", input, "-o", masters.string(), "-f", format}).status, 0) << format;
    ASSERT_TRUE(fs::exists(masters / "dub_out.rpl") && fs::exists(masters / "output.tavrel") &&
                fs::exists(masters / "output_IMF.mxf"));
    const auto before = snapshot(masters);
    const std::string otmf = "an OTMF master file (.tavrel)", rpl = "an RPL print master (.rpl)",
                      imf = "an IMF IAB track file (.mxf)", bwf = "an ADM BWF file (.wav)";
    struct Case {
        std::string format;
        fs::path output;
        std::string named, chosen;
    };
    const Case cases[] = {
        // Over an existing master of the format the name says.
        {"tavrel", masters / "dub_out.rpl", rpl, otmf},
        {"mxf", masters / "dub_out.rpl", rpl, imf},
        {"tavrel", masters / "output_IMF.mxf", imf, otmf},
        {"rpl", masters / "output_IMF.mxf", imf, rpl},
        {"rpl", masters / "output.tavrel", otmf, rpl},
        {"mxf", masters / "output.tavrel", otmf, imf},
        // Where nothing is yet: the folder is not made either.
        {"tavrel", dir_ / "out" / "x.rpl", rpl, otmf},
        {"tavrel", dir_ / "out" / "old.mxf", imf, otmf},
        {"mxf", dir_ / "out" / "x.RPL", rpl, imf},
        {"rpl", dir_ / "out" / "x.Tavrel", otmf, rpl},
        {"tavrel", dir_ / "out" / "x.wav", bwf, otmf},
        {"mxf", dir_ / "out" / "x.wav", bwf, imf},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE("-f " + test.format + " -o " + test.output.string());
        const Outcome r = run({"--pm_in", input, "-o", test.output.string(), "-f", test.format});
        EXPECT_EQ(r.status, 255) << r.err;
        const std::string line = "ERROR: The output \"" + test.output.string() + "\" is named as " + test.named +
                                 ", but the chosen output format is " + test.chosen + ".";
        EXPECT_EQ(r.err.rfind(line, 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line: " << r.err;
        EXPECT_EQ(snapshot(masters), before) << "the master there stays byte for byte";
        EXPECT_FALSE(fs::exists(dir_ / "out")) << "nothing is made";
    }

    // The right extension, but the metadata file of another format's master beside it: a print
    // master "x.tavrel.rpl" and an OTMF master file "x.tavrel" would share "x.tavrel.ovmd".
    ASSERT_EQ(run({"--pm_in", input, "-o", (masters / "take.tavrel.rpl").string(), "-f", "rpl"}).status, 0);
    const auto withTake = snapshot(masters);
    const struct {
        std::string format;
        fs::path output, sidecar, owner;
        std::string ownerFormat;
    } shared[] = {
        {"rpl", masters / "output.tavrel.rpl", masters / "output.tavrel.ovmd", masters / "output.tavrel", otmf},
        {"tavrel", masters / "take.tavrel", masters / "take.tavrel.ovmd", masters / "take.tavrel.rpl", rpl},
    };
    for (const auto& test : shared) {
        SCOPED_TRACE("-f " + test.format + " -o " + test.output.string());
        const Outcome r = run({"--pm_in", input, "-o", test.output.string(), "-f", test.format});
        EXPECT_EQ(r.status, 255) << r.err;
        const std::string owner = test.ownerFormat.substr(0, test.ownerFormat.find(" ("));
        EXPECT_EQ(r.err, "ERROR: The output \"" + test.output.string() + "\" would replace \"" + test.sidecar.string() +
                             "\", the metadata file of " + owner + " beside it, \"" + test.owner.string() +
                             "\". Give the output another name.\n");
        EXPECT_EQ(snapshot(masters), withTake) << "the master there stays byte for byte";
    }
}

TEST_F(Console, AnOutputPathWithoutAFormatsExtensionIsAFolder)
{
    const std::string input = makeMaster("a.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 0.5);
    struct Case {
        std::string path, format, master;
    };
    const Case cases[] = {
        {"d/o_29.97", "tavrel", "d/o_29.97/output.tavrel"},
        {"d/take.v2", "rpl", "d/take.v2/dub_out.rpl"},
        {"d/reel.1", "mxf", "d/reel.1/output_IMF.mxf"},
        {"d/o.RPL", "rpl", "d/o.RPL"},
        {"d/o.tavrel", "tavrel", "d/o.tavrel"},
    };
    for (const Case& test : cases) {
        const Outcome r = run({"--pm_in", input, "-o", (dir_ / test.path).string(), "-f", test.format});
        EXPECT_EQ(r.status, 0) << test.path << "\n" << r.err;
        EXPECT_EQ(open((dir_ / test.master).string()).samples, 24000u) << test.path;
    }
}

}  // namespace
