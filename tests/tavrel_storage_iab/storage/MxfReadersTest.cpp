/*
 * Opens DCP and IMF IAB files through the reader factory and checks which reader is chosen and
 * which descriptor values it fills. The factory looks at the file itself, so a file that is not
 * IAB or does not exist gives no reader. A reader has to be opened before its descriptor can be
 * filled, and values the header lacks stay unset. Reference files serve for the plain cases; files
 * with optional values are written on the spot with ImfIabWriter.
 */
#include "MxfReaders.h"

#include "StorageTestFiles.h"
#include "mxf/ImfIabWriter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace tavrel_storage::iab;
using namespace iab_storage_test;

TEST(IabMxfReaders, DcpFilesFillOnlyWhatTheirHeaderHolds) {
    struct Case {
        int fps;
        double editRate;
        uint64_t frames;
        uint32_t firstFrame;
        const char* assetId;
    };
    const Case cases[] = {{24, 24.0, 12, 12, "5f0c7d2e-8b1a-4c3d-9e6f-0a1b2c3d4e5f"},
                          {25, 25.0, 10, 25, "a1b2c3d4-e5f6-4071-8293-a4b5c6d7e8f9"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fps);
        const std::string path = dcpFile(c.fps);
        EXPECT_FALSE(is_as02_iab_file(path));
        DefaultMxfReaderFactory factory;
        std::shared_ptr<MxfReader> reader = factory.create(path.c_str());
        ASSERT_TRUE(std::dynamic_pointer_cast<DCPMxfReader>(reader));
        MxfDescriptor d;
        EXPECT_FALSE(reader->fillDescriptor(d));  // not open yet
        ASSERT_TRUE(reader->open(path.c_str()));
        tavrel_storage::mxf::WriterInfo info;
        ASSERT_TRUE(reader->fillWriterInfo(info));
        EXPECT_EQ(info.assetUuid.toText(), c.assetId);
        ASSERT_TRUE(reader->fillDescriptor(d));
        EXPECT_EQ(d.editRate, c.editRate);
        EXPECT_EQ(d.frameCount, c.frames);
        EXPECT_EQ(d.firstFrame, c.firstFrame);
        EXPECT_EQ(d.sampleRate, 48000.0);
        // The DCP header gives no bit depth, so the field stays 0 instead of holding a guess.
        EXPECT_EQ(d.bitDepth, 0u);
        EXPECT_FALSE(d.isImf);
        EXPECT_EQ(d.alignmentLevel, std::optional<uint32_t>(0));
        EXPECT_FALSE(d.spokenLanguage);
        // Filled beforehand to show that a DCP reader reports success yet leaves the caller's text
        // alone. A true result here does not mean that metadata was found.
        std::vector<uint8_t> text{1, 2};
        EXPECT_TRUE(reader->readMetadata("urn:ebu:metadata-schema:ebuCore_2016", text));
        EXPECT_EQ(text, (std::vector<uint8_t>{1, 2}));
        tavrel_storage::mxf::FrameBuffer buffer(1 << 20);
        // Frame indexes are zero-based: with 12 frames, 11 is the last that reads and 12 is
        // refused.
        EXPECT_TRUE(reader->readFrame(uint32_t(c.frames - 1), buffer));
        EXPECT_FALSE(reader->readFrame(uint32_t(c.frames), buffer));
        // A frame larger than the buffer makes the read fail; it is not cut to fit.
        tavrel_storage::mxf::FrameBuffer small(100);
        EXPECT_FALSE(reader->readFrame(0, small));
        EXPECT_TRUE(reader->close());
    }
}

TEST(IabMxfReaders, ImfReferenceFileFillsEveryHeaderValue) {
    EXPECT_TRUE(is_as02_iab_file(imfFile()));
    DefaultMxfReaderFactory factory;
    std::shared_ptr<MxfReader> reader = factory.create(imfFile().c_str());
    ASSERT_TRUE(std::dynamic_pointer_cast<IMFMxfReader>(reader));
    ASSERT_TRUE(reader->open(imfFile().c_str()));
    MxfDescriptor d;
    ASSERT_TRUE(reader->fillDescriptor(d));
    EXPECT_EQ(d.editRate, 24.0);
    EXPECT_EQ(d.sampleRate, 48000.0);
    EXPECT_EQ(d.bitDepth, 24u);
    EXPECT_EQ(d.frameCount, 4u);
    EXPECT_EQ(d.firstFrame, 0u);
    EXPECT_TRUE(d.isImf);
    EXPECT_FALSE(d.spokenLanguage);  // empty or absent in the file
    EXPECT_FALSE(d.referenceImageEditRate);
    EXPECT_EQ(d.alignmentLevel, std::optional<uint32_t>(0));
    std::vector<uint8_t> text;
    ASSERT_TRUE(reader->readMetadata("urn:ebu:metadata-schema:ebuCore_2016", text));
    // The embedded text must match the reference ADM file byte for byte, while a namespace the
    // file does not carry returns false.
    EXPECT_EQ(text, readAll(imfAdm()));
    EXPECT_FALSE(reader->readMetadata("urn:orvane:tavrel:ovmd:2024", text));
}

TEST(IabMxfReaders, ImfOptionalValuesAndReducedReferenceRate) {
    using namespace tavrel_storage::mxf;
    struct Case {
        Rational reference;
        bool fills;
        std::optional<Rational> expected;
    };
    // The rate is reduced by its greatest common divisor: 48000/2000 divides by 2000 to 24/1. The
    // sign stays with the numerator, 24000/1001 has no common factor, and a zero denominator makes
    // the fill fail.
    const Case cases[] = {{{48000, 2000}, true, Rational{24, 1}},
                          {{-48, 2}, true, Rational{-24, 1}},
                          {{24000, 1001}, true, Rational{24000, 1001}},
                          {{24, 0}, false, std::nullopt}};
    const auto frames = splitPackedFrames(readAll(imfFrames()));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.reference.numerator) + "/" + std::to_string(c.reference.denominator));
        ScratchFile file("readers.mxf");
        ImfIabWriterSettings settings;
        settings.referenceImageEditRate = c.reference;
        settings.referenceAudioAlignmentLevel = 7;
        settings.spokenLanguage = "fr";
        settings.mcaTitle = "T";
        settings.mcaAudioContentKind = "PRM";
        {
            // The inner scope ends the writer's life before the reader opens the same path.
            ImfIabWriter writer;
            writer.open(file.path, settings);
            for (const auto& f : frames) writer.writeFrame(f.data(), f.size());
            writer.finalize();
        }
        IMFMxfReader reader;
        ASSERT_TRUE(reader.open(file.path.c_str()));
        MxfDescriptor d;
        EXPECT_EQ(reader.fillDescriptor(d), c.fills);
        EXPECT_EQ(d.frameCount, 4u);  // set before the reference rate is looked at
        EXPECT_EQ(d.referenceImageEditRate, c.expected);
        if (c.fills) {
            EXPECT_EQ(d.alignmentLevel, std::optional<uint32_t>(7));
            EXPECT_EQ(d.spokenLanguage, std::optional<std::string>("fr"));
            EXPECT_EQ(d.title, std::optional<std::string>("T"));
            EXPECT_EQ(d.audioContentKind, std::optional<std::string>("PRM"));
            EXPECT_FALSE(d.titleVersion);
            EXPECT_TRUE(d.isImf);
        } else {
            // A failed fill leaves the descriptor half set: the frame count is in but isImf is
            // still false. Callers must go by the return value, not by the fields.
            EXPECT_FALSE(d.isImf);
        }
    }
}

TEST(IabMxfReaders, OtherFilesGetNoReader) {
    ScratchFile wav("not-iab.wav");
    // A bare RIFF/WAVE start stands for a readable file of another kind. The second path is not
    // written at all, so both refusals are covered.
    writeAll(wav.path, {'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    ScratchFile missing("missing.mxf");
    for (const std::string& path : {wav.path, missing.path}) {
        SCOPED_TRACE(path);
        DefaultMxfReaderFactory factory;
        EXPECT_FALSE(factory.create(path.c_str()));
        EXPECT_FALSE(is_as02_iab_file(path));
    }
}

TEST(IabMxfReaders, PathsOutsideAsciiReachTheFileAsUtf8) {
    // The bytes c3 a9 are UTF-8 for an accented e. The t and the space after them are no hex
    // digits, so each escape ends where it should.
    ScratchFile file("\xc3\xa9t\xc3\xa9 \"mix\" & co.mxf");
    writeAll(file.path, readAll(dcpFile(25)));
    DefaultMxfReaderFactory factory;
    auto reader = factory.create(file.path.c_str());
    ASSERT_TRUE(reader);
    EXPECT_TRUE(reader->open(file.path.c_str()));
}
