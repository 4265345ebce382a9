// The console program run as a user runs it: exact lines on the right stream, exact exit status,
// and outputs checked by reading them back and with independent tools.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <csignal>
#include <cstdio>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "DiskBytes.h"
#include "tavrel_storage/tavrel_storage.h"

extern "C" {
uint8_t tavrel_storage_otmf_sys_reg(tavrel_storage_sys_s* sys);
uint8_t tavrel_storage_otmf_create_sys_reg(tavrel_storage_sys_s* sys);
uint8_t tavrel_storage_rpl_sys_reg_with_io_options(tavrel_storage_sys_s* sys, uint8_t ioOptions);
uint8_t tavrel_storage_iab_sys_reg(tavrel_storage_sys_s* sys);
}

namespace {

namespace fs = std::filesystem;

struct Outcome {
    int status = -1;
    std::string out, err;
};

std::string slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string quote(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs the console program and hands each line it prints on standard output to onLine, with the
// program's process id, while it runs. The wait status once it has ended; -1 when it did not start.
int runLineByLine(const std::vector<std::string>& args, const std::function<void(const char*, pid_t)>& onLine)
{
    std::vector<std::string> words{VANTOR_CLI};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        ::dup2(pipeFds[1], 1);
        ::close(pipeFds[0]);
        ::execv(VANTOR_CLI, argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    FILE* out = ::fdopen(pipeFds[0], "r");
    char line[4096];
    while (std::fgets(line, sizeof line, out))
        onLine(line, child);
    std::fclose(out);
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
}

class Console : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() / ("vantor_cli_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        ASSERT_EQ(tavrel_storage_sys_init(&sys_), 0);
        ASSERT_EQ(tavrel_storage_otmf_sys_reg(sys_), 0);
        ASSERT_EQ(tavrel_storage_otmf_create_sys_reg(sys_), 0);
        ASSERT_EQ(tavrel_storage_rpl_sys_reg_with_io_options(sys_, 19), 0);
        ASSERT_EQ(tavrel_storage_iab_sys_reg(sys_), 0);
    }

    void TearDown() override
    {
        tavrel_storage_sys_destroy(sys_);
        fs::remove_all(dir_);
    }

    // `shell` runs before the program in the same shell (limits, ignored signals).
    Outcome run(const std::vector<std::string>& args, const std::string& shell = "", const char* program = VANTOR_CLI)
    {
        // Run from the test's folder, so a file a program writes by mistake lands there.
        std::string command = "cd " + quote(dir_.string()) + " && " + shell + quote(program);
        for (const auto& a : args)
            command += " " + quote(a);
        const fs::path out = dir_ / "stdout.txt", err = dir_ / "stderr.txt";
        command += " >" + quote(out.string()) + " 2>" + quote(err.string());
        Outcome r;
        const int raw = std::system(command.c_str());
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = slurp(out);
        r.err = slurp(err);
        return r;
    }

    // A 7.1 + 2 objects master of `seconds` at 24 fps, written through the core.
    std::string makeMaster(const std::string& name, uint8_t type, double seconds, double ffoa = -1.0,
                           bool named = false, uint32_t sampleRate = 48000)
    {
        const uint8_t bedTypes[8] = {0, 1, 2, 3, 6, 7, 8, 9};
        std::vector<tavrel_storage_channel_desc> channels;
        for (uint16_t c = 0; c < 8; ++c)
            channels.push_back({c, bedTypes[c], uint16_t(type == TAVREL_STORAGE_MASTER_TYPE_RPL ? 1 : 0)});
        for (uint16_t o = 0; o < 2; ++o)
            channels.push_back({uint16_t(10 + o), TAVREL_STORAGE_CHAN_TYPE_OBJECT, o});
        tavrel_storage_master_desc desc{};
        desc.master_type = type;
        desc.audio_sample_rate_hz = sampleRate;
        desc.sample_format = TAVREL_STORAGE_SAMPLE_FORMAT_INT24;
        desc.channel_count = 10;
        desc.channels = channels.data();
        const std::string path = (dir_ / name).string();
        tavrel_storage_master_i* m = nullptr;
        EXPECT_EQ(tavrel_storage_master_create(sys_, path.c_str(), 2, &desc, &m), 0);
        tavrel_storage_content_info info = *tavrel_storage_get_content_info(m);
        info.video_frame_rate = 2;
        info.ffoa_seconds = ffoa;
        tavrel_storage_set_content_info(m, &info);
        for (uint16_t o = 0; named && o < 2; ++o) {
            tavrel_storage_set_channel_desc_text(m, uint16_t(8 + o), o ? "Flyby \"left\"" : "Dialogue & FX");
            tavrel_storage_set_channel_group_text(m, uint16_t(8 + o), ("Group " + std::to_string(o)).c_str());
        }
        const auto samples = static_cast<uint64_t>(seconds * sampleRate);
        std::vector<std::vector<int32_t>> audio(10, std::vector<int32_t>(2000));
        for (uint64_t at = 0; at < samples; at += 2000) {
            std::vector<int32_t*> planes;
            for (uint16_t c = 0; c < 10; ++c) {
                for (uint64_t i = 0; i < 2000; ++i)
                    audio[c][i] = static_cast<int32_t>(((c + 1) * 400000 + (at + i) * 3) % 8000000) * 256;
                planes.push_back(audio[c].data());
            }
            std::vector<tavrel_storage_metadata> records(2);
            tavrel_storage_set_metadata_defaults(records.data(), 2);
            for (uint16_t o = 0; o < 2; ++o) {
                records[o].elementIndex = uint16_t(8 + o);
                records[o].samplePosition = at + 10;
                records[o].updateFlag = 1;
                records[o].x = float(at / 2000 % 10) / 10.0f;
            }
            EXPECT_EQ(tavrel_storage_write_int(m, planes.data(), 0, std::min<uint64_t>(2000, samples - at),
                                               records.data(), 2),
                      0);
        }
        EXPECT_EQ(tavrel_storage_master_close(m), 0);
        return path;
    }

    struct Opened {
        uint64_t samples = 0;
        std::vector<std::vector<int32_t>> audio;
        tavrel_storage_content_info info{};
        // Moves of the objects (x changing) after their first state, in order.
        std::vector<tavrel_storage_metadata> moves;
        std::vector<std::string> names, groups;
    };

    Opened open(const std::string& path)
    {
        Opened o;
        tavrel_storage_master_i* m = nullptr;
        const tavrel_storage_master_desc* d = nullptr;
        EXPECT_EQ(tavrel_storage_master_open(sys_, path.c_str(), 0, nullptr, nullptr, &m, &d), 0) << path;
        if (!m)
            return o;
        o.info = *tavrel_storage_get_content_info(m);
        o.samples = tavrel_storage_get_sample_count(m);
        o.audio.assign(d->channel_count, std::vector<int32_t>(o.samples));
        std::vector<int32_t*> planes;
        for (auto& p : o.audio)
            planes.push_back(p.data());
        uint64_t count = 0, got = 0;
        EXPECT_EQ(tavrel_storage_get_event_count(m, o.samples, &count), 0);
        std::vector<tavrel_storage_metadata> records(count);
        EXPECT_EQ(tavrel_storage_read_int(m, planes.data(), records.data(), o.samples, 0, &got), 0);
        std::vector<float> lastX(d->channel_count, std::nanf(""));
        for (const auto& r : records) {
            if (r.elementIndex >= d->channel_count || d->channels[r.elementIndex].channel_type != 255)
                continue;
            if (!std::isnan(lastX[r.elementIndex]) && r.x != lastX[r.elementIndex])
                o.moves.push_back(r);
            lastX[r.elementIndex] = r.x;
        }
        for (uint16_t c = 0; c < d->channel_count; ++c) {
            const char* name = tavrel_storage_get_channel_desc_text(m, c);
            const char* group = tavrel_storage_get_channel_group_text(m, c);
            o.names.push_back(name ? name : "");
            o.groups.push_back(group ? group : "");
        }
        tavrel_storage_master_close(m);
        return o;
    }

    // Every file below a folder with its size and a digest of its bytes (short failure reports).
    static std::map<std::string, std::string> snapshot(const fs::path& folder)
    {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            if (!entry.is_regular_file())
                continue;
            const std::string bytes = slurp(entry.path());
            files[fs::relative(entry.path(), folder).string()] =
                std::to_string(bytes.size()) + ":" + std::to_string(std::hash<std::string>()(bytes));
        }
        return files;
    }

    tavrel_storage_sys_s* sys_ = nullptr;
    fs::path dir_;
};

TEST_F(Console, RefusalsPrintOneLineAndExitWithTheirCode)
{
    const std::string rpl = makeMaster("dub_out.rpl", TAVREL_STORAGE_MASTER_TYPE_RPL, 1.0);
    const std::string otmf = makeMaster("a.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 0.5);
    const std::string wav = (dir_ / "x.wav").string();
    std::ofstream(wav) << "RIFF";
    const std::string folder = (dir_ / "folder").string();
    fs::create_directories(folder);
    const std::string out = (dir_ / "out.tavrel").string();
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;  // the last error line, empty when none is expected
    };
    const std::vector<Case> cases = {
        {{"--bogus"}, 255, "ERROR: Error parsing command line: Option bogus not found\nRun with --help for the list of options.\n\n"},
        {{"--pm_in", folder}, 254, "ERROR: Cannot open input playlist file: " + folder + "\n"},
        {{"--pm_in", rpl, "--no_ffoa", "--ffoa", "10"}, 255, "ERROR: Conflicting FFOA parameters (no_ffoa and ffoa).\n"},
        {{"--pm_in", rpl, "--quality", "7"}, 255, "ERROR: Invalid quality: 7\n"},
        {{"--pm_in", rpl, "--quality", "2.5"}, 255, "ERROR: Invalid quality: 2.5\n"},
        {{"--pm_in", rpl, "-o", out, "-f", "wav"}, 255, "ERROR: ADM BWF output (wav) is not supported.\n"},
        {{"--pm_in", wav}, 253, "ERROR: Unsupported master file type.\nERROR: Error found loading input file.\n"},
        {{"--pm_in", rpl, "-o", out, "-f", "rpl", "--target_fps", "23.976"}, 255,
         "ERROR: Invalid target FPS for RPL format: 23.976\n"},
        {{"--pm_in", rpl, "-o", out, "--target_fps", "31"}, 255, "ERROR: Invalid target FPS: 31\n"},
        {{"--pm_in", rpl, "-o", out, "--source_fps", "abc"}, 255, "ERROR: Invalid source FPS: abc\n"},
        {{"--pm_in", rpl, "-o", out, "-f", "wave"}, 255, "ERROR: Invalid output format: wave\n"},
        {{"--pm_in", rpl, "-o", rpl, "-f", "RPL"}, 255,
         "ERROR: Output master is the same as source master: \"" + rpl + "\"\n"},
        {{"--pm_in", rpl, "-o", out, "--ffoa", "-1"}, 255, "ERROR: Invalid ffoa: -1\n"},
        {{"--pm_in", rpl, "-o", out, "--ffoa", "nan"}, 255, "ERROR: Invalid ffoa: nan\n"},
        {{"--pm_in", rpl, "-o", (dir_ / "o.mxf").string(), "-f", "mxf", "--target_fps", "29.97df"}, 255,
         "ERROR: Unsupported target frame rate for IMF IAB masters.\n"},
        // Refused by the engine's own checks: the existing output is still there.
        {{"--pm_in", otmf, "-o", out, "--source_fps", "25"}, 255, "ERROR: Cannot overwrite input master frame rate.\n"},
        {{"--pm_in", rpl, "-o", out, "-f", "mxf", "--target_fps", "29.97"}, 255,
         "ERROR: Unsupported target frame rate for IMF IAB masters.\n"},
    };
    for (const Case& test : cases) {
        std::ofstream(out) << "keep";
        const Outcome r = run(test.args);
        EXPECT_EQ(r.status, test.status) << test.args[0] << " " << r.err;
        ASSERT_GE(r.err.size(), test.err.size()) << r.err;
        EXPECT_EQ(r.err.substr(r.err.size() - test.err.size()), test.err);
        EXPECT_EQ(slurp(out), "keep") << "a refused run leaves an existing output alone";
    }

    const Outcome none = run({});
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out.rfind("Invalid --pm_in option\n", 0), 0u);
    const Outcome version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string(VANTOR_CLI) + " v2.0.0_5410870\n");
    const Outcome languages = run({"--list_languages"});
    EXPECT_EQ(languages.status, 0);
    EXPECT_EQ(languages.out.substr(0, 44), "RFC 5646 Code  Language                    \n");
    EXPECT_NE(languages.out.find("\nen-GB          English (UK)"), std::string::npos);
    const Outcome help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Displays help"), std::string::npos);
    // Each converter by name: the hold is far below linear, not between it and the sincs.
    std::string words;  // the help with its line wrapping undone
    for (const char c : help.out)
        if (!(std::isspace(static_cast<unsigned char>(c)) && !words.empty() && words.back() == ' '))
            words += std::isspace(static_cast<unsigned char>(c)) ? ' ' : c;
    for (const char* name : {"0=best sinc", "1=medium sinc", "2=fastest sinc", "3=zero-order hold", "4=linear"})
        EXPECT_NE(words.find(name), std::string::npos) << name << "\n" << help.out;
}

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
}

TEST_F(Console, DemoMasterAnswersHelpAndRefusesPathsThatLookLikeOptions)
{
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* text;  // on standard output for help, standard error otherwise
    };
    const Case cases[] = {
        {{"--help"}, 0, "usage: "},
        {{"-h"}, 0, "usage: "},
        {{"--out.tavrel"}, 2, "a path must not start with '-'"},
        {{"-x"}, 2, "a path must not start with '-'"},
    };
    for (const Case& test : cases) {
        const Outcome r = run(test.args, "", VANTOR_DEMO_MASTER);
        EXPECT_EQ(r.status, test.status) << test.args[0] << r.err;
        EXPECT_NE((test.status == 0 ? r.out : r.err).find(test.text), std::string::npos) << r.out << r.err;
        EXPECT_FALSE(fs::exists(dir_ / test.args[0])) << "no master named after the option";
    }
    const Outcome made = run({"./-demo.tavrel"}, "", VANTOR_DEMO_MASTER);
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(open((dir_ / "-demo.tavrel").string()).samples, 20u * 48000u);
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
    EXPECT_NE(r.out.find("Input FPS: \"24\" (24). Output FPS: \"25\" (25)."), std::string::npos) << r.out;
    // Progress shows while converting too, not only while the input opens.
    const std::size_t converting = r.out.find("Input FPS:");
    ASSERT_NE(converting, std::string::npos);
    EXPECT_NE(r.out.find("Progress - 4", converting), std::string::npos) << r.out;
    const Opened fast = open((dir_ / "fast" / "dub_out.rpl").string());
    EXPECT_NEAR(static_cast<double>(fast.samples), in.samples * 0.96, 2000.0);
}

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

// The peak resident memory of the console program run with `args`, in KiB (-1 if it did not run).
long peakKbOfRun(const std::vector<std::string>& args)
{
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        std::vector<char*> argv{const_cast<char*>(VANTOR_CLI)};
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execv(VANTOR_CLI, argv.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 127)
        return -1;
    return usage.ru_maxrss;
}

// The ADM document of an IMF track file is read as any other ADM: a declared attribute default,
// which would give each of thousands of empty objects a name of 60 000 characters, is refused at
// its declaration, and the refusal costs no more than converting the track it replaced.
TEST_F(Console, RefusesAnImfTrackWhoseAdmDeclaresAttributeDefaults)
{
    // Long object names make the track's document long enough to hold the hostile one in its place.
    constexpr uint16_t kObjects = 100;
    std::vector<tavrel_storage_channel_desc> channels;
    for (uint16_t o = 0; o < kObjects; ++o)
        channels.push_back({uint16_t(10 + o), TAVREL_STORAGE_CHAN_TYPE_OBJECT, o});
    tavrel_storage_master_desc desc{};
    desc.master_type = TAVREL_STORAGE_MASTER_TYPE_OTMF;
    desc.audio_sample_rate_hz = 48000;
    desc.sample_format = TAVREL_STORAGE_SAMPLE_FORMAT_INT24;
    desc.channel_count = kObjects;
    desc.channels = channels.data();
    const std::string input = (dir_ / "named.tavrel").string();
    tavrel_storage_master_i* m = nullptr;
    ASSERT_EQ(tavrel_storage_master_create(sys_, input.c_str(), 2, &desc, &m), 0);
    tavrel_storage_content_info info = *tavrel_storage_get_content_info(m);
    info.video_frame_rate = 2;
    tavrel_storage_set_content_info(m, &info);
    for (uint16_t o = 0; o < kObjects; ++o) {
        const std::string text(tavrel_storage_get_channel_desc_text_capacity(m), char('a' + o % 26));
        tavrel_storage_set_channel_desc_text(m, o, text.c_str());
        tavrel_storage_set_channel_group_text(m, o, text.c_str());
    }
    std::vector<std::vector<int32_t>> audio(kObjects, std::vector<int32_t>(2000));
    std::vector<int32_t*> planes;
    for (auto& p : audio)
        planes.push_back(p.data());
    for (int block = 0; block < 24; ++block)
        ASSERT_EQ(tavrel_storage_write_int(m, planes.data(), 0, 2000, nullptr, 0), 0);
    ASSERT_EQ(tavrel_storage_master_close(m), 0);
    const fs::path folder = dir_ / "imf";
    Outcome r = run({"--pm_in", input, "-o", folder.string(), "-f", "mxf"});
    ASSERT_EQ(r.status, 0) << r.err;
    const fs::path track = folder / "output_IMF.mxf";

    // Every copy of the document in the file gives way to one of the same length (the other XML
    // document of the file, which wraps our metadata chunk, stays).
    std::string bytes = slurp(track);
    const std::string head = "<?xml", tail = "</ebuCoreMain>";
    const std::size_t first = bytes.find(head);
    ASSERT_NE(first, std::string::npos);
    const std::size_t length = bytes.find(tail, first) + tail.size() - first;
    std::string hostile = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><!DOCTYPE ebuCoreMain [<!ATTLIST audioObject "
                          "audioObjectName CDATA \"" + std::string(60000, 'N') + "\">]><ebuCoreMain><coreMetadata>"
                          "<format><audioFormatExtended>";
    const std::string close = "</audioFormatExtended></format></coreMetadata></ebuCoreMain>";
    for (int i = 0; hostile.size() + 40 + close.size() < length && i < 4000; ++i) {
        char object[40];
        std::snprintf(object, sizeof object, "<audioObject audioObjectID=\"AO_%04X\"/>", 0x1001 + i);
        hostile += object;
    }
    hostile += close;
    ASSERT_LE(hostile.size(), length);
    ASSERT_GT(hostile.size(), 60000u + 2000u * 38u) << "room for two thousand objects";
    hostile.resize(length, ' ');
    int copies = 0;
    for (std::size_t at = first; at != std::string::npos; at = bytes.find(head, at + 1)) {
        const std::size_t end = bytes.find(tail, at);
        if (end == std::string::npos || end + tail.size() - at != length)
            continue;
        bytes.replace(at, length, hostile);
        ++copies;
    }
    const fs::path patched = dir_ / "patched.mxf";
    std::ofstream(patched, std::ios::binary) << bytes;

    const fs::path out = dir_ / "back.tavrel";
    r = run({"--pm_in", patched.string(), "-o", out.string()});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("XML attribute-list declarations are not allowed in ADM content"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(out));

    const long plain = peakKbOfRun({"--pm_in", track.string(), "-o", (dir_ / "plain").string(), "-f", "rpl"});
    const long refused = peakKbOfRun({"--pm_in", patched.string(), "-o", (dir_ / "refused").string(), "-f", "rpl"});
    ASSERT_GT(plain, 0);
    ASSERT_GT(refused, 0);
    ASSERT_GE(copies, 1);
    EXPECT_LT(refused, plain + 32 * 1024);
}

namespace {

// One bed of the given channel types and objects at the given linear gains, `frames` frames of
// 2000 samples at 24 fps. Every object's gain and position are set at each frame start.
struct BedLayout {
    const char* name;
    std::vector<uint8_t> bed;
};

const float kObjectGains[] = {1.0f, 0.5f, 0.25f, 0.001f, 0.0f};

int32_t layoutSample(std::size_t channel, uint64_t p)
{
    return static_cast<int32_t>(((channel + 1) * 400000 + p * 3) % 8000000) * 256;
}

}  // namespace

TEST_F(Console, BedLayoutsAndObjectGainsRoundTripThroughImf)
{
    // L R C LFE Ls Rs Lss Rss Lrs Rrs Lfh Rfh Lts Rts Lrh Rrh Lw Rw LFE2 are types 0 to 18.
    const BedLayout layouts[] = {
        {"5.1.4 with front and rear heights", {0, 1, 2, 3, 4, 5, 10, 11, 14, 15}},
        {"7.1.2 with top surrounds", {0, 1, 2, 3, 6, 7, 8, 9, 12, 13}},
        {"7.1 with wides", {0, 1, 2, 3, 4, 5, 16, 17}},
        // In the order a master lists its bed channels (the ADM numbers a bed's channels in a row).
        {"9.1.6", {0, 1, 2, 3, 6, 7, 8, 9, 12, 13, 16, 17, 10, 11, 14, 15}},
        {"both LFEs", {0, 1, 2, 3, 18}},
    };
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

        const std::string back = (dir_ / "back.tavrel").string();
        fs::remove_all(back);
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

    struct Case {
        std::vector<std::string> args;
        fs::path inputFolder;
    };
    const std::vector<Case> cases = {
        {{"--pm_in", rpl, "-o", rplSet.string(), "-f", "rpl", "--target_fps", "25"}, rplSet},
        {{"--pm_in", rpl, "-o", (dir_ / "." / "rpl set" / "dub_out.rpl").string(), "-f", "rpl"}, rplSet},
        {{"--pm_in", rpl, "-o", wav, "-f", "tavrel"}, rplSet},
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
        EXPECT_NE(r.err.find("ERROR: The output would overwrite a file of the input master: \""), std::string::npos)
            << r.err;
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
    }
    EXPECT_EQ(open(otmf).samples, 96000u);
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
        {"trap '' XFSZ; ulimit -f 100; ", {"--pm_in", input, "-o", (dir_ / "big").string(), "-f", "rpl"},
         "incomplete write: "},
    };
    for (const Case& test : cases) {
        const Outcome r = run(test.args, test.shell);
        EXPECT_EQ(r.status, 255) << r.err;
        const std::size_t at = r.err.find(test.message);
        ASSERT_NE(at, std::string::npos) << r.err;
        const std::string line = r.err.substr(at, r.err.find('\n', at) - at);
        const std::string reason = test.shell.empty() ? std::strerror(ENOTDIR) : std::strerror(EFBIG);
        EXPECT_NE(line.find(reason), std::string::npos) << line;
    }
}

TEST_F(Console, FrameRatesReadInAnyNumericForm)
{
    const std::string input = makeMaster("a.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 0.5);
    for (const std::string text : {"2.4e1", "24.0", "24e0", "+24", "240e-1"}) {
        const Outcome r = run({"--pm_in", input, "-o", (dir_ / "out.rpl").string(), "-f", "rpl", "--target_fps", text});
        EXPECT_EQ(r.status, 0) << text << "\n" << r.err;
        EXPECT_NE(r.out.find("Output FPS: \"24\" (24)."), std::string::npos) << text << "\n" << r.out;
    }
    for (const std::string text : {"e24", "2.4e", "24e1"}) {
        const Outcome r = run({"--pm_in", input, "-o", (dir_ / "out.rpl").string(), "-f", "rpl", "--target_fps", text});
        EXPECT_EQ(r.status, 255) << text;
        EXPECT_NE(r.err.find("Invalid target FPS"), std::string::npos) << text << "\n" << r.err;
    }
}

}  // namespace
