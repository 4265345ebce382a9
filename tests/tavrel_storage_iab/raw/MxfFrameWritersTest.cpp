// The frame writers' rules: values handed to the MXF layer, identity, messages of each failure.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "../iab/TestFrames.h"
#include "MxfFrameWriters.h"
#include "iab/encoder/FrameEncoder.h"

using namespace tavrel_storage::iab;

namespace {

// Sets the three fields these tests vary; the others keep the defaults of a new descriptor.
tavrel_storage_iab_raw_desc_s descAt(uint8_t rateCode, uint32_t sampleRate, double ffoa) {
    tavrel_storage_iab_raw_desc_s d;
    d.content_info.video_frame_rate = rateCode;
    d.audio_sample_rate = sampleRate;
    d.content_info.ffoa_seconds = ffoa;
    return d;
}

// A writer whose library calls answer as told.
class ScriptedWriter : public MxfFrameWriter {
public:
    explicit ScriptedWriter(tavrel_storage_sys_s* sys) : MxfFrameWriter(sys) {}
    // Each answer starts as success, so a test switches off the one call whose failure it wants to
    // see.
    bool openOk = true, finalizeOk = true, frameOk = true, textOk = true;
    // Holds a reference into the caller's frame, not a copy of its bytes, so it is good only while
    // that frame lives.
    MxfFrameRef lastFrame;
    std::string lastPath;

protected:
    bool openWriter(const std::filesystem::path& path, const MxfWriterIdentity&, const tavrel_storage_iab_raw_desc_s&) override {
        // Recorded before answering; an empty lastPath therefore means create stopped before it
        // reached this call.
        lastPath = path.string();
        return openOk;
    }
    bool finalizeWriter() override { return finalizeOk; }
    bool writeFrameData(const MxfFrameRef& frame) override {
        lastFrame = frame;
        return frameOk;
    }
    bool writeTextMetadata(const char*, const char*, const char*, const char*, uint64_t) override { return textOk; }
};

// Text, level and logger must all match exactly, so a message logged at another level does not
// count.
bool logged(const iab_test::SystemWithLog& log, const std::string& text, int level) {
    for (const auto& l : log.lines)
        if (l.text == text && l.level == level && l.logger == "MXFFrameWriter") return true;
    return false;
}

}  // namespace

TEST(MxfFrameWriters, EditRatesAndDcpFirstFrame) {
    struct Case {
        uint8_t code;
        uint32_t sampleRate;
        double ffoa;
        int32_t num, den;
        uint32_t firstFrame;
    };
    // The first frame is the whole number of frames in the time: 10 s at 24 fps gives 240, and
    // 0.999 s at 25 fps gives 24.975, cut to 24. A negative time or NaN gives 0, and 1e300 stops
    // at the largest 32-bit value.
    const Case cases[] = {
        {2, 48000, 10.0, 24, 1, 240},       {2, 48000, -1.0, 24, 1, 0},       {3, 48000, 1.0, 25, 1, 25},
        {6, 96000, 2.0, 30, 1, 60},         {1, 48000, 0.0, 24000, 1001, 0},  {2, 48000, std::nan(""), 24, 1, 0},
        {3, 48000, 0.999, 25, 1, 24},       {2, 48000, 1e300, 24, 1, 4294967295u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + " " + std::to_string(c.ffoa));
        const auto d = descAt(c.code, c.sampleRate, c.ffoa);
        const auto rate = edit_rate_of(d);
        EXPECT_EQ(rate.numerator, c.num);
        EXPECT_EQ(rate.denominator, c.den);
        EXPECT_EQ(dcp_first_frame(d), c.firstFrame);
    }
}

TEST(MxfFrameWriters, ImfValuesFromTheDescriptor) {
    auto d = descAt(1, 96000, 0.0);
    auto s = imf_writer_settings(d);
    EXPECT_EQ(s.spokenLanguage, "en");
    EXPECT_EQ(s.editRate, (tavrel_storage::mxf::Rational{24000, 1001}));
    EXPECT_EQ(s.audioSamplingRate, (tavrel_storage::mxf::Rational{96000, 1}));
    EXPECT_EQ(s.quantizationBits, 24u);
    // Values the descriptor does not give stay absent instead of becoming empty texts or zeros.
    EXPECT_FALSE(s.mcaTitle || s.mcaTitleVersion || s.mcaAudioContentKind || s.mcaAudioElementKind ||
                 s.referenceAudioAlignmentLevel || s.referenceImageEditRate);
    d.spoken_language = "de-DE";
    d.title = "T";
    d.title_version = "V";
    d.audio_content_kind = "PRM";
    d.audio_element_kind = "FULL";
    d.audio_alignment_level = 2;
    d.reference_image_edit_rate = tavrel_storage_iab_rational{25, 1};
    s = imf_writer_settings(d);
    EXPECT_EQ(s.spokenLanguage, "de-DE");
    EXPECT_EQ(s.mcaTitle.value_or(""), "T");
    EXPECT_EQ(s.mcaTitleVersion.value_or(""), "V");
    EXPECT_EQ(s.mcaAudioContentKind.value_or(""), "PRM");
    EXPECT_EQ(s.mcaAudioElementKind.value_or(""), "FULL");
    // The fallback in value_or differs from the wanted value, so an absent one fails the check
    // without throwing.
    EXPECT_EQ(s.referenceAudioAlignmentLevel.value_or(0), 2);
    EXPECT_EQ(s.referenceImageEditRate.value_or(tavrel_storage::mxf::Rational{}), (tavrel_storage::mxf::Rational{25, 1}));
}

TEST(MxfFrameWriters, IdentityIsOurs) {
    const MxfWriterIdentity& id = mxf_writer_identity();
    EXPECT_EQ(id.product.companyName, "Orvane");
    EXPECT_EQ(id.product.productName, "Orvane Tavrel Storage System IDK");
    EXPECT_EQ(id.product.productVersion, "1.3.0_5369904");
    EXPECT_EQ(id.product.productUuid.toText(), "7a9e3c54-1b2d-4f60-8e71-5c0d2a9b4f13");
    // The identity is shared by reference, while create takes the asset id of each file as an
    // argument, so none is set here.
    EXPECT_TRUE(id.assetUuid.isNil());
}

TEST(MxfFrameWriters, FailuresAreLoggedThenThrown) {
    iab_test::SystemWithLog log;
    const tavrel_storage_iab_raw_desc_s desc;
    {
        ScriptedWriter w(log.sys);
        w.openOk = false;
        // An empty id is accepted, so the call gets as far as opening. The message shows the path
        // as std::filesystem::path prints itself: in quotes, with an ampersand before each quote
        // and ampersand inside.
        EXPECT_THROW(w.create(&desc, "", "/tmp/x\"y&z.mxf"), MxfFrameWriterFileException);
        EXPECT_TRUE(logged(log, "Failed to write to \"/tmp/x&\"y&&z.mxf\"", 2));
        EXPECT_FALSE(w.fileOpened());
    }
    ScriptedWriter w(log.sys);
    // Two hex digits make one byte, where an id needs 16.
    EXPECT_THROW(w.create(&desc, "12", "/tmp/a.mxf"), MxfFrameWriterInvalidIdException);
    EXPECT_TRUE(logged(log, "Unexpected asset ID length: 1, expecting 16 characters.", 2));
    EXPECT_EQ(w.lastPath, "");  // refused before the library is asked
    w.create(&desc, "00112233-4455-6677-8899-AABBCCDDEEFF", "/tmp/a.mxf");
    EXPECT_TRUE(logged(log, "Generating file with UUID = 00112233-4455-6677-8899-aabbccddeeff", 4));
    EXPECT_TRUE(w.fileOpened());

    auto frame = std::make_shared<EncodedFrame>(5, 7);
    w.writeFrame(frame);
    EXPECT_EQ(w.lastFrame.data, frame->bytes.data());  // handed over by reference
    EXPECT_EQ(w.lastFrame.size, 5u);
    EXPECT_EQ(w.lastFrame.frameNumber, 7u);
    w.frameOk = false;
    EXPECT_THROW(w.writeFrame(frame), MxfFrameWriterFileException);
    EXPECT_TRUE(logged(log, "Failed to write MXF frame", 2));
    // frameOk is still false here, but writeMetadata goes through writeTextMetadata and depends on
    // textOk.
    w.textOk = false;
    EXPECT_THROW(w.writeMetadata("t", "application/xml", "urn:x", "abc", 3), MxfFrameWriterFileException);
    EXPECT_TRUE(logged(log, "Failed to write text-based metadata", 2));
    w.finalizeOk = false;
    // Unlike the writes above, a failed finalize does not throw: it returns false and logs at
    // level 3.
    EXPECT_FALSE(w.finalize());
    EXPECT_TRUE(logged(log, "Writer Finalize Error", 3));  // a warning, not an error
    EXPECT_FALSE(logged(log, "Writer Finalize Error", 2));
}

TEST(MxfFrameWriters, DcpWritersIgnoreTextMetadata) {
    iab_test::SystemWithLog log;
    // No create comes first: the text is dropped without an open file and without a message up to
    // level 3.
    DCIMxfFrameWriter w(log.sys);
    EXPECT_NO_THROW(w.writeMetadata("t", "application/xml", "urn:x", "abc", 3));
    EXPECT_TRUE(log.linesUpTo(3).empty());
}

TEST(MxfFrameWriters, AssetIdText) {
    struct Case {
        const char* text;
        std::size_t bytes;
        bool accepted;
    };
    // Two hex digits make a byte and a last odd one is dropped, so 31 digits count as 15. Dashes
    // are skipped and characters that are not hex add nothing.
    const Case cases[] = {
        {"0123456789abcdef0123456789abcdef", 16, true},
        {"01234567-89AB-CDEF-0123-456789ABCDEF", 16, true},
        {"0123456789abcdef0123456789abcd", 15, false},
        {"0123456789abcdef0123456789abcde", 15, false},
        {"0123456789abcdef0123456789abcdef01", 17, false},
        {"", 0, false},
        {"ghij", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        tavrel_storage::mxf::Uuid id;
        // Starts at a value no row expects, so a refusal that leaves the count unset is caught.
        std::size_t n = 99;
        EXPECT_EQ(asset_id_from_text(c.text, id, n), c.accepted);
        EXPECT_EQ(n, c.bytes);
        if (c.accepted) {
            // Both accepted rows spell the same id, so one lower-case text with dashes serves for
            // them.
            EXPECT_EQ(id.toText(), "01234567-89ab-cdef-0123-456789abcdef");
        }
    }
}
