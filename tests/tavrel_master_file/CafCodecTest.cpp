/*
 * Checks the CAF reader and writer on files held in memory, both by comparing stored bytes at
 * fixed offsets and by reading samples back through the codec. Files come either from caf_create
 * or from a header built out of a Desc with chunks appended. In both, the file header and desc
 * chunk take 52 bytes, the data chunk's size field sits at 56, and samples begin at 68, after a
 * 4-byte edit count. Several tests repeat their work with different windowBytes, so that copied
 * and in-place access must give the same result. Each MemoryFile is declared before its Handle,
 * because closing can still write to it.
 */
#include "CafCodec.h"

#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "CafTestSupport.h"

using namespace tavrel_storage;
using caf_test::Desc;
using caf_test::MemoryFile;

namespace {

// Owns a codec handle for one scope, so an assertion that leaves a test early still releases it. A
// test that closes the handle itself must set h to null afterwards, or the destructor would close
// it a second time.
struct Handle {
    caf_handle* h = nullptr;
    ~Handle()
    {
        // A close that fails leaves the handle alive so that it can be tried again; here nobody
        // will retry, so it is freed directly.
        if (h && caf_file_close(h) != 0)
            caf_free(h);
    }
};

// Reads eight bytes as a big-endian number, whatever the host's byte order. Access goes through
// at(), so a file that is too short throws instead of reading past its end.
uint64_t be64At(const std::vector<uint8_t>& b, size_t at)
{
    uint64_t v = 0;
    for (size_t i = 0; i < 8; ++i)
        v = v << 8 | b.at(at + i);
    return v;
}

std::vector<uint8_t> createEmpty(uint32_t rate, uint32_t channels)
{
    MemoryFile file;
    const caf_stream s = file.stream();
    caf_format format{rate, channels, 0, caf_int24_le};
    Handle h{caf_create(&s, &format)};
    EXPECT_NE(h.h, nullptr);
    // The bytes are copied before the handle's destructor runs, so the caller sees the file as
    // caf_create left it, ahead of anything the close might write.
    return file.bytes;
}

// Writes planar 32-bit samples at the handle's current position and returns the number of frames
// the codec accepted. The first plane's length sets the frame count, so the other planes must be
// at least as long; with no planes it asks for zero frames.
uint64_t writeInts(caf_handle* h, std::vector<std::vector<int32_t>>& planes)
{
    std::vector<void*> rows;
    for (auto& p : planes)
        rows.push_back(p.data());
    const caf_buffer b{uint32_t(planes.size()), 1, caf_sample_int32, rows.data()};
    return caf_write(h, &b, planes.empty() ? 0 : planes[0].size());
}

// The per-sample float conversion as it was first written, with branches: the reference of the
// block conversions.
int32_t previousFloatTo24(float x)
{
    // Scales by 2^23 and rounds halves away from zero by adding or taking off 0.5 before the
    // truncating cast. An input of 2.5 / 2^23 gives 2.5, then 3.0, then 3; its negative gives -3.
    const float s = x * 8388608.0f;
    const float r = s < 0.0f ? s - 0.5f : s + 0.5f;
    // Both limits are tested before the cast, since converting an out-of-range float to an integer
    // is undefined. Infinities stop here too, while a NaN fails both comparisons and falls through
    // to the check below.
    if (r <= -8388608.0f)
        return -8388608;
    if (r >= 8388607.0f)
        return 8388607;
    if (std::isnan(r))
        return 0;
    return int32_t(r);
}

}  // namespace

TEST(CafCodec, CreatedHeaderIsTheDocumentedLayout)
{
    // Creating alone must produce the complete 68-byte file, with no sync or close. The data size
    // of 4 covers just the edit count, as there are no samples yet.
    const std::vector<uint8_t> bytes = createEmpty(48000, 2);
    const std::vector<uint8_t> expected = {
        'c', 'a', 'f', 'f', 0, 1, 0, 0,                      // magic, version 1, flags 0
        'd', 'e', 's', 'c', 0, 0, 0, 0, 0, 0, 0, 32,         // desc, size 32
        0x40, 0xE7, 0x70, 0, 0, 0, 0, 0,                     // 48000.0
        'l', 'p', 'c', 'm', 0, 0, 0, 2, 0, 0, 0, 6,          // lpcm, little-endian, 6 bytes per packet
        0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 24,                 // 1 frame per packet, 2 channels, 24 bits
        'd', 'a', 't', 'a', 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0  // data, size 4, edit count 0
    };
    EXPECT_EQ(bytes, expected);
}

TEST(CafCodec, HeaderRateIsOneOfThreeValues)
{
    // The last pair shows that the stored rate can differ from the requested one: 88200 is written
    // as 44100.0.
    const std::pair<uint32_t, double> cases[] = {{48000, 48000.0}, {96000, 96000.0}, {44100, 44100.0}, {88200, 44100.0}};
    for (const auto& c : cases) {
        const std::vector<uint8_t> bytes = createEmpty(c.first, 1);
        // The rate is the first field of the desc chunk, after 8 bytes of file header and 12 of
        // chunk header.
        const uint64_t bits = be64At(bytes, 20);
        double rate;
        std::memcpy(&rate, &bits, 8);
        EXPECT_EQ(rate, c.second) << c.first;
    }
}

TEST(CafCodec, FloatAndIntegerSamplesBecome24BitLittleEndian)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The stored column holds the low 24 bits of the two's complement value. For -1e-7 the scaled
    // value is about -0.84, which rounds to -1 and is stored as 0xFFFFFF; 1.0 would be 2^23, one
    // above the largest value, so it clamps to 0x7FFFFF.
    const struct {
        float in;
        uint32_t stored;
    } cases[] = {{1.0f, 0x7FFFFF}, {-1.0f, 0x800000}, {0.5f, 0x400000}, {-0.5f, 0xC00000}, {1e-7f, 1},
                 {2.0f, 0x7FFFFF}, {-3.0f, 0x800000}, {inf, 0x7FFFFF}, {-inf, 0x800000}, {nan, 0},
                 {0.0f, 0},        {-1e-7f, 0xFFFFFF}};
    MemoryFile file;
    const caf_stream s = file.stream();
    caf_format format{48000, 1, 0, caf_int24_le};
    Handle h{caf_create(&s, &format)};
    ASSERT_NE(h.h, nullptr);
    std::vector<float> samples;
    for (const auto& c : cases)
        samples.push_back(c.in);
    void* rows[] = {samples.data()};
    const caf_buffer b{1, 1, caf_sample_float, rows};
    ASSERT_EQ(caf_write(h.h, &b, samples.size()), samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        // Mono samples lie three bytes apart from offset 68, lowest byte first.
        const uint8_t* p = file.bytes.data() + 68 + 3 * i;
        EXPECT_EQ(uint32_t(p[0] | p[1] << 8 | p[2] << 16), cases[i].stored) << "case " << i;
    }

    // Over edge values and a sweep of bit patterns, the bytes are those of the previous
    // per-sample conversion.
    std::vector<float> sweep = {-0.0f, -nan, std::numeric_limits<float>::denorm_min(), -1e-40f,
                                std::nextafter(1.0f, 2.0f), std::nextafter(1.0f, 0.0f), std::nextafter(-1.0f, -2.0f),
                                8388606.5f / 8388608.0f, -8388607.5f / 8388608.0f, 2.5f / 8388608.0f,
                                -2.5f / 8388608.0f};
    // The counter is 64 bits wide because a 32-bit one would wrap before reaching the limit. The
    // step is 2^17 - 1, so low bits vary along with the high ones, and the sweep visits 32,769
    // patterns, among them NaNs, infinities and denormals.
    for (uint64_t bits = 0; bits < (uint64_t(1) << 32); bits += 131071) {
        const uint32_t b = uint32_t(bits);
        float x;
        std::memcpy(&x, &b, 4);
        sweep.push_back(x);
    }
    MemoryFile swept;
    const caf_stream sweptStream = swept.stream();
    Handle sweptHandle{caf_create(&sweptStream, &format)};
    ASSERT_NE(sweptHandle.h, nullptr);
    void* sweepRows[] = {sweep.data()};
    const caf_buffer sweepBuffer{1, 1, caf_sample_float, sweepRows};
    ASSERT_EQ(caf_write(sweptHandle.h, &sweepBuffer, sweep.size()), sweep.size());
    uint64_t mismatches = 0;
    for (size_t i = 0; i < sweep.size(); ++i) {
        const uint8_t* p = swept.bytes.data() + 68 + 3 * i;
        // The reference returns a signed number, so it is masked to 24 bits before comparing: -1
        // becomes 0xFFFFFF.
        mismatches += uint32_t(p[0] | p[1] << 8 | p[2] << 16) != (uint32_t(previousFloatTo24(sweep[i])) & 0xFFFFFF);
    }
    EXPECT_EQ(mismatches, 0u);

    // Integer input is full scale in 32 bits and keeps its top three bytes. 0x12345678 loses 0x78
    // and lands as 56 34 12 over the first frame, which the seek below selects.
    std::vector<std::vector<int32_t>> ints = {{0x12345678}};
    caf_seek(h.h, 0);
    ASSERT_EQ(writeInts(h.h, ints), 1u);
    EXPECT_EQ(file.bytes[68], 0x56);
    EXPECT_EQ(file.bytes[69], 0x34);
    EXPECT_EQ(file.bytes[70], 0x12);
}

TEST(CafCodec, WrittenSamplesReadBackAsIntegerAndFloat)
{
    // Through a copy, and in place through windows that end inside frames.
    for (const uint64_t windowBytes : {0, 1000}) {
        SCOPED_TRACE(windowBytes);
        MemoryFile file;
        file.windowBytes = windowBytes;
        const caf_stream s = file.stream();
        caf_format format{48000, 2, 0, caf_int24_le};
        Handle h{caf_create(&s, &format)};
        ASSERT_NE(h.h, nullptr);
        // Enough frames to cross the conversion buffer a few times.
        const size_t frames = 3 * (caf_conversion_buffer_size / 6) + 17;
        std::vector<std::vector<int32_t>> planes(2, std::vector<int32_t>(frames));
        for (size_t i = 0; i < frames; ++i) {
            // Walks the signed 24-bit range. The second plane is the bitwise complement of the
            // first, which cannot leave the range: at i = 0 the pair is -8388608 and 8388607.
            // Swapped channels would therefore show at once.
            planes[0][i] = int32_t((i * 7919) % 16777216) - 8388608;
            planes[1][i] = -planes[0][i] - 1;
        }
        std::vector<std::vector<int32_t>> shifted = planes;
        // The codec takes 32-bit full scale, so the 24-bit values move up by 8 bits. The low byte
        // is then zero, and nothing is lost in the file, which lets the integers be compared
        // exactly after reading. The shift is done unsigned because the values may be negative.
        for (auto& p : shifted)
            for (auto& v : p)
                v = int32_t(uint32_t(v) << 8);
        ASSERT_EQ(writeInts(h.h, shifted), frames);
        ASSERT_EQ(caf_sync(h.h), 0);
        // Six bytes per stereo frame plus the 4-byte edit count.
        EXPECT_EQ(be64At(file.bytes, 56), frames * 6 + 4);
        ASSERT_EQ(caf_file_close(h.h), 0);
        h.h = nullptr;

        // Opening the same stream again takes the format and length from the stored header, not
        // from the writer's state.
        Handle r{caf_open(&s)};
        ASSERT_NE(r.h, nullptr);
        EXPECT_EQ(caf_get_format(r.h)->frame_count, frames);
        EXPECT_EQ(caf_get_format(r.h)->code, caf_int24_le);
        std::vector<int32_t> a(frames), b(frames);
        void* rows[] = {a.data(), b.data()};
        const caf_buffer ib{2, 1, caf_sample_int32, rows};
        // Asking for 100 frames more than the file holds must return just those that exist.
        ASSERT_EQ(caf_read(r.h, &ib, frames + 100), frames);
        EXPECT_EQ(a, shifted[0]);
        EXPECT_EQ(b, shifted[1]);

        std::vector<float> fa(frames), fb(frames);
        void* frows[] = {fa.data(), fb.data()};
        const caf_buffer fbuf{2, 1, caf_sample_float, frows};
        // The integer read left the position at the end, so without this seek the float read would
        // return nothing.
        caf_seek(r.h, 0);
        ASSERT_EQ(caf_read(r.h, &fbuf, frames), frames);
        // A 24-bit integer fits a float exactly and so does its product with 2^-23, which is why
        // equality is tested with no tolerance.
        for (size_t i = 0; i < frames; i += 997) {
            EXPECT_EQ(fa[i], float(planes[0][i]) * std::ldexp(1.0f, -23)) << i;
            EXPECT_EQ(fb[i], float(planes[1][i]) * std::ldexp(1.0f, -23)) << i;
        }
        EXPECT_EQ(caf_read(r.h, &fbuf, 1), 0u);
    }
}

TEST(CafCodec, SyncStatesTheSampleBytesAndSeekClamps)
{
    MemoryFile file;
    const caf_stream s = file.stream();
    caf_format format{48000, 2, 0, caf_int24_le};
    Handle h{caf_create(&s, &format)};
    ASSERT_NE(h.h, nullptr);
    // Ten stereo frames take 60 bytes, so the size field goes from 4 to 64 at the first sync and
    // the file becomes 128 bytes long.
    std::vector<std::vector<int32_t>> planes(2, std::vector<int32_t>(10, 0x100));
    ASSERT_EQ(writeInts(h.h, planes), 10u);
    EXPECT_EQ(be64At(file.bytes, 56), 4u);  // not yet synced
    ASSERT_EQ(caf_sync(h.h), 0);
    EXPECT_EQ(be64At(file.bytes, 56), 64u);
    EXPECT_EQ(file.bytes.size(), 68u + 60u);

    // Seeking past the end lands on the end: the next write appends.
    caf_seek(h.h, 1000);
    // Had the position stayed at 1000, there would be a gap in the data. Twenty frames give 120 +
    // 4 = 124.
    ASSERT_EQ(writeInts(h.h, planes), 10u);
    ASSERT_EQ(caf_sync(h.h), 0);
    EXPECT_EQ(be64At(file.bytes, 56), 124u);
    // Overwriting inside the data does not grow it.
    caf_seek(h.h, 2);
    // Frames 2 to 11 lie within the 20 already there, so the size stays at 124.
    ASSERT_EQ(writeInts(h.h, planes), 10u);
    ASSERT_EQ(caf_sync(h.h), 0);
    EXPECT_EQ(be64At(file.bytes, 56), 124u);

    // A failing header rewrite is reported, and retried by the next sync.
    caf_seek(h.h, 20);
    // Starting at frame 20, the end, this write brings the file to 30 frames, so the header needs
    // a new size when the failure is switched on.
    ASSERT_EQ(writeInts(h.h, planes), 10u);
    // The size field covers offsets 56 to 63, so a failure point of 60 falls inside it.
    file.failWritesFrom = 60;
    EXPECT_EQ(caf_sync(h.h), -1);
    // A failed close must not release the handle: the next close uses it again, and only after
    // that one succeeds is the pointer cleared.
    EXPECT_EQ(caf_file_close(h.h), -1);
    file.failWritesFrom = UINT64_MAX;
    EXPECT_EQ(caf_file_close(h.h), 0);
    h.h = nullptr;
    // The successful close wrote the pending size: 30 frames of 6 bytes plus 4.
    EXPECT_EQ(be64At(file.bytes, 56), 184u);
}

TEST(CafCodec, ShortWriteReturnsTheFramesWritten)
{
    for (const uint64_t windowBytes : {0, 4096}) {
        SCOPED_TRACE(windowBytes);
        MemoryFile file;
        file.windowBytes = windowBytes;
        const caf_stream s = file.stream();
        caf_format format{48000, 1, 0, caf_int24_le};
        Handle h{caf_create(&s, &format)};
        ASSERT_NE(h.h, nullptr);
        const uint64_t perBuffer = caf_conversion_buffer_size / 3;
        // The failure point lies five bytes into the second buffer's worth of samples, past one
        // whole 3-byte frame and inside the next.
        const uint64_t failAt = 68 + perBuffer * 3 + 5;
        file.failWritesFrom = failAt;
        std::vector<std::vector<int32_t>> planes(1, std::vector<int32_t>(perBuffer * 2));
        const uint64_t written = writeInts(h.h, planes);
        // Without windows a buffer goes out as a unit, so the refused second one contributes no
        // frames and the count is exactly one buffer. With windows part of it may get through, and
        // the test asks instead that the count and the file's length agree.
        if (windowBytes == 0) {
            EXPECT_EQ(written, perBuffer);
        } else {
            // Every frame counted is in the file, and none that is not.
            EXPECT_GT(written, 0u);
            EXPECT_LE(68 + written * 3, failAt);
            EXPECT_EQ(file.bytes.size(), 68 + written * 3);
        }
        // Writes work again before the handle goes out of scope, so its closing can update the
        // header.
        file.failWritesFrom = UINT64_MAX;
    }
}

TEST(CafCodec, ReadsBigAndLittleEndian16And24Bit)
{
    struct Case {
        const char* name;
        uint32_t flags, bits;
        std::vector<uint8_t> sample;  // one mono sample
        uint32_t code;
        int32_t expected;
    };
    // Flag value 2 marks little-endian samples and 0 big-endian. Whatever the file's width, a
    // sample read as an integer fills the top bits: 0x8001 becomes 0x80010000 and 0x123456 becomes
    // 0x12345600.
    const Case cases[] = {
        {"16 big", 0, 16, {0x80, 0x01}, caf_int16_be, int32_t(0x80010000u)},
        {"16 little", 2, 16, {0x01, 0x80}, caf_int16_le, int32_t(0x80010000u)},
        {"24 big", 0, 24, {0x12, 0x34, 0x56}, caf_int24_be, 0x12345600},
        {"24 little", 2, 24, {0x56, 0x34, 0x12}, caf_int24_le, 0x12345600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Desc d;
        d.flags = c.flags;
        d.bits = c.bits;
        d.channels = 1;
        d.bytesPerPacket = c.bits / 8;
        MemoryFile file;
        file.bytes = caf_test::header(d);
        // The four edit count bytes come before the sample and count towards the chunk's size.
        std::vector<uint8_t> body = {0, 0, 0, 0};
        body.insert(body.end(), c.sample.begin(), c.sample.end());
        caf_test::chunk(file.bytes, "data", body.size(), body);
        const caf_stream s = file.stream();
        Handle h{caf_open(&s)};
        ASSERT_NE(h.h, nullptr);
        EXPECT_EQ(caf_get_format(h.h)->code, c.code);
        EXPECT_EQ(caf_get_format(h.h)->frame_count, 1u);
        int32_t value = 0;
        void* rows[] = {&value};
        const caf_buffer b{1, 1, caf_sample_int32, rows};
        ASSERT_EQ(caf_read(h.h, &b, 1), 1u);
        EXPECT_EQ(value, c.expected);
        // Only 24-bit files take writes; the writer makes 3-byte samples in the file's byte order.
        EXPECT_EQ(caf_write(h.h, &b, 1), c.bits == 24 ? 1u : 0u);
        // The read left the position after the single frame, so the write appended a second one.
        // Its three bytes must equal the first sample's, which shows that the file's own byte
        // order was kept.
        if (c.bits == 24) {
            ASSERT_EQ(caf_sync(h.h), 0);
            EXPECT_EQ(std::vector<uint8_t>(file.bytes.end() - 3, file.bytes.end()), c.sample);
            EXPECT_EQ(file.bytes.size(), 52u + 16u + 6u);
            EXPECT_EQ(be64At(file.bytes, 56), 4u + 6u);
        }
    }
}

// Each row is one way a header or chunk list can be wrong. `opens` false: caf_open refuses it;
// otherwise it opens with `frames` frames.
TEST(CafCodec, MalformedFilesAreRefusedOrOpenEmpty)
{
    using caf_test::chunk;
    using caf_test::header;
    // Four bytes of edit count, then two stereo frames of six bytes each.
    const std::vector<uint8_t> twoFrames = {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // Takes the bytes by value, so every row edits its own copy of the header.
    auto with = [](std::vector<uint8_t> bytes, auto&& edit) {
        edit(bytes);
        return bytes;
    };
    // Changes fields of a default description, which by itself is one that opens, so a refusal
    // comes from the edit.
    auto desc = [](auto&& edit) {
        Desc d;
        edit(d);
        return caf_test::header(d);
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool opens;
        uint64_t frames;
    };
    // A bad file header or description is refused, while trouble in the chunks after it still
    // opens, with the frames that can be found. The huge channel count is paired with the packet
    // size that 3 * 0xFFFFFFFF wraps to in 32 bits, so a narrow multiplication would accept it. A
    // data size of 12 yields two frames because it matches the sample bytes without the edit
    // count; 15 fits neither reading and yields none.
    const std::vector<Case> cases = {
        {"empty", {}, false, 0},
        {"truncated magic", {'c', 'a', 'f'}, false, 0},
        {"wrong magic", with(header(Desc()), [](auto& b) { b[0] = 'C'; }), false, 0},
        {"desc size 33", with(header(Desc()), [](auto& b) { b[19] = 33; }), false, 0},
        {"truncated desc", with(header(Desc()), [](auto& b) { b.resize(40); }), false, 0},
        {"not lpcm", desc([](Desc& d) { d.format = "alac"; }), false, 0},
        {"flags 1", desc([](Desc& d) { d.flags = 1; }), false, 0},
        {"flags 3", desc([](Desc& d) { d.flags = 3; }), false, 0},
        {"8 bits", desc([](Desc& d) { d.bits = 8, d.bytesPerPacket = 2; }), false, 0},
        {"32 bits", desc([](Desc& d) { d.bits = 32, d.bytesPerPacket = 8; }), false, 0},
        {"zero channels", desc([](Desc& d) { d.channels = 0, d.bytesPerPacket = 0; }), false, 0},
        {"huge channels", desc([](Desc& d) { d.channels = 0xFFFFFFFF, d.bytesPerPacket = 0xFFFFFFFD; }), false, 0},
        {"frame bigger than buffer", desc([](Desc& d) { d.channels = 70000, d.bytesPerPacket = 210000; }), false, 0},
        {"packet size mismatch", desc([](Desc& d) { d.bytesPerPacket = 3; }), false, 0},
        {"zero packet size", desc([](Desc& d) { d.bytesPerPacket = 0; }), false, 0},
        {"two frames per packet", desc([](Desc& d) { d.framesPerPacket = 2; }), false, 0},
        {"no data chunk", header(Desc()), true, 0},
        {"data", with(header(Desc()), [&](auto& b) { chunk(b, "data", 16, twoFrames); }), true, 2},
        {"free before data", with(header(Desc()), [&](auto& b) {
             chunk(b, "free", 5, {9, 9, 9, 9, 9});
             chunk(b, "data", 16, twoFrames);
         }), true, 2},
        {"negative chunk size", with(header(Desc()), [&](auto& b) {
             // The data chunk that follows is valid, but zero frames are expected: the search must
             // end at the bad size, not guess where the next chunk starts.
             chunk(b, "free", uint64_t(-5), {});
             chunk(b, "data", 16, twoFrames);
         }), true, 0},
        {"huge chunk size", with(header(Desc()), [&](auto& b) {
             // This size is positive even as a signed number, yet it leads far beyond the end of
             // the file.
             chunk(b, "free", uint64_t(1) << 62, {});
             chunk(b, "data", 16, twoFrames);
         }), true, 0},
        {"chunk size wraps offset", with(header(Desc()), [&](auto& b) {
             // The chunk's body starts at offset 64, and adding this size wraps round to 51,
             // before the chunk itself. A search that followed it would move backwards and might
             // never end.
             chunk(b, "free", uint64_t(-13), {});
         }), true, 0},
        {"negative data size", with(header(Desc()), [&](auto& b) { chunk(b, "data", uint64_t(-16), twoFrames); }),
         true, 0},
        {"data to end of file", with(header(Desc()), [&](auto& b) { chunk(b, "data", uint64_t(-1), twoFrames); }),
         true, 2},
        {"data size beyond file", with(header(Desc()), [&](auto& b) { chunk(b, "data", 4 + 6 * 1000, twoFrames); }),
         true, 2},
        {"data size without edit count", with(header(Desc()), [&](auto& b) { chunk(b, "data", 12, twoFrames); }),
         true, 2},
        {"data size not whole frames", with(header(Desc()), [&](auto& b) { chunk(b, "data", 15, twoFrames); }), true,
         0},
        {"data size 3", with(header(Desc()), [&](auto& b) { chunk(b, "data", 3, {0, 0, 0}); }), true, 0},
        {"chunk header cut", with(header(Desc()), [&](auto& b) { b.insert(b.end(), {'d', 'a', 't', 'a', 0}); }),
         true, 0},
        {"zero rate", desc([](Desc& d) { d.rate = 0.0; }), true, 0},
        {"NaN rate", desc([](Desc& d) { d.rate = std::nan(""); }), true, 0},
    };
    // Windows of 7 bytes are one byte longer than a stereo frame, so their ends fall inside
    // frames.
    for (const Case& c : cases)
        for (const uint64_t windowBytes : {0, 7}) {
            SCOPED_TRACE(::testing::Message() << c.name << ", windows of " << windowBytes);
            MemoryFile file;
            file.bytes = c.bytes;
            file.windowBytes = windowBytes;
            const caf_stream s = file.stream();
            Handle h{caf_open(&s)};
            EXPECT_EQ(h.h != nullptr, c.opens);
            // A refused file leaves no handle to ask for a format or samples.
            if (!h.h)
                continue;
            EXPECT_EQ(caf_get_format(h.h)->frame_count, c.frames);
            std::vector<int32_t> a(8), b(8);
            void* rows[] = {a.data(), b.data()};
            const caf_buffer buffer{2, 1, caf_sample_int32, rows};
            // Eight frames are requested in every case, so the read has to stop by itself at the
            // count the format states, including zero.
            EXPECT_EQ(caf_read(h.h, &buffer, 8), c.frames);
        }
}

TEST(CafCodec, SaturatesHugeHeaderRates)
{
    Desc d;
    // This rate is far above what 32 bits can hold, so the format must report the largest 32-bit
    // value instead of a wrapped or undefined conversion.
    d.rate = 1e12;
    MemoryFile file;
    file.bytes = caf_test::header(d);
    const caf_stream s = file.stream();
    Handle h{caf_open(&s)};
    ASSERT_NE(h.h, nullptr);
    EXPECT_EQ(caf_get_format(h.h)->sample_rate, 4294967295u);
}

// Interleaving goes through tiles of channels and frames: for channel counts around the tile's
// width, strided and contiguous arrays, both byte orders and sample types, every byte written and
// every sample read is the one a plain per-sample loop gives, across tile and buffer boundaries.
TEST(CafCodec, InterleavingMatchesThePerSampleLayout)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> edges = {0.0f, -0.0f, 1.0f, -1.0f, std::nextafter(1.0f, 2.0f), std::nextafter(-1.0f, -2.0f),
                                      nan, -nan, inf, -inf, 1e-40f, -1e-40f, 0.5f / 8388608.0f,
                                      -0.5f / 8388608.0f, 2.5f / 8388608.0f, 8388606.5f / 8388608.0f, 3e9f};
    // Reads through a copy, and in place from windows that end inside frames and at chunk ends.
    const uint64_t windows[] = {0, 1000, 4096};
    for (const uint32_t channels : {1u, 3u, 63u, 64u, 65u, 130u})
        for (const uint32_t stride : {1u, 3u})
            for (const bool bigEndian : {false, true})
                for (const bool floats : {true, false}) {
                    // The window is derived from the other parameters in place of another loop.
                    // For a given channel count and stride, the byte order and sample type add 0,
                    // 1 or 2, so each such pair still meets all three window sizes.
                    const uint64_t windowBytes = windows[(channels + stride + bigEndian + floats) % 3];
                    SCOPED_TRACE(::testing::Message() << channels << " channels, stride " << stride
                                                      << (bigEndian ? ", big" : ", little")
                                                      << (floats ? ", float" : ", int") << ", windows of "
                                                      << windowBytes);
                    // Two full conversion buffers and 37 frames more, so the last pass is a
                    // partial one.
                    const uint64_t frames = 2 * (caf_conversion_buffer_size / (3 * channels)) + 37;
                    std::vector<std::vector<float>> fin(channels, std::vector<float>(frames * stride));
                    std::vector<std::vector<int32_t>> iin(channels, std::vector<int32_t>(frames * stride));
                    std::vector<void*> rows;
                    for (uint32_t c = 0; c < channels; ++c) {
                        for (uint64_t f = 0; f < frames; ++f) {
                            // A number that differs between neighbouring frames and channels, from
                            // which both inputs are derived, so a sample put in the wrong place is
                            // likely to show.
                            const uint64_t k = f * 131 + c * 7;
                            // Every fifth k picks an edge value. The others spread over about
                            // -1.05 to 1.05, which makes some ordinary values clamp as well.
                            fin[c][f * stride] =
                                k % 5 == 0 ? edges[k / 5 % edges.size()] : float(int64_t(k * 2654435761u % 4000001) - 2000000) / 1.9e6f;
                            iin[c][f * stride] = int32_t(uint32_t(k * 2654435761u));
                        }
                        rows.push_back(floats ? static_cast<void*>(fin[c].data()) : static_cast<void*>(iin[c].data()));
                    }
                    // The file begins as a header and a data chunk holding just its edit count. It
                    // opens with no frames, in the byte order the flags give, and the write below
                    // appends from dataStart.
                    Desc d;
                    d.flags = bigEndian ? 0 : 2;
                    d.channels = channels;
                    d.bytesPerPacket = 3 * channels;
                    MemoryFile file;
                    file.bytes = caf_test::header(d);
                    caf_test::chunk(file.bytes, "data", 4, {0, 0, 0, 0});
                    file.windowBytes = windowBytes;
                    const uint64_t dataStart = file.bytes.size();
                    const caf_stream s = file.stream();
                    Handle h{caf_open(&s)};
                    ASSERT_NE(h.h, nullptr);
                    const caf_buffer in{channels, stride, floats ? caf_sample_float : caf_sample_int32, rows.data()};
                    ASSERT_EQ(caf_write(h.h, &in, frames), frames);
                    ASSERT_EQ(file.bytes.size(), dataStart + frames * channels * 3);

                    uint64_t badBytes = 0;
                    std::vector<int32_t> expected(channels * frames);  // the stored samples, as read back
                    for (uint64_t f = 0; f < frames; ++f)
                        for (uint32_t c = 0; c < channels; ++c) {
                            // The expected value comes from the plain conversion for floats and
                            // from dropping the low byte for integers.
                            const int32_t v = floats ? previousFloatTo24(fin[c][f * stride]) : iin[c][f * stride] >> 8;
                            const uint32_t u = uint32_t(v) & 0xFFFFFF;
                            // The file is ordered by frame, then channel: with 3 channels, frame 2
                            // of channel 1 is sample 7, at byte 21 of the data.
                            const uint8_t* p = file.bytes.data() + dataStart + (f * channels + c) * 3;
                            const uint32_t stored = bigEndian ? uint32_t(p[0] << 16 | p[1] << 8 | p[2])
                                                              : uint32_t(p[2] << 16 | p[1] << 8 | p[0]);
                            badBytes += stored != u;
                            // Kept by channel, then frame, and moved up 8 bits, which is how an
                            // integer read returns a stored sample.
                            expected[c * frames + f] = int32_t(u << 8);
                        }
                    EXPECT_EQ(badBytes, 0u);

                    // The filler 7 marks places no read has touched. It cannot pass for an integer
                    // sample, since those end in a zero byte.
                    std::vector<std::vector<int32_t>> iout(channels, std::vector<int32_t>(frames * stride, 7));
                    std::vector<std::vector<float>> fout(channels, std::vector<float>(frames * stride, 7.0f));
                    std::vector<void*> irows, frows;
                    for (uint32_t c = 0; c < channels; ++c) {
                        irows.push_back(iout[c].data());
                        frows.push_back(fout[c].data());
                    }
                    const caf_buffer ib{channels, stride, caf_sample_int32, irows.data()};
                    const caf_buffer fb{channels, stride, caf_sample_float, frows.data()};
                    // The write left the position at the end, and the first read does so again, so
                    // both reads need a seek to the start.
                    caf_seek(h.h, 0);
                    ASSERT_EQ(caf_read(h.h, &ib, frames), frames);
                    caf_seek(h.h, 0);
                    ASSERT_EQ(caf_read(h.h, &fb, frames), frames);
                    uint64_t badSamples = 0, touchedGaps = 0;
                    for (uint32_t c = 0; c < channels; ++c)
                        for (uint64_t i = 0; i < frames * stride; ++i) {
                            // With stride 3, index 3 holds frame 1, while 4 and 5 are gaps that
                            // belong to the caller and must keep the filler.
                            if (i % stride != 0) {
                                touchedGaps += iout[c][i] != 7 || fout[c][i] != 7.0f;
                                continue;
                            }
                            const int32_t e = expected[c * frames + i / stride];
                            // The factor is 2^-31, which takes a full-scale 32-bit value to the
                            // range from -1 to 1. The expected integer has at most 24 significant
                            // bits, so the float result is exact and can be tested for equality.
                            badSamples += iout[c][i] != e || fout[c][i] != float(e) * 4.656612873077393e-10f;
                        }
                    EXPECT_EQ(badSamples, 0u);
                    EXPECT_EQ(touchedGaps, 0u);
                }
}

// 16-bit files of many channels read through the same tiles.
TEST(CafCodec, SixteenBitFilesOfManyChannelsReadSampleBySample)
{
    for (const uint32_t channels : {1u, 65u, 130u})
        for (const bool bigEndian : {false, true}) {
            SCOPED_TRACE(::testing::Message() << channels << (bigEndian ? " big" : " little"));
            // Three full buffers of two-byte samples and five frames over, so reading crosses
            // buffer boundaries and ends on a partial buffer.
            const uint64_t frames = 3 * (caf_conversion_buffer_size / (2 * channels)) + 5;
            Desc d;
            d.flags = bigEndian ? 0 : 2;
            d.bits = 16;
            d.channels = channels;
            d.bytesPerPacket = 2 * channels;
            std::vector<uint8_t> body = {0, 0, 0, 0};
            for (uint64_t i = 0; i < frames * channels; ++i) {
                // The multiplier is odd, so any 65,536 consecutive samples all differ, and a
                // sample taken from a nearby position cannot match by chance.
                const uint16_t v = uint16_t(i * 40503u);
                body.push_back(uint8_t(bigEndian ? v >> 8 : v));
                body.push_back(uint8_t(bigEndian ? v : v >> 8));
            }
            MemoryFile file;
            file.bytes = caf_test::header(d);
            caf_test::chunk(file.bytes, "data", body.size(), body);
            const caf_stream s = file.stream();
            Handle h{caf_open(&s)};
            ASSERT_NE(h.h, nullptr);
            std::vector<std::vector<int32_t>> out(channels, std::vector<int32_t>(frames));
            std::vector<void*> rows;
            for (auto& o : out)
                rows.push_back(o.data());
            const caf_buffer b{channels, 1, caf_sample_int32, rows.data()};
            ASSERT_EQ(caf_read(h.h, &b, frames), frames);
            uint64_t bad = 0;
            // The expected value is worked out again from the sample's place in the file, f *
            // channels + c, and moved to the top 16 bits, where an integer read puts a 16-bit
            // sample.
            for (uint64_t f = 0; f < frames; ++f)
                for (uint32_t c = 0; c < channels; ++c)
                    bad += out[c][f] != int32_t(uint32_t(uint16_t((f * channels + c) * 40503u)) << 16);
            EXPECT_EQ(bad, 0u);
        }
}
