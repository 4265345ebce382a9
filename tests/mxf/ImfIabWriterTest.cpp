#include "mxf/ImfIabReader.h"
#include "mxf/ImfIabWriter.h"
#include "mxf/EssenceProbe.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

using namespace tavrel_storage::mxf;

namespace {

const char kAdmNamespace[] = "urn:ebu:metadata-schema:ebuCore_2016";
const char kOvmdNamespace[] = "urn:orvane:tavrel:ovmd:2024";

struct ScratchFile {
    std::string path;
    explicit ScratchFile(const std::string& name) : path(mxf_test::scratchPath(name)) {}
    ~ScratchFile() { std::remove(path.c_str()); }
};

// Writes the reference frames and ADM text (plus a second text stream) into a new file.
void writeReferenceContent(const std::string& path, const ImfIabWriterSettings& settings) {
    const auto frames = mxf_test::splitIabFrames(mxf_test::readAll(mxf_test::referenceDir() + "/ext_5p1_4obj_24.iab"));
    const auto adm = mxf_test::readAll(mxf_test::referenceDir() + "/ext_5p1_4obj_24.adm.xml");
    const std::string ovmd = "<ovmd>AAAA</ovmd>";
    ImfIabWriter writer;
    writer.open(path, settings);
    for (const auto& f : frames) writer.writeFrame(f.data(), f.size());
    writer.writeTextMetadata("Audio Definition Model Metadata Track", "application/xml", kAdmNamespace, adm.data(),
                             adm.size(), "en");
    writer.writeTextMetadata("Orvane Audio Metadata Chunk Track", "application/xml", kOvmdNamespace,
                             reinterpret_cast<const std::uint8_t*>(ovmd.data()), ovmd.size());
    writer.finalize();
}

std::string runCommand(const std::string& cmd) {
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
    if (!pipe) return out;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe.get())) > 0) out.append(buf, n);
    return out;
}

}  // namespace

TEST(MxfImfIabWriter, RoundTripsEveryValueFrameAndText) {
    ScratchFile file("roundtrip.mxf");
    ImfIabWriterSettings settings;
    settings.editRate = {25, 1};
    settings.audioSamplingRate = {96000, 1};
    settings.referenceImageEditRate = Rational{48000, 2000};
    settings.referenceAudioAlignmentLevel = 3;
    settings.spokenLanguage = "de-DE";
    settings.mcaTitle = "Feature \xc3\xa9";
    settings.mcaTitleVersion = "v2";
    settings.mcaAudioContentKind = "PRM";
    settings.mcaAudioElementKind = "FCMP";
    Uuid::fromText("0123456789abcdef0123456789ABCDEF", settings.assetUuid);
    writeReferenceContent(file.path, settings);

    ImfIabReader reader;
    reader.open(file.path);
    const IabDescriptor& d = reader.descriptor();
    EXPECT_EQ(d.editRate, (Rational{25, 1}));
    EXPECT_EQ(d.audioSamplingRate, (Rational{96000, 1}));
    EXPECT_EQ(d.quantizationBits, 24u);
    EXPECT_EQ(d.containerDuration, 4u);
    EXPECT_EQ(d.referenceImageEditRate, (Rational{48000, 2000}));
    EXPECT_EQ(d.referenceAudioAlignmentLevel, std::uint8_t(3));
    EXPECT_EQ(d.spokenLanguage, std::string("de-DE"));
    EXPECT_EQ(d.mcaTitle, std::string("Feature \xc3\xa9"));
    EXPECT_EQ(d.mcaTitleVersion, std::string("v2"));
    EXPECT_EQ(d.mcaAudioContentKind, std::string("PRM"));
    EXPECT_EQ(d.mcaAudioElementKind, std::string("FCMP"));
    const WriterInfo& w = reader.writerInfo();
    EXPECT_EQ(w.assetUuid.toText(), "01234567-89ab-cdef-0123-456789abcdef");
    EXPECT_EQ(w.companyName, "Orvane");
    EXPECT_EQ(w.productName, "Orvane Tavrel Storage System IDK");
    EXPECT_EQ(w.productVersion, "1.3.0_5369904");
    EXPECT_EQ(w.productUuid.toText(), "7a9e3c54-1b2d-4f60-8e71-5c0d2a9b4f13");

    const auto frames = mxf_test::splitIabFrames(mxf_test::readAll(mxf_test::referenceDir() + "/ext_5p1_4obj_24.iab"));
    FrameBuffer buffer(10 * 1024 * 1024);
    for (std::uint64_t i = 0; i < 4; ++i) {
        reader.readFrame(i, buffer);
        EXPECT_EQ(std::vector<std::uint8_t>(buffer.data(), buffer.data() + buffer.size()), frames[i]) << i;
    }
    ASSERT_EQ(reader.textMetadata().size(), 2u);
    EXPECT_EQ(reader.textMetadata()[0].trackName, "Audio Definition Model Metadata Track");
    EXPECT_EQ(reader.textMetadata()[1].trackName, "Orvane Audio Metadata Chunk Track");
    std::vector<std::uint8_t> text;
    ASSERT_TRUE(reader.readTextMetadata(kAdmNamespace, text));
    EXPECT_EQ(text, mxf_test::readAll(mxf_test::referenceDir() + "/ext_5p1_4obj_24.adm.xml"));
    ASSERT_TRUE(reader.readTextMetadata(kOvmdNamespace, text));
    EXPECT_EQ(std::string(text.begin(), text.end()), "<ovmd>AAAA</ovmd>");
}

TEST(MxfImfIabWriter, HeaderIsClosedCompleteInsideItsReserve) {
    ScratchFile file("layout.mxf");
    writeReferenceContent(file.path, ImfIabWriterSettings{});
    MxfFileReader mxf;
    mxf.openHeader(file.path);
    EXPECT_TRUE(mxf.headerPartition().closed);
    EXPECT_TRUE(mxf.headerPartition().complete);
    mxf.loadPartitions();
    const auto& parts = mxf.partitions();
    ASSERT_EQ(parts.size(), 6u);  // header, essence, index, two text streams, footer
    EXPECT_EQ(parts[1].offset, 16384u);
    EXPECT_EQ(parts.back().pack.kind, PartitionKind::Footer);
    for (const auto& p : parts) EXPECT_EQ(p.pack.footerPartition, parts.back().offset);
    EXPECT_EQ(parts[3].pack.kind, PartitionKind::GenericStream);
    EXPECT_EQ(probeEssenceKind(file.path), EssenceKind::ImfIab);
}

TEST(MxfImfIabWriter, UnfinalizedFileIsRefused) {
    ScratchFile file("unfinished.mxf");
    {
        ImfIabWriter writer;
        writer.open(file.path, ImfIabWriterSettings{});
        const std::uint8_t frame[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        writer.writeFrame(frame, sizeof frame);
    }
    ImfIabReader reader;
    EXPECT_THROW(reader.open(file.path), FormatError);
}

TEST(MxfImfIabWriter, RefusesCallsOutOfOrderAndUnsupportedRates) {
    ScratchFile file("order.mxf");
    ImfIabWriterSettings bad;
    bad.editRate = {30000, 1001};
    ImfIabWriter refused;
    EXPECT_THROW(refused.open(file.path, bad), UnsupportedError);

    ImfIabWriter writer;
    const std::uint8_t frame[4] = {1, 2, 3, 4};
    EXPECT_THROW(writer.writeFrame(frame, 4), UsageError);
    writer.open(file.path, ImfIabWriterSettings{});
    writer.writeFrame(frame, 4);
    writer.writeTextMetadata("t", "text/plain", "urn:x", frame, 4);
    EXPECT_THROW(writer.writeFrame(frame, 4), UsageError);  // frames come before text
    writer.finalize();
    EXPECT_THROW(writer.finalize(), UsageError);
}

TEST(MxfImfIabWriter, FileWithoutFramesOrTextReadsBackEmpty) {
    ScratchFile file("empty.mxf");
    ImfIabWriter writer;
    writer.open(file.path, ImfIabWriterSettings{});
    writer.finalize();
    ImfIabReader reader;
    reader.open(file.path);
    EXPECT_EQ(reader.frameCount(), 0u);
    EXPECT_TRUE(reader.textMetadata().empty());
    EXPECT_FALSE(reader.descriptor().spokenLanguage);  // an empty language is left out
    EXPECT_FALSE(reader.descriptor().referenceImageEditRate);
    EXPECT_FALSE(reader.descriptor().referenceAudioAlignmentLevel);
    EXPECT_FALSE(reader.descriptor().mcaTitle);
}

TEST(MxfImfIabWriter, MediaInfoRecognisesIabClipWrappingAndAdm) {
    if (std::system("mediainfo --Version > /dev/null 2>&1") != 0) GTEST_SKIP() << "mediainfo missing";
    ScratchFile file("mediainfo.mxf");
    ImfIabWriterSettings settings;
    settings.spokenLanguage = "en";
    writeReferenceContent(file.path, settings);
    const std::string out = runCommand("mediainfo '" + file.path + "'");
    const char* expected[] = {"Format                                   : IAB",
                              "Format settings, wrapping mode           : Clip",
                              "Format profile                           : OP-1a",
                              "Format settings                          : Closed / Complete",
                              "Duration                                 : 167 ms",
                              "Sampling rate                            : 48.0 kHz",
                              "Frame rate                               : 24.000 FPS",
                              "Bit depth                                : 24 bits",
                              "Metadata format                          : ADM",
                              "Writing application                      : Orvane Tavrel Storage System IDK"};
    for (const char* e : expected) EXPECT_NE(out.find(e), std::string::npos) << e << "\n" << out.substr(0, 2000);
}

TEST(MxfImfIabWriter, LongFilesSplitTheIndexIntoSegmentsThatReadBack) {
    ScratchFile file("long.mxf");
    const std::uint64_t frames = 12001;  // three index segments
    {
        ImfIabWriter writer;
        writer.open(file.path, ImfIabWriterSettings{});
        for (std::uint64_t i = 0; i < frames; ++i) {
            const std::uint8_t bytes[3] = {std::uint8_t(i), std::uint8_t(i >> 8), std::uint8_t(i % 7)};
            writer.writeFrame(bytes, 1 + i % 3);
        }
        writer.finalize();
    }
    ImfIabReader reader;
    reader.open(file.path);
    ASSERT_EQ(reader.frameCount(), frames);
    FrameBuffer buffer(16);
    for (std::uint64_t i : {std::uint64_t(0), std::uint64_t(4999), std::uint64_t(5000), std::uint64_t(12000)}) {
        SCOPED_TRACE(i);
        reader.readFrame(i, buffer);
        ASSERT_EQ(buffer.size(), 1 + i % 3);
        EXPECT_EQ(buffer.data()[0], std::uint8_t(i));
    }
}
