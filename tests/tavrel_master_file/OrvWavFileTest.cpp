// The wave audio storage over real files, checked against sox and sndfile-info where present.

#include "OrvWavFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "WaveSampleConversion.h"
#include "WaveTestSupport.h"
#include "tavrel_storage/tavrel_storage.h"

using namespace tavrel_storage;
using namespace wave_test;

namespace {

// Returns the bytes unchanged. A file that can't be opened gives an empty vector and no error, so
// a caller notices it by the size or the contents.
std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Replaces whatever the path held before. The stream is flushed and closed on return, so the file
// can be opened straight away.
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Gives each test its own storage system, temporary directory and log. The system reports into
// `log` through a callback that holds a pointer to this fixture, so the fixture has to outlive the
// system; TearDown destroys the system while the fixture still exists.
class OrvWavFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here makes googletest skip the test body, which would otherwise work
        // with a null system.
        ASSERT_EQ(tavrel_storage_sys_init(&sys), 0);
        tavrel_storage_log_set_callback(sys, &OrvWavFileTest::onLog, this);
        tavrel_storage_log_set_level(sys, 4);
        dir = tempDir();
    }
    void TearDown() override {
        // By now the test body has returned and its OrvWavFile objects are gone, so files are
        // closed before their system is destroyed and before the directory is deleted.
        tavrel_storage_sys_destroy(sys);
        std::filesystem::remove_all(dir);
    }
    // Static so that it fits a plain function pointer; `user` brings the fixture back. An entry
    // joins its parts with bars, for example "OrvWavFile|2|Failed to open " and the path.
    static void onLog(const char* logger, const char* text, uint8_t level, void* user) {
        static_cast<OrvWavFileTest*>(user)->log.push_back(std::string(logger) + "|" + std::to_string(level) + "|" + text);
    }
    std::string path(const std::string& name) const { return dir + "/" + name; }

    // Expects the constructor to throw FileException after logging `message` + the path.
    template <class Make>
    void expectFailure(Make make, const std::string& message) {
        // Entries from earlier calls are dropped, so a matching last entry must come from this
        // constructor.
        log.clear();
        EXPECT_THROW(make(), AudioStorage::FileException);
        // Fatal, because back() on an empty vector is undefined. The comparison below then fixes
        // the logger name, the level and the full text.
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back(), "OrvWavFile|2|" + message);
    }

    tavrel_storage_sys_s* sys = nullptr;
    std::string dir;
    std::vector<std::string> log;
};

// A ramp over the full scale per channel, distinct per channel.
std::vector<float> testSignal(uint32_t channels, uint64_t frames) {
    std::vector<float> block(channels * frames);
    // The value is 0.9 * sin(0.01 * (f + 1) * (c + 1)), stored plane by plane. Adding 1 to the
    // frame keeps the first sample from being zero, adding 1 to the channel gives each channel its
    // own frequency, and 0.9 stays clear of full scale so that integer formats don't clip. Frame 0
    // of channel 0 is about 0.009.
    for (uint32_t c = 0; c < channels; ++c)
        for (uint64_t f = 0; f < frames; ++f)
            block[c * frames + f] = float(std::sin(0.01 * double(f + 1) * (c + 1))) * 0.9f;
    return block;
}

TEST_F(OrvWavFileTest, Created24BitMonoHeaderAndReopen) {
    const std::string file = path("mono24.wav");
    {
        OrvWavFile wav(sys, file, 1, 48000.0, OrvWavFile::Int24, "wb");
        // The 24-bit maximum, the minimum and a single lowest step. Their low byte is zero, so
        // storing 24 bits loses nothing and the values must come back identical.
        std::vector<int32_t> samples = {0x7FFFFF00, int32_t(0x80000000), 0x00000100};
        EXPECT_EQ(wav.writeIntBlock(samples.data(), 3), 3u);
        // The count is the one found at open, zero for a created file; neither writing nor sync
        // changes it. The new length shows in an object that opens the file afterwards.
        EXPECT_EQ(wav.getSampleCount(), 0u);
        wav.sync();
        EXPECT_EQ(wav.getSampleCount(), 0u);
    }
    const auto b = readFile(file);
    // An 80-byte header, three samples of three bytes, and one pad byte because 9 is odd: 90 in
    // all.
    ASSERT_EQ(b.size(), 80u + 9 + 1);
    // The reserved chunk has 28 bytes, the size of an RF64 "ds64" chunk without a table. It starts
    // at 12 and ends at 48, so after another 8-byte chunk header the format fields begin at 56,
    // and the samples at 80.
    EXPECT_EQ(idAt(b, 12), "JUNK");
    EXPECT_EQ(u32At(b, 16), 28u);
    EXPECT_EQ(u16At(b, 56), 1u);
    EXPECT_EQ(u16At(b, 58), 1u);
    EXPECT_EQ(u32At(b, 60), 48000u);
    // Bytes per second: 48000 frames of one 3-byte sample. The next field is the bytes per frame,
    // 3.
    EXPECT_EQ(u32At(b, 64), 144000u);
    EXPECT_EQ(u16At(b, 68), 3u);
    EXPECT_EQ(u16At(b, 70), 24u);

    OrvWavFile back(sys, file, "rb");
    EXPECT_EQ(back.getSampleCount(), 3u);
    EXPECT_EQ(back.getSampleFormat(), uint32_t(OrvWavFile::Int24));
    EXPECT_EQ(back.getChannelCount(), 1u);
    EXPECT_EQ(back.getSampleRate(), 48000.0);
    std::vector<int32_t> read(3);
    EXPECT_EQ(back.readIntBlock(read.data(), 3), 3u);
    EXPECT_EQ(read, (std::vector<int32_t>{0x7FFFFF00, int32_t(0x80000000), 0x00000100}));
    // Opened for reading: writes are refused instead of failing later, unseen, at close.
    EXPECT_EQ(back.writeIntBlock(read.data(), 3), 0u);
}

// Every format, mono and multichannel: our files round-trip and independent readers agree.
TEST_F(OrvWavFileTest, FormatsRoundTripAndOpenInIndependentReaders) {
    // One file to write, with the wording in which each outside tool is expected to describe it.
    struct Case {
        uint32_t format;
        uint32_t channels;
        const char* soxEncoding;
        const char* soxBits;
        const char* sndfileFormat;  // major WAV | subtype
    };
    const Case cases[] = {
        {OrvWavFile::Int16, 1, "Signed Integer PCM", "16", "0x00010002"},
        {OrvWavFile::Int24, 1, "Signed Integer PCM", "24", "0x00010003"},
        {OrvWavFile::Int32, 1, "Signed Integer PCM", "32", "0x00010004"},
        {OrvWavFile::Float32, 1, "Floating Point PCM", "32", "0x00010006"},
        {OrvWavFile::Int16, 6, "Signed Integer PCM", "16", "0x00010002"},
        {OrvWavFile::Int24, 8, "Signed Integer PCM", "24", "0x00010003"},
        {OrvWavFile::Int32, 2, "Signed Integer PCM", "32", "0x00010004"},
        {OrvWavFile::Float32, 3, "Floating Point PCM", "32", "0x00010006"},
    };
    // A missing tool drops just its own checks; the round trip through OrvWavFile is tested
    // regardless.
    const bool haveSox = haveTool("sox");
    const bool haveSndfile = haveTool("sndfile-info");
    // Of the cases above, 24-bit mono is the one that ends on an odd byte count: 1001 * 3 = 3003.
    // The others come out even, such as 2002 bytes for 16-bit mono.
    constexpr uint64_t kFrames = 1001;  // odd: exercises the pad byte
    for (const Case& c : cases) {
        const std::string name = "f" + std::to_string(c.format) + "c" + std::to_string(c.channels) + ".wav";
        SCOPED_TRACE(name);
        const std::string file = path(name);
        auto signal = testSignal(c.channels, kFrames);
        {
            // The writer lives in its own scope because the header has to be complete before this
            // test or a tool reads the file.
            OrvWavFile wav(sys, file, c.channels, 44100.0, c.format, "w+b");
            ASSERT_EQ(wav.writeFloatBlock(signal.data(), kFrames), kFrames);
        }
        OrvWavFile back(sys, file, "rb");
        EXPECT_EQ(back.getSampleCount(), kFrames);
        EXPECT_EQ(back.getChannelCount(), c.channels);
        EXPECT_EQ(back.getSampleFormat(), c.format);
        std::vector<float> read(signal.size());
        ASSERT_EQ(back.readFloatBlock(read.data(), kFrames), kFrames);
        // Rounding to the nearest step is off by at most half of it, about 0.000015 for 16 bits.
        // The other two formats get step 0 and rest on the 1e-9 below, which exceeds the Int32
        // step of 2^-31, about 4.7e-10.
        const double step = c.format == OrvWavFile::Int16 ? 1.0 / 32768 : c.format == OrvWavFile::Int24 ? 1.0 / 8388608 : 0.0;
        for (size_t i = 0; i < read.size(); ++i) ASSERT_NEAR(read[i], signal[i], step / 2 + 1e-9) << i;

        if (haveSox) {
            const std::string info = runCommand("sox --i '" + file + "' 2>&1");
            EXPECT_NE(info.find("Channels       : " + std::to_string(c.channels)), std::string::npos) << info;
            EXPECT_NE(info.find("Sample Rate    : 44100"), std::string::npos) << info;
            // sox reports 25 bits of precision for 32-bit float, so that case can't use its own
            // bit count.
            EXPECT_NE(info.find("Precision      : " + std::string(c.format == OrvWavFile::Float32 ? "25" : c.soxBits) + "-bit"),
                      std::string::npos) << info;
            EXPECT_NE(info.find("= 1001 samples"), std::string::npos) << info;
            EXPECT_NE(info.find(c.soxEncoding), std::string::npos) << info;
        }
        if (haveSndfile) {
            const std::string info = runCommand("sndfile-info '" + file + "' 2>&1");
            EXPECT_NE(info.find("Frames      : 1001"), std::string::npos) << info;
            EXPECT_NE(info.find("Channels    : " + std::to_string(c.channels)), std::string::npos) << info;
            EXPECT_NE(info.find("Sample Rate : 44100"), std::string::npos) << info;
            EXPECT_NE(info.find(std::string("Format      : ") + c.sndfileFormat), std::string::npos) << info;
            // Leaving out the first letter matches both "Error" and "error".
            EXPECT_EQ(info.find("rror"), std::string::npos) << info;
        }
    }
}

// sox makes the file and also decodes it to raw samples, which serve as the reference. Extra
// chunks are then spliced into the file, so the reader must find the format and the data by
// walking the chunks, not at fixed offsets.
TEST_F(OrvWavFileTest, ReadsFilesWrittenBySoxWithExtraChunks) {
    if (!haveTool("sox")) GTEST_SKIP() << "sox is not installed";
    struct Case {
        const char* name;
        const char* options;
        bool isFloat;
        uint32_t format;
    };
    const Case cases[] = {
        {"16-bit mono", "-c 1 -b 16", false, OrvWavFile::Int16},
        {"24-bit 3 channels (extensible, fact)", "-c 3 -b 24", false, OrvWavFile::Int24},
        {"32-bit stereo (extensible)", "-c 2 -b 32 -e signed-integer", false, OrvWavFile::Int32},
        {"float stereo (fact)", "-c 2 -b 32 -e float", true, OrvWavFile::Float32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = path("sox.wav");
        const std::string raw = path("sox.raw");
        int status = 0;
        runCommand(std::string("sox -n -r 48000 ") + c.options + " '" + file + "' synth 0.05 sine 440 sine 1000 square 50 vol 0.9", &status);
        ASSERT_EQ(status, 0);
        // Both raw encodings take 4 bytes per sample, which lets the size check and the indexing
        // below serve integers and floats alike. The reference is taken before the file is
        // altered.
        runCommand("sox '" + file + "' -t " + (c.isFloat ? "f32" : "s32") + " '" + raw + "'", &status);
        ASSERT_EQ(status, 0);
        const auto reference = readFile(raw);

        // Splice a "LIST" before "data" and another after it.
        auto bytes = readFile(file);
        const auto dataAt = size_t(std::search(bytes.begin(), bytes.end(), std::begin("data"), std::end("data") - 1) - bytes.begin());
        // A search without a match returns the end, which makes `dataAt` equal to the size;
        // inserting there would not put the chunk before the data.
        ASSERT_LT(dataAt, bytes.size());
        // The declared size is 5 but six bytes follow, since chunks are padded to an even length.
        // A reader that skips exactly 5 lands on the pad byte and misses the next chunk.
        const std::vector<uint8_t> list = {'L', 'I', 'S', 'T', 5, 0, 0, 0, 'I', 'N', 'F', 'O', 'x', 0};
        bytes.insert(bytes.begin() + long(dataAt), list.begin(), list.end());
        bytes.insert(bytes.end(), list.begin(), list.end());
        // The RIFF size counts everything after the first 8 bytes and is stored low byte first. It
        // is computed after both insertions, as they add 28 bytes together.
        const uint32_t riff = uint32_t(bytes.size() - 8);
        for (int i = 0; i < 4; ++i) bytes[4 + i] = uint8_t(riff >> (8 * i));
        writeFile(file, bytes);

        OrvWavFile wav(sys, file, "rb");
        EXPECT_EQ(wav.getSampleFormat(), c.format);
        const uint64_t frames = wav.getSampleCount();
        EXPECT_EQ(frames, 2400u);
        const uint32_t channels = wav.getChannelCount();
        // Fatal, because the comparison indexes the reference by these counts.
        ASSERT_EQ(reference.size(), frames * channels * 4);
        std::vector<int32_t> block(frames * channels);
        ASSERT_EQ(c.isFloat ? wav.readFloatBlock(reinterpret_cast<float*>(block.data()), frames)
                            : wav.readIntBlock(block.data(), frames),
                  frames);
        // The reference is interleaved; ours is planar. sox carries float through 32-bit
        // integers, so its float output may differ from the stored value below 2^-31.
        uint64_t mismatches = 0;
        // Differences are counted and reported once per case. For stereo, frame 5 of channel 1 is
        // element 2405 of our planar block and starts at byte 44 of the interleaved reference.
        for (uint64_t f = 0; f < frames; ++f) {
            for (uint32_t ch = 0; ch < channels; ++ch) {
                const void* ours = &block[ch * frames + f];
                const void* theirs = &reference[(f * channels + ch) * 4];
                if (c.isFloat) {
                    // Copying the bytes reads them as floats without casting pointers; neither
                    // buffer is declared as float.
                    float x, y;
                    std::memcpy(&x, ours, 4);
                    std::memcpy(&y, theirs, 4);
                    mismatches += std::fabs(x - y) > 0x1p-31f;
                } else {
                    mismatches += std::memcmp(ours, theirs, 4) != 0;
                }
            }
        }
        EXPECT_EQ(mismatches, 0u);
    }
}

// Covers arguments refused at creation first, then damaged or unsupported files at opening. In
// both groups the exception type is the same, so the logged message is what tells the causes
// apart.
TEST_F(OrvWavFileTest, FailuresAreLoggedAndThrown) {
    expectFailure([&] { OrvWavFile(sys, path("x.wav"), 1, 48000.0, 5, "wb"); },
                  "Unsupported sample format requested for file " + path("x.wav"));
    // The parent directory doesn't exist, and creating a file doesn't create it.
    expectFailure([&] { OrvWavFile(sys, path("missing/x.wav"), 1, 48000.0, 3, "wb"); },
                  "Failed to create " + path("missing/x.wav"));
    // The wave format stores the channel count in 16 bits, so 0x10000 is one more than fits; zero
    // channels are refused as well.
    expectFailure([&] { OrvWavFile(sys, path("zero.wav"), 0, 48000.0, 3, "wb"); }, "Failed to create " + path("zero.wav"));
    expectFailure([&] { OrvWavFile(sys, path("many.wav"), 0x10000, 48000.0, 3, "wb"); }, "Failed to create " + path("many.wav"));
    // A rate of 0.5 would become 0 in the integer header field. NaN needs its own case because it
    // compares false with any limit.
    expectFailure([&] { OrvWavFile(sys, path("rate.wav"), 1, 0.5, 3, "wb"); }, "Failed to create " + path("rate.wav"));
    expectFailure([&] { OrvWavFile(sys, path("nan.wav"), 1, std::nan(""), 3, "wb"); }, "Failed to create " + path("nan.wav"));
    expectFailure([&] { OrvWavFile(sys, path("none.wav"), "rb"); }, "Failed to open " + path("none.wav"));

    const auto fmt16 = WaveBuilder::fmtPayload(1, 1, 48000, 16);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* message;
    };
    // Only the 8-bit file is well formed but of an unsupported sample size, and it has its own
    // message. The remaining cases share the general one.
    const Case cases[] = {
        {"8-bit", WaveBuilder().fmt(1, 1, 48000, 8).chunk("data", {1, 2}).finish(), "Unsupported sample format in file "},
        {"zero channels", WaveBuilder().fmt(1, 0, 48000, 16).chunk("data", {1, 2}).finish(), "Failed to open "},
        {"rate zero", WaveBuilder().fmt(1, 1, 0, 16).chunk("data", {1, 2}).finish(), "Failed to open "},
        {"duplicate fmt", WaveBuilder().chunk("fmt ", fmt16).chunk("fmt ", fmt16).chunk("data", {1, 2}).finish(), "Failed to open "},
        {"truncated", [&] { auto b = WaveBuilder().chunk("fmt ", fmt16).finish(); b.resize(30); return b; }(), "Failed to open "},
        {"text file", {'h', 'e', 'l', 'l', 'o'}, "Failed to open "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The name is reused; writeFile truncates, so a shorter case leaves no bytes of the one
        // before it.
        const std::string file = path("bad.wav");
        writeFile(file, c.bytes);
        expectFailure([&] { OrvWavFile(sys, file, "rb"); }, c.message + file);
    }
}

TEST_F(OrvWavFileTest, FractionalRateIsTruncatedInTheFileOnly) {
    const std::string file = path("rate.wav");
    {
        OrvWavFile wav(sys, file, 1, 47999.9, OrvWavFile::Int16, "wb");
        // The object keeps the rate it was given. The header has an integer field, so after
        // reopening the fraction is gone: 47999, not rounded up to 48000.
        EXPECT_EQ(wav.getSampleRate(), 47999.9);
    }
    EXPECT_EQ(OrvWavFile(sys, file, "rb").getSampleRate(), 47999.0);
}

TEST_F(OrvWavFileTest, SyncKeepsPositionAndReopensForWriting) {
    const std::string file = path("sync.wav");
    // Both values are multiples of 65536, namely 16 and 32 in 16 bits, so they survive the Int16
    // file exactly and show which write a frame came from.
    std::vector<int32_t> a(10, 1 << 20), b(10, 2 << 20);
    {
        OrvWavFile wav(sys, file, 1, 48000.0, OrvWavFile::Int16, "wb");
        ASSERT_EQ(wav.writeIntBlock(a.data(), 10), 10u);
        wav.sync();
        EXPECT_EQ(OrvWavFile(sys, file, "rb").getSampleCount(), 10u);  // headers current after sync
        // Has to continue at frame 10. Had sync moved the position back to the start, this would
        // overwrite the first block and the file would end with 10 frames instead of 20.
        ASSERT_EQ(wav.writeIntBlock(b.data(), 10), 10u);
    }
    {
        OrvWavFile wav(sys, file, "rb");
        EXPECT_EQ(wav.getSampleCount(), 20u);
        std::vector<int32_t> all(20);
        ASSERT_EQ(wav.readIntBlock(all.data(), 20), 20u);
        // Frames 9 and 10 are the last of the first write and the first of the second, so they
        // show a gap or an overlap at the seam.
        EXPECT_EQ(all[9], 1 << 20);
        EXPECT_EQ(all[10], 2 << 20);
        // sync on a file opened "rb" leaves it open for writing.
        wav.seek(20);
        // Without this call the write below would be refused, as writes are on a file opened "rb".
        // The seek comes first because sync keeps the position, and the five new frames belong at
        // the end.
        wav.sync();
        ASSERT_EQ(wav.writeIntBlock(a.data(), 5), 5u);
    }
    EXPECT_EQ(OrvWavFile(sys, file, "rb").getSampleCount(), 25u);

    // The reopen goes through the descriptor, not the name: a file whose name is gone, or now
    // leads elsewhere, is still the file written.
    OrvWavFile wav(sys, file, "rb");
    // The file is renamed while it is open, and a different one then takes the old name, before
    // sync gets to reopen anything.
    std::filesystem::rename(file, path("moved.wav"));
    { std::ofstream(file) << "another file"; }
    wav.seek(25);
    wav.sync();
    ASSERT_EQ(wav.writeIntBlock(a.data(), 1), 1u);
    // Brings the header up to date while `wav` is still open, so the reader on the next line finds
    // 26 frames.
    wav.sync();
    EXPECT_EQ(OrvWavFile(sys, path("moved.wav"), "rb").getSampleCount(), 26u);
    // The 12 bytes are the text "another file", unchanged: nothing was written through the old
    // name.
    EXPECT_EQ(std::filesystem::file_size(file), 12u);
}

TEST_F(OrvWavFileTest, BlockAndChannelPointerOperationsAgree) {
    const std::string file = path("blocks.wav");
    constexpr uint64_t kFrames = 7;
    std::vector<int32_t> block(3 * kFrames);
    // Values run from 1 to 21 in the upper 16 bits, so each sample is unique and converts to float
    // and back without rounding.
    for (size_t i = 0; i < block.size(); ++i) block[i] = int32_t(i + 1) << 16;
    {
        OrvWavFile wav(sys, file, 3, 48000.0, OrvWavFile::Int32, "wb");
        ASSERT_EQ(wav.writeIntBlock(block.data(), kFrames), kFrames);
    }
    OrvWavFile wav(sys, file, "r+b");
    std::vector<int32_t> c0(kFrames), c1(kFrames), c2(kFrames);
    int32_t* channels[3] = {c0.data(), c1.data(), c2.data()};
    ASSERT_EQ(wav.readInt(channels, kFrames), kFrames);
    // Channel 1 is the second plane of the block, elements 7 to 13.
    EXPECT_EQ(c1, std::vector<int32_t>(block.begin() + kFrames, block.begin() + 2 * kFrames));
    std::vector<float> f0(kFrames), f1(kFrames), f2(kFrames);
    float* floats[3] = {f0.data(), f1.data(), f2.data()};
    EXPECT_EQ(wav.seek(2), 2u);
    ASSERT_EQ(wav.readFloat(floats, 2), 2u);
    // Element 16 of the block holds 17 << 16. Dividing by 2^31 maps the int32_t range to -1..1.
    EXPECT_EQ(f2[0], float(block[2 * kFrames + 2]) / 2147483648.0f);
    // Overwrite frames 2 and 3 through channel pointers (r+b), then read the block.
    wav.seek(2);
    ASSERT_EQ(wav.writeFloat(floats, 2), 2u);
    // Follows the float write without a seek and so lands in frame 4, which takes the values of
    // frame 0. Both sample types share one position.
    ASSERT_EQ(wav.writeInt(channels, 1), 1u);
    wav.seek(0);
    std::vector<float> all(3 * kFrames);
    ASSERT_EQ(wav.readFloatBlock(all.data(), kFrames), kFrames);
    // Element 11 is frame 4 of channel 1. It was 12 << 16 and must now be 8 << 16, the first
    // sample of that channel.
    EXPECT_EQ(all[kFrames + 4], float(block[kFrames]) / 2147483648.0f);  // frame 4 = channel 1 frame 0
}

TEST_F(OrvWavFileTest, LargeFileBecomesRf64ThatIndependentReadersOpen) {
    const std::string file = path("large.wav");
    // This many 3-byte samples fill 4294967295 bytes, the most a 32-bit size can state. The one
    // written after them takes the data to 4294967298.
    const uint64_t frame = 0x55555555ull;  // 24-bit mono: data just past 4 GiB (sparse)
    {
        OrvWavFile wav(sys, file, 1, 48000.0, OrvWavFile::Int24, "wb");
        // Seeking past the end and writing leaves a hole, so on file systems with sparse files
        // little disk space is used and the test stays quick.
        wav.seek(frame);
        int32_t sample = 0x12345600;
        ASSERT_EQ(wav.writeIntBlock(&sample, 1), 1u);
    }
    {
        OrvWavFile wav(sys, file, "rb");
        EXPECT_EQ(wav.getSampleCount(), frame + 1);
        wav.seek(frame);
        int32_t sample = 0;
        // Reads at an offset near 4 GiB, so a position cut to 32 bits would show up here.
        ASSERT_EQ(wav.readIntBlock(&sample, 1), 1u);
        EXPECT_EQ(sample, 0x12345600);
    }
    const std::string frames = std::to_string(frame + 1);
    if (haveTool("sndfile-info")) {
        const std::string info = runCommand("sndfile-info '" + file + "' 2>&1");
        EXPECT_NE(info.find("RF64"), std::string::npos) << info;
        EXPECT_NE(info.find("Frames      : " + frames), std::string::npos) << info;
    }
    // (sox --i scans a file this size end to end, too slow for a unit test.)
}

// The print master's pattern: mono files written and read block by block across all files,
// each sample converted straight into and out of the stream's buffer. The files hold the bytes
// of the same samples written without any buffer (the per-sample code's bytes, see
// WaveSampleConversionTest), and read back the same samples, for a buffer smaller than a
// sample (no windows), the default one and the print master's 2 MiB.
TEST_F(OrvWavFileTest, InterleavedMonoFilesHoldTheUnbufferedBytesForEveryBufferSize) {
    constexpr uint64_t kBlock = 2000;
    struct Format {
        uint32_t code;
        uint32_t bytesPerSample;
        bool isFloat;
    };
    const Format formats[] = {{OrvWavFile::Int24, 3, false}, {OrvWavFile::Int16, 2, false}, {OrvWavFile::Float32, 4, true}};
    // 100001 samples of 3 bytes are 300003 bytes, more than the 262144 of two such runs. The odd
    // count also leaves a last block of one sample.
    std::vector<int32_t> ints(100001);  // past two 128 KiB runs of 24-bit samples
    std::vector<float> floats(ints.size());
    for (uint64_t k = 0; k < ints.size(); ++k) {
        // The product is cut to 32 bits, which spreads the values over the whole integer range,
        // low bits included, so conversion to the narrower formats has something to discard.
        ints[k] = int32_t(uint32_t(k * 2654435761u));
        // Scales the integer range to -1.25..1.25, so some values exceed what the integer formats
        // can hold.
        floats[k] = float(int32_t(uint32_t(k * 40503u * 65537u))) * (1.25f / 2147483648.0f);  // past full scale too
    }
    for (uint32_t buffer : {2u, 8192u, 2u << 20}) {
        // Set before this pass creates its files, since it takes no file argument and concerns
        // those opened afterwards.
        set_file_io_options(buffer, 1, 1);
        // The tiny buffer moves a few bytes per system call: a shorter file.
        const uint64_t kFrames = buffer < 16 ? 4001 : ints.size();
        for (const Format& f : formats) {
            SCOPED_TRACE(std::to_string(buffer) + " byte buffer, " + std::to_string(f.bytesPerSample) + " bytes");
            // Unbuffered: the data chunk as written by the transfer functions into memory.
            MemoryStream memory[2];
            // Index 0 is the reference written from integers, index 1 the one from floats; the
            // file names below follow the same order.
            wav_state state[2];
            wav_format format{};
            format.sample_rate = 48000;
            format.channel_count = 1;
            format.bytes_per_sample = f.bytesPerSample;
            format.is_float = f.isFloat;
            // Whole files are compared later, header included, so the reference must have the same
            // header layout as a file that OrvWavFile creates.
            format.rf64_capable = 1;
            for (int i = 0; i < 2; ++i) {
                ASSERT_EQ(wav_open(&state[i], memory[i].stream(), &format), 0);
                void* channel[1] = {i == 0 ? static_cast<void*>(ints.data()) : static_cast<void*>(floats.data())};
                ASSERT_EQ(wav_write_samples(&state[i], {1, 1, i == 0 ? wav_sample_int32 : wav_sample_float32, channel}, kFrames),
                          kFrames);
                // Completes the header in memory; the comparison below covers those bytes as well
                // as the samples.
                ASSERT_EQ(wav_finalise_header(&state[i]), 0);
            }
            {
                // Both files stay open while blocks go to them in turn, so each must keep its own
                // position and buffered bytes. The end of this scope closes them, and the files
                // may be read only after that.
                OrvWavFile fromInt(sys, path("int.wav"), 1, 48000.0, f.code, "wb");
                OrvWavFile fromFloat(sys, path("float.wav"), 1, 48000.0, f.code, "wb");
                std::vector<int32_t> intBlock(kBlock);
                std::vector<float> floatBlock(kBlock);
                for (uint64_t done = 0; done < kFrames; done += kBlock) {
                    // The last block is shorter: 4001 frames give 2000, 2000 and 1.
                    const uint64_t n = std::min(kBlock, kFrames - done);
                    std::copy_n(ints.begin() + long(done), n, intBlock.begin());
                    std::copy_n(floats.begin() + long(done), n, floatBlock.begin());
                    ASSERT_EQ(fromInt.writeIntBlock(intBlock.data(), n), n);
                    ASSERT_EQ(fromFloat.writeFloatBlock(floatBlock.data(), n), n);
                }
            }
            const std::string names[2] = {"int.wav", "float.wav"};
            for (int i = 0; i < 2; ++i) {
                SCOPED_TRACE(names[i]);
                EXPECT_EQ(readFile(path(names[i])), memory[i].bytes());
                OrvWavFile back(sys, path(names[i]), "rb");
                ASSERT_EQ(back.getSampleCount(), kFrames);
                std::vector<int32_t> wantInt(kFrames), gotInt(kFrames);
                std::vector<float> wantFloat(kFrames), gotFloat(kFrames);
                void* wantInts[1] = {wantInt.data()};
                void* wantFloats[1] = {wantFloat.data()};
                // Writing left the position at the end, and the first read leaves it there again,
                // so each read starts with a seek to 0.
                wav_seek(&state[i], 0);
                // The expected samples are read back from the reference instead of taken from the
                // inputs, because the narrower formats have dropped bits and limited the range.
                ASSERT_EQ(wav_read_samples(&state[i], {1, 1, wav_sample_int32, wantInts}, kFrames), kFrames);
                wav_seek(&state[i], 0);
                ASSERT_EQ(wav_read_samples(&state[i], {1, 1, wav_sample_float32, wantFloats}, kFrames), kFrames);
                // Integers are read back in blocks, floats in a single call after the rewind, so
                // short and long transfers are both covered.
                for (uint64_t done = 0; done < kFrames; done += kBlock) {
                    const uint64_t n = std::min(kBlock, kFrames - done);
                    ASSERT_EQ(back.readIntBlock(gotInt.data() + done, n), n);
                }
                back.seek(0);
                ASSERT_EQ(back.readFloatBlock(gotFloat.data(), kFrames), kFrames);
                EXPECT_EQ(gotInt, wantInt);
                // Compares bits instead of values, so 0.0 and -0.0 count as different.
                EXPECT_TRUE(std::equal(gotFloat.begin(), gotFloat.end(), wantFloat.begin(),
                                       [](float a, float b) { return std::memcmp(&a, &b, 4) == 0; }));
            }
        }
    }
    // The setting outlasts this test, so the default buffer size is put back for the tests that
    // run after it in the same process.
    set_file_io_options(8192, 1, 1);
}

}  // namespace
