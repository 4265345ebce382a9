// The RIFF/RF64 chunk layer: created layout, parser, finalisation, the RF64 switch, size limits.

#include "WaveFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include "WaveSampleConversion.h"
#include "WaveTestSupport.h"

using namespace tavrel_storage;
using namespace wave_test;

namespace {

// Value-initialising f leaves extensible, valid_bits and channel_mask at zero, which gives the
// plain 16-byte format chunk unless a test sets them afterwards. With rf64 true a 36-byte JUNK
// chunk is reserved, so mono or stereo data starts at 80 instead of 44.
wav_format makeFormat(uint32_t channels, uint32_t bytesPerSample, bool isFloat = false, bool rf64 = true) {
    wav_format f{};
    f.sample_rate = 48000;
    f.channel_count = channels;
    f.bytes_per_sample = bytesPerSample;
    f.is_float = isFloat;
    f.rf64_capable = rf64;
    return f;
}

// Writes at the state's current frame position and returns the frames accepted, which can be fewer
// than asked. The single channel pointer fits mono files only, and samples must hold at least the
// requested frames.
uint64_t writeInts(wav_state& s, std::vector<int32_t>& samples, uint64_t frames) {
    void* channels[1] = {samples.data()};
    return wav_write_samples(&s, {1, 1, wav_sample_int32, channels}, frames);
}

TEST(WaveFile, CreatedEmptyFileHasReserveFormatAndEmptyData) {
    MemoryStream m;
    wav_state s;
    const wav_format f = makeFormat(1, 3);
    ASSERT_EQ(wav_open(&s, m.stream(), &f), 0);
    ASSERT_EQ(wav_finalise_header(&s), 0);
    const auto& b = m.bytes();
    // 12 bytes of RIFF header, 36 for JUNK, 24 for fmt and 8 for the data header make 80. The RIFF
    // size leaves out the first 8 bytes, hence 72.
    ASSERT_EQ(b.size(), 80u);
    EXPECT_EQ(idAt(b, 0), "RIFF");
    EXPECT_EQ(u32At(b, 4), 72u);
    EXPECT_EQ(idAt(b, 8), "WAVE");
    EXPECT_EQ(idAt(b, 12), "JUNK");
    // The reserve has the size of a full ds64 payload: three 64-bit values and a 32-bit table
    // length, 3 * 8 + 4 = 28. Finalising can therefore turn JUNK into ds64 in place, without
    // moving the audio data.
    EXPECT_EQ(u32At(b, 16), 28u);
    for (size_t i = 20; i < 48; ++i) EXPECT_EQ(b[i], 0) << i;
    EXPECT_EQ(idAt(b, 48), "fmt ");
    EXPECT_EQ(u32At(b, 52), 16u);
    EXPECT_EQ(u16At(b, 56), 1u);       // PCM
    EXPECT_EQ(u16At(b, 58), 1u);       // channels
    EXPECT_EQ(u32At(b, 60), 48000u);   // rate
    EXPECT_EQ(u32At(b, 64), 144000u);  // bytes per second
    EXPECT_EQ(u16At(b, 68), 3u);       // block align
    EXPECT_EQ(u16At(b, 70), 24u);      // bits
    EXPECT_EQ(idAt(b, 72), "data");
    EXPECT_EQ(u32At(b, 76), 0u);
}

TEST(WaveFile, PlainAndExtensibleLayouts) {
    {
        MemoryStream m;
        wav_state s;
        const wav_format f = makeFormat(2, 4, true, false);
        ASSERT_EQ(wav_open(&s, m.stream(), &f), 0);
        ASSERT_EQ(wav_finalise_header(&s), 0);
        const auto& b = m.bytes();
        ASSERT_EQ(b.size(), 44u);
        EXPECT_EQ(idAt(b, 12), "fmt ");
        EXPECT_EQ(u16At(b, 20), 3u);  // IEEE float
        EXPECT_EQ(idAt(b, 36), "data");
    }
    MemoryStream m;
    wav_state s;
    wav_format f = makeFormat(6, 3);
    f.extensible = 1;
    f.valid_bits = 20;
    f.channel_mask = 0x3F;
    ASSERT_EQ(wav_open(&s, m.stream(), &f), 0);
    ASSERT_EQ(wav_finalise_header(&s), 0);
    const auto& b = m.bytes();
    // The fmt payload starts at 56 and grows from 16 to 40 bytes, so the file grows from 80 to
    // 104. The extension size sits at 56 + 16 = 72 and counts the 22 bytes behind it; the GUID
    // fills the last 16 bytes, from 80, and begins with the real format tag, 1 for PCM.
    ASSERT_EQ(b.size(), 104u);
    EXPECT_EQ(u32At(b, 52), 40u);
    EXPECT_EQ(u16At(b, 56), 0xFFFEu);
    EXPECT_EQ(u16At(b, 72), 22u);
    const uint8_t guid[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    EXPECT_TRUE(std::equal(guid, guid + 16, b.begin() + 80));

    // A null format makes wav_open parse the existing content instead of creating a file. No field
    // stores rf64_capable; the parser derives it from the JUNK reserve.
    wav_state r;
    ASSERT_EQ(wav_open(&r, m.stream(), nullptr), 0);
    EXPECT_EQ(r.format.extensible, 1u);
    EXPECT_EQ(r.format.valid_bits, 20u);
    EXPECT_EQ(r.format.channel_mask, 0x3Fu);
    EXPECT_EQ(r.format.channel_count, 6u);
    EXPECT_EQ(r.format.bytes_per_sample, 3u);
    EXPECT_EQ(r.format.rf64_capable, 1u);
}

TEST(WaveFile, OddDataGetsPadByteCountedInRiffOnly) {
    MemoryStream m;
    wav_state s;
    const wav_format f = makeFormat(1, 3);
    ASSERT_EQ(wav_open(&s, m.stream(), &f), 0);
    std::vector<int32_t> samples = {0x11223300, 0x44556600, 0x77000000};
    ASSERT_EQ(writeInts(s, samples, 3), 3u);
    ASSERT_EQ(wav_finalise_header(&s), 0);
    const auto& b = m.bytes();
    // Three frames of 3 bytes give 9 data bytes. RIFF chunks are padded to even length, so a zero
    // byte follows at 89. The data size stays 9, while the RIFF size covers the pad: 90 - 8 = 82.
    ASSERT_EQ(b.size(), 90u);
    EXPECT_EQ(u32At(b, 4), 82u);
    EXPECT_EQ(u32At(b, 76), 9u);
    EXPECT_EQ(b[89], 0);

    // Writing on after the pad grows the data over it.
    ASSERT_EQ(writeInts(s, samples, 1), 1u);
    ASSERT_EQ(wav_finalise_header(&s), 0);
    // 80 + 12 = 92: the new frame begins at 89, on the old pad. Keeping the pad would shift all
    // later samples by one byte.
    EXPECT_EQ(m.bytes().size(), 92u);
    EXPECT_EQ(u32At(m.bytes(), 76), 12u);
    EXPECT_EQ(u32At(m.bytes(), 4), 84u);
}

TEST(WaveFile, RepeatedFinaliseWritesNothing) {
    MemoryStream m;
    wav_state s;
    const wav_format f = makeFormat(2, 2);
    ASSERT_EQ(wav_open(&s, m.stream(), &f), 0);
    std::vector<int32_t> l(10, 1 << 20), r(10, -(1 << 20));
    void* channels[2] = {l.data(), r.data()};
    ASSERT_EQ(wav_write_samples(&s, {2, 1, wav_sample_int32, channels}, 10), 10u);
    ASSERT_EQ(wav_finalise_header(&s), 0);
    // Counted after the first finalise, so the writes for creation, audio and header update are
    // left out of the comparison.
    const int calls = m.writeCalls;
    ASSERT_EQ(wav_finalise_header(&s), 0);
    EXPECT_EQ(m.writeCalls, calls);
}

TEST(WaveFile, ParsesValidVariants) {
    const auto fmt16 = WaveBuilder::fmtPayload(1, 1, 48000, 16);
    const std::vector<uint8_t> twoFrames = {1, 0, 2, 0};
    auto extensible = WaveBuilder::fmtPayload(0xFFFE, 2, 44100, 24);
    WaveBuilder ext;
    ext.bytes = extensible;
    // Completes the 40-byte payload: extension size 22, 24 valid bits, mask 3, then the format tag
    // as the first four GUID bytes. The other twelve are fixed and come from tail.
    ext.u16(22).u16(24).u32(3).u32(1);
    const uint8_t tail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    ext.raw(tail, 12);
    extensible = ext.bytes;

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        uint64_t dataSize;
        uint32_t channels;
        uint32_t rf64Capable;
    };
    const std::vector<uint8_t> junk24(24, 0);
    const std::vector<uint8_t> junk8(8, 0);
    // Sizes that disagree with the file are cut to the smaller one. With a RIFF size of 38 the
    // content ends at 8 + 38 = 46; the data starts at 44, so 2 of its 4 bytes count. Parsing ends
    // once fmt and data are both found, so the broken second fmt goes unread. A 24-byte JUNK
    // suffices for RF64, because ds64 can go without its table length. In the RF64 row the 32-bit
    // sizes are 0xFFFFFFFF and the real ones come from ds64.
    const Case cases[] = {
        {"plain", WaveBuilder().chunk("fmt ", fmt16).chunk("data", twoFrames).finish(), 4, 1, 0},
        {"data before fmt", WaveBuilder().chunk("data", twoFrames).chunk("fmt ", fmt16).finish(), 4, 1, 0},
        {"fact and LIST around data",
         WaveBuilder().chunk("fmt ", fmt16).chunk("fact", {4, 0, 0, 0}).chunk("LIST", {'I', 'N', 'F', 'O', 1})
             .chunk("data", twoFrames).chunk("LIST", {'I', 'N', 'F', 'O'}).finish(),
         4, 1, 0},
        {"chunks after fmt and data are not read",
         WaveBuilder().chunk("fmt ", fmt16).chunk("data", twoFrames).chunk("fmt ", {1}).finish(), 4, 1, 0},
        {"leading JUNK of 24 makes it RF64-capable",
         WaveBuilder().chunk("JUNK", junk24).chunk("fmt ", fmt16).chunk("data", twoFrames).finish(), 4, 1, 1},
        {"short JUNK is skipped", WaveBuilder().chunk("JUNK", junk8).chunk("fmt ", fmt16).chunk("data", twoFrames).finish(),
         4, 1, 0},
        {"extensible PCM", WaveBuilder().chunk("fmt ", extensible).chunk("data", {1, 2, 3, 4, 5, 6}).finish(), 6, 2, 0},
        {"RIFF size beyond the file is clamped",
         WaveBuilder().chunk("fmt ", fmt16).chunk("data", twoFrames).finish(1000000), 4, 1, 0},
        {"data size beyond the file is cut",
         WaveBuilder().chunk("fmt ", fmt16).chunk("data", twoFrames, 1000).finish(), 4, 1, 0},
        {"RIFF size smaller than the file bounds the data",
         WaveBuilder().chunk("fmt ", fmt16).chunk("data", twoFrames).finish(38), 2, 1, 0},
        {"24-byte ds64",
         WaveBuilder("RF64").raw("ds64", 4).u32(24).u64(72).u64(4).u64(2).chunk("fmt ", fmt16)
             .chunk("data", twoFrames, 0xFFFFFFFF).finish(0xFFFFFFFF),
         4, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryStream m(c.bytes);
        wav_state s;
        ASSERT_EQ(wav_open(&s, m.stream(), nullptr), 0);
        EXPECT_EQ(s.data.size, c.dataSize);
        EXPECT_EQ(s.format.channel_count, c.channels);
        EXPECT_EQ(s.format.rf64_capable, c.rf64Capable);
    }
}

TEST(WaveFile, RefusesMalformedFiles) {
    const auto fmt16 = WaveBuilder::fmtPayload(1, 1, 48000, 16);
    const std::vector<uint8_t> data = {1, 0, 2, 0};
    // Arguments of 22, 0x71 and 1 give a valid extension; each row using this lambda changes one
    // of them or cuts the result short. A different extSize alters only the stored field, the
    // payload stays 40 bytes long.
    auto extensibleWith = [](uint32_t extSize, uint8_t guidByte, uint32_t subTag) {
        WaveBuilder b;
        b.bytes = WaveBuilder::fmtPayload(0xFFFE, 1, 48000, 16);
        b.u16(extSize).u16(16).u32(4).u32(subTag);
        const uint8_t tail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, guidByte};
        b.raw(tail, 12);
        return b.bytes;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // The duplicate chunks stand before the chunk of the other kind, since parsing ends once both
    // are known and a later duplicate would not be seen. A data chunk cut short by the end of the
    // file is accepted, but a fmt or ds64 chunk cut short is refused, as its fields are needed to
    // interpret the data. A RIFF size that is too large is clamped, while zero leaves no room for
    // chunks.
    const Case cases[] = {
        {"empty", {}},
        {"short header", {'R', 'I', 'F', 'F', 4, 0, 0}},
        {"not RIFF", WaveBuilder("RIFX").chunk("fmt ", fmt16).chunk("data", data).finish()},
        {"not WAVE", [&] { auto b = WaveBuilder().chunk("fmt ", fmt16).chunk("data", data).finish(); b[8] = 'X'; return b; }()},
        {"no data", WaveBuilder().chunk("fmt ", fmt16).finish()},
        {"no fmt", WaveBuilder().chunk("data", data).finish()},
        {"duplicate fmt", WaveBuilder().chunk("fmt ", fmt16).chunk("fmt ", fmt16).chunk("data", data).finish()},
        {"duplicate data", WaveBuilder().chunk("data", data).chunk("data", data).chunk("fmt ", fmt16).finish()},
        {"zero channels", WaveBuilder().fmt(1, 0, 48000, 16).chunk("data", data).finish()},
        {"rate zero", WaveBuilder().fmt(1, 1, 0, 16).chunk("data", data).finish()},
        {"zero bits", WaveBuilder().fmt(1, 1, 48000, 0).chunk("data", data).finish()},
        {"short fmt", WaveBuilder().chunk("fmt ", std::vector<uint8_t>(fmt16.begin(), fmt16.begin() + 14)).chunk("data", data).finish()},
        {"fmt size beyond the file", WaveBuilder().chunk("data", data).chunk("fmt ", std::vector<uint8_t>(fmt16.begin(), fmt16.begin() + 8), 16).finish()},
        {"unknown tag", WaveBuilder().fmt(2, 1, 48000, 16).chunk("data", data).finish()},
        {"float of 2 bytes", WaveBuilder().fmt(3, 1, 48000, 16).chunk("data", data).finish()},
        {"extension size below 22", WaveBuilder().chunk("fmt ", extensibleWith(21, 0x71, 1)).chunk("data", data).finish()},
        {"foreign GUID", WaveBuilder().chunk("fmt ", extensibleWith(22, 0x72, 1)).chunk("data", data).finish()},
        {"extensible with unknown sub-format", WaveBuilder().chunk("fmt ", extensibleWith(22, 0x71, 2)).chunk("data", data).finish()},
        {"truncated extension", [&] { auto e = extensibleWith(22, 0x71, 1); e.resize(30); return WaveBuilder().chunk("fmt ", e).chunk("data", data).finish(); }()},
        {"RF64 without ds64", WaveBuilder("RF64").chunk("fmt ", fmt16).chunk("data", data).finish(0xFFFFFFFF)},
        {"RF64 with short ds64", WaveBuilder("RF64").chunk("ds64", std::vector<uint8_t>(20, 0)).chunk("fmt ", fmt16).chunk("data", data).finish(0xFFFFFFFF)},
        {"RF64 with truncated ds64", WaveBuilder("RF64").raw("ds64", 4).u32(24).u64(0).finish(0xFFFFFFFF)},
        {"RIFF size of zero", WaveBuilder().chunk("fmt ", fmt16).chunk("data", data).finish(0)},
        {"truncated data header", [&] { auto b = WaveBuilder().chunk("fmt ", fmt16).finish(); b.insert(b.end(), {'d', 'a', 't'}); return b; }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryStream m(c.bytes);
        wav_state s;
        EXPECT_NE(wav_open(&s, m.stream(), nullptr), 0);
    }
}

TEST(WaveFile, CreateRefusesFormatsItCouldNotReadBack) {
    struct Case {
        const char* name;
        wav_format format;
    };
    wav_format noRate = makeFormat(1, 3);
    noRate.sample_rate = 0;
    // The fmt chunk stores the block align in 16 bits: 20000 channels of 4 bytes make 80000, above
    // the maximum of 65535, so the header could not describe the file.
    const Case cases[] = {
        {"no channels", makeFormat(0, 3)},
        {"no rate", noRate},
        {"no sample size", makeFormat(1, 0)},
        {"float of 3 bytes", makeFormat(1, 3, true)},
        {"block align past 16 bits", makeFormat(20000, 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryStream m;
        wav_state s;
        EXPECT_NE(wav_open(&s, m.stream(), &c.format), 0);
    }
}

TEST(WaveFile, CreateDiscardsPreviousContentAndReportsShortHeaders) {
    MemoryStream m(std::vector<uint8_t>(1000, 0xAB));
    wav_state s;
    const wav_format f = makeFormat(1, 2);
    ASSERT_EQ(wav_open(&s, m.stream(), &f), 0);
    ASSERT_EQ(wav_finalise_header(&s), 0);
    // The 1000 old bytes must be truncated, not just overwritten, or 920 stale bytes would stay
    // behind the data header.
    EXPECT_EQ(m.bytes().size(), 80u);

    // These capacities end inside the RIFF header, the JUNK payload and the fmt payload. wav_open
    // itself has to report the failure, since it already writes the header.
    for (uint64_t capacity : {8u, 30u, 60u}) {
        SCOPED_TRACE(capacity);
        MemoryStream full;
        full.capacity = capacity;
        EXPECT_NE(wav_open(&s, full.stream(), &f), 0);
    }
}

// Files past 4 GiB are sparse: only the headers and the last frames occupy the disk.
class WaveFileLarge : public ::testing::Test {
protected:
    void SetUp() override { dir_ = tempDir(); }
    // Runs after the test body, when its local FileStream objects are already destroyed, and also
    // after a failed assertion.
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string path(const char* name) const { return dir_ + "/" + name; }
    std::string dir_;
};

TEST_F(WaveFileLarge, SwitchesToRf64PastFourGigabytesAndParsesBack) {
    const std::string file = path("large.wav");
    // 16-bit mono: the RIFF size is 72 + data bytes. 0xFFFFFFFE stays RIFF, one frame more is RF64.
    const uint64_t lastRiffFrames = (0xFFFFFFFEull - 72) / 2;
    // The low 16 bits are zero, so the value survives storage as a 16-bit sample and can be
    // compared exactly.
    std::vector<int32_t> one = {0x12340000};
    {
        FileStream fs(file, true);
        ASSERT_TRUE(fs.ok());
        wav_state s;
        const wav_format f = makeFormat(1, 2);
        ASSERT_EQ(wav_open(&s, fs.stream(), &f), 0);
        // Seeks in frames, not bytes. Nothing is written before this frame, so the gap stays a
        // hole and a single frame is enough to bring the file to the limit.
        wav_seek(&s, lastRiffFrames - 1);
        ASSERT_EQ(writeInts(s, one, 1), 1u);
        ASSERT_EQ(wav_finalise_header(&s), 0);
        std::vector<uint8_t> head(80);
        ASSERT_EQ(fs.stream()->read(fs.stream()->context, 0, head.data(), 80), 80u);
        EXPECT_EQ(idAt(head, 0), "RIFF");
        EXPECT_EQ(u32At(head, 4), 0xFFFFFFFEu);
        EXPECT_EQ(idAt(head, 12), "JUNK");

        // Continues behind the last frame without a seek. The data grows to 4294967224 bytes,
        // which still fits its field, but the RIFF size grows to 0x100000000, which does not.
        ASSERT_EQ(writeInts(s, one, 1), 1u);
        ASSERT_EQ(wav_finalise_header(&s), 0);
        ASSERT_EQ(fs.stream()->read(fs.stream()->context, 0, head.data(), 80), 80u);
        EXPECT_EQ(idAt(head, 0), "RF64");
        EXPECT_EQ(u32At(head, 4), 0xFFFFFFFFu);
        EXPECT_EQ(idAt(head, 12), "ds64");
        EXPECT_EQ(u32At(head, 16), 28u);
        EXPECT_EQ(u64At(head, 20), 0xFFFFFFFEull + 2);           // RIFF size
        EXPECT_EQ(u64At(head, 28), (lastRiffFrames + 1) * 2);     // data size
        EXPECT_EQ(u64At(head, 36), lastRiffFrames + 1);          // sample count
        EXPECT_EQ(u32At(head, 44), 0u);                          // table length
        EXPECT_EQ(u32At(head, 76), (lastRiffFrames + 1) * 2);    // still fits 32 bits

        // Data itself past 32 bits: the data size field becomes 0xFFFFFFFF.
        wav_seek(&s, 0x80000000ull);
        ASSERT_EQ(writeInts(s, one, 1), 1u);
        ASSERT_EQ(wav_finalise_header(&s), 0);
        ASSERT_EQ(fs.stream()->read(fs.stream()->context, 0, head.data(), 80), 80u);
        EXPECT_EQ(u32At(head, 76), 0xFFFFFFFFu);
        // Frames 0 to 0x80000000 are 0x80000001 frames of 2 bytes each, 0x100000002 in all.
        EXPECT_EQ(u64At(head, 28), 0x100000002ull);
    }
    FileStream fs(file, false);
    wav_state s;
    ASSERT_EQ(wav_open(&s, fs.stream(), nullptr), 0);
    EXPECT_EQ(s.data.size, 0x100000002ull);
    EXPECT_EQ(s.riff_size, 0x100000002ull + 72);
    EXPECT_EQ(s.ds64_sample_count, 0x80000001ull);
    EXPECT_EQ(s.format.rf64_capable, 1u);
    std::vector<int32_t> back(1);
    void* channels[1] = {back.data()};
    wav_seek(&s, 0x80000000ull);
    // Asks for five frames starting at the last one. The read stops at the end of the data, and
    // the position advances by the one frame delivered, not by five. The buffer has room for just
    // that frame.
    ASSERT_EQ(wav_read_samples(&s, {1, 1, wav_sample_int32, channels}, 5), 1u);
    EXPECT_EQ(back[0], 0x12340000);
    EXPECT_EQ(wav_tell(&s), 0x80000001ull);

    // Cross-checks with libsndfile's tool where it is installed; 2147483649 is 0x80000001. Without
    // the tool the test ends with the checks above.
    if (!haveTool("sndfile-info")) return;
    const std::string info = runCommand("sndfile-info '" + file + "' 2>&1");
    EXPECT_NE(info.find("RF64"), std::string::npos) << info;
    EXPECT_NE(info.find("Frames      : 2147483649"), std::string::npos) << info;
}

// A file from elsewhere with a 24-byte "JUNK" reserve gets a 24-byte ds64: the table length
// does not fit and must not overwrite the "fmt " chunk behind it.
TEST_F(WaveFileLarge, ShortReserveBecomesShortDs64) {
    const std::string file = path("short_reserve.wav");
    {
        // The file is built by hand because wav_open reserves 28 bytes when it creates one. Here
        // fmt begins at 12 + 8 + 24 = 44.
        const auto bytes = WaveBuilder().chunk("JUNK", std::vector<uint8_t>(24, 0))
                               .fmt(1, 1, 48000, 16).chunk("data", {1, 0, 2, 0}).finish();
        std::FILE* out = std::fopen(file.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), out), bytes.size());
        std::fclose(out);
    }
    std::vector<int32_t> one = {0x7FFF0000};
    {
        FileStream fs(file, false);
        wav_state s;
        ASSERT_EQ(wav_open(&s, fs.stream(), nullptr), 0);
        ASSERT_EQ(s.format.rf64_capable, 1u);
        wav_seek(&s, 0x80000000ull);
        ASSERT_EQ(writeInts(s, one, 1), 1u);
        ASSERT_EQ(wav_finalise_header(&s), 0);
    }
    FileStream fs(file, false);
    std::vector<uint8_t> head(76);
    ASSERT_EQ(fs.stream()->read(fs.stream()->context, 0, head.data(), 76), 76u);
    EXPECT_EQ(idAt(head, 0), "RF64");
    EXPECT_EQ(idAt(head, 12), "ds64");
    // The three 64-bit values lie at 20, 28 and 36 and end at 44. A table length would land
    // exactly on the fmt id checked below.
    EXPECT_EQ(u32At(head, 16), 24u);
    EXPECT_EQ(u64At(head, 28), 0x100000002ull);
    EXPECT_EQ(idAt(head, 44), "fmt ");
    wav_state s;
    ASSERT_EQ(wav_open(&s, fs.stream(), nullptr), 0);
    EXPECT_EQ(s.data.size, 0x100000002ull);
    EXPECT_EQ(s.format.channel_count, 1u);
}

// The limit holds whether samples are written through the stream or into its windows.
TEST_F(WaveFileLarge, PlainRiffStopsAtItsLimit) {
    for (bool windows : {false, true}) {
        SCOPED_TRACE(windows ? "windows" : "writes");
        const std::string file = path("plain.wav");
        FileStream fs(file, true);
        ASSERT_TRUE(fs.ok());
        WindowedStream windowed(fs.stream(), 4096);
        wav_state s;
        const wav_format f = makeFormat(1, 2, false, false);
        ASSERT_EQ(wav_open(&s, windows ? windowed.stream() : fs.stream(), &f), 0);
        // Data starts at 44; the file may reach 0x100000006 bytes.
        const uint64_t lastFrame = (0x100000006ull - 44) / 2 - 1;
        std::vector<int32_t> two = {0x10000, 0x20000};
        wav_seek(&s, lastFrame);
        // The frame that fits is still stored, and the short count tells the caller that the limit
        // was hit.
        EXPECT_EQ(writeInts(s, two, 2), 1u);
        EXPECT_EQ(writeInts(s, two, 1), 0u);
        wav_seek(&s, 0x100000000ull);  // far past the limit: nothing, no wrap
        EXPECT_EQ(writeInts(s, two, 1), 0u);
        ASSERT_EQ(wav_finalise_header(&s), 0);
        // Neither the refused writes nor the seek past the limit may enlarge the sizes.
        EXPECT_EQ(s.riff_size, 0xFFFFFFFEull);
        std::vector<uint8_t> head(44);
        ASSERT_EQ(fs.stream()->read(fs.stream()->context, 0, head.data(), 44), 44u);
        EXPECT_EQ(idAt(head, 0), "RIFF");
        EXPECT_EQ(u32At(head, 4), 0xFFFFFFFEu);
        EXPECT_EQ(u32At(head, 40), 0xFFFFFFFEu - 36);
        std::vector<uint8_t> last(2);
        // 0x10000 becomes the 16-bit sample 1, stored little-endian as 01 00. Finding 02 00 would
        // mean that the refused second frame had replaced it.
        ASSERT_EQ(fs.stream()->read(fs.stream()->context, 0x100000004ull, last.data(), 2), 2u);
        EXPECT_EQ(last, (std::vector<uint8_t>{0x01, 0x00}));
        EXPECT_EQ(windowed.misuse, 0);
        // Proves that each run took the path it names. Otherwise the windows run could fall back
        // to plain writes and still pass.
        EXPECT_EQ(windowed.writeWindows > 0, windows);
    }
}

}  // namespace
