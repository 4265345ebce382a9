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
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <csignal>
#include <cstdio>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../tavrel_storage_iab/iab/TestFrames.h"
#include "FileOpens.h"
#include "RawTrackExports.h"
#include "iab/decoder/FrameUnpacker.h"
#include "iab/BedDefinition.h"
#include "iab/TavrelFrame.h"
#include "iab/encoder/FrameEncoder.h"
#include "mxf/ImfIabReader.h"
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

// How many times a part occurs in a text, overlaps not counted.
std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

// The last line of a program's output, without its line end.
std::string lastLine(const std::string& text)
{
    const std::size_t end = text.find_last_not_of('\n');
    if (end == std::string::npos)
        return "";
    const std::size_t start = text.rfind('\n', end);
    return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
}

std::string quote(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs the console program and hands each line it prints on standard output to onLine, with the
// program's process id, while it runs (its standard error dropped when quiet). The wait status once
// it has ended; -1 when it did not start.
int runLineByLine(const std::vector<std::string>& args, const std::function<void(const char*, pid_t)>& onLine,
                  bool quiet = false)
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
        if (quiet) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 2);
        }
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

    // A 24-bit master of these channels.
    static tavrel_storage_master_desc describe(uint8_t type, std::vector<tavrel_storage_channel_desc>& channels,
                                               uint32_t sampleRate = 48000)
    {
        tavrel_storage_master_desc desc{};
        desc.master_type = type;
        desc.audio_sample_rate_hz = sampleRate;
        desc.sample_format = TAVREL_STORAGE_SAMPLE_FORMAT_INT24;
        desc.channel_count = static_cast<uint16_t>(channels.size());
        desc.channels = channels.data();
        return desc;
    }

    // A bed (7.1 unless given) + 2 objects master of `seconds` at 24 fps, written through the core.
    std::string makeMaster(const std::string& name, uint8_t type, double seconds, double ffoa = -1.0,
                           bool named = false, uint32_t sampleRate = 48000,
                           const std::vector<uint8_t>& bedTypes = {0, 1, 2, 3, 6, 7, 8, 9})
    {
        const auto beds = uint16_t(bedTypes.size()), count = uint16_t(beds + 2);
        std::vector<tavrel_storage_channel_desc> channels;
        for (uint16_t c = 0; c < beds; ++c)
            channels.push_back({c, bedTypes[c], uint16_t(type == TAVREL_STORAGE_MASTER_TYPE_RPL ? 1 : 0)});
        for (uint16_t o = 0; o < 2; ++o)
            channels.push_back({uint16_t(10 + o), TAVREL_STORAGE_CHAN_TYPE_OBJECT, o});
        const tavrel_storage_master_desc desc = describe(type, channels, sampleRate);
        const std::string path = (dir_ / name).string();
        tavrel_storage_master_i* m = nullptr;
        EXPECT_EQ(tavrel_storage_master_create(sys_, path.c_str(), 2, &desc, &m), 0);
        tavrel_storage_content_info info = *tavrel_storage_get_content_info(m);
        info.video_frame_rate = 2;
        info.ffoa_seconds = ffoa;
        tavrel_storage_set_content_info(m, &info);
        for (uint16_t o = 0; named && o < 2; ++o) {
            tavrel_storage_set_channel_desc_text(m, uint16_t(beds + o), o ? "Flyby \"left\"" : "Dialogue & FX");
            tavrel_storage_set_channel_group_text(m, uint16_t(beds + o), ("Group " + std::to_string(o)).c_str());
        }
        const auto samples = static_cast<uint64_t>(seconds * sampleRate);
        std::vector<std::vector<int32_t>> audio(count, std::vector<int32_t>(2000));
        for (uint64_t at = 0; at < samples; at += 2000) {
            std::vector<int32_t*> planes;
            for (uint16_t c = 0; c < count; ++c) {
                for (uint64_t i = 0; i < 2000; ++i)
                    audio[c][i] = static_cast<int32_t>(((c + 1) * 400000 + (at + i) * 3) % 8000000) * 256;
                planes.push_back(audio[c].data());
            }
            std::vector<tavrel_storage_metadata> records(2);
            tavrel_storage_set_metadata_defaults(records.data(), 2);
            for (uint16_t o = 0; o < 2; ++o) {
                records[o].elementIndex = uint16_t(beds + o);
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
        std::vector<uint8_t> types;  // each channel's type
        std::string ovp;             // the downmix settings, as bytes
        std::vector<tavrel_storage_metadata> events;  // every record read, in order
    };

    Opened open(const std::string& path, tavrel_storage_progress_callback progress = nullptr, void* user = nullptr)
    {
        Opened o;
        tavrel_storage_master_i* m = nullptr;
        const tavrel_storage_master_desc* d = nullptr;
        EXPECT_EQ(tavrel_storage_master_open(sys_, path.c_str(), 0, progress, user, &m, &d), 0) << path;
        if (!m)
            return o;
        o.info = *tavrel_storage_get_content_info(m);
        if (const tavrel_storage_ovp_metadata* ovp = tavrel_storage_get_ovp_metadata(m))
            o.ovp.assign(reinterpret_cast<const char*>(ovp), sizeof *ovp);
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
        o.events = records;
        for (uint16_t c = 0; c < d->channel_count; ++c) {
            const char* name = tavrel_storage_get_channel_desc_text(m, c);
            const char* group = tavrel_storage_get_channel_group_text(m, c);
            o.names.push_back(name ? name : "");
            o.groups.push_back(group ? group : "");
            o.types.push_back(d->channels[c].channel_type);
        }
        tavrel_storage_master_close(m);
        return o;
    }

    // Opens the master as open() does, calling save once from the open's first progress report
    // at or past `at`; whether it was called is in `saved`.
    Opened openRacing(const std::string& path, float at, const std::function<void()>& save, bool& saved)
    {
        struct Race {
            const std::function<void()>& save;
            float at;
            bool& saved;
        } race{save, at, saved};
        saved = false;
        auto progress = [](float fraction, void* user) -> uint8_t {
            auto* r = static_cast<Race*>(user);
            if (!r->saved && fraction >= r->at) {
                r->saved = true;
                r->save();
            }
            return 0;
        };
        return open(path, progress, &race);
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

    // Runs the program and calls act(child) once, at the first progress line of the conversion
    // (after its settings line) at or past `percent`, or at no line when percent is above 100.
    // The wait status; `acted` says whether act ran before the program ended.
    int runAtProgress(const std::vector<std::string>& args, int percent, const std::function<void(pid_t)>& act,
                      bool& acted)
    {
        acted = false;
        bool converting = false;
        return runLineByLine(
            args,
            [&](const char* line, pid_t child) {
                int at = 0;
                converting = converting || std::strncmp(line, "Input FPS:", 10) == 0;
                if (converting && !acted && std::sscanf(line, "Progress - %d %%", &at) == 1 && at >= percent) {
                    acted = true;
                    act(child);
                }
            },
            true);
    }

    // As runAtProgress, sending `signal`.
    int runSignalled(const std::vector<std::string>& args, int percent, int signal, bool& sent)
    {
        return runAtProgress(args, percent, [signal](pid_t child) { ::kill(child, signal); }, sent);
    }

    // As runAtProgress, with the program stopped while whileStopped runs.
    int runStopped(const std::vector<std::string>& args, int percent, const std::function<void()>& whileStopped,
                   bool& stopped)
    {
        return runAtProgress(
            args, percent,
            [&](pid_t child) {
                ::kill(child, SIGSTOP);
                int wait = 0;
                if (::waitpid(child, &wait, WUNTRACED) == child && WIFSTOPPED(wait))
                    whileStopped();
                else
                    ADD_FAILURE() << "the program did not stop";
                ::kill(child, SIGCONT);
            },
            stopped);
    }

    // An output of each format made from a 1-second master, and the same output made from a
    // 3-second one at 25 fps elsewhere (what a complete replacement holds).
    struct Replacement {
        std::string format, newInput;
        fs::path folder, output;
        Opened older, newer;
        std::map<std::string, std::string> files;  // the folder holding the older output
    };
    Replacement prepareReplacement(const std::string& format, const std::string& name)
    {
        Replacement r;
        r.format = format;
        const std::string oldInput = makeMaster("old_" + format + ".tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 1.0);
        r.newInput = makeMaster("new_" + format + ".tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 3.0);
        r.folder = dir_ / ("out_" + format);
        r.output = r.folder / name;
        EXPECT_EQ(run({"--pm_in", oldInput, "-o", r.folder.string(), "-f", format}).status, 0);
        r.older = open(r.output.string());
        r.files = snapshot(r.folder);
        const fs::path reference = dir_ / ("reference_" + format);
        EXPECT_EQ(run(replacementArgs(r, reference)).status, 0);
        r.newer = open((reference / name).string());
        EXPECT_NE(r.older.samples, r.newer.samples);
        return r;
    }
    static std::vector<std::string> replacementArgs(const Replacement& r, const fs::path& folder)
    {
        return {"--pm_in", r.newInput, "-o", folder.string(), "-f", r.format, "--target_fps", "25"};
    }
    void checkKilledReplacement(const std::string& format, const std::string& name);
    static bool same(const Opened& a, const Opened& b)
    {
        return a.samples == b.samples && a.audio == b.audio && a.moves.size() == b.moves.size() &&
               a.info.video_frame_rate == b.info.video_frame_rate && a.info.ffoa_seconds == b.info.ffoa_seconds;
    }

    // The program under strace (the leak checker traces the process itself: not under strace).
    const std::string kTraced = "ASAN_OPTIONS=${ASAN_OPTIONS}:detect_leaks=0 strace -f -qq ";
    // Whether strace can trace here; in CI a tracer that cannot run fails the test instead of
    // turning it off unseen.
    static bool canTrace()
    {
        if (std::system("strace -f -qq -o /dev/null true >/dev/null 2>&1") == 0)
            return true;
        const char* ci = std::getenv("CI");
        EXPECT_FALSE(ci && std::string(ci) == "true") << "strace is not installed or cannot trace here, and CI=true";
        return false;
    }

    // The names of the files an open of the master lists as its own.
    std::set<std::string> masterFileNames(const std::string& path)
    {
        std::set<std::string> names;
        tavrel_storage_master_i* m = nullptr;
        const tavrel_storage_master_desc* d = nullptr;
        EXPECT_EQ(tavrel_storage_master_open(sys_, path.c_str(), 0, nullptr, nullptr, &m, &d), 0) << path;
        uint64_t count = 0;
        if (m && tavrel_storage_get_master_file_list_count(m, &count) == 0) {
            for (uint64_t i = 0; i < count; ++i)
                names.insert(fs::path(tavrel_storage_get_master_file_list_item(m, i)).filename().string());
        }
        if (m)
            tavrel_storage_master_close(m);
        return names;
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
        {{"--pm_in", folder}, 254, "ERROR: Cannot open input master file: " + folder + "\n"},
        {{"--pm_in", (dir_ / "missing.tavrel").string()}, 254,
         "ERROR: Cannot open input master file: " + (dir_ / "missing.tavrel").string() + "\n"},
        {{"--pm_in", (dir_ / "missing.rpl").string()}, 254,
         "ERROR: Cannot open input playlist file: " + (dir_ / "missing.rpl").string() + "\n"},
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
        {{"--pm_in", rpl, "-o", (dir_ / "o.mxf").string(), "-f", "mxf", "--target_fps", "29.97"}, 255,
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

    // No input is an error.
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"-o", out}}) {
        const Outcome none = run(args);
        EXPECT_EQ(none.status, 255);
        EXPECT_EQ(none.err,
                  "ERROR: No input master: give its path with --pm_in (-i).\nRun with --help for the list of options.\n\n");
    }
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
    // The output formats offered are the ones that convert; the FFOA's unit is named.
    EXPECT_NE(words.find("output file format option: tavrel (or otmf), rpl, or mxf."), std::string::npos) << help.out;
    EXPECT_EQ(words.find("wav"), std::string::npos) << help.out;
    EXPECT_NE(words.find("Specifies first frame of action (FFOA) in timecode seconds"), std::string::npos) << help.out;
    for (const char* format : {"tavrel", "otmf", "rpl", "mxf"}) {
        const Outcome r = run({"--pm_in", otmf, "-o", (dir_ / ("offered_" + std::string(format))).string(), "-f",
                               format, "--quality", "4"});
        EXPECT_EQ(r.status, 0) << format << "\n" << r.err;
    }
}

// A value no conversion could take is refused before the input loads: the input here cannot be
// loaded at all, and only the value's own refusal shows.
TEST_F(Console, UnsupportedValuesAreRefusedBeforeTheInputLoads)
{
    const std::string input = (dir_ / "not_a_master.tavrel").string();
    std::ofstream(input) << "version: 0.5.1\n";
    const std::string out = (dir_ / "out").string();
    struct Case {
        std::vector<std::string> options;
        std::string err;
    };
    const Case cases[] = {
        {{"--target_fps", "31"}, "ERROR: Invalid target FPS: 31\n"},
        {{"--target_fps", "24abc"}, "ERROR: Invalid target FPS: 24abc\n"},
        {{"--source_fps", "24 fps"}, "ERROR: Invalid source FPS: 24 fps\n"},
        {{"-f", "rpl", "--target_fps", "23.976"}, "ERROR: Invalid target FPS for RPL format: 23.976\n"},
        {{"-f", "mxf", "--target_fps", "29.97"}, "ERROR: Unsupported target frame rate for IMF IAB masters.\n"},
        {{"-f", "wave"}, "ERROR: Invalid output format: wave\n"},
        {{"--ffoa", "86400"}, "ERROR: Invalid ffoa: 86400 (beyond 24 hours)\n"},
        {{"--ffoa", "1,5"}, "ERROR: Invalid ffoa: 1,5\n"},
        {{"-f", "mxf", "-l", "xx"}, "ERROR: Invalid primary language code: xx\n"},
        {{"-f", "rpl", "-o", out + ".tavrel"},
         "ERROR: The output \"" + out + ".tavrel\" is named as an OTMF master file (.tavrel), but the chosen output "
         "format is an RPL print master (.rpl). Name the output with .rpl, or choose the .tavrel format.\n"},
    };
    for (const Case& test : cases) {
        std::vector<std::string> args = {"--pm_in", input};
        if (std::find(test.options.begin(), test.options.end(), "-o") == test.options.end())
            args.insert(args.end(), {"-o", out});
        args.insert(args.end(), test.options.begin(), test.options.end());
        const Outcome r = run(args);
        EXPECT_EQ(r.status, 255) << test.options[1];
        EXPECT_EQ(r.err, test.err);
        EXPECT_EQ(r.out.find("Progress"), std::string::npos) << r.out;
    }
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

    // With a target rate too: the line says so.
    const std::string retimed = (dir_ / "retimed.tavrel").string();
    const Outcome t = run({"--pm_in", input, "-o", retimed, "--target_fps", "25"});
    ASSERT_EQ(t.status, 0) << t.err;
    EXPECT_NE(t.out.find("The audio is resampled from 96000 Hz to 48000 Hz.\n"), std::string::npos) << t.out;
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

// A WAV file of a new RPL master is written under a working name made exclusively; a link put
// at that name afterwards (the real file moved away) never leads the master's writes elsewhere,
// also after a save reopened the file.
TEST_F(Console, WorkingFilesAreReopenedThroughTheirDescriptors)
{
    const uint8_t bedTypes[8] = {0, 1, 2, 3, 6, 7, 8, 9};
    std::vector<tavrel_storage_channel_desc> channels;
    for (uint16_t c = 0; c < 8; ++c)
        channels.push_back({c, bedTypes[c], 1});
    tavrel_storage_master_desc desc{};
    desc.master_type = TAVREL_STORAGE_MASTER_TYPE_RPL;
    desc.audio_sample_rate_hz = 48000;
    desc.sample_format = TAVREL_STORAGE_SAMPLE_FORMAT_INT24;
    desc.channel_count = 8;
    desc.channels = channels.data();
    const fs::path folder = dir_ / "rw";
    tavrel_storage_master_i* m = nullptr;
    ASSERT_EQ(tavrel_storage_master_create(sys_, (folder / "dub_out.rpl").c_str(), TAVREL_STORAGE_OPEN_MODE_CREATE,
                                           &desc, &m),
              0);
    std::vector<std::vector<int32_t>> audio(8, std::vector<int32_t>(48000, 0x123400));
    std::vector<int32_t*> planes;
    for (auto& p : audio)
        planes.push_back(p.data());
    ASSERT_EQ(tavrel_storage_write_int(m, planes.data(), 0, 48000, nullptr, 0), 0);
    fs::path working;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".writing")
            working = entry.path();
    ASSERT_FALSE(working.empty());
    // A WAV file of another master, which the link leads to.
    makeMaster("other.rpl", TAVREL_STORAGE_MASTER_TYPE_RPL, 1.0);
    fs::path victim;
    for (const auto& entry : fs::directory_iterator(dir_))
        if (entry.path().extension() == ".wav")
            victim = entry.path();
    ASSERT_FALSE(victim.empty());
    const std::string before = slurp(victim);
    fs::rename(working, dir_ / "moved.wav");
    fs::create_symlink(victim, working);

    // Whether the save then goes through is for the save to decide; the samples go nowhere else.
    tavrel_storage_master_flush(m, nullptr, nullptr);
    for (auto& p : audio)
        p.assign(48000, 0x432100);
    tavrel_storage_write_int(m, planes.data(), 0, 48000, nullptr, 0);
    tavrel_storage_master_flush(m, nullptr, nullptr);
    tavrel_storage_master_close(m);
    // The other master's samples are its own, and no more.
    const std::string after = slurp(victim);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_TRUE(after.compare(512, std::string::npos, before, 512, std::string::npos) == 0);
    EXPECT_EQ(fs::file_size(dir_ / "moved.wav"), fs::file_size(victim) + 48000u * 3u);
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

}  // namespace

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
    const std::string reason = "Bed channels with ChannelIDs 0x00 and 0x01 both read as L: a bed carries each label once.";
    const std::size_t at = r.err.find(reason);
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(reason, at + 1), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Unknown exception"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - 39), "ERROR: Error found loading input file.\n") << r.err;
    EXPECT_FALSE(fs::exists(out));
}

namespace {

// Every copy of the ADM document in an MXF file's bytes, passed through `edit` after the blanks
// between its tags are dropped, then padded with blanks to its old length. The number of copies.
int editAdm(std::string& bytes, const std::function<void(std::string&)>& edit)
{
    const std::string head = "<?xml", tail = "</ebuCoreMain>";
    int copies = 0;
    for (std::size_t at = bytes.find(head); at != std::string::npos; at = bytes.find(head, at + 1)) {
        const std::size_t end = bytes.find(tail, at);
        if (end == std::string::npos || bytes.find(head, at + 1) < end)
            continue;
        const std::size_t length = end + tail.size() - at;
        std::string document;
        bool between = false;  // after a '>' with only blanks since
        for (std::size_t i = at; i < at + length; ++i) {
            const char c = bytes[i];
            if (between && std::isspace(static_cast<unsigned char>(c)))
                continue;
            between = c == '>';
            document += c;
        }
        edit(document);
        if (document.size() > length)
            return -1;
        document.resize(length, ' ');
        bytes.replace(at, length, document);
        ++copies;
    }
    return copies;
}

void replaceAll(std::string& text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

// ADM documents edited inside an IMF track file we wrote; each either converts and reads back as
// the master, or is refused with the reason.
class ConsoleAdm : public Console {
protected:
    struct Case {
        const char* name;
        std::function<void(std::string&)> edit;
        std::string refusal;  // empty: converts and reads back as the master
        std::string warning = {};  // printed once where given; otherwise no warning about the ADM
    };
    // The master's bed: 7.1 unless a test lays out another.
    void check(const std::vector<Case>& cases, const std::vector<uint8_t>& bed = {0, 1, 2, 3, 6, 7, 8, 9});
};

namespace {

// The programme start set to a text.
std::function<void(std::string&)> setStart(const std::string& value)
{
    return [value](std::string& adm) {
        const std::string key = "<audioProgramme ";
        const std::size_t programme = adm.find(key);
        const std::size_t start = adm.find(" start=\"", programme);
        const std::size_t close = adm.find('"', start + 8);
        adm.replace(start + 8, close - start - 8, value);
    };
}

// Every audioTrackUID's attribute set to a text.
std::function<void(std::string&)> setTrackAttribute(const std::string& name, const std::string& value)
{
    return [name, value](std::string& adm) {
        for (std::size_t track = adm.find("<audioTrackUID "); track != std::string::npos;
             track = adm.find("<audioTrackUID ", track + 1)) {
            const std::size_t at = adm.find(" " + name + "=\"", track) + name.size() + 3;
            adm.replace(at, adm.find('"', at) - at, value);
        }
    };
}

}  // namespace

// ADM as other writers write it: namespace prefixes, the ITU wrapper, blanks around references,
// every time form of the standard.
TEST_F(ConsoleAdm, ReadsAdmAsOtherWritersWriteIt)
{
    check({
        {"namespace prefixes",
         [](std::string& adm) {
             replaceAll(adm, "</", "\x01");
             replaceAll(adm, "<", "<a:");
             replaceAll(adm, "<a:?", "<?");
             replaceAll(adm, "\x01", "</a:");
             const std::size_t root = adm.find("<a:ebuCoreMain");
             adm.replace(root, adm.find('>', root) - root, "<a:ebuCoreMain xmlns:a=\"urn:ebu:metadata-schema:ebuCore_2016\"");
         },
         ""},
        {"the ITU structure",
         [](std::string& adm) {
             const std::size_t root = adm.find("<ebuCoreMain");
             adm.replace(root, adm.find('>', root) - root, "<ituADM xmlns=\"urn:metadata-schema:adm\"");
             replaceAll(adm, "</ebuCoreMain>", "</ituADM>");
         },
         ""},
        {"blanks around references",
         [](std::string& adm) {
             replaceAll(adm, "<audioTrackUIDRef>", "<audioTrackUIDRef> ");
             replaceAll(adm, "</audioTrackUIDRef>", "\n</audioTrackUIDRef>");
         },
         ""},
        {"blanks around a sample rate", setTrackAttribute("sampleRate", " 48000 "), ""},
        {"one fraction digit", setStart("00:00:00.0"), ""},
        {"nine fraction digits", setStart("00:00:00.000000000"), ""},
        {"a sample fraction", setStart("00:00:00.0S48000"), ""},
    });
}

// Times in other forms, and references to nothing, are refused naming what is wrong.
TEST_F(ConsoleAdm, RefusesTimesOfOtherFormsAndReferencesToNothing)
{
    check({
        {"a frame count", setStart("00:00:01:12"),
         "audioProgramme start=\"00:00:01:12\" is not an ADM time (hh:mm:ss.fffff or hh:mm:ss.sssssSrate): the "
         "seconds must be followed by '.'"},
        {"a decimal comma", setStart("00:00:01,50000"), "the seconds must be followed by '.'"},
        {"a sign in a field", setStart("00:+1:10.00000"), "audioProgramme start=\"00:+1:10.00000\" is not an ADM time"},
        {"a blank before", setStart(" 00:00:01.5"), "the hours must be two digits"},
        {"ten fraction digits", setStart("00:00:01.0000000000"), "the fraction has more than 9 digits"},
        {"an empty start", setStart(""), "audioProgramme start=\"\" is not an ADM time"},
        {"no fraction", setStart("00:00:01"), "the seconds must be followed by '.'"},
        {"a reference to nothing",
         [](std::string& adm) {
             const std::size_t ref = adm.find("<audioTrackUIDRef>") + 18;
             adm.replace(ref, adm.find('<', ref) - ref, "ATU_000000FF");
         },
         "audioTrackUIDRef \"ATU_000000FF\" of audioObject \"AO_"},
        // A track's sample rate and bit depth are whole numbers, read whole.
        {"a sample rate with trailing text", setTrackAttribute("sampleRate", "48000abc"),
         "audioTrackUID \"ATU_00000001\" sampleRate=\"48000abc\" is not a whole number from 0 to 4294967295"},
        {"a sample rate with a fraction", setTrackAttribute("sampleRate", "48000.5"),
         "sampleRate=\"48000.5\" is not a whole number"},
        {"a sample rate with an exponent", setTrackAttribute("sampleRate", "4.8e4"),
         "sampleRate=\"4.8e4\" is not a whole number"},
        {"a negative bit depth", setTrackAttribute("bitDepth", "-24"),
         "audioTrackUID \"ATU_00000001\" bitDepth=\"-24\" is not a whole number from 0 to 2147483647"},
        {"a bit depth with trailing text", setTrackAttribute("bitDepth", "24bit"), "bitDepth=\"24bit\" is not"},
        {"a bed track UID that numbers no track",
         [](std::string& adm) { replaceAll(adm, "ATU_00000008", "ATU_Z0000008"); },
         "ERROR: ImfMxfAdmHelper - Cannot map bed channel to audio track: audioTrackUIDRef \"ATU_Z0000008\" of "
         "audioObject \"AO_1001\" is no track UID.\n"},
        {"a second bed object on the bed's tracks",
         [](std::string& adm) {
             const std::size_t first = adm.find("<audioObject ");
             const std::size_t end = adm.find("</audioObject>", first) + 14;
             std::string copy = adm.substr(first, end - first);
             replaceAll(copy, "AO_1001", "AO_1010");
             adm.insert(end, copy);
             replaceAll(adm, "<audioObjectIDRef>AO_1001</audioObjectIDRef>",
                        "<audioObjectIDRef>AO_1001</audioObjectIDRef><audioObjectIDRef>AO_1010</audioObjectIDRef>");
         },
         "ERROR: ImfMxfAdmHelper - Mismatched bed count: the ADM has 2 beds (audioObjects \"AO_1001\", \"AO_1010\") "
         "where the IAB frames have 1: ADM vs IAB frame data discrepancy.\n"},
        });
}

namespace {

// L R C LFE Lts Rts Lfh Rfh LFE2: ChannelIDs 0x00 0x04 0x02 0x0D 0x0B 0x0C 0x0E 0x0F 0x87, labels
// that two of those ids may stand for, and an LFE beside a second one.
const std::vector<uint8_t> kHeightsAndTwoLfes = {0, 1, 2, 3, 12, 13, 10, 11, 18};

// Each of our speaker labels ("RC_L") of the document given another text; an empty text drops
// the label element.
std::function<void(std::string&)> relabel(const std::map<std::string, std::string>& labels)
{
    return [labels](std::string& adm) {
        for (const auto& [ours, theirs] : labels) {
            const std::string label = "<speakerLabel>RC_" + ours + "</speakerLabel>";
            EXPECT_NE(adm.find(label), std::string::npos) << label;
            replaceAll(adm, label, theirs.empty() ? std::string() : "<speakerLabel>" + theirs + "</speakerLabel>");
        }
    };
}

// Every one of our labels of kHeightsAndTwoLfes as another writer's text for it.
std::function<void(std::string&)> relabelAll(const std::function<std::string(const std::string&)>& theirs)
{
    std::map<std::string, std::string> labels;
    for (const char* ours : {"L", "R", "C", "LFE", "Lts", "Rts", "Lfh", "Rfh", "LFE2"})
        labels[ours] = theirs(ours);
    return relabel(labels);
}

// The first audioObject (the bed) lists its track references in another order: `tracks` are the
// track numbers (1 = ATU_00000001) in the new order.
std::function<void(std::string&)> listBedTracks(const std::vector<int>& tracks)
{
    return [tracks](std::string& adm) {
        const std::string ref = "<audioTrackUIDRef>", end = "</audioTrackUIDRef>";
        const std::size_t first = adm.find(ref, adm.find("<audioObject "));
        const std::size_t last = adm.find("</audioObject>", first);
        ASSERT_NE(last, std::string::npos);
        ASSERT_EQ(adm.find("<audioTrackUIDRef>ATU_00000001</audioTrackUIDRef>"), first) << "the bed's object first";
        std::string list;
        for (const int track : tracks) {
            char uid[16];
            std::snprintf(uid, sizeof uid, "ATU_%08x", unsigned(track));
            list += ref + uid + end;
        }
        adm.replace(first, last - first, list);
    };
}

std::string bs2051(const std::string& ours)
{
    static const std::map<std::string, std::string> labels = {
        {"L", "M+030"},   {"R", "M-030"},   {"C", "M+000"},   {"LFE", "LFE1"},  {"Lts", "U+090"},
        {"Rts", "U-090"}, {"Lfh", "U+030"}, {"Rfh", "U-030"}, {"LFE2", "LFE2"},
    };
    return labels.at(ours);
}

}  // namespace

// Speaker labels as other writers write them: BS.2051's labels, bare or as URNs, our labels
// without our prefix, or none; a label none of these leaves the ChannelID to decide.
TEST_F(ConsoleAdm, ReadsSpeakerLabelsInEveryFormOtherWritersUse)
{
    check({
              {"BS.2051 labels", relabelAll(bs2051), ""},
              {"BS.2051 labels as URNs",
               relabelAll([](const std::string& ours) {
                   const std::string itu = ours == "Lfh" ? "U+045" : ours == "Rfh" ? "U-045" : bs2051(ours);
                   return "urn:itu:bs:2051:0:speaker:" + itu;
               }),
               ""},
              {"bare labels", relabelAll([](const std::string& ours) { return ours; }), ""},
              {"no labels", relabelAll([](const std::string&) { return std::string(); }), ""},
              {"a label of a screen loudspeaker", relabel({{"L", "M+SC"}}), "",
               "The ADM speaker label \"M+SC\" of the bed channel with ChannelID 0x00 names no bed channel we know: "
               "the ChannelID decides."},
          },
          kHeightsAndTwoLfes);
}

// Each ADM channel goes to the bed channel on the track it references, wherever the document lists
// it; a label its ChannelID cannot stand for gives way to the ChannelID, with a warning.
TEST_F(ConsoleAdm, MatchesAdmChannelsToBedChannelsByTheirTracks)
{
    check({
              {"front heights listed before top surrounds", listBedTracks({1, 2, 3, 4, 7, 8, 5, 6, 9}), ""},
              {"LFE2 listed where LFE is", listBedTracks({1, 2, 3, 9, 5, 6, 7, 8, 4}), ""},
              {"the bed listed backwards", listBedTracks({9, 8, 7, 6, 5, 4, 3, 2, 1}), ""},
              {"a label the ChannelID cannot stand for", relabel({{"Lfh", "RC_Lrh"}}), "",
               "The ADM speaker label \"Lrh\" (Lrh) disagrees with the bed channel's ChannelID 0x0E (Lfh): the "
               "ChannelID decides."},
              {"a bed channel referenced twice", listBedTracks({1, 2, 3, 4, 5, 6, 7, 8, 8}), "Channel metadata do not match"},
              // The raw track read for the language takes the master's rule: C stays C, not a second LFE.
              {"a label another channel of the bed has", relabel({{"C", "LFE1"}}), "",
               "The ADM speaker label \"LFE1\" (LFE) disagrees with the bed channel's ChannelID 0x02 (C): the "
               "ChannelID decides."},
              // Where only the labels collide, the refusal says so.
              {"labels that put two channels on one", relabel({{"Lts", "RC_Lfh"}}),
               "ERROR: MxfStorage - The ADM speaker labels put two bed channels on Lfh: ChannelID 0x0B, labelled "
               "\"Lfh\", and ChannelID 0x0E, which reads as Lfh; a bed carries each label once.\n"},
          },
          kHeightsAndTwoLfes);
}

// The independent IMF file with any one speaker label made unknown or taken away: every reader of
// the file lets the ChannelID decide, so it converts as the file as written does.
TEST_F(Console, AnIndependentImfFileWithALabelUnknownOrAbsentReadsAsWritten)
{
    const std::string reference = std::string(VANTOR_REFERENCE_DIR) + "/imf-iab/ext_5p1_4obj_24.mxf";
    if (!fs::exists(reference))
        GTEST_SKIP() << "no reference files";
    const std::string original = slurp(reference);
    ASSERT_EQ(run({"--pm_in", reference, "-o", (dir_ / "as_written.tavrel").string()}).status, 0);
    const Opened written = open((dir_ / "as_written.tavrel").string());
    for (const char* label : {"L", "R", "C", "LFE", "Ls", "Rs"}) {
        for (const char* other : {"Xyz", ""}) {
            SCOPED_TRACE(std::string(label) + " as \"" + other + "\"");
            std::string bytes = original;
            ASSERT_GE(editAdm(bytes, relabel({{label, other}})), 1);
            const fs::path copy = dir_ / "relabelled.mxf", out = dir_ / "relabelled.tavrel";
            std::ofstream(copy, std::ios::binary | std::ios::trunc) << bytes;
            fs::remove_all(out);
            fs::remove(out.string() + ".ovmd");
            const Outcome r = run({"--pm_in", copy.string(), "-o", out.string()});
            ASSERT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_EQ(r.err, "");
            const Opened o = open(out.string());
            EXPECT_EQ(o.types, written.types);
            EXPECT_EQ(o.audio, written.audio);
        }
    }
}

// An IMF file we wrote, its programme start moved to one hour: the start sets the offset with or
// without our metadata chunk's first frame of action, for every output format; a master without a
// first frame of action comes back without one.
TEST_F(Console, TheAdmStartSetsTheOffsetOfAnImfFileWeWrote)
{
    for (const double ffoa : {0.25, -1.0}) {
        SCOPED_TRACE(ffoa);
        fs::remove_all(dir_ / "imf");
        const std::string input = makeMaster("a.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 0.5, ffoa);
        ASSERT_EQ(run({"--pm_in", input, "-o", (dir_ / "imf").string(), "-f", "mxf"}).status, 0);
        const fs::path track = dir_ / "imf" / "output_IMF.mxf";
        for (const bool later : {false, true}) {
            SCOPED_TRACE(later ? "starting at one hour" : "as written");
            std::string bytes = slurp(track);
            if (later)
                ASSERT_GE(editAdm(bytes, setStart("01:00:00.00000")), 1);
            const fs::path edited = dir_ / "edited.mxf";
            std::ofstream(edited, std::ios::binary | std::ios::trunc) << bytes;
            const fs::path otmf = dir_ / "back.tavrel", rpl = dir_ / "rpl";
            // The master file goes with its sidecar: a sidecar without its master file is kept.
            fs::remove_all(otmf);
            fs::remove(otmf.string() + ".ovmd");
            fs::remove_all(rpl);
            Outcome r = run({"--pm_in", edited.string(), "-o", otmf.string()});
            ASSERT_EQ(r.status, 0) << r.out << r.err;
            const Opened o = open(otmf.string());
            EXPECT_EQ(o.info.start_time_seconds, later ? 3600.0 : 0.0);
            if (ffoa < 0.0)
                EXPECT_LT(o.info.ffoa_seconds, 0.0);
            else
                EXPECT_EQ(o.info.ffoa_seconds, later ? 3600.0 : 0.0);
            r = run({"--pm_in", edited.string(), "-o", rpl.string(), "-f", "rpl"});
            ASSERT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_EQ(open((rpl / "dub_out.rpl").string()).info.start_time_seconds, later ? 3600.0 : 0.0);
        }
    }
}

void ConsoleAdm::check(const std::vector<Case>& cases, const std::vector<uint8_t>& bed)
{
    const std::string input = makeMaster("a.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 0.5, -1.0, true, 48000, bed);
    const fs::path imfFolder = dir_ / "imf";
    ASSERT_EQ(run({"--pm_in", input, "-o", imfFolder.string(), "-f", "mxf"}).status, 0);
    const std::string original = slurp(imfFolder / "output_IMF.mxf");
    const Opened in = open(input);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = original;
        ASSERT_GE(editAdm(bytes, c.edit), 1);
        const fs::path track = dir_ / "edited.mxf", back = dir_ / "back.tavrel";
        fs::remove_all(back);
        fs::remove(back.string() + ".ovmd");
        std::ofstream(track, std::ios::binary | std::ios::trunc) << bytes;
        const Outcome r = run({"--pm_in", track.string(), "-o", back.string()});
        if (!c.refusal.empty()) {
            EXPECT_NE(r.status, 0);
            EXPECT_NE(r.err.find(c.refusal), std::string::npos) << r.err;
            EXPECT_FALSE(fs::exists(back));
            continue;
        }
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.err, "");
        if (c.warning.empty()) {
            EXPECT_EQ(r.out.find("ADM"), std::string::npos) << r.out;
        } else {
            EXPECT_NE(r.out.find("WARN: MxfStorage - " + c.warning + "\n"), std::string::npos) << r.out;
            EXPECT_EQ(occurrences(r.out, c.warning), 1u) << r.out;
        }
        const Opened out = open(back.string());
        EXPECT_EQ(out.audio, in.audio);
        EXPECT_EQ(out.names, in.names);
        EXPECT_EQ(out.types, in.types);
    }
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
            if (encoded)
                EXPECT_EQ(tavrel_storage_iab_raw_write(raw, encoded->bytes.data(), encoded->byteCount), 0);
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
         "had 0x0B."},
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

// A conversion saves its output once: the descriptor (the master file) takes its name by one
// rename, over an older output as for a new one, and a new output leaves nothing beside the files
// it lists (no lock, list or working file).
TEST_F(Console, AConversionSavesItsOutputOnce)
{
    if (!canTrace())
        GTEST_SKIP() << "strace is not installed or cannot trace here";
    const std::string input = makeMaster("a.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 1.0);
    const std::pair<std::string, std::string> outputs[] = {{"rpl", "dub_out.rpl"}, {"tavrel", "output.tavrel"}};
    for (const auto& [format, name] : outputs) {
        const fs::path folder = dir_ / ("out_" + format);
        const fs::path trace = dir_ / "renames.txt";
        for (const char* round : {"new", "over the older output"}) {
            SCOPED_TRACE(format + ", " + round);
            const Outcome r = run({"--pm_in", input, "-o", folder.string(), "-f", format},
                                  kTraced + "-o " + quote(trace.string()) + " -e trace=rename,renameat,renameat2 ");
            ASSERT_EQ(r.status, 0) << r.err;
            std::istringstream lines(slurp(trace));
            int renames = 0;
            for (std::string line; std::getline(lines, line);)
                renames += line.find("/" + name + "\") = 0") != std::string::npos;
            EXPECT_EQ(renames, 1) << slurp(trace);
            if (std::string(round) == "new") {
                std::set<std::string> files;
                for (const auto& entry : fs::directory_iterator(folder))
                    files.insert(entry.path().filename().string());
                EXPECT_EQ(files, masterFileNames((folder / name).string()));
            }
        }
    }
}

// The exit status tells which output the next open finds: 0 exactly when it is the new one, and
// then no line says ERROR; otherwise the last line says the older output is kept. A failure after
// the save (a step it leaves for the next open, told in a warning), an interrupt at its last syncs
// and a failing close after it leave the new output; an interrupt before the save keeps the older.
TEST_F(Console, TheExitStatusTellsWhichOutputOpensNext)
{
    if (!canTrace())
        GTEST_SKIP() << "strace is not installed or cannot trace here";
    struct Case {
        const char* what;
        std::vector<std::string> paths;  // the first call on any of them is hit
        std::string call, fault;
        bool saved, warns;  // warns: a warning says what the next open completes
    };
    const struct {
        const char *format, *name;
        std::vector<Case> cases;
    } outputs[] = {
        {"rpl",
         "dub_out.rpl",
         {{"the descriptor's rename fails after the save", {"dub_out.rpl.partial"}, "rename", "error=EIO", true, true},
          {"an interrupt at the descriptor's sync", {"dub_out.rpl.partial"}, "fsync", "signal=INT", false, false},
          {"an interrupt at the last sync", {"dub_out.rpl.commit.partial"}, "fsync", "signal=INT", true, false},
          {"a wave file's close fails after the save", {"dub_out_Obj_1.wav"}, "close", "error=EIO", true, false}}},
        {"tavrel",
         "output.tavrel",
         {{"the sidecar's rename fails after the save", {"output.tavrel.2.ovmd.pending"}, "rename", "error=EIO", true,
           true},
          {"an interrupt at the master file's sync", {"output.tavrel.writing.partial"}, "fsync", "signal=INT", false,
           false},
          {"an interrupt as the older files go", {"output.tavrel.audio"}, "unlink,unlinkat", "signal=INT", true, false},
          {"the audio file's close fails after the save", {"output.tavrel.2.audio"}, "close", "error=EIO", true,
           false}}},
    };
    for (const auto& o : outputs) {
        const Replacement r = prepareReplacement(o.format, o.name);
        const fs::path saved = dir_ / (std::string("saved_") + o.format);
        fs::copy(r.folder, saved, fs::copy_options::recursive);
        for (const Case& c : o.cases) {
            SCOPED_TRACE(std::string(o.format) + ": " + c.what);
            fs::remove_all(r.folder);
            fs::copy(saved, r.folder, fs::copy_options::recursive);
            std::string strace = kTraced + "-o /dev/null -e trace=" + c.call;
            for (const std::string& path : c.paths)
                strace += " -P " + quote((r.folder / path).string());
            strace += " -e inject=" + c.call + ":" + c.fault + ":when=1 ";
            const Outcome result = run(replacementArgs(r, r.folder), strace);
            const std::string lines = result.out + result.err;
            const Opened now = open(r.output.string());
            if (c.saved) {
                EXPECT_EQ(result.status, 0) << lines;
                EXPECT_EQ(lines.find("ERROR"), std::string::npos) << lines;
                EXPECT_EQ(lines.find("next open") != std::string::npos, c.warns) << lines;
                if (c.fault == "signal=INT") {
                    EXPECT_NE(result.out.find("interrupted after its output was saved: " + r.output.string()),
                              std::string::npos)
                        << lines;
                }
                EXPECT_TRUE(same(now, r.newer)) << "exit 0: the new output opens";
            } else {
                EXPECT_EQ(result.status, 255) << lines;
                EXPECT_NE(result.err.find("interrupted"), std::string::npos) << lines;
                EXPECT_NE(result.err.find(r.output.string() + " is kept as it was"), std::string::npos) << result.err;
                EXPECT_TRUE(same(now, r.older)) << "exit 255: the older output opens";
            }
        }
    }
}

// An IMF output takes its name when it is closed, after every frame is written: a failure there
// (its last sync, its rename) saves nothing, and the last line says what stays at the output, as
// for a failure while the frames are written.
TEST_F(Console, AnImfOutputThatFailsAtItsCloseSaysWhatIsKept)
{
    if (!canTrace())
        GTEST_SKIP() << "strace is not installed or cannot trace here";
    const Replacement r = prepareReplacement("mxf", "output_IMF.mxf");
    const fs::path working = r.output.string() + ".writing";
    const fs::path fresh = dir_ / "fresh";
    for (const char* call : {"fsync", "rename"}) {
        for (const bool older : {true, false}) {
            const fs::path folder = older ? r.folder : fresh;
            SCOPED_TRACE(std::string(call) + (older ? " over the older output" : " of a new output"));
            const std::string strace = kTraced + "-o /dev/null -e trace=" + call + " -P " +
                                       quote((folder / "output_IMF.mxf.writing").string()) + " -e inject=" + call +
                                       ":error=EIO:when=1 ";
            const Outcome result = run(replacementArgs(r, folder), strace);
            EXPECT_EQ(result.status, 255) << result.out << result.err;
            const std::string state =
                older ? r.output.string() + " is kept as it was." : "nothing of it was kept.";
            EXPECT_NE(lastLine(result.err).find("was not saved, and " + state), std::string::npos) << result.err;
            if (older) {
                EXPECT_EQ(snapshot(r.folder), r.files) << "the older output stays, nothing beside it";
            } else {
                EXPECT_FALSE(fs::exists(fresh)) << "nothing of the new output stays";
            }
        }
    }
    EXPECT_FALSE(fs::exists(working));
}

// The master file or descriptor is written under its working name before the sidecar: a sidecar
// the disk refuses (no space) fails the save, and the working file written before it goes too, so
// the folder holds what the last line says: the older output alone, or nothing.
TEST_F(Console, ASidecarTheDiskRefusesLeavesNoWorkingFileOfTheSave)
{
    if (!canTrace())
        GTEST_SKIP() << "strace is not installed or cannot trace here";
    const struct {
        const char *format, *name, *newSidecar, *olderSidecar;  // the sidecar's working names
    } outputs[] = {{"rpl", "dub_out.rpl", "dub_out.ovmd.partial", "dub_out.ovmd.partial"},
                   {"tavrel", "output.tavrel", "output.tavrel.ovmd.pending.partial",
                    "output.tavrel.2.ovmd.pending.partial"}};
    for (const auto& o : outputs) {
        const Replacement r = prepareReplacement(o.format, o.name);
        const fs::path fresh = dir_ / (std::string("fresh_") + o.format);
        for (const bool older : {true, false}) {
            SCOPED_TRACE(std::string(o.format) + (older ? " over the older output" : ", a new output"));
            const fs::path folder = older ? r.folder : fresh;
            const fs::path sidecar = folder / (older ? o.olderSidecar : o.newSidecar);
            const Outcome result = run(replacementArgs(r, folder), kTraced + "-o /dev/null -e trace=openat -P " +
                                                                       quote(sidecar.string()) +
                                                                       " -e inject=openat:error=ENOSPC:when=1 ");
            EXPECT_EQ(result.status, 255) << result.out << result.err;
            EXPECT_NE(result.err.find("No space left on device"), std::string::npos) << result.err;
            if (older) {
                EXPECT_NE(lastLine(result.err).find(r.output.string() + " is kept as it was."), std::string::npos)
                    << result.err;
                EXPECT_EQ(snapshot(r.folder), r.files) << "the older output stays, nothing beside it";
            } else {
                EXPECT_NE(lastLine(result.err).find("nothing of it was kept."), std::string::npos) << result.err;
                EXPECT_FALSE(fs::exists(fresh)) << "nothing of the new output stays";
            }
        }
    }
}

// Whichever rename of a conversion over an older output fails, the exit status tells which output
// opens next: 0, and no line says ERROR, with the new one; 255, and the last line says the older
// output is kept, with the older one. (Syncs: the cases of the test above.)
TEST_F(Console, AtEveryFailedRenameTheExitStatusTellsWhichOutputOpens)
{
    if (!canTrace())
        GTEST_SKIP() << "strace is not installed or cannot trace here";
    const std::pair<std::string, std::string> outputs[] = {{"rpl", "dub_out.rpl"}, {"tavrel", "output.tavrel"}};
    for (const auto& [format, name] : outputs) {
        const Replacement r = prepareReplacement(format, name);
        const fs::path saved = dir_ / ("saved_" + format), trace = dir_ / "trace.txt";
        fs::copy(r.folder, saved, fs::copy_options::recursive);
        int kept = 0;
        for (int n = 1;; ++n) {
            SCOPED_TRACE(format + ": rename #" + std::to_string(n) + " fails");
            fs::remove_all(r.folder);
            fs::copy(saved, r.folder, fs::copy_options::recursive);
            const Outcome result =
                run(replacementArgs(r, r.folder), kTraced + "-o " + quote(trace.string()) + " -e trace=rename" +
                                                      " -e inject=rename:error=EIO:when=" + std::to_string(n) + " ");
            const std::string lines = result.out + result.err;
            // The save's lock file aside, which a save over an existing master leaves.
            std::map<std::string, std::string> files = snapshot(r.folder);
            files.erase(name + ".lock");
            const Opened now = open(r.output.string());
            if (result.status == 0) {
                EXPECT_EQ(lines.find("ERROR"), std::string::npos) << lines;
                EXPECT_TRUE(same(now, r.newer)) << "exit 0: the new output opens";
            } else {
                ++kept;
                EXPECT_EQ(result.status, 255) << lines;
                EXPECT_NE(lastLine(result.err).find(r.output.string() + " is kept as it was."), std::string::npos)
                    << result.err;
                EXPECT_TRUE(same(now, r.older)) << "exit 255: the older output opens";
                EXPECT_EQ(files, r.files) << "the older output is kept as it was, nothing beside it";
            }
            if (slurp(trace).find("(INJECTED)") == std::string::npos)
                break;
            ASSERT_LT(n, 100) << "the conversion never ended without a failed call";
        }
        EXPECT_GT(kept, 0) << "some failure came before the save";
    }
}

// A new OTMF master's audio and event files take their names before its master file: when a
// rename up to the master file's fails, nothing is saved and none of them stays, so the folder the
// conversion made goes as the last line says.
TEST_F(Console, ANewOtmfOutputThatFailsBeforeItsMasterFileTakesItsNameLeavesNothing)
{
    if (!canTrace())
        GTEST_SKIP() << "strace is not installed or cannot trace here";
    const std::string input = makeMaster("a.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 1.0);
    const fs::path folder = dir_ / "out";
    for (const char* working : {"output.tavrel.metadata.writing", "output.tavrel.writing"}) {
        SCOPED_TRACE(working);
        const Outcome result = run({"--pm_in", input, "-o", folder.string()},
                                   kTraced + "-o /dev/null -e trace=rename -P " +
                                       quote((folder / working).string()) + " -e inject=rename:error=EIO:when=1 ");
        EXPECT_EQ(result.status, 255) << result.out << result.err;
        EXPECT_NE(lastLine(result.err).find("nothing of it was kept."), std::string::npos) << result.err;
        EXPECT_FALSE(fs::exists(folder)) << "nothing of the new output stays";
        fs::remove_all(folder);
    }
}

// A new OTMF master's sidecar takes its name just after the master file: a save stopped between
// the two leaves it waiting under the new presentation's name. A read-only open reads it and
// changes nothing; a read-write open puts it in place. Waiting beside the older master file
// (stopped before the save), it is not that master's.
TEST_F(Console, AnOtmfSidecarLeftWaitingIsReadWithItsMasterOnly)
{
    const std::string older = makeMaster("older.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 1.0);
    const std::string newer = makeMaster("newer.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 2.0);
    const fs::path folder = dir_ / "out";
    const fs::path master = folder / "output.tavrel", sidecar = folder / "output.tavrel.ovmd";
    // What the sidecar holds and the master file does not: the downmix levels.
    auto levelsOf = [&] {
        tavrel_storage_master_i* m = nullptr;
        const tavrel_storage_master_desc* d = nullptr;
        EXPECT_EQ(tavrel_storage_master_open(sys_, master.c_str(), 0, nullptr, nullptr, &m, &d), 0);
        std::string bytes;
        if (m) {
            const tavrel_storage_ovp_metadata* ovp = tavrel_storage_get_ovp_metadata(m);
            bytes.assign(reinterpret_cast<const char*>(ovp), sizeof *ovp);
            tavrel_storage_master_close(m);
        }
        return bytes;
    };
    ASSERT_EQ(run({"--pm_in", older, "-o", folder.string(), "-f", "tavrel"}).status, 0);
    ASSERT_EQ(run({"--pm_in", newer, "-o", folder.string(), "-f", "tavrel"}).status, 0);
    ASSERT_TRUE(fs::exists(folder / "output.tavrel.2.audio")) << "the new master's files take other names";
    ASSERT_FALSE(fs::exists(folder / "output.tavrel.audio")) << "the older master's files go after the save";
    const std::string newerLevels = levelsOf();
    // The older master's sidecar, told apart by one level.
    const std::string newerSidecar = slurp(sidecar);
    std::string olderSidecar = newerSidecar;
    const std::size_t at = olderSidecar.find("lorocmixlev: -3dB");
    ASSERT_NE(at, std::string::npos) << olderSidecar;
    olderSidecar.replace(at, 17, "lorocmixlev: -6dB");

    // Stopped after the master file, before the sidecar.
    fs::rename(sidecar, folder / "output.tavrel.2.ovmd.pending");
    std::ofstream(sidecar, std::ios::binary) << olderSidecar;
    const auto files = snapshot(folder);
    EXPECT_EQ(levelsOf(), newerLevels);
    EXPECT_EQ(snapshot(folder), files) << "a read-only open changes nothing";
    tavrel_storage_master_i* m = nullptr;
    const tavrel_storage_master_desc* d = nullptr;
    ASSERT_EQ(tavrel_storage_master_open(sys_, master.c_str(), 1, nullptr, nullptr, &m, &d), 0);
    tavrel_storage_master_abandon(m);
    EXPECT_FALSE(fs::exists(folder / "output.tavrel.2.ovmd.pending"));
    EXPECT_EQ(levelsOf(), newerLevels);

    // Beside a master file that names other presentation files it is some unsaved master's.
    std::ofstream(sidecar, std::ios::binary) << olderSidecar;
    const std::string olderLevels = levelsOf();
    EXPECT_NE(olderLevels, newerLevels) << "the sidecar decides the levels";
    std::ofstream(folder / "output.tavrel.3.ovmd.pending", std::ios::binary) << newerSidecar;
    EXPECT_EQ(levelsOf(), olderLevels);
}

// A new master's first sidecar left waiting (its rename failed after the save) belongs to that
// save only: a later save of the same session puts a newer sidecar in place and the waiting one
// goes, so no later open puts the older one back.
TEST_F(Console, ALaterSaveOfAnOtmfMasterRemovesItsSidecarLeftWaiting)
{
    const fs::path folder = dir_ / "later";
    fs::create_directories(folder);
    const std::string path = (folder / "x.tavrel").string();
    const fs::path sidecar = folder / "x.tavrel.ovmd", waiting = folder / "x.tavrel.ovmd.pending";
    std::vector<tavrel_storage_channel_desc> channels = {{0, 0, 0}, {10, TAVREL_STORAGE_CHAN_TYPE_OBJECT, 0}};
    const tavrel_storage_master_desc desc = describe(TAVREL_STORAGE_MASTER_TYPE_OTMF, channels);
    tavrel_storage_master_i* m = nullptr;
    ASSERT_EQ(tavrel_storage_master_create(sys_, path.c_str(), 2, &desc, &m), 0);
    std::vector<int32_t> a(4800, 1 << 20), b(4800, 0);
    int32_t* planes[] = {a.data(), b.data()};
    ASSERT_EQ(tavrel_storage_write_int(m, planes, 0, 4800, nullptr, 0), 0);
    ASSERT_EQ(tavrel_storage_master_flush(m, nullptr, nullptr), 0);
    const std::string first = slurp(sidecar);
    // As a failed rename after the first save leaves it.
    fs::copy_file(sidecar, waiting);
    tavrel_storage_ovp_metadata ovp = *tavrel_storage_get_ovp_metadata(m);
    ovp.lorocmixlev = ovp.lorocmixlev == 6 ? 5 : 6;
    tavrel_storage_set_ovp_metadata(m, &ovp);
    ASSERT_EQ(tavrel_storage_master_flush(m, nullptr, nullptr), 0);
    EXPECT_EQ(tavrel_storage_master_close(m), 0);
    const std::string later = slurp(sidecar);
    ASSERT_NE(later, first) << "the later save changes the sidecar";
    EXPECT_FALSE(fs::exists(waiting));
    const tavrel_storage_master_desc* opened = nullptr;
    ASSERT_EQ(tavrel_storage_master_open(sys_, path.c_str(), 1, nullptr, nullptr, &m, &opened), 0);
    tavrel_storage_master_close(m);
    EXPECT_EQ(slurp(sidecar), later) << "a read-write open keeps the later sidecar";
}

// A sidecar left waiting beside an older master (its rename failed after that master's save) is
// that master's: a new conversion over it puts its own sidecar in place, and the waiting one goes
// with the rest of the older master, leaving only the new master's files.
TEST_F(Console, AnOtmfSidecarLeftWaitingGoesWithTheMasterItBelongsTo)
{
    if (!canTrace())
        GTEST_SKIP() << "strace is not installed or cannot trace here";
    const std::string input = makeMaster("a.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 1.0);
    const fs::path folder = dir_ / "out";
    const fs::path output = folder / "output.tavrel", waiting = folder / "output.tavrel.2.ovmd.pending";
    ASSERT_EQ(run({"--pm_in", input, "-o", folder.string()}).status, 0);
    const Outcome second = run({"--pm_in", input, "-o", folder.string(), "--target_fps", "25"},
                               kTraced + "-o /dev/null -e trace=rename -P " + quote(waiting.string()) +
                                   " -e inject=rename:error=EIO:when=1 ");
    ASSERT_EQ(second.status, 0) << second.out << second.err;
    ASSERT_TRUE(fs::exists(waiting)) << "the second master's sidecar waits";
    ASSERT_EQ(run({"--pm_in", input, "-o", folder.string(), "--target_fps", "30"}).status, 0);
    std::set<std::string> files;
    for (const auto& entry : fs::directory_iterator(folder))
        files.insert(entry.path().filename().string());
    EXPECT_EQ(files, masterFileNames(output.string())) << "nothing of the older master stays beside the new one";
    EXPECT_EQ(open(output.string()).info.video_frame_rate, TAVREL_STORAGE_VIDEO_FRAME_RATE_30) << "the third conversion's master opens";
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
                if (each.find(follow) != std::string::npos)
                    EXPECT_NE(each.find(reason), std::string::npos) << each;
            }
        }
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

TEST_F(Console, AnInputWhoseUnfinishedSaveListReachesBeyondItIsRefusedSayingHowToKeepIt)
{
    // A list no save of this master writes: it would set the length of another master's file.
    const std::string input = makeMaster("in/dub_out.rpl", TAVREL_STORAGE_MASTER_TYPE_RPL, 0.5);
    makeMaster("in/other.rpl", TAVREL_STORAGE_MASTER_TYPE_RPL, 0.5);
    const std::string list = input + ".commit";
    std::ofstream(list) << "vantor rpl save 1\nlength\tother_Obj_2.wav\t7\nend\n";
    const auto before = snapshot(dir_ / "in");
    const Outcome r = run({"--pm_in", input, "-o", (dir_ / "out.tavrel").string()});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("remove " + list), std::string::npos) << r.out << r.err;
    EXPECT_EQ(snapshot(dir_ / "in"), before);
}

// A list of an unfinished save planted in the output folder is carried out only where it stays
// inside the master it saves over: it may replace only files that master's descriptor in place
// lists, or make files that do not exist, and rename only working files that are regular files
// of a single link. A list bringing its own descriptor that names another master's files, or the
// audio file of an OTMF master beside it, and a working file that is a hard link to a file
// outside the folder, are refused: the conversion fails saying how to keep the master, and no
// file of the other masters, nor the file outside, changes. A save makes no list an open would
// refuse: a file at a name of the new output that no master there lists is not replaced either.
TEST_F(Console, AConversionRefusesAPlantedListThatReachesBeyondTheMasterItSavesOver)
{
    const std::string input = makeMaster("a.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 0.5);
    const fs::path outside = dir_ / "outside.wav";
    enum Plant { OwnDescriptor, HardLink, StrayFile };
    for (Plant plant : {OwnDescriptor, HardLink, StrayFile}) {
        SCOPED_TRACE(plant == OwnDescriptor ? "a list with its own descriptor"
                     : plant == HardLink    ? "a hard-linked working file"
                                            : "a file no master lists at a name of the output");
        const fs::path folder = dir_ / "out";
        fs::remove_all(folder);
        fs::create_directories(folder);
        const std::string other = makeMaster("out/other.rpl", TAVREL_STORAGE_MASTER_TYPE_RPL, 0.5);
        makeMaster("out/x.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 0.5);
        ASSERT_TRUE(fs::exists(folder / "other_Obj_1.wav") && fs::exists(folder / "x.tavrel.audio"));
        const fs::path list = folder / "dub_out.rpl.commit";
        if (plant == OwnDescriptor) {
            // The other master's descriptor, naming the OTMF audio file in place of a bed file.
            std::string descriptor = slurp(other);
            const std::size_t bed = descriptor.find("other_Bed");
            ASSERT_NE(bed, std::string::npos) << descriptor;
            descriptor.replace(bed, descriptor.find(".wav", bed) + 4 - bed, "x.tavrel.audio");
            std::ofstream(folder / "dub_out.rpl.partial", std::ios::binary) << descriptor;
            fs::copy_file(folder / "other_Obj_2.wav", folder / "other_Obj_1.wav.writing");
            fs::copy_file(folder / "other_Obj_2.wav", folder / "x.tavrel.audio.writing");
            std::ofstream(list, std::ios::binary)
                << "vantor rpl save 1\nrename\tother_Obj_1.wav.writing\tother_Obj_1.wav\n"
                << "rename\tx.tavrel.audio.writing\tx.tavrel.audio\n"
                << "rename\tdub_out.rpl.partial\tdub_out.rpl\nlength\tother_Obj_2.wav\t7\nend\n";
        } else if (plant == StrayFile) {
            fs::copy_file(folder / "other_Obj_2.wav", folder / "dub_out_Obj_1.wav");
        } else {
            // An output made before; its working wave file is a link to a file outside the folder.
            ASSERT_EQ(run({"--pm_in", input, "-o", folder.string(), "-f", "rpl"}).status, 0);
            fs::remove(outside);
            fs::copy_file(folder / "other_Obj_2.wav", outside);
            fs::create_hard_link(outside, folder / "dub_out_Obj_1.wav.writing");
            std::ofstream(list, std::ios::binary)
                << "vantor rpl save 1\nrename\tdub_out_Obj_1.wav.writing\tdub_out_Obj_1.wav\n"
                << "length\tdub_out_Obj_1.wav\t7\nend\n";
        }
        auto before = snapshot(folder);
        const std::string outsideBytes = plant == HardLink ? slurp(outside) : "";
        const Outcome r = run({"--pm_in", input, "-o", folder.string(), "-f", "rpl"});
        EXPECT_EQ(r.status, 255) << r.out << r.err;
        const std::string how = plant == StrayFile ? "dub_out_Obj_1.wav, which is no file of the master it saves over; "
                                                     "remove that file"
                                                   : "remove " + list.string();
        EXPECT_NE(r.err.find(how), std::string::npos) << r.out << r.err;
        if (plant == StrayFile) {
            // Refused when the output is made, before any audio is converted: loading reaches 100 %, the
            // conversion never does.
            EXPECT_EQ(occurrences(r.out, "Progress - 100 %"), 1u) << r.out;
        }
        // The conversion takes the output's lock, making its file; nothing else in the folder changes.
        auto after = snapshot(folder);
        after.erase("dub_out.rpl.lock");
        before.erase("dub_out.rpl.lock");
        EXPECT_EQ(after, before);
        if (plant == HardLink) {
            EXPECT_EQ(slurp(outside), outsideBytes) << "the file outside the folder is never written";
        }
    }
}

// --- one job per output --------------------------------------------------------------------------

// Every name in a folder, links and working files included.
std::set<std::string> namesIn(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// Two conversions into one output: the first is stopped part of the way through its writing and
// the second, run meanwhile, is refused at once, naming the output, and touches nothing; the first
// then completes and its output opens whole, with nothing beside it. A conversion killed part of
// the way leaves its working files with no one holding the output: the next one clears them.
TEST_F(Console, ASecondConversionIntoAnOutputBeingWrittenIsRefusedAndTouchesNothing)
{
    const struct {
        const char *format, *name;
    } outputs[] = {{"rpl", "dub_out.rpl"}, {"tavrel", "output.tavrel"}, {"mxf", "output_IMF.mxf"}};
    const std::string first = makeMaster("first.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 2.0);
    const std::string second = makeMaster("second.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 1.0);
    for (const auto& o : outputs) {
        SCOPED_TRACE(o.format);
        const fs::path folder = dir_ / (std::string("out_") + o.format);
        const fs::path output = folder / o.name;
        const fs::path reference = dir_ / (std::string("reference_") + o.format);
        auto argsInto = [&](const fs::path& into) {
            return std::vector<std::string>{"--pm_in", first, "-o", into.string(), "-f", o.format};
        };
        ASSERT_EQ(run(argsInto(reference)).status, 0);
        const Opened expected = open((reference / o.name).string());

        fs::create_directories(folder);
        bool stopped = false;
        Outcome refused;
        std::map<std::string, std::string> before, after;
        const int status = runStopped(
            argsInto(folder), 40,
            [&] {
                before = snapshot(folder);
                // Bounded: a second conversion that waited for the first would wait for ever.
                refused = run({"--pm_in", second, "-o", folder.string(), "-f", o.format}, "timeout -s KILL 120 ");
                after = snapshot(folder);
            },
            stopped);
        ASSERT_TRUE(stopped) << "the first conversion finished before it could be stopped";
        EXPECT_EQ(refused.status, 255) << refused.err;
        EXPECT_NE(refused.err.find("Cannot write \"" + output.string() + "\": another conversion is writing it"),
                  std::string::npos)
            << refused.err;
        EXPECT_EQ(after, before) << "the second conversion touched nothing of the first";
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        const Opened made = open(output.string());
        EXPECT_TRUE(same(made, expected)) << made.samples << " samples";
        EXPECT_EQ(made.names, expected.names);
        EXPECT_EQ(namesIn(folder), namesIn(reference)) << "nothing stays beside the output";

        fs::remove_all(folder);
        fs::create_directories(folder);
        bool sent = false;
        runSignalled(argsInto(folder), 40, SIGKILL, sent);
        ASSERT_TRUE(sent);
        ASSERT_NE(namesIn(folder), namesIn(reference)) << "the killed conversion left its working files";
        const Outcome next = run(argsInto(folder));
        EXPECT_EQ(next.status, 0) << next.err;
        EXPECT_TRUE(same(open(output.string()), expected));
        EXPECT_EQ(namesIn(folder), namesIn(reference)) << "the working files a killed conversion left are gone";
    }
}

// A working file that is no longer the one the conversion wrote (another file put at its name
// while the conversion was stopped) is never saved as the output: the conversion fails saying so,
// no output appears and the file put there stays as it is.
TEST_F(Console, AWorkingFileReplacedDuringAConversionIsNeverSaved)
{
    const struct {
        const char *format, *name, *working;
    } outputs[] = {{"rpl", "dub_out.rpl", "dub_out_Obj_1.wav.writing"},
                   {"tavrel", "output.tavrel", "output.tavrel.audio.writing"},
                   {"mxf", "output_IMF.mxf", "output_IMF.mxf.writing"}};
    const std::string input = makeMaster("input.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 2.0);
    for (const auto& o : outputs) {
        SCOPED_TRACE(o.format);
        const fs::path folder = dir_ / (std::string("out_") + o.format);
        const fs::path working = folder / o.working;
        fs::create_directories(folder);
        bool replaced = false;
        std::string planted;
        const int status = runStopped(
            {"--pm_in", input, "-o", folder.string(), "-f", o.format, "--target_fps", "25"}, 40,
            [&] {
                // The same bytes under the same name, in a file of its own.
                fs::copy_file(working, folder / "planted");
                fs::rename(folder / "planted", working);
                planted = slurp(working);
            },
            replaced);
        ASSERT_TRUE(replaced) << "the conversion finished before its working file could be replaced";
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_NE(WEXITSTATUS(status), 0);
        EXPECT_FALSE(fs::exists(folder / o.name)) << "no output made of another file";
        EXPECT_TRUE(fs::exists(working)) << "the file put there stays";
        EXPECT_EQ(slurp(working), planted);
        EXPECT_FALSE(fs::exists(folder / (std::string(o.name) + ".claim")));
    }
}

// A master open for writing through the public interface holds its output as a conversion does:
// a conversion into it is refused while it is open, and goes ahead once it is closed.
TEST_F(Console, AMasterOpenForWritingThroughTheInterfaceRefusesAConversionIntoIt)
{
    const std::string input = makeMaster("input.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 0.5);
    for (const std::string name : {"rpl/dub_out.rpl", "otmf/output.tavrel"}) {
        SCOPED_TRACE(name);
        const bool rpl = name[0] == 'r';
        const fs::path path = dir_ / name;
        const std::vector<std::string> args = {"--pm_in", input, "-o", path.string(), "-f", rpl ? "rpl" : "tavrel"};
        const std::string refusal = "Cannot write \"" + path.string() + "\": another conversion is writing it";

        // Created and not yet closed.
        fs::create_directories(path.parent_path());
        const tavrel_storage_master_desc* desc = nullptr;
        tavrel_storage_master_i* reader = nullptr;
        ASSERT_EQ(tavrel_storage_master_open(sys_, input.c_str(), 0, nullptr, nullptr, &reader, &desc), 0);
        tavrel_storage_master_desc layout = *desc;
        layout.master_type = rpl ? TAVREL_STORAGE_MASTER_TYPE_RPL : TAVREL_STORAGE_MASTER_TYPE_OTMF;
        std::vector<tavrel_storage_channel_desc> channels(desc->channels, desc->channels + desc->channel_count);
        for (auto& c : channels)
            if (rpl && c.channel_type == TAVREL_STORAGE_CHAN_TYPE_OBJECT)
                c.channel_id = uint16_t(10 + c.number);
        layout.channels = channels.data();
        tavrel_storage_master_close(reader);
        tavrel_storage_master_i* m = nullptr;
        ASSERT_EQ(tavrel_storage_master_create(sys_, path.c_str(), 2, &layout, &m), 0);
        Outcome r = run(args);
        EXPECT_EQ(r.status, 255);
        EXPECT_NE(r.err.find(refusal), std::string::npos) << r.err;
        EXPECT_EQ(tavrel_storage_master_abandon(m), 0);
        r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;

        // Opened read-write.
        ASSERT_EQ(tavrel_storage_master_open(sys_, path.c_str(), TAVREL_STORAGE_OPEN_MODE_READ_WRITE, nullptr, nullptr,
                                             &m, &desc),
                  0);
        r = run(args);
        EXPECT_EQ(r.status, 255);
        EXPECT_NE(r.err.find(refusal), std::string::npos) << r.err;
        EXPECT_EQ(tavrel_storage_master_close(m), 0);
        EXPECT_FALSE(fs::exists(path.string() + ".claim"));
        r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
    }
}

// The claim beside an output is never made through a link or into a FIFO put at its name: the
// conversion is refused and what is there stays as it is.
TEST_F(Console, AnOutputsClaimNameTakenByALinkOrFifoIsNeverFollowed)
{
    const std::string input = makeMaster("input.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 0.5);
    const fs::path other = dir_ / "other.txt";
    const fs::path folder = dir_ / "out";
    const fs::path claim = folder / "dub_out.rpl.claim";
    for (const bool fifo : {false, true}) {
        SCOPED_TRACE(fifo ? "FIFO" : "link");
        fs::remove_all(folder);
        fs::create_directories(folder);
        std::ofstream(other) << "someone else's file";
        if (fifo)
            ASSERT_EQ(::mkfifo(claim.c_str(), 0644), 0);
        else
            fs::create_symlink(other, claim);
        const Outcome r = run({"--pm_in", input, "-o", folder.string(), "-f", "rpl"}, "timeout -s KILL 120 ");
        EXPECT_EQ(r.status, 255) << r.err;
        EXPECT_NE(r.err.find(claim.string() + "\" is not a regular file"), std::string::npos) << r.err;
        EXPECT_EQ(namesIn(folder), std::set<std::string>{"dub_out.rpl.claim"});
        EXPECT_TRUE(fifo ? fs::is_fifo(fs::symlink_status(claim)) : fs::is_symlink(claim));
        EXPECT_EQ(slurp(other), "someone else's file");
    }
}

// A read-only open racing a save over a master that no save has locked yet (no lock file beside
// it, as a master saved once leaves it) reads the older master or the new one whole, never files
// of both: here the whole save happens while the reader is between the files of its objects.
TEST_F(Console, AnOpenRacingASaveOverAnUnlockedMasterReadsOneMasterWhole)
{
    const std::string oldInput = makeMaster("old.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 1.0);
    // Converted from 24 to 25 fps, as long as the older one with other audio and moves: a reader
    // that mixed them would find no length that differs.
    const std::string newInput = makeMaster("new.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 50000.0 / 48000.0);
    const fs::path folder = dir_ / "out";
    const fs::path output = folder / "dub_out.rpl";
    ASSERT_EQ(run({"--pm_in", oldInput, "-o", folder.string(), "-f", "rpl"}).status, 0);
    fs::remove(folder / "dub_out.rpl.lock");
    const Opened older = open(output.string());
    const Outcome made =
        run({"--pm_in", newInput, "-o", (dir_ / "reference").string(), "-f", "rpl", "--target_fps", "25"});
    ASSERT_EQ(made.status, 0) << made.err;
    const Opened newer = open((dir_ / "reference" / "dub_out.rpl").string());
    ASSERT_EQ(older.samples, newer.samples);
    ASSERT_FALSE(same(older, newer));

    Outcome saving;
    bool saved = false;
    // Past four fifths the reader has read the first object whole and reads the second one's events.
    const Opened read = openRacing(
        output.string(), 0.8f,
        [&] { saving = run({"--pm_in", newInput, "-o", folder.string(), "-f", "rpl", "--target_fps", "25"}); },
        saved);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saving.status, 0) << saving.err;
    EXPECT_TRUE(same(read, older) || same(read, newer)) << "a mix of the two masters";
    EXPECT_TRUE(same(open(output.string()), newer));
}

// An OTMF master's sidecar holds what its master file does not (the downmix levels): a reader
// racing a save over the master reads the master file and the sidecar of one save, never the
// sidecar of the older master with the newer master file.
TEST_F(Console, AnOpenRacingASaveOverAnOtmfMasterReadsOneMasterWhole)
{
    const std::string oldInput = makeMaster("old.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 1.0);
    const std::string newInput = makeMaster("new.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 50000.0 / 48000.0);
    {
        tavrel_storage_master_i* m = nullptr;
        const tavrel_storage_master_desc* d = nullptr;
        ASSERT_EQ(tavrel_storage_master_open(sys_, newInput.c_str(), 1, nullptr, nullptr, &m, &d), 0);
        tavrel_storage_ovp_metadata ovp = *tavrel_storage_get_ovp_metadata(m);
        ovp.lorocmixlev = ovp.lorocmixlev == 6 ? 5 : 6;
        tavrel_storage_set_ovp_metadata(m, &ovp);
        ASSERT_EQ(tavrel_storage_master_close(m), 0);
    }
    const fs::path folder = dir_ / "out";
    const fs::path output = folder / "output.tavrel";
    const std::vector<std::string> newArgs = {"--pm_in", newInput, "-o", folder.string(), "--target_fps", "25"};
    ASSERT_EQ(run({"--pm_in", oldInput, "-o", folder.string()}).status, 0);
    const Opened older = open(output.string());
    ASSERT_EQ(run({"--pm_in", newInput, "-o", (dir_ / "reference").string(), "--target_fps", "25"}).status, 0);
    const Opened newer = open((dir_ / "reference" / "output.tavrel").string());
    ASSERT_EQ(older.samples, newer.samples);
    ASSERT_FALSE(same(older, newer));
    ASSERT_NE(older.ovp, newer.ovp) << "the sidecars differ";

    Outcome saving;
    bool saved = false;
    // The first report of the open comes once the sidecar is read, before the master file.
    const Opened read = openRacing(output.string(), 0.0f, [&] { saving = run(newArgs); }, saved);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saving.status, 0) << saving.err;
    EXPECT_TRUE((same(read, older) && read.ovp == older.ovp) || (same(read, newer) && read.ovp == newer.ovp))
        << "a mix of the two masters (the newer one's audio: " << same(read, newer) << ")";
    const Opened now = open(output.string());
    EXPECT_TRUE(same(now, newer) && now.ovp == newer.ovp);
}

}  // namespace

namespace {

// Frame arithmetic of the public rate codes (1 23.976, 2 24, 3 25, 4 29.97 DF, 5 29.97, 6 30),
// written out here rather than taken from the engine.
double nominalOf(uint8_t rate)
{
    return rate <= 2 ? 24.0 : rate == 3 ? 25.0 : 30.0;
}

bool thousandOne(uint8_t rate)
{
    return rate == 1 || rate == 4 || rate == 5;
}

double fpsOf(uint8_t rate)
{
    return thousandOne(rate) ? nominalOf(rate) * 1000.0 / 1001.0 : nominalOf(rate);
}

// The real seconds of a frame, the double nearest to them.
double frameSeconds(uint8_t rate, int64_t frame)
{
    return thousandOne(rate) ? double(frame * 1001) / (nominalOf(rate) * 1000.0) : double(frame) / nominalOf(rate);
}

// Timecode labels from zero up to a frame (drop frame skips two labels a minute but each tenth).
int64_t labelsOf(uint8_t rate, int64_t frame)
{
    if (rate != 4)
        return frame;
    const int64_t tens = frame / 17982, rest = frame % 17982;
    return frame + 18 * tens + (rest < 2 ? 0 : 2 * ((rest - 2) / 1798));
}

const char* rateText(uint8_t rate)
{
    static const char* const texts[] = {"", "23.976", "24", "25", "29.97df", "29.97", "30"};
    return texts[rate];
}

}  // namespace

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

// Every option value is read whole and each option given once: anything else is refused with a
// line that names the value or the option, and nothing on disk changes.
TEST_F(Console, OptionsAreReadWholeAndOnce)
{
    const std::string input = makeMaster("a.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 0.5);
    const std::string out = (dir_ / "out.tavrel").string();
    const std::string parsing = "ERROR: Error parsing command line: ";
    const std::string help = "\nRun with --help for the list of options.\n\n";
    struct Case {
        std::vector<std::string> options;
        std::string err;  // the end of standard error
    };
    const std::vector<Case> cases = {
        {{"--target_fps", "25abc"}, "ERROR: Invalid target FPS: 25abc\n"},
        {{"--target_fps", "25 fps"}, "ERROR: Invalid target FPS: 25 fps\n"},
        {{"--target_fps", "23.976xyz"}, "ERROR: Invalid target FPS: 23.976xyz\n"},
        {{"--target_fps", "29.97dfx"}, "ERROR: Invalid target FPS: 29.97dfx\n"},
        {{"--target_fps", "24e1"}, "ERROR: Invalid target FPS: 24e1\n"},
        {{"--target_fps", " 25"}, "ERROR: Invalid target FPS:  25\n"},
        {{"--target_fps", "25df"}, "ERROR: Invalid target FPS: 25df\n"},
        {{"--source_fps", "24abc"}, "ERROR: Invalid source FPS: 24abc\n"},
        {{"--ffoa", "3601abc"}, "ERROR: Invalid ffoa: 3601abc\n"},
        {{"--ffoa", "90000"}, "ERROR: Invalid ffoa: 90000 (beyond 24 hours)\n"},
        {{"--ffoa", "86400"}, "ERROR: Invalid ffoa: 86400 (beyond 24 hours)\n"},
        {{"--quality", "2x"}, "ERROR: Invalid quality: 2x\n"},
        {{"-f", "rpl", "-f", "mxf"}, parsing + "Option -f is given more than once" + help},
        {{"-o", out, "--output_path", out}, parsing + "Option --output_path is given more than once" + help},
        {{"--target_fps", "25", "--target_fps", "24"}, parsing + "Option --target_fps is given more than once" + help},
        {{"--source_fps", "24", "--source_fps", "24"}, parsing + "Option --source_fps is given more than once" + help},
        {{"--ffoa", "1", "--ffoa", "2"}, parsing + "Option --ffoa is given more than once" + help},
        {{"-l", "en", "--primary_lang", "fr"}, parsing + "Option --primary_lang is given more than once" + help},
        {{"--quality", "1", "--quality", "1"}, parsing + "Option --quality is given more than once" + help},
        {{"--no_ffoa", "--no_ffoa"}, parsing + "Option --no_ffoa is given more than once" + help},
        {{"--pm_in", input}, parsing + "Option --pm_in is given more than once" + help},
        {{"-o", ""}, parsing + "Option -o has an empty value" + help},
        {{"--output_path", ""}, parsing + "Option --output_path has an empty value" + help},
        {{"--target_fps", ""}, parsing + "Option --target_fps has an empty value" + help},
        {{"--source_fps", ""}, parsing + "Option --source_fps has an empty value" + help},
        {{"--ffoa", ""}, parsing + "Option --ffoa has an empty value" + help},
        {{"-l", ""}, parsing + "Option -l has an empty value" + help},
        {{"-f", ""}, parsing + "Option -f has an empty value" + help},
        {{"--quality", ""}, parsing + "Option --quality has an empty value" + help},
        // A value option followed by another option lacks its value: it never takes the option.
        {{"-o", "--no_ffoa"}, parsing + "Option -o needs a value" + help},
        {{"--target_fps", "-o", out}, parsing + "Option --target_fps needs a value" + help},
        {{"-l", "-f", "mxf"}, parsing + "Option -l needs a value" + help},
        {{"--ffoa", "--no_ffoa"}, parsing + "Option --ffoa needs a value" + help},
        {{"-o", out, "--quality"}, parsing + "Option --quality needs a value" + help},
        {{"-f", "mxf", "-l", "xx"}, "ERROR: Invalid primary language code: xx\n"},
        {{"--ffoa", "0x1p3"}, "ERROR: Invalid ffoa: 0x1p3\n"},
    };
    for (const Case& test : cases) {
        std::vector<std::string> args = {"--pm_in", input};
        if (std::find(test.options.begin(), test.options.end(), "-o") == test.options.end() &&
            std::find(test.options.begin(), test.options.end(), "--output_path") == test.options.end())
            args.insert(args.end(), {"-o", out});
        args.insert(args.end(), test.options.begin(), test.options.end());
        std::ofstream(out) << "keep";
        const Outcome r = run(args);
        EXPECT_EQ(r.status, 255) << test.options[0] << " " << test.options[1];
        ASSERT_GE(r.err.size(), test.err.size()) << r.err;
        EXPECT_EQ(r.err.substr(r.err.size() - test.err.size()), test.err);
        EXPECT_EQ(slurp(out), "keep") << "a refused run leaves an existing output alone";
        EXPECT_FALSE(fs::exists(dir_ / "--no_ffoa")) << "no folder named after an option";
    }
    // Drop frame is a suffix of 29.97 only, in either case.
    for (const std::string text : {"29.97df", "29.97DF"}) {
        const Outcome r = run({"--pm_in", input, "-o", (dir_ / "df.tavrel").string(), "--target_fps", text,
                               "--quality", "4"});
        EXPECT_EQ(r.status, 0) << text << "\n" << r.err;
        EXPECT_NE(r.out.find("Output FPS: \"29.97df\""), std::string::npos) << r.out;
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
    };
    const std::string day = " seconds falls on a frame at or past 24:00:00:00.\n";
    const std::string after = " seconds lies at or after the end of the audio (3614.00000 seconds).\n";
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
        {4, dfStart, 19.99, -1.0, "86399.99", "ERROR: Invalid FFOA: 86399.99000" + day, "rpl"},
        {2, 86380.0, 19.99, 86399.9, "", "", "rpl"},
        {2, 86380.0, 19.99, -1.0, "86399.9", "", "mxf"},
        {2, 86380.0, 19.99, 86399.9, "", "", "mxf"},
    };
    int index = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string(rateText(test.rate)) + ", stored " + std::to_string(test.stored) + ", typed " +
                     test.typed + ", -f " + test.format);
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
        EXPECT_EQ(r.err, test.err);
        EXPECT_FALSE(fs::exists(output));
    }
}

// An RPL print master keeps no FFOA: the console says so in place of a resulting FFOA, whether the
// FFOA was typed or stored, and the output has none. One after the audio, which a master file could
// not keep, only places the start.
TEST_F(Console, AnRplOutputSaysItKeepsNoFfoa)
{
    const std::string input = makeMaster("a.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 2.0, 1.0);
    for (const std::vector<std::string>& typed :
         {std::vector<std::string>{}, std::vector<std::string>{"--ffoa", "1.5"},
          std::vector<std::string>{"--ffoa", "10"}}) {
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

namespace {

// The first line of a text file that starts with `prefix` (after the text `after`), replaced by
// `line`.
void replaceFirstLine(const fs::path& file, const std::string& prefix, const std::string& line,
                      const std::string& after = "")
{
    std::string text = slurp(file);
    const std::size_t from = after.empty() ? 0 : text.find(after);
    ASSERT_NE(from, std::string::npos) << after << " in " << file;
    std::size_t at = from == 0 && text.compare(0, prefix.size(), prefix) == 0 ? 0 : text.find("\n" + prefix, from);
    ASSERT_NE(at, std::string::npos) << prefix << " in " << file;
    if (text[at] == '\n')
        ++at;
    text.replace(at, text.find('\n', at) - at, line);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace

// Every number of a file is read whole by one reader, alike in every format: a text that is no
// number is refused naming the value and its file; the largest float and subnormal numbers read
// as the numbers they are. A composition's frame rate is read as the console reads a typed one.
TEST_F(Console, NumbersInFilesAreReadWholeAlikeInEveryFormat)
{
    // The size of the first event written for the first object, as the public interface reads it.
    auto firstObjectSize = [&](const std::string& path) {
        tavrel_storage_master_i* m = nullptr;
        const tavrel_storage_master_desc* d = nullptr;
        float size = -1.0f;
        if (tavrel_storage_master_open(sys_, path.c_str(), 0, nullptr, nullptr, &m, &d) != 0)
            return size;
        const uint64_t samples = tavrel_storage_get_sample_count(m);
        uint64_t count = 0, got = 0;
        tavrel_storage_get_event_count(m, samples, &count);
        std::vector<tavrel_storage_metadata> records(count);
        std::vector<std::vector<int32_t>> audio(d->channel_count, std::vector<int32_t>(samples));
        std::vector<int32_t*> planes;
        for (auto& a : audio)
            planes.push_back(a.data());
        tavrel_storage_read_int(m, planes.data(), records.data(), samples, 0, &got);
        for (const auto& r : records)
            if (r.elementIndex == 8 && r.samplePosition == 10) {
                size = r.size;
                break;
            }
        tavrel_storage_master_close(m);
        return size;
    };
    struct Case {
        bool rpl;
        std::string value;
        std::string err;  // in standard error when refused, with the file's name after it
        float size;       // read when accepted
        std::size_t field = 5, line = 0;  // of a print master's event file: the size of its first event
    };
    // A print master's event file is named on the line after the refusal.
    const std::string named = "\nERROR: StorageMaster - open: Invalid event file ";
    const Case cases[] = {
        {false, "1,5", "Invalid double value: 1,5 (in ", 0.0f},
        {false, "0x1p-1", "Invalid double value: 0x1p-1 (in ", 0.0f},
        {false, "0.5 ", "", 0.5f},
        // The largest float in nine digits is a size (kept within 0 to 1); a text past it is none.
        {false, "3.40282347e+38", "", 1.0f},
        {false, "3.4028236e38", "Double value out of range: 3.4028236e38 (in ", 0.0f},
        {false, "1e-320", "", 0.0f},
        {true, "1e-320", "", 0.0f},
        {false, "1e-40", "", 1e-40f},
        {true, "1e-40", "", 1e-40f},
        {true, "nan", "Invalid event size value:  nan 0 0", 0.0f},
        {true, "0.5abc", "Invalid event size value:  0.5abc 0 0", 0.0f},
        // A print master's event time, on any line, is named with its line; none is before the start.
        {true, "0.5abc", "Invalid event sample position: ", 0.0f, 0, 1},
        {true, "-0.25", "Invalid event sample position: ", 0.0f, 0, 1},
        {true, "-1e-9", "Invalid event sample position: ", 0.0f, 0, 0},
        // A line is its fields and nothing more.
        {true, "trailing words", "Invalid event decorr value:  trailing words", 0.0f, 7},
        {true, "0 trailing words", "Unexpected text after the event's fields: trailing words", 0.0f, 7},
        {true, "0 0", "Unexpected text after the event's fields: 0", 0.0f, 7},
    };
    int index = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE((test.rpl ? "RPL " : "OTMF ") + test.value);
        const std::string folder = "n" + std::to_string(index++);
        std::string input, edited;
        fs::path events;
        if (test.rpl) {
            input = makeMaster(folder + "/dub_out.rpl", TAVREL_STORAGE_MASTER_TYPE_RPL, 0.5);
            events = dir_ / folder / "dub_out_Obj_1.prm";
            std::istringstream lines(slurp(events));
            std::string text, line;
            for (std::size_t n = 0; std::getline(lines, line); ++n) {
                if (n == test.line) {
                    std::istringstream fields(line);
                    std::vector<std::string> words;
                    for (std::string word; fields >> word;)
                        words.push_back(word);
                    ASSERT_EQ(words.size(), 8u) << line;
                    words[test.field] = test.value;
                    line.clear();
                    for (std::size_t w = 0; w < words.size(); ++w) {
                        line += (line.empty() ? "" : " ") + words[w];
                        if (w >= test.field)
                            edited += (w > test.field ? " " : "") + words[w];
                    }
                }
                text += line + "\n";
            }
            std::ofstream(events, std::ios::binary | std::ios::trunc) << text;
        } else {
            input = makeMaster(folder + "/a.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 0.5);
            events = dir_ / folder / "a.tavrel.metadata";
            replaceFirstLine(events, "    size: ", "    size: " + test.value, "  - ID: 10\n");
        }
        const std::string output = (dir_ / folder / "out.tavrel").string();
        const Outcome r = run({"--pm_in", input, "-o", output});
        if (!test.err.empty()) {
            EXPECT_EQ(r.status, 253);
            // A refusal that ends in ": " names the edited line from the field on.
            const bool namesLine = test.err.size() > 2 && test.err.compare(test.err.size() - 2, 2, ": ") == 0;
            const std::string said = test.err + (namesLine ? edited : "");
            EXPECT_NE(r.err.find(test.rpl ? said + named + events.string() + "\n" : said + events.string() + ")"),
                      std::string::npos)
                << r.err;
            EXPECT_FALSE(fs::exists(output));
            continue;
        }
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(firstObjectSize(input), test.size);
    }

    // A composition's frame rate.
    makeMaster("a.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 0.5);
    for (const std::string rate : {"24abc", "24 fps", " 24", "30df", "24.0", "2.4e1"}) {
        const fs::path xml = dir_ / "comp.xml";
        std::ofstream(xml, std::ios::trunc) << "<stitch><config><framerate>" << rate
                                            << "</framerate></config><sources><source primary=\"true\"><path>"
                                               "a.tavrel</path></source></sources></stitch>";
        const Outcome r = run({"--pm_in", xml.string(), "-o", (dir_ / "c.tavrel").string()});
        const bool accepted = rate == "24.0" || rate == "2.4e1";
        EXPECT_EQ(r.status, accepted ? 0 : 253) << rate << "\n" << r.err;
        if (!accepted)
            EXPECT_NE(r.err.find("Invalid framerate " + rate + " (in " + xml.string() + ")"), std::string::npos)
                << r.err;
        fs::remove_all(dir_ / "c.tavrel");
        fs::remove_all(dir_ / "c.tavrel.audio");
        fs::remove_all(dir_ / "c.tavrel.metadata");
        fs::remove_all(dir_ / "c.tavrel.ovmd");
    }
}

// Every number of a master file's presentation is read whole by the same reader: YAML's own forms
// of infinity, NaN and hexadecimal, and trailing text, are refused naming the value and the file;
// plain decimals, negative and subnormal values and the largest integers read as before.
TEST_F(Console, NumbersOfAMasterFilesPresentationAreReadWhole)
{
    struct Case {
        std::string key;    // refused: named in the message
        std::string lines;  // in place of the presentation's "offset" line
        bool refused;
        double start, ffoa;  // read when accepted
    };
    const std::string zero = "    offset: 0\n";
    const Case cases[] = {
        {"offset", "    offset: .nan", true, 0, 0},
        {"offset", "    offset: .NaN", true, 0, 0},
        {"offset", "    offset: .inf", true, 0, 0},
        {"offset", "    offset: -.inf", true, 0, 0},
        {"offset", "    offset: 0x10", true, 0, 0},
        {"offset", "    offset: 1.5abc", true, 0, 0},
        // A start before 00:00:00:00 is no time: refused as itself, not as an FFOA after the audio.
        {"offset", "    offset: -3600\n    ffoa: 10", true, 0, 0},
        {"ffoa", zero + "    ffoa: .inf", true, 0, 0},
        {"ffoa", zero + "    ffoa: .nan", true, 0, 0},
        {"ffoa", zero + "    ffoa: 0x1p-1", true, 0, 0},
        {"roomHeight", zero + "    roomHeight: .inf\n    roomLength: 5\n    roomWidth: 4", true, 0, 0},
        {"screenSizeRatio", zero + "    screenSizeRatio: .nan", true, 0, 0},
        {"surroundTrim_7_1", zero + "    surroundTrim_7_1: -.inf", true, 0, 0},
        {"dialNorm", zero + "    dialNorm: 0x10", true, 0, 0},
        {"scNumberOfElements", zero + "    scNumberOfElements: 1.5abc", true, 0, 0},
        {"scNumberOfElements", zero + "    scNumberOfElements: 18446744073709551616", true, 0, 0},
        {"fps", zero + "    fps: 24abc", true, 0, 0},
        // Numbers that name no rate are refused, never read as 23.976.
        {"fps", "    offset: 3600\n    fps: 240", true, 0, 0},
        {"fps", "    offset: 3600\n    fps: 24e1", true, 0, 0},
        {"fps", "    offset: 3600\n    fps: -24", true, 0, 0},
        {"fps", "    offset: 3600\n    fps: 30df", true, 0, 0},
        // Negative values where none can be.
        {"dialNorm", zero + "    dialNorm: -27", true, 0, 0},
        {"roomWidth", zero + "    roomHeight: 3\n    roomLength: 5\n    roomWidth: -12.34", true, 0, 0},
        {"frontBackBalanceListener",
         zero + "    trimMode:\n      ManySurroundsNoHeights:\n        frontBackBalanceListener: .nan", true, 0, 0},
        {"centerTrim", zero + "    trimMode:\n      ManySurroundsNoHeights:\n        centerTrim: .inf", true, 0, 0},
        {"", "    offset: 0.25", false, 0.25, -1.0},
        {"", "    offset: 1e-320", false, 1e-320, -1.0},
        {"", "    offset: 0\n    ffoa: 0.10000000000000001", false, 0.0, 0.1},
        {"", "    offset: 0\n    ffoa: -1", false, 0.0, -1.0},
        {"", zero + "    dialNorm: 31\n    scNumberOfElements: 18446744073709551615", false, 0.0, -1.0},
        {"", "    offset: 3600\n    fps: 25", false, 3600.0, -1.0},
        {"", "    offset: 3600\n    fps: 2.5e1", false, 3600.0, -1.0},
        {"", "    offset: 3600.0\n    fps: 23.976", false, 3603.6, -1.0},
        {"", "    offset: 0\n    fps: 29.97df", false, 0.0, -1.0},
        {"", zero + "    roomHeight: 3.5\n    roomLength: 1e-40\n    roomWidth: 12", false, 0.0, -1.0},
        // Our writer's text for a trim level of minus infinity.
        {"", zero + "    trimMode:\n      ManySurroundsNoHeights:\n        centerTrim: -.inf", false, 0.0, -1.0},
    };
    int index = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.lines);
        const std::string folder = "p" + std::to_string(index++);
        const std::string input = makeMaster(folder + "/a.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 0.5);
        replaceFirstLine(input, "    offset: ", test.lines);
        const std::string output = (dir_ / folder / "out.tavrel").string();
        const Outcome r = run({"--pm_in", input, "-o", output});
        if (test.refused) {
            const std::size_t at = test.lines.find(test.key + ": ") + test.key.size() + 2;
            const std::string value = test.lines.substr(at, test.lines.find('\n', at) - at);
            EXPECT_EQ(r.status, 253) << r.err;
            EXPECT_NE(r.err.find("Invalid value for " + test.key + ": " + value + " (in " + input + ")\n"),
                      std::string::npos)
                << r.err;
            EXPECT_FALSE(fs::exists(output));
            continue;
        }
        EXPECT_EQ(r.status, 0) << r.err;
        const Opened in = open(input);
        EXPECT_EQ(in.info.start_time_seconds, test.start);
        EXPECT_EQ(in.info.ffoa_seconds, test.ffoa);
        EXPECT_EQ(open(output).samples, in.samples);
    }
}

// Integers of a master file's event file are read whole as well, in the range of their field:
// trailing text, fractions, exponents, hexadecimal and YAML's words are refused naming the value
// and the event file; the writer's decimals, a sign and leading zeros (decimal, never octal) read
// as before. A gain is minus infinity only when its whole text is the writer's "-.inf".
TEST_F(Console, IntegersOfAMasterFilesEventsAreReadWhole)
{
    struct Case {
        std::string prefix;  // of the line replaced: the first object's first item or its position
        std::string lines;
        std::string err;    // the refusal, before " (in <event file>)"; empty when accepted
        uint64_t position;  // of the edited item, when accepted
    };
    const std::string id = "  - ID: 10", at = "    samplePos: ", rate = "sampleRate: ";
    const Case cases[] = {
        {at, at + "10abc", "Invalid integer value: 10abc", 0},
        {at, at + "10 # ten", "Invalid integer value: 10 # ten", 0},
        {at, at + "1.5", "Invalid integer value: 1.5", 0},
        {at, at + "1e3", "Invalid integer value: 1e3", 0},
        {at, at + "0x10", "Invalid integer value: 0x10", 0},
        {at, at + ".nan", "Invalid integer value: .nan", 0},
        {at, at + ".inf", "Invalid integer value: .inf", 0},
        {at, at + "9223372036854775808", "Integer value out of range: 9223372036854775808", 0},
        {at, at + "10\n    rampLength: 12abc", "Invalid integer value: 12abc", 0},
        {at, at + "10\n    rampLength: 0x10", "Invalid integer value: 0x10", 0},
        // A ramp length is what the writer writes: 0 to 2^32-1.
        {at, at + "10\n    rampLength: 4294967296", "Integer value out of range: 4294967296", 0},
        {at, at + "10\n    rampLength: -1", "Integer value out of range: -1", 0},
        // The event file's sample rate is whole hertz.
        {rate, rate + "48000.5", "Invalid integer value: 48000.5", 0},
        {rate, rate + "48000abc", "Invalid integer value: 48000abc", 0},
        // A gain is minus infinity only when its whole text says so.
        {at, at + "10\n    gain: 0.5 # not -.inf", "Invalid double value: 0.5 # not -.inf", 0},
        {at, at + "10\n    gain: -.infinite", "Invalid double value: -.infinite", 0},
        {id, "  - ID: 10abc", "Invalid integer value: 10abc", 0},
        {id, "  - ID: 10.0", "Invalid integer value: 10.0", 0},
        {id, "  - ID: -10", "Integer value out of range: -10", 0},
        {id, "  - objectID: 4294967295", "Integer value out of range: 4294967295", 0},
        {at, at + "10", "", 10},
        {at, at + "010", "", 10},
        {at, at + "+10 ", "", 10},
        {at, at + "10\n    rampLength: 480", "", 10},
        {at, at + "10\n    rampLength: 2147483648", "", 10},
        {at, at + "10\n    rampLength: 4294967295", "", 10},
        {at, at + "10\n    gain: -.inf", "", 10},
        {at, at + "10\n    gain: -0.5", "", 10},
        {rate, rate + "48000", "", 10},
        {id, "  - ID: +010", "", 10},
        {id, "  - objectID: 0", "", 10},
    };
    int index = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.lines);
        const std::string folder = "e" + std::to_string(index++);
        const std::string input = makeMaster(folder + "/a.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 0.5);
        const fs::path events = dir_ / folder / "a.tavrel.metadata";
        replaceFirstLine(events, test.prefix, test.lines, test.prefix == at ? id + "\n" : "");
        const std::string output = (dir_ / folder / "out.tavrel").string();
        const Outcome r = run({"--pm_in", input, "-o", output});
        if (!test.err.empty()) {
            EXPECT_EQ(r.status, 253) << r.err;
            EXPECT_NE(r.err.find(test.err + " (in " + events.string() + ")\n"), std::string::npos) << r.err;
            EXPECT_FALSE(fs::exists(output));
            continue;
        }
        EXPECT_EQ(r.status, 0) << r.err;
        for (const std::string& path : {input, output}) {
            const Opened opened = open(path);
            const auto edited = std::find_if(opened.events.begin(), opened.events.end(), [&](const auto& e) {
                return e.elementIndex == 8 && e.samplePosition == test.position;
            });
            EXPECT_NE(edited, opened.events.end()) << path;
        }
    }
}

// A master file's sidecar holds only the names a user may edit: a value there that is no name is
// refused naming the value and the sidecar; its numbers (written by other tools) are never read.
TEST_F(Console, AMasterFilesSidecarNamesWhatItRefuses)
{
    struct Case {
        std::string text;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {"ovplus:\n  compr1: .nan\n", 253, "ERROR: TavrelMasterFileStorageDesc - name: compr1 value: .nan  error: "
                                           "Unrecognized enum value (in "},
        {"tavrel_supplemental:\n  trim_metadata:\n    trim_config_data:\n      NoSurroundsNoHeights:\n"
         "        center_trim: .inf\novplus:\n  dialnorm: 0x10\n",
         0, "WARN: TavrelMasterFileStorageDesc - name: trim_metadata  error: Ignoring parameter value\n"},
    };
    int index = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.text);
        const std::string folder = "s" + std::to_string(index++);
        const std::string input = makeMaster(folder + "/a.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 0.5);
        const fs::path sidecar = dir_ / folder / "a.tavrel.ovmd";
        std::ofstream(sidecar, std::ios::binary | std::ios::trunc) << test.text;
        const std::string output = (dir_ / folder / "out.tavrel").string();
        const Outcome r = run({"--pm_in", input, "-o", output});
        EXPECT_EQ(r.status, test.status) << r.err;
        const std::string named = test.status ? test.err + sidecar.string() + ")\n" : test.err;
        EXPECT_NE((r.err + r.out).find(named), std::string::npos) << r.err << r.out;
        EXPECT_EQ(fs::exists(output), test.status == 0);
    }
}

// The README's sample run prints what the README shows, line for line.
TEST_F(Console, TheReadmeShowsWhatTheSampleRunPrints)
{
    const std::string readme = slurp(VANTOR_README);
    const std::string intro = "which prints ";
    const std::size_t said = readme.find(intro);
    ASSERT_NE(said, std::string::npos);
    const std::size_t open = readme.find("```\n", said);
    ASSERT_NE(open, std::string::npos);
    const std::size_t close = readme.find("```\n", open + 4);
    ASSERT_NE(close, std::string::npos);
    std::string shown = readme.substr(open + 4, close - open - 4);
    // The sample writes under /tmp/demo; here under the test's folder.
    const std::string folder = (dir_ / "demo").string();
    replaceAll(shown, "/tmp/demo", folder);
    ASSERT_EQ(run({folder + "/demo.tavrel"}, "", VANTOR_DEMO_MASTER).status, 0);
    const Outcome r = run({"--pm_in", folder + "/demo.tavrel", "--output_path", folder + "/out", "--output_format",
                           "rpl", "--target_fps", "25"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, shown);
}
