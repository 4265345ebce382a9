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
    unsigned seeks = 0;
} g_faults;
}  // namespace

extern "C" off_t __real_lseek(int fd, off_t offset, int whence);

extern "C" off_t __wrap_lseek(int fd, off_t offset, int whence)
{
    ++g_faults.seeks;
    return __real_lseek(fd, offset, whence);
}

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

// n bytes that repeat no short run, so a byte out of place shows.
std::string bytePattern(std::size_t n)
{
    std::string pattern(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        pattern[i] = static_cast<char>((i * 2654435761u) >> 13);
    return pattern;
}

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
    const std::string pattern = bytePattern(400000);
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

// Writing through windows into the buffer and reading through windows out of it gives the file
// and the bytes that writes and reads give, whatever the buffer size: a unit (a frame) is never
// split between windows and runs to the OS stay bounded.
TEST_F(FileStreamTest, WindowsMoveTheSameBytesAsWritesAndReads)
{
    constexpr std::size_t kRun = 128 * 1024;
    const std::string pattern = bytePattern(400002);
    const std::string header = "RIFF header rewritten after the data";
    std::string expected = pattern;
    expected.replace(0, header.size(), header);

    for (uint32_t buffer : {64u, 8192u, 131072u, 2097152u}) {
        for (std::size_t unit : {std::size_t(3), std::size_t(6)}) {
            for (std::size_t chunk : {unit * 2000, unit * 16384}) {
                SCOPED_TRACE(std::to_string(buffer) + " byte buffer, unit " + std::to_string(unit) + ", " +
                             std::to_string(chunk) + " byte chunks");
                g_faults = Faults();
                file_stream* s = alloc(buffer);
                const std::string p = path("windows");
                ASSERT_NE(file_stream_open(s, p.c_str(), "w+b"), nullptr);
                for (std::size_t at = 0; at < pattern.size();) {
                    const std::size_t n = std::min(chunk, pattern.size() - at);
                    uint64_t room = 0;
                    uint8_t* window = s->writeWindow(s->file, at, n, unit, &room);
                    ASSERT_NE(window, nullptr);
                    ASSERT_GE(room, unit);
                    ASSERT_LE(room, n);
                    const uint64_t whole = room - room % unit;
                    std::memcpy(window, pattern.data() + at, whole);
                    ASSERT_EQ(s->commit(s->file, at, whole), whole);
                    at += whole;
                }
                EXPECT_EQ(g_faults.seeks, 1u);  // the one at open
                // What was committed is read back before it reaches the disk, in place as well.
                std::string middle(10000, '\0');
                ASSERT_EQ(s->read(s->file, 200000, middle.data(), middle.size()), middle.size());
                EXPECT_EQ(middle, pattern.substr(200000, middle.size()));
                uint64_t available = 0;
                const uint8_t* view = s->readWindow(s->file, pattern.size() - 6, 6, 3, &available);
                ASSERT_NE(view, nullptr);
                EXPECT_GE(available, 3u);
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(view), available),
                          pattern.substr(pattern.size() - 6, available));
                ASSERT_EQ(s->write(s->file, 0, header.data(), header.size()), header.size());
                ASSERT_EQ(file_stream_close(s), 0);
                EXPECT_EQ(readFile(p), expected);
                EXPECT_LE(g_faults.largestWrite, std::min<std::size_t>(buffer, kRun + chunk));

                g_faults = Faults();
                ASSERT_NE(file_stream_open(s, p.c_str(), "rb"), nullptr);
                std::string back(pattern.size(), '\0');
                for (std::size_t at = 0; at < back.size();) {
                    const std::size_t n = std::min(chunk, back.size() - at);
                    const uint8_t* window = s->readWindow(s->file, at, n, unit, &available);
                    ASSERT_NE(window, nullptr);
                    ASSERT_GE(available, unit);
                    ASSERT_LE(available, n);
                    const uint64_t whole = available - available % unit;
                    std::memcpy(back.data() + at, window, whole);
                    at += whole;
                }
                // A frame cut by the end of the buffer moves to its front: the file is read on
                // without seeking back.
                EXPECT_EQ(g_faults.seeks, 1u);
                EXPECT_EQ(back, expected);
                EXPECT_LE(g_faults.largestRead, std::min<std::size_t>(buffer, std::max(kRun, chunk)));
                // No window past the end, nor one shorter than a unit.
                EXPECT_EQ(s->readWindow(s->file, back.size(), 3, 3, &available), nullptr);
                EXPECT_EQ(s->readWindow(s->file, back.size() - 2, 3, 3, &available), nullptr);
                EXPECT_EQ(available, 0u);
                EXPECT_EQ(file_stream_close(s), 0);
            }
        }
    }
}

// A window never reaches beyond the logical size, and a commit takes only the window handed out.
TEST_F(FileStreamTest, WindowsKeepToTheLogicalSizeAndTheirOwnPlace)
{
    file_stream* s = alloc(4096);
    ASSERT_NE(file_stream_open(s, path("f").c_str(), "w+b"), nullptr);
    const std::string twenty = "ABCDEFGHIJKLMNOPQRST";
    ASSERT_EQ(s->write(s->file, 0, twenty.data(), 20), 20u);
    s->setSize(s->file, 10);
    uint64_t available = 0;
    const uint8_t* view = s->readWindow(s->file, 4, 100, 2, &available);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(view), available), "EFGHIJ");

    uint64_t room = 0;
    uint8_t* window = s->writeWindow(s->file, 10, 8, 4, &room);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(room, 8u);
    std::memcpy(window, "klmnopqr", 8);
    EXPECT_EQ(s->commit(s->file, 30, 4), 0u);    // not where the window is
    EXPECT_EQ(s->commit(s->file, 10, 5000), 0u);  // more than the buffer holds
    EXPECT_EQ(s->commit(s->file, 10, 8), 8u);
    EXPECT_EQ(s->size(s->file), 18u);
    // Arguments a window cannot serve.
    EXPECT_EQ(s->writeWindow(s->file, 18, 2, 3, &room), nullptr);     // unit above the count
    EXPECT_EQ(s->writeWindow(s->file, 18, 8192, 8192, &room), nullptr);  // unit above the buffer
    EXPECT_EQ(s->readWindow(s->file, 0, 4, 0, &available), nullptr);
    EXPECT_EQ(file_stream_close(s), 0);
    EXPECT_EQ(readFile(path("f")), "ABCDEFGHIJklmnopqr");
}

// A disk that fills up under windows: the commit whose run meets it takes nothing, and the close
// reports the failure.
TEST_F(FileStreamTest, AFullDiskFailsTheCommitThatMeetsItAndTheClose)
{
    g_faults.writeBudget = 200000;
    file_stream* s = alloc(2097152);
    ASSERT_NE(file_stream_open(s, path("full").c_str(), "wb"), nullptr);
    uint64_t accepted = 0;
    bool refused = false;
    for (int i = 0; i < 200 && !refused; ++i) {
        uint64_t room = 0;
        uint8_t* window = s->writeWindow(s->file, accepted, 6000, 3, &room);
        if (!window) {
            refused = true;
            break;
        }
        std::memset(window, 'x', room);
        const uint64_t n = s->commit(s->file, accepted, room);
        accepted += n;
        refused = n < room;
    }
    EXPECT_TRUE(refused) << "a commit past the full disk reported success";
    EXPECT_LE(accepted, 200000u + 128 * 1024);
    EXPECT_NE(file_stream_close(s), 0);
    g_faults.writeBudget = -1;
}
