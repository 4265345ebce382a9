// The track file under the writers: appended bytes are written by a thread of the file's own,
// with write-back to the device along the way. The file must hold exactly the bytes a plain
// sequence of writes gives, and a failed write must surface and never complete the file.
#include "TrackFileWriter.h"

#include "mxf/Errors.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

using namespace tavrel_storage::mxf;

namespace {

constexpr std::uint32_t kReserve = 16384;

std::vector<std::uint8_t> patterned(std::size_t size, std::uint32_t seed) {
    std::vector<std::uint8_t> bytes(size);
    for (std::uint8_t& b : bytes) {
        seed = seed * 1664525u + 1013904223u;
        b = std::uint8_t(seed >> 24);
    }
    return bytes;
}

struct Sample {
    std::vector<std::uint64_t> partitions;
    std::uint64_t bigAt = 0;    // where the 5 MiB append starts
    std::uint64_t patchAt = 0;  // where the in-place rewrite went
};

// Appends of sizes around and above the thread's runs (4 MiB), small ones between them, a
// partition in the middle, one in-place rewrite, then the footer.
Sample writeSample(TrackFile& out) {
    Sample sample;
    PartitionPack header;
    out.writeHeader(header, patterned(300, 1), kReserve);
    PartitionPack body = out.headerPack();
    body.kind = PartitionKind::Body;
    body.bodySid = 1;
    sample.partitions.push_back(out.appendPartition(body));
    sample.patchAt = out.position() + 2;
    const std::size_t sizes[] = {24, 768013, 5u * 1024 * 1024 + 7, 1, 4u * 1024 * 1024, 4u * 1024 * 1024 - 1, 65536, 3};
    std::uint32_t seed = 7;
    for (std::size_t size : sizes) {
        const auto bytes = patterned(size, seed++);
        if (size == 5u * 1024 * 1024 + 7) sample.bigAt = out.position();
        out.append(bytes.data(), bytes.size());
    }
    const std::uint8_t patch[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    out.writeAt(sample.patchAt, patch, sizeof patch);
    sample.partitions.push_back(out.appendPartition(body));
    const auto tail = patterned(1000, 99);
    out.append(tail.data(), tail.size());
    PartitionPack footer = out.headerPack();
    out.finish(footer, patterned(200, 5), patterned(400, 6), kReserve);
    return sample;
}

}  // namespace

// Every write-back setting (none, one every few pages, one inside each run, the default) gives
// the same bytes, and they are the bytes written: both partitions, the rewrite and the tail.
TEST(MxfTrackFile, WriteBackAndTheWritingThreadLeaveTheBytesUnchanged) {
    const std::uint64_t settings[] = {0, 12288, 1u * 1024 * 1024, kDefaultWriteBackBytes};
    std::vector<std::uint8_t> first;
    Sample firstSample;
    for (std::uint64_t writeBack : settings) {
        SCOPED_TRACE(writeBack);
        const std::string path = mxf_test::scratchPath("trackfile_" + std::to_string(writeBack) + ".mxf");
        Sample sample;
        {
            TrackFile out;
            out.create(path, writeBack);
            sample = writeSample(out);
        }
        const auto bytes = mxf_test::readAll(path);
        std::remove(path.c_str());
        ASSERT_GT(bytes.size(), 13u * 1024 * 1024);
        if (first.empty()) {
            first = bytes;
            firstSample = sample;
            // Spot checks against the appended data itself.
            const auto big = patterned(5u * 1024 * 1024 + 7, 9);
            ASSERT_GE(bytes.size(), sample.bigAt + big.size());
            EXPECT_EQ(0, std::memcmp(bytes.data() + sample.bigAt, big.data(), big.size()));
            const std::uint8_t patch[8] = {1, 2, 3, 4, 5, 6, 7, 8};
            EXPECT_EQ(0, std::memcmp(bytes.data() + sample.patchAt, patch, 8));
            EXPECT_EQ(bytes[14], 0x04) << "the header is closed and complete";
            continue;
        }
        EXPECT_EQ(sample.partitions, firstSample.partitions);
        EXPECT_TRUE(bytes == first) << "the file differs from the one written without write-back";
    }
}

// A write that fails in the writing thread (here the file size limit, as a full disk would) is
// thrown by a later append or by finish, and the header is never rewritten as complete.
TEST(MxfTrackFile, AFailedWriteInTheThreadIsThrownAndTheFileIsNotCompleted) {
    const std::string path = mxf_test::scratchPath("trackfile_fsize.mxf");
    std::remove(path.c_str());
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {3u * 1024 * 1024, 3u * 1024 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        int appendsAfterFailure = -1;
        try {
            TrackFile out;
            out.create(path, 1u * 1024 * 1024);
            out.writeHeader(PartitionPack{}, patterned(300, 1), kReserve);
            const auto frame = patterned(200000, 3);
            for (int f = 0; f < 60; ++f) {
                out.append(frame.data(), frame.size());
                if (out.position() > 3u * 1024 * 1024) ++appendsAfterFailure;
            }
            out.finish(out.headerPack(), {}, patterned(300, 2), kReserve);
            _exit(1);  // completed a file that cannot hold its bytes
        } catch (const IoError&) {
            // Runs in flight are bounded, so the failure shows within a few appends.
            _exit(appendsAfterFailure >= 0 && appendsAfterFailure < 5 ? 0 : 2);
        } catch (...) {
            _exit(3);
        }
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: completed, 2: thrown too late or never, 3: another error";
    // The header in the file is still the open one written first: not closed and complete.
    const auto bytes = mxf_test::readAll(path);
    ASSERT_GE(bytes.size(), 16u);
    EXPECT_EQ(bytes[13], 0x02) << "header partition kind";
    EXPECT_EQ(bytes[14], 0x01) << "the header is still open and incomplete";
    std::remove(path.c_str());
}
