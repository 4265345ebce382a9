#pragma once

// What the console tests kept in files of their own share: reading files, quoting for the shell,
// the lines a run printed, running the program from a test's folder, and the fixtures that make
// that folder and the storage system the tests read masters through.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "tavrel_storage/tavrel_storage.h"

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

}  // namespace consoletest
