// A conversion that fails, is interrupted or is killed: it says why, and the folder keeps the older
// output it would have replaced as it was, or nothing where there was none; never a part of an
// output that looks whole, never a folder or file of the user's.

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ConsoleFixture.h"

namespace {

namespace fs = std::filesystem;
using consoletest::Console;
using consoletest::lastLine;
using consoletest::Outcome;
using consoletest::runLineByLine;
using consoletest::slurp;

// An interrupt while the input loads is reported as an interrupt, not as a damaged input. The
// program's output goes to a pipe of one page that the test leaves unread: once it is full, the
// program waits in the middle of its load (a composition of 300 clips logs each one), and the
// interrupt surely comes while it loads.
TEST_F(Console, AnInterruptWhileLoadingIsReportedAsSuch)
{
    makeMaster("a.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 2000.0 / 48000.0);
    const fs::path input = dir_ / "long.xml";
    {
        std::ofstream xml(input);
        xml << "<stitch><config><framerate>24</framerate></config><sources>";
        for (int i = 0; i < 300; ++i)
            xml << "<source" << (i == 0 ? " primary=\"true\"" : "") << "><path>a.tavrel</path></source>";
        xml << "</sources></stitch>";
    }
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const int capacity = ::fcntl(pipeFds[1], F_SETPIPE_SZ, 4096);
    ASSERT_GT(capacity, 0);
    const fs::path err = dir_ / "stderr.txt";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        ::dup2(pipeFds[1], 1);
        ::close(pipeFds[0]);
        ::execl(VANTOR_CLI, VANTOR_CLI, "--pm_in", input.c_str(), "-o", (dir_ / "out").c_str(), "-f", "rpl",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    int queued = 0;
    for (int i = 0; i < 2000 && queued < capacity - 256; ++i) {
        ::usleep(10000);
        ASSERT_EQ(::ioctl(pipeFds[0], FIONREAD, &queued), 0);
    }
    ASSERT_EQ(::kill(child, SIGINT), 0);
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(out.find("Input FPS"), std::string::npos) << "the load ended before the interrupt";
    const std::string text = slurp(err);
    EXPECT_EQ(WEXITSTATUS(status), 255) << text;
    EXPECT_EQ(text, "ERROR: Loading was interrupted.\n");
}

TEST_F(Console, InterruptStopsTheConversionAndRemovesItsOutput)
{
    const std::string input = makeMaster("long.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 40.0);
    const fs::path output = dir_ / "out" / "dub_out.rpl";
    fs::create_directories(output.parent_path());
    // Interrupt once the conversion itself has reported progress past a third (after its settings
    // line); the opening of the input reports progress of its own before.
    bool converting = false, sent = false;
    const int status = runLineByLine(
        {"--pm_in", input, "-o", output.string(), "-f", "rpl", "--target_fps", "25"}, [&](const char* line, pid_t child) {
            int percent = 0;
            converting = converting || std::strncmp(line, "Input FPS:", 10) == 0;
            if (converting && !sent && std::sscanf(line, "Progress - %d %%", &percent) == 1 && percent > 34 &&
                percent < 60) {
                ::kill(child, SIGINT);
                sent = true;
            }
        });
    ASSERT_TRUE(sent) << "the conversion finished before it could be interrupted";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 255);
    EXPECT_TRUE(fs::is_empty(output.parent_path())) << "no partial output stays behind";
    EXPECT_TRUE(fs::exists(input));
}

TEST_F(Console, AFailedConversionRemovesItsOutput)
{
    const std::string otmf = makeMaster("a.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 2.0);
    struct Case {
        std::string input, shell;
        std::vector<std::string> options;
    };
    // Files may grow to 100 KB: each 2-second WAV of the output needs 288 KB, so writing fails
    // part of the way through with the system's "file too large".
    std::vector<Case> cases = {{otmf, "trap '' XFSZ; ulimit -f 200; ", {"-f", "rpl", "--target_fps", "25"}}};
    // A DCP track file whose later frames are damaged fails while its first frames are written.
    const fs::path reference = fs::path(VANTOR_REFERENCE_DIR) / "dcp-iab" / "ia-dcp-24fps-12f.mxf";
    if (fs::exists(reference)) {
        std::string bytes = slurp(reference);
        const std::size_t at = bytes.size() * 7 / 10;
        bytes.replace(at, 2000, std::string(2000, '\xff'));
        std::ofstream(dir_ / "damaged.mxf", std::ios::binary) << bytes;
        cases.push_back({(dir_ / "damaged.mxf").string(), "", {"-f", "rpl"}});
    }
    for (const Case& test : cases) {
        const fs::path folder = dir_ / "out";
        fs::remove_all(folder);
        fs::create_directories(folder);
        std::vector<std::string> args = {"--pm_in", test.input, "-o", folder.string()};
        args.insert(args.end(), test.options.begin(), test.options.end());
        const Outcome r = run(args, test.shell);
        EXPECT_EQ(r.status, 255) << test.input << "\n" << r.err;
        EXPECT_NE(r.out.find("opening new printmaster for recording"), std::string::npos) << "fails mid-run";
        EXPECT_TRUE(fs::is_empty(folder)) << test.input << ": no output that opens as if complete stays behind";
        EXPECT_NE(lastLine(r.err).find(" was not saved, and nothing of it was kept."), std::string::npos) << r.err;
    }
    EXPECT_EQ(open(otmf).samples, 96000u);
}

// A conversion over an older output of the same name that fails (a file-size limit the new
// output crosses) or is interrupted saves nothing: the folder keeps the older output byte for
// byte, with nothing beside it.
TEST_F(Console, AFailedOrInterruptedConversionKeepsTheOutputItWouldReplace)
{
    const struct {
        const char *format, *name;
        int limitKb;  // crossed by the new output, not by the older one's files
    } outputs[] = {{"rpl", "dub_out.rpl", 200}, {"tavrel", "output.tavrel", 2000}, {"mxf", "output_IMF.mxf", 2000}};
    for (const auto& o : outputs) {
        SCOPED_TRACE(o.format);
        const Replacement r = prepareReplacement(o.format, o.name);
        const Outcome failed =
            run(replacementArgs(r, r.folder), "trap '' XFSZ; ulimit -f " + std::to_string(o.limitKb) + "; ");
        EXPECT_EQ(failed.status, 255) << failed.err;
        EXPECT_NE(lastLine(failed.err).find(r.output.string() + " is kept as it was."), std::string::npos) << failed.err;
        EXPECT_EQ(snapshot(r.folder), r.files) << "the older output stays, nothing beside it";
        EXPECT_TRUE(same(open(r.output.string()), r.older));

        bool sent = false;
        const int status = runSignalled(replacementArgs(r, r.folder), 40, SIGINT, sent);
        ASSERT_TRUE(sent) << "the conversion finished before it could be interrupted";
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 255);
        EXPECT_EQ(snapshot(r.folder), r.files) << "the older output stays, nothing beside it";
        EXPECT_TRUE(same(open(r.output.string()), r.older));
    }
}

// An IMF conversion encodes its frames on workers while a writer thread writes them in order, or
// on the writer alone with --disable_multithreading: a write that fails part way (a file-size
// limit) or an interruption ends it without a hang, exiting 255, with the older output kept byte
// for byte and nothing beside it; at the input's rate and with a rate change.
TEST_F(Console, AnImfConversionStoppedWhileFramesAreEncodedKeepsTheOlderOutput)
{
    const Replacement r = prepareReplacement("mxf", "output_IMF.mxf");
    const std::vector<std::vector<std::string>> variants = {
        {}, {"--disable_multithreading"}, {"--target_fps", "25"}, {"--target_fps", "25", "--disable_multithreading"}};
    for (const auto& options : variants) {
        std::vector<std::string> args = {"--pm_in", r.newInput, "-o", r.folder.string(), "-f", "mxf"};
        args.insert(args.end(), options.begin(), options.end());
        SCOPED_TRACE(options.empty() ? "same rate" : options.back());
        const Outcome failed = run(args, "trap '' XFSZ; ulimit -f 2000; timeout -s KILL 120 ");
        EXPECT_EQ(failed.status, 255) << failed.err;
        EXPECT_EQ(snapshot(r.folder), r.files) << "the older output stays, nothing beside it";

        bool sent = false;
        const int status = runSignalled(args, 40, SIGINT, sent);
        ASSERT_TRUE(sent) << "the conversion finished before it could be interrupted";
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 255);
        EXPECT_EQ(snapshot(r.folder), r.files) << "the older output stays, nothing beside it";
    }
    EXPECT_TRUE(same(open(r.output.string()), r.older));
}

}  // namespace

// Killed at any point of a conversion over an older output, the folder holds the older output as
// it was or the new one complete, never a mix and never nothing.
void Console::checkKilledReplacement(const std::string& format, const std::string& name)
{
    const Replacement r = prepareReplacement(format, name);
    const fs::path saved = dir_ / ("saved_" + format);
    fs::copy(r.folder, saved, fs::copy_options::recursive);
    int olderSeen = 0;
    for (int percent : {40, 80, 100}) {
        SCOPED_TRACE(format + " killed at " + std::to_string(percent) + " %");
        bool sent = false;
        const int status = runSignalled(replacementArgs(r, r.folder), percent, SIGKILL, sent);
        const Opened now = open(r.output.string());
        const bool older = same(now, r.older);
        EXPECT_TRUE(older || same(now, r.newer)) << now.samples << " samples";
        // A kill sent after the last progress line can find the program already ended: then it
        // ended well, with the new output in place.
        const bool endedWell = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        EXPECT_TRUE(sent ? WIFSIGNALED(status) || endedWell : endedWell) << status;
        if (endedWell) {
            EXPECT_TRUE(same(now, r.newer));
        }
        olderSeen += older;
        // The next run starts again from the older output.
        fs::remove_all(r.folder);
        fs::copy(saved, r.folder, fs::copy_options::recursive);
    }
    EXPECT_GT(olderSeen, 0) << "some kill came before the save";
}

namespace {

TEST_F(Console, AKilledRplConversionLeavesTheOlderOutputOrTheNewOne)
{
    checkKilledReplacement("rpl", "dub_out.rpl");
}

TEST_F(Console, AKilledOtmfConversionLeavesTheOlderOutputOrTheNewOne)
{
    checkKilledReplacement("tavrel", "output.tavrel");
}

TEST_F(Console, AKilledImfConversionLeavesTheOlderOutputOrTheNewOne)
{
    checkKilledReplacement("mxf", "output_IMF.mxf");
}

// A failed conversion removes only what it made: a folder the user made that carries the name of
// one of the output's files stays, and no working file of the conversion is left beside it.
TEST_F(Console, AFailedRplConversionLeavesAUsersFolderAndNoWorkingFiles)
{
    const std::string input = makeMaster("a.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 1.0);
    const fs::path folder = dir_ / "out";
    fs::create_directories(folder / "dub_out_Obj_2.wav");
    std::ofstream(folder / "notes.txt") << "keep";
    const auto before = snapshot(folder);
    const Outcome r = run({"--pm_in", input, "-o", folder.string(), "-f", "rpl"});
    EXPECT_EQ(r.status, 255) << r.err;
    EXPECT_NE(r.err.find("dub_out_Obj_2.wav\": it is not a regular file"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_directory(folder / "dub_out_Obj_2.wav")) << "the user's folder stays";
    EXPECT_EQ(snapshot(folder), before);
    std::size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        entries += entry.path().filename() != "notes.txt" && entry.path().filename() != "dub_out_Obj_2.wav";
    EXPECT_EQ(entries, 0u) << "nothing the conversion made stays";

    // Failing half way (a file-size limit) beside the same folder named like no file of this output.
    fs::rename(folder / "dub_out_Obj_2.wav", folder / "dub_out_Obj_3.wav");
    const std::string longer = makeMaster("b.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 3.0);
    const Outcome failed = run({"--pm_in", longer, "-o", folder.string(), "-f", "rpl"}, "trap '' XFSZ; ulimit -f 200; ");
    EXPECT_EQ(failed.status, 255) << failed.err;
    EXPECT_TRUE(fs::is_directory(folder / "dub_out_Obj_3.wav"));
    entries = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        entries += entry.path().filename() != "notes.txt" && entry.path().filename() != "dub_out_Obj_3.wav";
    EXPECT_EQ(entries, 0u) << "no .partial, .commit or .writing file stays";
}

// Through the public interface: a master abandoned after writes saves nothing, and an older
// master of its name opens as it was, with no file of the abandoned one beside it.
TEST_F(Console, AnAbandonedMasterSavesNothingAndKeepsTheOlderOne)
{
    for (const std::string name : {"rpl/dub_out.rpl", "otmf/output.tavrel"}) {
        SCOPED_TRACE(name);
        const uint8_t type = name[0] == 'r' ? TAVREL_STORAGE_MASTER_TYPE_RPL : TAVREL_STORAGE_MASTER_TYPE_OTMF;
        fs::create_directories(dir_ / fs::path(name).parent_path());
        const std::string path = makeMaster(name, type, 1.0);
        const Opened older = open(path);
        const auto files = snapshot(dir_ / fs::path(name).parent_path());

        const tavrel_storage_master_desc* desc = nullptr;
        tavrel_storage_master_i* reader = nullptr;
        ASSERT_EQ(tavrel_storage_master_open(sys_, path.c_str(), 0, nullptr, nullptr, &reader, &desc), 0);
        tavrel_storage_master_desc layout = *desc;
        std::vector<tavrel_storage_channel_desc> channels(desc->channels, desc->channels + desc->channel_count);
        layout.channels = channels.data();
        tavrel_storage_master_close(reader);
        tavrel_storage_master_i* m = nullptr;
        ASSERT_EQ(tavrel_storage_master_create(sys_, path.c_str(), 2, &layout, &m), 0);
        std::vector<std::vector<int32_t>> audio(layout.channel_count, std::vector<int32_t>(4800, 1 << 20));
        std::vector<int32_t*> planes;
        for (auto& p : audio)
            planes.push_back(p.data());
        for (int block = 0; block < 20; ++block)
            ASSERT_EQ(tavrel_storage_write_int(m, planes.data(), 0, 4800, nullptr, 0), 0);
        EXPECT_EQ(tavrel_storage_master_abandon(m), 0);
        EXPECT_EQ(snapshot(dir_ / fs::path(name).parent_path()), files);
        EXPECT_TRUE(same(open(path), older));
    }
    EXPECT_EQ(tavrel_storage_master_abandon(nullptr), TAVREL_STORAGE_RES_UNSUPPORTED);
}

TEST_F(Console, FileErrorsGiveTheSystemsReason)
{
    const std::string input = makeMaster("a.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 1.0);
    std::ofstream(dir_ / "plain") << "a file";
    struct Case {
        std::string shell;
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {"",
         {"--pm_in", input, "-o", (dir_ / "plain" / "sub" / "dub_out.rpl").string(), "-f", "rpl"},
         "Failed to create directory for file " + (dir_ / "plain" / "sub" / "dub_out.rpl").string() + ": "},
        {"",
         {"--pm_in", input, "-o", (dir_ / "plain" / "imf").string(), "-f", "mxf"},
         "Failed to create directory for file " + (dir_ / "plain" / "imf" / "output_IMF.mxf").string() + ": "},
        {"trap '' XFSZ; ulimit -f 100; ", {"--pm_in", input, "-o", (dir_ / "big").string(), "-f", "rpl"},
         "incomplete write: "},
        {"trap '' XFSZ; ulimit -f 100; ", {"--pm_in", input, "-o", (dir_ / "big2").string(), "-f", "tavrel"},
         "Failed to write audio at "},
    };
    for (const Case& test : cases) {
        const Outcome r = run(test.args, test.shell);
        EXPECT_EQ(r.status, 255) << r.err;
        const std::size_t at = r.err.find(test.message);
        ASSERT_NE(at, std::string::npos) << r.err;
        const std::string line = r.err.substr(at, r.err.find('\n', at) - at);
        const std::string reason = test.shell.empty() ? std::strerror(ENOTDIR) : std::strerror(EFBIG);
        EXPECT_NE(line.find(reason), std::string::npos) << line;
        // The lines that follow from the same failure (headers, flushes, closes of the files) say
        // why as well.
        std::istringstream lines(r.err);
        for (std::string each; std::getline(lines, each);) {
            for (const char* follow : {"Failed to write the headers of", "Failed to close", "Failed to flush",
                                       "Failed to update the data chunk header"}) {
                if (each.find(follow) != std::string::npos) {
                    EXPECT_NE(each.find(reason), std::string::npos) << each;
                }
            }
        }
    }
}

// A path through a folder that does not exist and back ("new/../E") reaches E: a conversion into
// it that fails or is stopped removes only the folders it made, judged on the path the system
// reaches. The user's empty E stays and no folder "new" appears; a folder it did make goes.
TEST_F(Console, AFailedConversionThroughAMissingFolderAndBackKeepsTheUsersFolder)
{
    const std::string input = makeMaster("a.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 3.0);
    const struct {
        const char* format;
        int limitKb;  // crossed while the output is written
    } outputs[] = {{"rpl", 200}, {"tavrel", 2000}, {"mxf", 2000}};
    // The user's empty E before each run, and what a run must leave: E as it was, no "new".
    auto prepare = [&] {
        fs::remove_all(dir_ / "new");
        fs::create_directories(dir_ / "E");
    };
    auto check = [&](const char* how) {
        std::error_code ec;
        EXPECT_TRUE(fs::is_directory(dir_ / "E") && fs::is_empty(dir_ / "E", ec)) << how << ": the user's folder stays";
        EXPECT_FALSE(fs::exists(dir_ / "new")) << how << ": no folder is made on the way";
    };
    for (const auto& o : outputs) {
        SCOPED_TRACE(o.format);
        const std::string limit = "trap '' XFSZ; ulimit -f " + std::to_string(o.limitKb) + "; ";
        const std::vector<std::string> args = {"--pm_in", input, "-o", (dir_ / "new" / ".." / "E").string(),
                                               "-f", o.format, "--target_fps", "25"};
        prepare();
        const Outcome failed = run(args, limit);
        EXPECT_EQ(failed.status, 255) << failed.err;
        check("failed");

        prepare();
        bool sent = false;
        const int status = runSignalled(args, 40, SIGINT, sent);
        ASSERT_TRUE(sent) << "the conversion finished before it could be interrupted";
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 255);
        check("interrupted");

        // A folder the conversion made on that path is its own, and goes with its output.
        prepare();
        const Outcome failedNew = run(
            {"--pm_in", input, "-o", (dir_ / "new" / ".." / "F").string(), "-f", o.format, "--target_fps", "25"},
            limit);
        EXPECT_EQ(failedNew.status, 255) << failedNew.err;
        EXPECT_FALSE(fs::exists(dir_ / "F"));
        check("failed into a folder of its own");
    }
}

}  // namespace
