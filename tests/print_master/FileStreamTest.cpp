#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "print_master/FileStream.h"

using namespace tavrel_storage;

// The test links with -Wl,--wrap=read,--wrap=write: while faults are on, every other call fails
// with EINTR and the others move at most a few bytes, as a signal-interrupted or slow device would.
namespace {
struct Faults {
    bool on = false;
    std::size_t maxChunk = 3;
    unsigned calls = 0;
    // Always kept: the largest transfer asked of the OS, and a disk that fills up after
    // writeBudget bytes (ENOSPC) when the budget is not negative.
    std::size_t largestRead = 0;
    std::size_t largestWrite = 0;
    long long writeBudget = -1;
} g_faults;
}  // namespace

extern "C" ssize_t __real_read(int fd, void* buffer, size_t count);
extern "C" ssize_t __real_write(int fd, const void* buffer, size_t count);

extern "C" ssize_t __wrap_read(int fd, void* buffer, size_t count)
{
    g_faults.largestRead = std::max(g_faults.largestRead, count);
    if (g_faults.on) {
        if (g_faults.calls++ % 2 == 0) {
            errno = EINTR;
            return -1;
        }
        count = std::min(count, g_faults.maxChunk);
    }
    return __real_read(fd, buffer, count);
}

extern "C" ssize_t __wrap_write(int fd, const void* buffer, size_t count)
{
    g_faults.largestWrite = std::max(g_faults.largestWrite, count);
    if (g_faults.writeBudget >= 0) {
        if (g_faults.writeBudget == 0) {
            errno = ENOSPC;
            return -1;
        }
        count = std::min<std::size_t>(count, static_cast<std::size_t>(g_faults.writeBudget));
        g_faults.writeBudget -= static_cast<long long>(count);
    }
    if (g_faults.on) {
        if (g_faults.calls++ % 2 == 0) {
            errno = EINTR;
            return -1;
        }
        count = std::min(count, g_faults.maxChunk);
    }
    return __real_write(fd, buffer, count);
}

namespace {

class FileStreamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = std::filesystem::temp_directory_path() /
               ("pm_file_stream_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override
    {
        g_faults = Faults();
        for (file_stream* s : streams_)
            file_stream_free(s);
        std::filesystem::remove_all(dir_);
    }
    std::string path(const char* name) const { return (dir_ / name).string(); }
    file_stream* alloc(uint32_t size)
    {
        file_stream* s = file_stream_alloc(size);
        streams_.push_back(s);
        return s;
    }
    static void writeFile(const std::string& p, const std::string& bytes)
    {
        std::ofstream(p, std::ios::binary) << bytes;
    }
    static std::string readFile(const std::string& p)
    {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::filesystem::path dir_;
    std::vector<file_stream*> streams_;
};

}  // namespace

TEST_F(FileStreamTest, OpenModes)
{
    writeFile(path("existing"), "0123456789");
    struct Case {
        const char* name;
        const char* file;
        const char* mode;
        bool opens;
        uint64_t size;
    };
    const Case cases[] = {
        {"read a missing file", "missing", "rb", false, 0},
        {"read an existing file", "existing", "rb", true, 10},
        {"update an existing file", "existing", "r+b", true, 10},
        {"append is refused", "existing", "ab", false, 0},
        {"no access letter", "existing", "b", false, 0},
        {"text mode is refused", "existing", "r", false, 0},
        {"create truncates", "existing", "wb", true, 0},
        {"create a new file", "new", "w+b", true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        file_stream* s = alloc(64);
        ASSERT_NE(s, nullptr);
        file_stream* opened = file_stream_open(s, path(c.file).c_str(), c.mode);
        EXPECT_EQ(opened != nullptr, c.opens);
        if (opened) {
            EXPECT_EQ(s->size(s->file), c.size);
            EXPECT_EQ(file_stream_close(s), 0);
        }
    }
}

TEST_F(FileStreamTest, WritesGoThroughOneBufferRunAndReadBackBeforeReachingDisk)
{
    file_stream* s = alloc(64);
    ASSERT_NE(file_stream_open(s, path("f").c_str(), "wb"), nullptr);
    const char ten[] = "abcdefghij";
    EXPECT_EQ(s->write(s->file, 0, ten, 10), 10u);
    EXPECT_EQ(s->write(s->file, 10, ten, 10), 10u);
    EXPECT_EQ(s->state.valid, 20u);
    EXPECT_EQ(s->state.physicalSize, 0u);  // still only in the buffer

    char back[20] = {};
    EXPECT_EQ(s->read(s->file, 5, back, 10), 10u);
    EXPECT_EQ(std::string(back, 10), "fghijabcde");

    EXPECT_EQ(s->write(s->file, 100, ten, 10), 10u);  // not continuing the run: written back first
    EXPECT_EQ(s->state.physicalSize, 20u);
    EXPECT_EQ(s->state.bufferOffset, 100u);
    EXPECT_EQ(s->size(s->file), 110u);
    EXPECT_EQ(file_stream_close(s), 0);
    EXPECT_EQ(std::filesystem::file_size(path("f")), 110u);
}

TEST_F(FileStreamTest, LogicalSizeBoundsReadsAndTrimsTheFileAtClose)
{
    file_stream* s = alloc(8);
    ASSERT_NE(file_stream_open(s, path("f").c_str(), "w+b"), nullptr);
    const std::string twenty = "ABCDEFGHIJKLMNOPQRST";
    EXPECT_EQ(s->write(s->file, 0, twenty.data(), 20), 20u);  // more than one buffer's worth
    EXPECT_EQ(file_stream_flush(s), 0);
    EXPECT_EQ(std::filesystem::file_size(path("f")), 20u);

    s->setSize(s->file, 5);
    char back[32] = {};
    EXPECT_EQ(s->read(s->file, 0, back, 20), 5u);  // the disk holds more, the stream does not
    EXPECT_EQ(std::string(back, 5), "ABCDE");
    EXPECT_EQ(s->read(s->file, 5, back, 1), 0u);
    EXPECT_EQ(s->read(s->file, 500, back, 1), 0u);
    EXPECT_EQ(file_stream_close(s), 0);
    EXPECT_EQ(readFile(path("f")), "ABCDE");
}

TEST_F(FileStreamTest, SurvivesShortTransfersAndInterruptedCalls)
{
    std::string pattern(1000, '\0');
    for (std::size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = static_cast<char>('a' + i % 26);

    file_stream* s = alloc(64);
    ASSERT_NE(file_stream_open(s, path("f").c_str(), "wb"), nullptr);
    g_faults.on = true;
    EXPECT_EQ(s->write(s->file, 0, pattern.data(), pattern.size()), pattern.size());
    EXPECT_EQ(file_stream_close(s), 0);
    g_faults.on = false;
    EXPECT_EQ(readFile(path("f")), pattern);

    ASSERT_NE(file_stream_open(s, path("f").c_str(), "rb"), nullptr);
    g_faults.on = true;
    std::string back(pattern.size(), '\0');
    EXPECT_EQ(s->read(s->file, 0, back.data(), back.size()), back.size());
    g_faults.on = false;
    EXPECT_EQ(back, pattern);
    EXPECT_EQ(file_stream_close(s), 0);
}

// Sequential data reaches the OS in runs of at most 128 KiB (plus one caller's chunk) whatever the
// buffer size, and the file is the same bytes as with any buffer, header rewrite included.
TEST_F(FileStreamTest, SequentialRunsAreBoundedAndTheBytesAreTheSameForEveryBufferSize)
{
    constexpr std::size_t kRun = 128 * 1024;
    std::string pattern(400000, '\0');
    for (std::size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = static_cast<char>((i * 2654435761u) >> 13);
    const std::string header = "RIFF header rewritten after the data";
    std::string expected = pattern;
    expected.replace(0, header.size(), header);

    for (uint32_t buffer : {64u, 8192u, 65536u, 131072u, 2097152u}) {
        for (std::size_t chunk : {std::size_t(3), std::size_t(6000), std::size_t(300000)}) {
            SCOPED_TRACE(std::to_string(buffer) + " byte buffer, " + std::to_string(chunk) + " byte chunks");
            g_faults = Faults();
            file_stream* s = alloc(buffer);
            const std::string p = path("seq");
            ASSERT_NE(file_stream_open(s, p.c_str(), "w+b"), nullptr);
            for (std::size_t at = 0; at < pattern.size(); at += chunk) {
                const std::size_t n = std::min(chunk, pattern.size() - at);
                ASSERT_EQ(s->write(s->file, at, pattern.data() + at, n), n);
            }
            // What was written is read back through the stream before it is closed.
            std::string middle(10000, '\0');
            ASSERT_EQ(s->read(s->file, 200000, middle.data(), middle.size()), middle.size());
            EXPECT_EQ(middle, pattern.substr(200000, middle.size()));
            ASSERT_EQ(s->write(s->file, 0, header.data(), header.size()), header.size());
            ASSERT_EQ(file_stream_close(s), 0);
            EXPECT_EQ(readFile(p), expected);
            EXPECT_LE(g_faults.largestWrite, std::min<std::size_t>(buffer, kRun + chunk));

            g_faults = Faults();
            ASSERT_NE(file_stream_open(s, p.c_str(), "rb"), nullptr);
            std::string back(pattern.size(), '\0');
            for (std::size_t at = 0; at < back.size(); at += chunk) {
                const std::size_t n = std::min(chunk, back.size() - at);
                ASSERT_EQ(s->read(s->file, at, back.data() + at, n), n);
            }
            EXPECT_EQ(back, expected);
            EXPECT_LE(g_faults.largestRead, std::min<std::size_t>(buffer, std::max(kRun, chunk)));
            EXPECT_EQ(file_stream_close(s), 0);
        }
    }
}

// A disk that fills up in the middle of a long sequential write: the write that meets it comes
// back short, and the close reports the failure.
TEST_F(FileStreamTest, AFullDiskShortensTheWriteThatMeetsItAndFailsTheClose)
{
    for (uint32_t buffer : {8192u, 2097152u}) {
        SCOPED_TRACE(buffer);
        g_faults = Faults();
        g_faults.writeBudget = 200000;
        file_stream* s = alloc(buffer);
        ASSERT_NE(file_stream_open(s, path("full").c_str(), "wb"), nullptr);
        const std::string chunk(6000, 'x');
        uint64_t accepted = 0;
        bool shortWrite = false;
        for (int i = 0; i < 200 && !shortWrite; ++i) {
            const uint64_t n = s->write(s->file, accepted, chunk.data(), chunk.size());
            accepted += n;
            shortWrite = n < chunk.size();
        }
        EXPECT_TRUE(shortWrite) << "a write past the full disk reported success";
        EXPECT_LE(accepted, 200000u + buffer);
        EXPECT_NE(file_stream_close(s), 0);
        g_faults.writeBudget = -1;
    }
}
