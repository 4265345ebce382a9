/*
 * Writes and reads audio through CafFile on real files and checks counts, samples, logged messages
 * and exceptions. Several tests start from one helper that fills a file with a computed signal and
 * closes it, then reopen the path and recompute the same signal to compare, so no reference data
 * is stored. Integer samples travel as 24-bit values in the top bits of an int32_t. Two further
 * tests exchange files with sox and sndfile-info and are skipped where those tools are missing.
 */
#include "CafFile.h"

#include <cmath>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "OtmfTestSupport.h"

using namespace tavrel_storage;
using otmf_test::LoggingSystem;
using otmf_test::ScratchDir;

namespace {

constexpr uint32_t channels = 3;
constexpr uint64_t frames = 1000;

// A 24-bit value per channel and frame that covers both signs and the extremes.
int32_t sampleValue(uint32_t c, uint64_t f)
{
    // Frame 0 pins the two limits of the 24-bit range, which the formula below need not hit:
    // channel 0 gets the largest value, the other channels the smallest.
    if (f == 0)
        return c == 0 ? 8388607 : -8388608;
    // The remainder lies in 0..16777215, so the result lies in -8388608..8388607. For c = 0, f = 1
    // the remainder is 3635633 and the sample is -4752975.
    return int32_t((f * 2654435761u + c * 40503u) % 16777216u) - 8388608;
}

// Returns void because the ASSERT macros need it; a failed one leaves this helper but not the
// calling test. The file is closed on return, so callers may reopen the path at once.
void writeTestFile(tavrel_storage_sys_s* sys, const std::filesystem::path& path)
{
    CafFile file(sys, path, channels, 48000.0, "w+b");
    // Half as one planar block, half through channel pointers.
    constexpr uint64_t half = frames / 2;
    std::vector<int32_t> block(channels * half);
    std::vector<std::vector<int32_t>> planes(channels, std::vector<int32_t>(half));
    std::vector<int32_t*> rows;
    for (uint32_t c = 0; c < channels; ++c) {
        for (uint64_t f = 0; f < half; ++f) {
            // Moves the 24-bit value to the top of the word; going through uint32_t avoids
            // shifting a negative number. -8388608 becomes 0x80000000, the lowest int32_t.
            block[c * half + f] = int32_t(uint32_t(sampleValue(c, f)) << 8);
            planes[c][f] = int32_t(uint32_t(sampleValue(c, half + f)) << 8);
        }
        // The planes were all allocated up front and are not resized, so these pointers stay valid
        // until the write.
        rows.push_back(planes[c].data());
    }
    // The second write relies on the first having moved the position to frame 500; no seek stands
    // between them.
    ASSERT_EQ(file.writeIntBlock(block.data(), half), half);
    ASSERT_EQ(file.writeInt(rows.data(), half), half);
    EXPECT_EQ(file.getSampleCount(), 0u);  // a created file reports what it had at open
    EXPECT_EQ(file.getSampleFormat(), 3u);
    file.sync();
}

}  // namespace

TEST(CafFile, WritesAndReadsBack)
{
    LoggingSystem system;
    ScratchDir dir;
    const auto path = dir / "take.audio";
    writeTestFile(system.sys(), path);
    // The 68 bytes are the file header (8), the "desc" chunk (12 + 32) and the "data" chunk's
    // header and edit count (12 + 4). With 9000 bytes of samples the file has 9068.
    EXPECT_EQ(std::filesystem::file_size(path), 68 + frames * channels * 3);

    CafFile file(system.sys(), path, "rb");
    EXPECT_EQ(file.getChannelCount(), channels);
    EXPECT_EQ(file.getSampleRate(), 48000.0);
    EXPECT_EQ(file.getSampleCount(), frames);
    EXPECT_EQ(file.getSampleFormat(), 3u);
    std::vector<float> block(channels * frames);
    ASSERT_EQ(file.readFloatBlock(block.data(), frames), frames);
    // Exact equality is right here: a float holds 24 significant bits, so scaling by 2^-23 rounds
    // nothing. -8388608 gives exactly -1.
    for (uint32_t c = 0; c < channels; ++c)
        for (uint64_t f = 0; f < frames; ++f)
            ASSERT_EQ(block[c * frames + f], float(sampleValue(c, f)) * std::ldexp(1.0f, -23)) << c << " " << f;
    // Seeking past the end is accepted and returned unchanged; the read that follows then yields
    // zero frames and does not throw.
    EXPECT_EQ(file.seek(frames + 50), frames + 50);
    EXPECT_EQ(file.readFloatBlock(block.data(), 1), 0u);
    file.seek(frames - 1);
    std::vector<int32_t> last(channels);
    std::vector<int32_t*> rows;
    for (auto& v : last)
        rows.push_back(&v);
    // One frame is left and each destination holds one value, so the read must stop short of the
    // five frames requested.
    ASSERT_EQ(file.readInt(rows.data(), 5), 1u);
    EXPECT_EQ(last[2], int32_t(uint32_t(sampleValue(2, frames - 1)) << 8));
}

TEST(CafFile, UpdatesAnOpenedFileInPlace)
{
    LoggingSystem system;
    ScratchDir dir;
    const auto path = dir / "take.audio";
    writeTestFile(system.sys(), path);
    {
        CafFile file(system.sys(), path, "r+b");
        // Starting at the first frame after the existing ones makes the write extend the file
        // instead of replacing samples.
        file.seek(frames);
        std::vector<float> block(channels * 10, 0.5f);
        ASSERT_EQ(file.writeFloatBlock(block.data(), 10), 10u);
    }  // the destructor states the new length
    CafFile file(system.sys(), path, "rb");
    EXPECT_EQ(file.getSampleCount(), frames + 10);
    file.seek(frames + 9);
    std::vector<int32_t> block(channels);
    ASSERT_EQ(file.readIntBlock(block.data(), 1), 1u);
    // 0.5 times 2^23 is 0x400000, and integer reads return it in the top 24 bits.
    EXPECT_EQ(block[1], 0x400000 << 8);
}

TEST(CafFile, FailuresThrowTheirTypeAfterLogging)
{
    LoggingSystem system;
    ScratchDir dir;
    const auto missing = dir / "missing.audio";
    EXPECT_THROW(CafFile(system.sys(), missing, "rb"), AudioStorage::FileException);
    EXPECT_TRUE(system.logged("Failed to open " + missing.string())) << system.all();

    const auto noFolder = dir / "no" / "such.audio";
    EXPECT_THROW(CafFile(system.sys(), noFolder, 2, 48000.0, "wb"), AudioStorage::FileException);
    EXPECT_TRUE(system.logged("Failed to create " + noFolder.string())) << system.all();

    const auto text = dir / "text.audio";
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // open. The file itself can be opened, hence a FormatException and not a FileException.
    std::ofstream(text) << "this is not a caf file at all, but long enough for a header";
    EXPECT_THROW(CafFile(system.sys(), text, "rb"), AudioStorage::FormatException);
    EXPECT_TRUE(system.logged("Failed to open " + text.string())) << system.all();
    for (const auto& line : system.lines())
        EXPECT_EQ(line.logger, "CafFile");
}

TEST(CafFile, FailedFlushThrows)
{
    // Linux's /dev/full can be opened but answers writes with "no space left", which brings out
    // the error without filling a disk.
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    LoggingSystem system;
    CafFile file(system.sys(), "/dev/full", 2, 48000.0, "wb");
    std::vector<float> block(2 * 100, 0.25f);
    file.writeFloatBlock(block.data(), 100);
    EXPECT_THROW(file.sync(), AudioStorage::FileException);
    // Naming the file, with the system's reason after it.
    bool said = false;
    // The prefix is 26 characters long, so a longer text proves that a reason follows it.
    for (const auto& line : system.lines())
        said = said || (line.level == 2 && line.text.rfind("Failed to sync /dev/full: ", 0) == 0 && line.text.size() > 26);
    EXPECT_TRUE(said) << system.all();
}

TEST(CafFile, IndependentReadersAgree)
{
    if (!otmf_test::haveTool("sox") || !otmf_test::haveTool("sndfile-info"))
        GTEST_SKIP() << "sox or sndfile-info missing";
    LoggingSystem system;
    ScratchDir dir;
    const auto path = dir / "take.caf";
    writeTestFile(system.sys(), path);
    const std::string quoted = "'" + path.string() + "'";

    bool ok = false;
    const std::string info = otmf_test::run("sndfile-info " + quoted + " 2>&1", &ok);
    EXPECT_TRUE(ok) << info;
    EXPECT_NE(info.find("Channels    : 3"), std::string::npos) << info;
    EXPECT_NE(info.find("Sample Rate : 48000"), std::string::npos) << info;
    EXPECT_NE(info.find("Frames      : 1000"), std::string::npos) << info;

    EXPECT_EQ(otmf_test::run("sox --i -c " + quoted), "3\n");
    EXPECT_EQ(otmf_test::run("sox --i -r " + quoted), "48000\n");
    EXPECT_EQ(otmf_test::run("sox --i -s " + quoted), "1000\n");

    // sox's text output: time, then one value per channel, each the sample over 2^23.
    std::istringstream dat(otmf_test::run("sox " + quoted + " -t dat - 2>/dev/null"));
    std::string line;
    uint64_t f = 0;
    while (std::getline(dat, line)) {
        if (line.empty() || line[0] == ';')
            continue;
        std::istringstream values(line);
        // Pins the decimal point, whatever the global locale is.
        values.imbue(std::locale::classic());
        double time;
        values >> time;
        for (uint32_t c = 0; c < channels; ++c) {
            double v;
            ASSERT_TRUE(values >> v) << line;
            // Allows half a 24-bit step plus the rounding of the printed decimals: at full scale
            // 0.5 + 0.084.
            EXPECT_NEAR(v * 8388608.0, sampleValue(c, f), 0.5 + std::fabs(sampleValue(c, f)) * 1e-8) << f;
        }
        ++f;
    }
    // Also catches a sox run that printed nothing, in which case the loop above checked no sample.
    EXPECT_EQ(f, frames);
}

TEST(CafFile, ReadsWhatSoxWrites)
{
    if (!otmf_test::haveTool("sox"))
        GTEST_SKIP() << "sox missing";
    LoggingSystem system;
    ScratchDir dir;
    for (int bits : {16, 24}) {
        SCOPED_TRACE(bits);
        const auto path = dir / ("sox" + std::to_string(bits) + ".caf");
        const auto raw = dir / ("sox" + std::to_string(bits) + ".raw");
        const std::string q = "'" + path.string() + "'";
        bool ok = false;
        // 0.05 seconds at 48000 Hz make the 2400 frames expected below.
        otmf_test::run("sox -n -r 48000 -c 2 -b " + std::to_string(bits) + " " + q +
                           " synth 0.05 sine 440 sine 1000 gain -1 2>&1",
                       &ok);
        ASSERT_TRUE(ok);
        // The same samples as 32-bit little-endian integers, for comparison.
        otmf_test::run("sox " + q + " -t s32 -L '" + raw.string() + "' 2>&1", &ok);
        ASSERT_TRUE(ok);
        std::ifstream in(raw, std::ios::binary);
        std::vector<int32_t> expected((std::istreambuf_iterator<char>(in)), {});
        in.clear();
        in.seekg(0);
        expected.assign(std::filesystem::file_size(raw) / 4, 0);
        // The bytes are taken as native integers, which matches the requested order on a
        // little-endian host.
        in.read(reinterpret_cast<char*>(expected.data()), std::streamsize(expected.size() * 4));

        CafFile file(system.sys(), path, "rb");
        EXPECT_EQ(file.getChannelCount(), 2u);
        EXPECT_EQ(file.getSampleRate(), 48000.0);
        EXPECT_EQ(file.getSampleFormat(), bits == 16 ? 2u : 3u);
        ASSERT_EQ(file.getSampleCount(), 2400u);
        std::vector<int32_t> block(2 * 2400);
        ASSERT_EQ(file.readIntBlock(block.data(), 2400), 2400u);
        ASSERT_EQ(expected.size(), block.size());
        // sox interleaves and CafFile returns planes: frame 5 of channel 1 is expected[11] and
        // block[2405].
        for (uint64_t f = 0; f < 2400; ++f)
            for (int c = 0; c < 2; ++c)
                ASSERT_EQ(block[c * 2400 + f], expected[f * 2 + c]) << f << " " << c;
    }
}
