// The console program told to end in every way a job is: Ctrl-C, the terminal closed or the
// connection dropped (SIGHUP), a kill (SIGTERM). Each stops a conversion as Ctrl-C does, keeping
// the older output and leaving nothing beside it; a signal the caller set to be ignored stays
// ignored. Signals are sent at a step the program stops itself at (VANTOR_TEST_STOP_AT).

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ConsoleSupport.h"

namespace {

namespace fs = std::filesystem;
using consoletest::lastLine;
using consoletest::quote;
using consoletest::slurp;

struct Outcome {
    int status = -1;    // exit status, -1 when the program did not exit by itself
    int signal = 0;     // the signal that ended it, when one did
    std::string lines;  // standard output and error together
};

// The bytes of every file below a folder.
std::map<std::string, std::string> filesUnder(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_symlink() || !it->is_directory())
            files[fs::relative(it->path(), folder).string()] = it->is_regular_file() ? slurp(it->path()) : "?";
    return files;
}

struct Format {
    const char *format, *name;
};
const Format kFormats[] = {{"rpl", "dub_out.rpl"}, {"tavrel", "output.tavrel"}, {"mxf", "output_IMF.mxf"}};

const char* signalName(int signal)
{
    return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : signal == SIGHUP ? "SIGHUP" : "?";
}

class ConsoleSignals : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() / ("vantor_signals_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        input_ = (dir_ / "input.tavrel").string();
        ASSERT_EQ(std::system((quote(VANTOR_DEMO_MASTER) + " " + quote(input_) + " >/dev/null").c_str()), 0);
    }

    void TearDown() override { fs::remove_all(dir_); }

    // Runs the program, which stops itself at `step`, sends it `signal` there and lets it go on.
    // The signals in `ignored` are set to be ignored before the program starts, as a shell does for
    // a job it starts in the background. `stopped` says whether it reached the step.
    // `atStop` is called while it is stopped there.
    Outcome runSignalledAt(const std::vector<std::string>& args, const char* step, int signal, bool& stopped,
                           const std::vector<int>& ignored = {}, const std::function<void()>& atStop = {})
    {
        std::vector<std::string> words{VANTOR_CLI};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        const fs::path lines = dir_ / "lines.txt";
        Outcome r;
        stopped = false;
        const pid_t child = ::fork();
        if (child < 0)
            return r;
        if (child == 0) {
            const int fd = ::open(lines.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            for (const int s : ignored)
                std::signal(s, SIG_IGN);
            ::setenv("VANTOR_TEST_STOP_AT", step, 1);
            ::execv(VANTOR_CLI, argv.data());
            ::_exit(127);
        }
        int status = 0;
        while (::waitpid(child, &status, WUNTRACED) == child) {
            if (WIFSTOPPED(status) && !stopped) {
                stopped = true;
                if (atStop)
                    atStop();
                ::kill(child, signal);
                ::kill(child, SIGCONT);
                continue;
            }
            if (WIFEXITED(status) || WIFSIGNALED(status))
                break;
        }
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        r.lines = slurp(lines);
        return r;
    }

    // An older output of the format (the input at its own rate) in its own folder.
    fs::path makeOlderOutput(const Format& f)
    {
        const fs::path folder = dir_ / (std::string("out_") + f.format);
        const int status = consoletest::runIn(
            dir_, "", VANTOR_CLI, {"--pm_in", input_, "-o", folder.string(), "-f", f.format}, ">/dev/null 2>&1");
        EXPECT_EQ(status, 0);
        return folder;
    }

    // The conversion that would replace it: at another rate.
    std::vector<std::string> replacing(const Format& f, const fs::path& folder) const
    {
        return {"--pm_in", input_, "-o", folder.string(), "-f", f.format, "--target_fps", "25"};
    }

    fs::path dir_;
    std::string input_;
};

// SIGHUP at the steps before the save (the program's first instant, once the input is open, once
// the output's audio is being written), and SIGTERM at the last, end the conversion as Ctrl-C
// does: it says it was interrupted, exits 255, the older output stays byte for byte and nothing is
// left beside it (no working file, no claim file). Into folders the conversion made, nothing at
// all is left.
TEST_F(ConsoleSignals, HangUpAndTerminateEndAConversionAsAnInterruptDoes)
{
    const std::pair<int, std::string> sent[] = {
        {SIGHUP, "start"}, {SIGHUP, "opened"}, {SIGHUP, "writing"}, {SIGTERM, "writing"}};
    for (const Format& f : kFormats) {
        const fs::path folder = makeOlderOutput(f);
        const std::map<std::string, std::string> older = filesUnder(folder);
        ASSERT_FALSE(older.empty());
        for (const auto& [signal, step] : sent) {
            SCOPED_TRACE(std::string(f.format) + ": " + signalName(signal) + " at " + step);
            bool stopped = false, working = false;
            const Outcome r = runSignalledAt(replacing(f, folder), step.c_str(), signal, stopped, {}, [&] {
                working = fs::exists(folder / (std::string(f.name) + ".claim"));
            });
            ASSERT_TRUE(stopped) << "the program never reached the step\n" << r.lines;
            if (step == "writing") {
                EXPECT_TRUE(working) << "the output's claim file is there at the step";
            }
            EXPECT_EQ(r.signal, 0) << "ended by the signal itself\n" << r.lines;
            EXPECT_EQ(r.status, 255) << r.lines;
            EXPECT_NE(lastLine(r.lines).find("interrupted"), std::string::npos) << r.lines;
            if (step != "start") {
                EXPECT_NE(lastLine(r.lines).find((folder / f.name).string() + " is kept as it was"), std::string::npos)
                    << r.lines;
            }
            EXPECT_TRUE(filesUnder(folder) == older) << "the older output stays byte for byte, nothing beside it";
        }
        // A new output in folders the conversion makes: nothing of it stays.
        SCOPED_TRACE(std::string(f.format) + ": SIGHUP while a new output is written");
        const fs::path made = dir_ / "made";
        bool stopped = false, working = false;
        const Outcome r = runSignalledAt(replacing(f, made / "inner"), "writing", SIGHUP, stopped, {},
                                         [&] { working = !filesUnder(made).empty(); });
        ASSERT_TRUE(stopped) << r.lines;
        EXPECT_TRUE(working) << "the output's files are there at the step";
        EXPECT_EQ(r.status, 255) << r.lines;
        EXPECT_NE(lastLine(r.lines).find("nothing of it was kept"), std::string::npos) << r.lines;
        EXPECT_FALSE(fs::exists(made)) << "the folders the conversion made go with it";
    }
}

// The connection dropped while the output went through a pipe (`vantor_cli ... | tee log`): the
// reader goes with the hang-up, and the program's next line meets a closed pipe. The conversion
// ends as an interrupt ends it, and nothing is left beside the older output.
TEST_F(ConsoleSignals, AHangUpWithItsReaderGoneEndsTheConversionAsAnInterruptDoes)
{
    const Format& f = kFormats[0];
    const fs::path folder = makeOlderOutput(f);
    const std::map<std::string, std::string> older = filesUnder(folder);
    std::vector<std::string> words{VANTOR_CLI};
    for (const std::string& a : replacing(f, folder))
        words.push_back(a);
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    int lines[2];
    ASSERT_EQ(::pipe(lines), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(lines[1], 1);
        ::dup2(lines[1], 2);
        ::close(lines[0]);
        ::setenv("VANTOR_TEST_STOP_AT", "writing", 1);
        ::execv(VANTOR_CLI, argv.data());
        ::_exit(127);
    }
    ::close(lines[1]);
    int status = 0;
    bool stopped = false;
    while (::waitpid(child, &status, WUNTRACED) == child) {
        if (WIFSTOPPED(status) && !stopped) {
            stopped = true;
            ::close(lines[0]);  // the reader is gone
            ::kill(child, SIGHUP);
            ::kill(child, SIGCONT);
            continue;
        }
        if (WIFEXITED(status) || WIFSIGNALED(status))
            break;
    }
    if (!stopped)
        ::close(lines[0]);
    ASSERT_TRUE(stopped);
    EXPECT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << status;
    EXPECT_TRUE(filesUnder(folder) == older) << "the older output stays byte for byte, nothing beside it";
}

// A signal set to be ignored by whoever started the program (a shell starts `cmd &` with SIGINT
// ignored; `nohup` ignores SIGHUP) stays ignored: sent while the output is written, the
// conversion goes on and saves its output, which replaces the older one.
TEST_F(ConsoleSignals, ASignalTheCallerIgnoresStaysIgnored)
{
    const Format& f = kFormats[0];
    const fs::path folder = makeOlderOutput(f);
    const std::map<std::string, std::string> older = filesUnder(folder);
    for (const int signal : {SIGINT, SIGHUP, SIGTERM}) {
        SCOPED_TRACE(std::string(signalName(signal)) + " ignored");
        bool stopped = false;
        const Outcome r = runSignalledAt(replacing(f, folder), "writing", signal, stopped, {signal});
        ASSERT_TRUE(stopped) << r.lines;
        EXPECT_EQ(r.status, 0) << r.lines;
        EXPECT_EQ(r.lines.find("interrupted"), std::string::npos) << r.lines;
        const std::map<std::string, std::string> now = filesUnder(folder);
        ASSERT_TRUE(now.count(f.name)) << r.lines;
        EXPECT_NE(now.at(f.name), older.at(f.name)) << "the new output is in place";
        for (const auto& [name, bytes] : now) {
            EXPECT_EQ(name.find(".writing"), std::string::npos) << name;
            EXPECT_EQ(name.find(".claim"), std::string::npos) << name;
        }
        // The next round replaces the older output again.
        fs::remove_all(folder);
        makeOlderOutput(f);
    }
}

}  // namespace
