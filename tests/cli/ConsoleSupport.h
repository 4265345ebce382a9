#pragma once

// What the console tests kept in files of their own share: reading files, quoting for the shell,
// the lines a run printed, running the program from a test's folder, and the fixtures that make
// that folder and the storage system the tests read masters through.

#include <gtest/gtest.h>

#include <cctype>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tavrel_storage/tavrel_storage.h"
#include "vantor_test/WrittenMaster.h"

extern "C" {
uint8_t tavrel_storage_otmf_sys_reg(tavrel_storage_sys_s* sys);
uint8_t tavrel_storage_otmf_create_sys_reg(tavrel_storage_sys_s* sys);
uint8_t tavrel_storage_rpl_sys_reg_with_io_options(tavrel_storage_sys_s* sys, uint8_t ioOptions);
uint8_t tavrel_storage_iab_sys_reg(tavrel_storage_sys_s* sys);
}

namespace consoletest {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::string quote(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The bytes of every file below a folder ("?" for what is neither a file nor a folder).
inline std::map<std::string, std::string> filesUnder(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_symlink() || !it->is_directory())
            files[fs::relative(it->path(), folder).string()] = it->is_regular_file() ? slurp(it->path()) : "?";
    return files;
}

// The last line of a program's output, without its line end.
inline std::string lastLine(const std::string& text)
{
    const std::size_t end = text.find_last_not_of('\n');
    if (end == std::string::npos)
        return "";
    const std::size_t start = text.rfind('\n', end);
    const std::size_t from = start == std::string::npos ? 0 : start + 1;
    return text.substr(from, end + 1 - from);
}

// How many times a part occurs in a text, overlaps not counted.
inline std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

// Every `from` in a text replaced by `to`.
inline void replaceAll(std::string& text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Runs `program` with `args` in `folder`, after `shell` in the same shell (a tracer, a variable),
// its streams sent where `redirect` says; its exit status, -1 when it did not exit by itself.
inline int runIn(const fs::path& folder, const std::string& shell, const std::string& program,
                 const std::vector<std::string>& args, const std::string& redirect)
{
    std::string command = "cd " + quote(folder.string()) + " && " + shell + quote(program);
    for (const auto& a : args)
        command += " " + quote(a);
    const int raw = std::system((command + " " + redirect).c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// A run of a program: its exit status (-1 when it did not exit by itself) and its two streams.
struct Outcome {
    int status = -1;
    std::string out, err;
};

// A folder of the test's own below the temporary one, named for the test (after `prefix` and the
// process id), made empty before the test and removed after it; the program run from there.
class FolderTest : public ::testing::Test {
protected:
    explicit FolderTest(std::string prefix) : prefix_(std::move(prefix)) {}

    void SetUp() override
    {
        dir_ = fs::temp_directory_path() / (prefix_ + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }

    void TearDown() override { fs::remove_all(dir_); }

    // Run from the test's folder, so a file a program writes by mistake lands there. `shell` runs
    // before the program in the same shell (limits, ignored signals, a tracer).
    Outcome run(const std::vector<std::string>& args, const std::string& shell = "", const char* program = VANTOR_CLI)
    {
        const fs::path out = dir_ / "stdout.txt", err = dir_ / "stderr.txt";
        Outcome r;
        r.status = runIn(dir_, shell, program, args, ">" + quote(out.string()) + " 2>" + quote(err.string()));
        r.out = slurp(out);
        r.err = slurp(err);
        return r;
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

    // Runs the program under strace, stopped (SIGSTOP) right after its first call of `calls` on
    // `path`; there atStop runs, then the program goes on. `stopped` says whether it got there.
    // The test waits for strace to report the stop, never for a time.
    Outcome runStoppedAtCall(const std::vector<std::string>& args, const fs::path& path, const std::string& calls,
                             const std::function<void()>& atStop, bool& stopped)
    {
        const fs::path out = dir_ / "stdout.txt", err = dir_ / "stderr.txt", log = dir_ / "strace.txt";
        fs::remove(log);
        std::string command = "cd " + quote(dir_.string()) + " && " + kTraced + "-o " + quote(log.string()) +
                              " -P " + quote(path.string()) + " -e trace=" + calls + " -e inject=" + calls +
                              ":signal=STOP:when=1 " + quote(VANTOR_CLI);
        for (const auto& a : args)
            command += " " + quote(a);
        command += " >" + quote(out.string()) + " 2>" + quote(err.string());
        stopped = false;
        const pid_t child = ::fork();
        if (child == 0) {
            ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        const std::string mark = " --- stopped by SIGSTOP ---";
        while (child > 0 && ::waitpid(child, &status, WNOHANG) == 0) {
            const std::string lines = slurp(log);
            const std::size_t at = lines.find(mark);
            if (at == std::string::npos) {
                ::usleep(1000);
                continue;
            }
            const pid_t program = static_cast<pid_t>(std::atol(lines.substr(lines.rfind('\n', at) + 1).c_str()));
            stopped = true;
            atStop();
            ::kill(program, SIGCONT);
            ::waitpid(child, &status, 0);
            break;
        }
        Outcome r;
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = slurp(out);
        r.err = slurp(err);
        return r;
    }

    fs::path dir_;

private:
    std::string prefix_;
};

// As FolderTest, with a storage system that opens and writes the masters of every format.
class StorageTest : public FolderTest {
protected:
    using FolderTest::FolderTest;

    void SetUp() override
    {
        FolderTest::SetUp();
        ASSERT_EQ(tavrel_storage_sys_init(&sys_), 0);
        ASSERT_EQ(tavrel_storage_otmf_sys_reg(sys_), 0);
        ASSERT_EQ(tavrel_storage_otmf_create_sys_reg(sys_), 0);
        ASSERT_EQ(tavrel_storage_rpl_sys_reg_with_io_options(sys_, 19), 0);
        ASSERT_EQ(tavrel_storage_iab_sys_reg(sys_), 0);
    }

    void TearDown() override
    {
        tavrel_storage_sys_destroy(sys_);
        FolderTest::TearDown();
    }

    tavrel_storage_sys_s* sys_ = nullptr;
};

// Runs the console program with `args`, its standard output and error on the descriptors `out` and
// `err` (the caller's, closed here once the program has its own), stopping itself at `step`
// (VANTOR_TEST_STOP_AT). At its first stop atStop(child) runs; at every stop the program is let go
// on. The signals in `ignored` are ignored from its start, as a shell ignores them for a job it
// starts in the background. `stopped` says whether it reached the step. The wait status once it
// has ended; -1 when it did not start.
inline int runStoppedAt(const std::vector<std::string>& args, const char* step, int out, int err,
                        const std::function<void(pid_t)>& atStop, bool& stopped, const std::vector<int>& ignored = {});

// Starts the console program as runStoppedAt does (stopping itself at `step` when one is given)
// and returns at once: its process id, -1 when it did not start.
inline pid_t startConsole(const std::vector<std::string>& args, const char* step, int out, int err,
                          const std::vector<int>& ignored = {})
{
    std::vector<std::string> words{VANTOR_CLI};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out, 1);
        ::dup2(err, 2);
        for (const int s : ignored)
            std::signal(s, SIG_IGN);
        if (step)
            ::setenv("VANTOR_TEST_STOP_AT", step, 1);
        ::execv(VANTOR_CLI, argv.data());
        ::_exit(127);
    }
    ::close(out);
    if (err != out)
        ::close(err);
    EXPECT_GE(child, 0) << "the program could not be started";
    return child;
}

inline int runStoppedAt(const std::vector<std::string>& args, const char* step, int out, int err,
                        const std::function<void(pid_t)>& atStop, bool& stopped, const std::vector<int>& ignored)
{
    stopped = false;
    const pid_t child = startConsole(args, step, out, err, ignored);
    if (child < 0)
        return -1;
    int status = 0;
    while (::waitpid(child, &status, WUNTRACED) == child) {
        if (WIFSTOPPED(status)) {
            if (!stopped && atStop)
                atStop(child);
            stopped = true;
            ::kill(child, SIGCONT);
            continue;
        }
        if (WIFEXITED(status) || WIFSIGNALED(status))
            break;
    }
    return status;
}

// The output formats: the -f value and the name of the master file in the output folder.
struct Format {
    const char *format, *name;
};
inline const Format kFormats[] = {{"rpl", "dub_out.rpl"}, {"tavrel", "output.tavrel"}, {"mxf", "output_IMF.mxf"}};

// A run of the program whose standard output and error went into one file, as one reader of both
// finds them.
struct Lines {
    int status = -1;    // exit status, -1 when the program did not exit by itself
    int signal = 0;     // the signal that ended it, when one did and the test waited for it itself
    std::string lines;  // standard output and error together
};

// As FolderTest, with the demo master made as the test's input and the program's two streams read
// together.
class DemoInputTest : public FolderTest {
protected:
    using FolderTest::FolderTest;

    void SetUp() override
    {
        FolderTest::SetUp();
        input_ = (dir_ / "input.tavrel").string();
        ASSERT_EQ(std::system((quote(VANTOR_DEMO_MASTER) + " " + quote(input_) + " >/dev/null").c_str()), 0);
    }

    // In place of the folder's run, which keeps the streams apart; `shell` runs before the program
    // in the same shell.
    Lines run(const std::vector<std::string>& args, const std::string& shell = "")
    {
        const fs::path lines = dir_ / "lines.txt";
        Lines r;
        r.status = runIn(dir_, shell, VANTOR_CLI, args, ">" + quote(lines.string()) + " 2>&1");
        r.lines = slurp(lines);
        return r;
    }

    // Runs the program stopped at `step` as runStoppedAt does, and there calls atStop, sends it
    // `signal` and lets it go on.
    Lines runSignalledAt(const std::vector<std::string>& args, const char* step, int signal, bool& stopped,
                         const std::vector<int>& ignored = {}, const std::function<void()>& atStop = {})
    {
        const fs::path lines = dir_ / "lines.txt";
        const int fd = ::open(lines.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int status = runStoppedAt(
            args, step, fd, fd,
            [&](pid_t child) {
                if (atStop)
                    atStop();
                ::kill(child, signal);
            },
            stopped, ignored);
        Lines r;
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.signal = status != -1 && WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        r.lines = slurp(lines);
        return r;
    }

    // In place of the demo master, a small one written through the public interface (two bed
    // channels and an object, half a second at 24 fps): a test that converts it often stays quick.
    void useSmallInput()
    {
        input_ = (dir_ / "small.tavrel").string();
        tavrel_storage_sys_s* sys = nullptr;
        ASSERT_EQ(tavrel_storage_sys_init(&sys), 0);
        vantor_test::WrittenMaster master;
        master.channels = {{0, 0, 1}, {1, 1, 1}, {10, TAVREL_STORAGE_CHAN_TYPE_OBJECT, 0}};
        master.samples = master.block = 24000;
        master.sample = [](uint16_t c, uint64_t at) { return int32_t((c + 1) * 1000 + at % 500) * 256; };
        master.move = [](tavrel_storage_metadata& record, uint16_t, uint64_t) { record.x = 0.75f; };
        uint8_t written = tavrel_storage_otmf_create_sys_reg(sys);
        if (written == 0)
            written = vantor_test::writeMaster(sys, input_, master);
        tavrel_storage_sys_destroy(sys);
        ASSERT_EQ(written, 0) << input_;
    }

    // An older output of the format (the input at its own rate) in its own folder.
    fs::path makeOlderOutput(const Format& f)
    {
        const fs::path folder = dir_ / (std::string("out_") + f.format);
        EXPECT_EQ(run({"--pm_in", input_, "-o", folder.string(), "-f", f.format}).status, 0);
        return folder;
    }

    // The conversion that would replace it: at another rate.
    std::vector<std::string> replacing(const Format& f, const fs::path& folder) const
    {
        return {"--pm_in", input_, "-o", folder.string(), "-f", f.format, "--target_fps", "25"};
    }

    std::string input_;
};

// Every copy of the ADM document in an MXF file's bytes, passed through `edit` after the blanks
// between its tags are dropped, then padded with blanks to its old length. The number of copies.
inline int editAdm(std::string& bytes, const std::function<void(std::string&)>& edit)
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

}  // namespace consoletest
