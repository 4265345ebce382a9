/*
 * Checks the chain that turns stored IAB frames into decoded ones: an MXF reader, an unpacker and
 * a small cache in front of them. The cache tests put a counting provider behind the cache, so its
 * list of requests shows which calls missed. The MXF tests run on DCP and IMF files and on files
 * that must be refused, and compare captured log lines by text and level. The last test decodes
 * one packed frame straight from memory.
 */
#include "FrameProviders.h"

#include <gtest/gtest.h>

#include "../iab/TestFrames.h"
#include "StorageTestFiles.h"
#include "print_master/PrintmasterStorageDesc.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace tavrel_storage;
using namespace tavrel_storage::iab;
using namespace iab_storage_test;

namespace {

// Counts the frames it is asked for; frames listed in `empty` come back as null.
class CountingProvider : public UnpackedFrameProvider {
public:
    std::shared_ptr<SourceFrame> getFrame(uint32_t frame) override {
        // Recorded before the null check, so a request that yields nothing still counts as one
        // that got past the cache.
        asked.push_back(frame);
        if (std::find(empty.begin(), empty.end(), frame) != empty.end()) return nullptr;
        auto f = std::make_shared<SourceFrame>();
        f->frameIndex = frame;
        return f;
    }
    std::vector<uint32_t> asked;
    std::vector<uint32_t> empty;
};

// Compares the whole message, so the quoting and the path in it must match to the character.
bool logged(const iab_test::SystemWithLog& log, const std::string& text, int level) {
    for (const auto& l : log.lines)
        if (l.text == text && l.level == level) return true;
    return false;
}

}  // namespace

TEST(IabFrameCache, KeepsTheLastFramesFirstInFirstOut) {
    struct Case {
        uint32_t capacity;
        std::vector<uint32_t> requests;
        std::vector<uint32_t> decoded;
    };
    // The last case traced: 5, 6 and 7 fill three slots and the second 5 is a hit. 8 then pushes
    // out 5, the oldest decoded, although it was just used, so the final 5 is decoded again.
    const Case cases[] = {
        {2, {0, 1, 0, 2, 0}, {0, 1, 2, 0}},      // 0 was used last but decoded first: dropped
        {2, {0, 1, 1, 0, 1, 2, 1}, {0, 1, 2}},   // forward with a look back
        {1, {0, 0, 1, 0}, {0, 1, 0}},
        {3, {5, 6, 7, 5, 8, 5}, {5, 6, 7, 8, 5}},
    };
    for (const Case& c : cases) {
        auto inner = std::make_shared<CountingProvider>();
        CachingUnpackedFrameProvider cache(inner, c.capacity);
        for (uint32_t r : c.requests) {
            auto f = cache.getFrame(r);
            ASSERT_TRUE(f);
            // Checked for hits as well as misses, so a cache that hands out the wrong slot fails
            // here.
            EXPECT_EQ(f->frameIndex, r);
        }
        EXPECT_EQ(inner->asked, c.decoded);
    }
}

TEST(IabFrameCache, EmptyFramesAreNotKept) {
    auto inner = std::make_shared<CountingProvider>();
    inner->empty = {3};
    CachingUnpackedFrameProvider cache(inner, 2);
    cache.getFrame(1);
    cache.getFrame(2);
    // With two slots holding 1 and 2, keeping the null result for 3 would push out 1, and the next
    // request for 1 would appear as a fourth entry in the list.
    EXPECT_FALSE(cache.getFrame(3));
    cache.getFrame(1);
    cache.getFrame(2);
    EXPECT_EQ(inner->asked, (std::vector<uint32_t>{1, 2, 3}));
}

TEST(IabMxfPackedFrameProvider, ReadsHeaderAndFramesOfBothFlavours) {
    struct Case {
        std::string path;
        uint64_t frames;
        std::string assetId;
        uint32_t spf;
    };
    // The last column is samples per frame at 48 kHz: 48000 / 24 = 2000 and 48000 / 25 = 1920.
    const Case cases[] = {{dcpFile(24), 12, "5f0c7d2e-8b1a-4c3d-9e6f-0a1b2c3d4e5f", 2000},
                          {dcpFile(25), 10, "a1b2c3d4-e5f6-4071-8293-a4b5c6d7e8f9", 1920},
                          {imfFile(), 4, "bebb6842-f959-43bc-82b4-fa848531526c", 2000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        iab_test::SystemWithLog log;
        auto packed = std::make_shared<MxfPackedFrameProvider>(log.sys, std::make_shared<DefaultMxfReaderFactory>(),
                                                               c.path);
        EXPECT_TRUE(logged(log, "Reading \"" + c.path + "\"", 5));
        EXPECT_EQ(packed->getDescriptor()->frameCount, c.frames);
        EXPECT_EQ(packed->getDescriptor()->assetId, c.assetId);
        // Decoding chain as the storage builds it.
        auto unpacked = std::make_shared<UnpackedFrameProviderImpl>(log.sys, packed);
        CachingUnpackedFrameProvider cache(unpacked, 2);
        // Last frame first, then a jump back to frame 0: for 12 frames the indices are 11 and 0,
        // so both ends of the range are decoded.
        for (uint32_t i : {uint32_t(c.frames - 1), 0u}) {
            auto frame = cache.getFrame(i);
            ASSERT_TRUE(frame);
            EXPECT_EQ(frame->frameIndex, i);
            ASSERT_EQ(frame->beds.size(), 1u);
            EXPECT_EQ(frame->beds[0].size(), 6u);
            EXPECT_EQ(frame->objects.size(), 4u);
            EXPECT_EQ(frame->beds[0][0]->samples.size(), c.spf);
        }
        // An index equal to the frame count is one past the end. The exception must come through
        // the unpacker and the cache, not turn into a null frame.
        EXPECT_THROW(cache.getFrame(uint32_t(c.frames)), PrintmasterStorageDesc::InvalidFormatException);
        EXPECT_TRUE(logged(log, "Failed to read frame at " + std::to_string(c.frames), 2));
    }
}

TEST(IabMxfPackedFrameProvider, RefusesWhatItCannotReadWithQuotedPaths) {
    ScratchFile wav("odd \"name\" & more.wav");
    writeAll(wav.path, {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'});
    ScratchFile encrypted("enc.mxf");
    writeAll(encrypted.path, readAll(std::string(VANTOR_REFERENCE_DIR) + "/dcp-iab/extra/ia-dcp-25fps-2f-encrypted.mxf"));
    ScratchFile truncated("truncated.mxf");
    auto bytes = readAll(dcpFile(24));
    bytes.resize(20000);  // header whole, index gone
    writeAll(truncated.path, bytes);

    std::string quotedWav = wav.path;
    // Puts & before each quote and each &, so "name" & becomes &"name&" &&. Stepping by 2 passes
    // both the inserted & and the character it escapes; a smaller step would find the same spot
    // again and loop forever.
    for (std::size_t at = 0; (at = quotedWav.find_first_of("\"&", at)) != std::string::npos; at += 2)
        quotedWav.insert(at, "&");
    const struct {
        std::string path;
        std::string message;
    } cases[] = {{wav.path, "Unknown essence type \"" + quotedWav + "\""},
                 {encrypted.path, "Could not open \"" + encrypted.path + "\""},
                 {truncated.path, "Could not open \"" + truncated.path + "\""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        iab_test::SystemWithLog log;
        // The constructor itself opens the file, so the refusal comes from there and no frame is
        // requested.
        EXPECT_THROW(MxfPackedFrameProvider(log.sys, std::make_shared<DefaultMxfReaderFactory>(), c.path),
                     PrintmasterStorageDesc::InvalidFormatException);
        EXPECT_TRUE(logged(log, c.message, 2)) << c.message;
    }
}

TEST(IabSingleUnpackedFrameProvider, DecodesItsFrameForAnyIndex) {
    iab_test::SystemWithLog log;
    const auto frames = splitPackedFrames(readAll(imfFrames()));
    ASSERT_EQ(frames.size(), 4u);
    SingleUnpackedFrameProvider single(log.sys, frames[2].data(), frames[2].size());
    auto a = single.getFrame(0);
    auto b = single.getFrame(7);
    ASSERT_TRUE(a && b);
    // The index does not select anything here: it is only stamped on the result. 7 lies beyond the
    // four frames of the file, yet the samples equal those returned for index 0.
    EXPECT_EQ(b->frameIndex, 7u);
    EXPECT_EQ(a->objects.size(), 4u);
    EXPECT_EQ(a->beds[0][1]->samples, b->beds[0][1]->samples);
}
