/*
 * Writes IMF IAB files with ImfIabWriter and checks them in three ways: read back through
 * ImfIabReader, inspected at partition and property level with MxfFileReader, and shown to the
 * external mediainfo tool where it is installed. Most content comes from the reference frames and
 * ADM text, which writeReferenceContent puts into a new file. The writer expects open, then
 * frames, then text, then finalize, and the tests cover both that order and departures from it.
 * Expected property keys are spelled out as text, so a wrong entry in the label table cannot
 * confirm itself.
 */
#include "mxf/ImfIabReader.h"
#include "mxf/ImfIabWriter.h"
#include "mxf/EssenceProbe.h"
#include "mxf/Labels.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>

using namespace tavrel_storage::mxf;

namespace {

// The namespaces serve as lookup keys when the text is read back, so the two streams need
// different ones.
const char kAdmNamespace[] = "urn:ebu:metadata-schema:ebuCore_2016";
const char kOvmdNamespace[] = "urn:orvane:tavrel:ovmd:2024";

// Removes its file on scope exit, also when a failed ASSERT returns early from the test. Declare
// it before the readers and writers that use the path: locals are destroyed in reverse order, so
// those go first and the file is deleted last.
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
    // The order matters: writeFrame throws UsageError once text has been written, and a file that
    // was not finalized cannot be opened by the reader.
    writer.open(path, settings);
    for (const auto& f : frames) writer.writeFrame(f.data(), f.size());
    writer.writeTextMetadata("Audio Definition Model Metadata Track", "application/xml", kAdmNamespace, adm.data(),
                             adm.size(), "en");
    writer.writeTextMetadata("Orvane Audio Metadata Chunk Track", "application/xml", kOvmdNamespace,
                             reinterpret_cast<const std::uint8_t*>(ovmd.data()), ovmd.size());
    writer.finalize();
}

// Collects what the command prints to standard output. The exit status is dropped because pclose
// runs as the deleter of the unique_ptr, and a pipe that cannot be opened gives an empty string,
// so callers see either failure only as expected text that is not found.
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
    // This equals 24 but is deliberately not in lowest terms; the check below expects the same
    // 48000 and 2000 back.
    settings.referenceImageEditRate = Rational{48000, 2000};
    settings.referenceAudioAlignmentLevel = 3;
    settings.spokenLanguage = "de-DE";
    // The two escaped bytes are one non-ASCII character in UTF-8, so the title also tests text
    // conversion in both directions.
    settings.mcaTitle = "Feature \xc3\xa9";
    settings.mcaTitleVersion = "v2";
    settings.mcaAudioContentKind = "PRM";
    settings.mcaAudioElementKind = "FCMP";
    // The input has no dashes and mixes letter case. The text read back has the usual dashes and
    // only lower-case digits, which shows that the value was parsed and not kept as a string.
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
    // The streams come back in the order they were written, ADM first.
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
    // Fatal, since the checks below index into this list. The two text streams are at positions 3
    // and 4.
    ASSERT_EQ(parts.size(), 6u);  // header, essence, index, two text streams, footer
    // The header partition takes up exactly the first 16 KiB (16 * 1024 = 16384), whatever the
    // size of its metadata, so the essence partition starts at a fixed place.
    EXPECT_EQ(parts[1].offset, 16384u);
    EXPECT_EQ(parts.back().pack.kind, PartitionKind::Footer);
    // The header and body packs must all hold the footer's final offset, and the footer pack must
    // hold its own.
    for (const auto& p : parts) EXPECT_EQ(p.pack.footerPartition, parts.back().offset);
    EXPECT_EQ(parts[3].pack.kind, PartitionKind::GenericStream);
    EXPECT_EQ(probeEssenceKind(file.path), EssenceKind::ImfIab);
}

TEST(MxfImfIabWriter, UnfinalizedFileIsRefused) {
    ScratchFile file("unfinished.mxf");
    {
        // The inner scope destroys the writer before the file is read. Destruction without
        // finalize must leave the file recognisably incomplete, so the reader refuses it with
        // FormatError.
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
    // A separate writer takes the refused settings, so the order checks below start from one that
    // has never been opened.
    ImfIabWriter refused;
    EXPECT_THROW(refused.open(file.path, bad), UnsupportedError);

    ImfIabWriter writer;
    const std::uint8_t frame[4] = {1, 2, 3, 4};
    EXPECT_THROW(writer.writeFrame(frame, 4), UsageError);
    writer.open(file.path, ImfIabWriterSettings{});
    writer.writeFrame(frame, 4);
    writer.writeTextMetadata("t", "text/plain", "urn:x", frame, 4);
    EXPECT_THROW(writer.writeFrame(frame, 4), UsageError);  // frames come before text
    // finalize still succeeds after the refused writeFrame, so that UsageError must leave the
    // writer usable. Only the second finalize is an error.
    writer.finalize();
    EXPECT_THROW(writer.finalize(), UsageError);
}

TEST(MxfImfIabWriter, FileWithoutFramesOrTextReadsBackEmpty) {
    ScratchFile file("empty.mxf");
    ImfIabWriter writer;
    writer.open(file.path, ImfIabWriterSettings{});
    // A file with no frames is still valid once finalized: the reader opens it and reports a count
    // of 0. Optional values that were never set come back as absent, not as zero or empty text.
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
    // The tool is optional. A non-zero status from the shell, as when the command is not found,
    // skips the test instead of failing it.
    if (std::system("mediainfo --Version > /dev/null 2>&1") != 0) GTEST_SKIP() << "mediainfo missing";
    ScratchFile file("mediainfo.mxf");
    ImfIabWriterSettings settings;
    settings.spokenLanguage = "en";
    writeReferenceContent(file.path, settings);
    const std::string out = runCommand("mediainfo '" + file.path + "'");
    // These lines are matched literally, including the padding before each colon, so they depend
    // on the tool's column layout. The rates are the writer's defaults, because the settings only
    // give a language. The duration follows from the content: 4 frames / 24 per second = 0.1667 s,
    // shown as 167 ms.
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
            // Frame sizes cycle through 1, 2 and 3 bytes, so a position cannot be found by
            // multiplying the index by a fixed size. The first byte holds the low 8 bits of the
            // index and identifies the frame: 4999 is 0x1387 and gives 0x87 in a frame of 2 bytes,
            // while 5000 gives 0x88 in a frame of 3.
            const std::uint8_t bytes[3] = {std::uint8_t(i), std::uint8_t(i >> 8), std::uint8_t(i % 7)};
            writer.writeFrame(bytes, 1 + i % 3);
        }
        writer.finalize();
    }
    ImfIabReader reader;
    reader.open(file.path);
    ASSERT_EQ(reader.frameCount(), frames);
    FrameBuffer buffer(16);
    // The first frame, two neighbours in the middle and the last frame. Segments of 5000 entries
    // would divide 12001 frames into 5000, 5000 and 2001, with 4999 and 5000 on either side of the
    // first boundary.
    for (std::uint64_t i : {std::uint64_t(0), std::uint64_t(4999), std::uint64_t(5000), std::uint64_t(12000)}) {
        SCOPED_TRACE(i);
        reader.readFrame(i, buffer);
        ASSERT_EQ(buffer.size(), 1 + i % 3);
        EXPECT_EQ(buffer.data()[0], std::uint8_t(i));
    }
}

namespace {

// Property keys of a set as dotted text, resolved through the file's own primer.
std::vector<std::string> propertyKeys(const MetadataSet& set) {
    std::vector<std::string> keys;
    for (const Property& p : set.properties) keys.push_back(p.ul.toText());
    return keys;
}

// An exact, case-sensitive match: keys to look for must be in the form that toText gives,
// lower-case hex in four groups of eight digits split by dots.
bool contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

// The registered keys, as the register lists them (not taken from our label table).
const char kRegisteredImageEditRate[] = "060e2b34.0101010e.04020101.06000000";
const char kRegisteredAlignmentLevel[] = "060e2b34.0101010e.04020101.07000000";
const char kConformsToSpecifications[] = "060e2b34.0101010e.01020210.02040000";
const char kImfIabTrackFileLevel0[] = "060e2b34.0401010d.01010201.02000000";

}  // namespace

TEST(MxfImfIabWriter, WritesRegisteredKeysForReferenceRateAndAlignment) {
    ScratchFile file("registered.mxf");
    ImfIabWriterSettings settings;
    settings.referenceImageEditRate = Rational{24000, 1001};
    // Zero is a real value here and must be written. It must not be confused with an unset level,
    // which leaves the property out.
    settings.referenceAudioAlignmentLevel = 0;
    writeReferenceContent(file.path, settings);

    MxfFileReader mxf;
    mxf.openHeader(file.path);
    const MetadataSet* d = mxf.header().firstOfKind(labels::IabEssenceDescriptor);
    ASSERT_NE(d, nullptr);
    const auto keys = propertyKeys(*d);
    struct Case {
        const char* registered;
        const char* wrong;
        std::vector<std::uint8_t> value;
    };
    // The wrong keys differ from the registered ones in a single byte, 03 in place of 01 at the
    // end of the third group. The rate is stored as two big-endian 32-bit numbers: 24000 is 0x5dc0
    // and 1001 is 0x03e9.
    const Case cases[] = {
        {kRegisteredImageEditRate, "060e2b34.0101010e.04020103.06000000", {0, 0, 0x5d, 0xc0, 0, 0, 0x03, 0xe9}},
        {kRegisteredAlignmentLevel, "060e2b34.0101010e.04020103.07000000", {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.registered);
        EXPECT_TRUE(contains(keys, c.registered));
        EXPECT_FALSE(contains(keys, c.wrong));
        // This loop checks nothing if the key is missing, which is why its presence is tested
        // first.
        for (const Property& p : d->properties)
            if (p.ul.toText() == c.registered) {
                EXPECT_EQ(p.value, c.value);
            }
    }
    ImfIabReader reader;
    reader.open(file.path);
    EXPECT_EQ(reader.descriptor().referenceImageEditRate, (Rational{24000, 1001}));
    EXPECT_EQ(reader.descriptor().referenceAudioAlignmentLevel, std::uint8_t(0));
}

TEST(MxfImfIabWriter, PrefaceConformsToTheIabTrackFileLevel) {
    ScratchFile file("conforms.mxf");
    writeReferenceContent(file.path, ImfIabWriterSettings{});
    MxfFileReader mxf;
    mxf.openHeader(file.path);
    const MetadataSet* preface = mxf.header().firstOfKind(labels::Preface);
    ASSERT_NE(preface, nullptr);
    const Property* conforms = nullptr;
    for (const Property& p : preface->properties)
        if (p.ul.toText() == kConformsToSpecifications) conforms = &p;
    ASSERT_NE(conforms, nullptr);
    // The 8 bytes in front are the batch's item count and item size, 4 bytes each. The check is
    // fatal because the copy below writes everything after them into a 16-byte label.
    ASSERT_EQ(conforms->value.size(), 8u + 16u);  // a batch of one label
    Ul level;
    std::copy(conforms->value.begin() + 8, conforms->value.end(), level.bytes.begin());
    EXPECT_EQ(level.toText(), kImfIabTrackFileLevel0);

    // Our file and the independent one report the same list.
    for (const std::string& path : {file.path, mxf_test::referenceMxf()}) {
        SCOPED_TRACE(path);
        ImfIabReader reader;
        reader.open(path);
        ASSERT_EQ(reader.conformsToSpecifications().size(), 1u);
        EXPECT_EQ(reader.conformsToSpecifications()[0].toText(), kImfIabTrackFileLevel0);
    }
}

TEST(MxfImfIabWriter, FilesWithoutOrWithMalformedConformsToStillOpen) {
    ScratchFile file("noconforms.mxf");
    writeReferenceContent(file.path, ImfIabWriterSettings{});
    const auto original = mxf_test::readAll(file.path);
    Ul key;
    std::copy_n(labels::ConformsToSpecifications.bytes.begin(), 16, key.bytes.begin());
    // Sets refer to their properties by short local tags, and the primer maps each tag to its full
    // key. The first place where the 16 key bytes occur is therefore taken as the primer entry.
    const auto at = std::search(original.begin(), original.end(), key.bytes.begin(), key.bytes.end());
    ASSERT_NE(at, original.end());
    const std::size_t primerEntry = std::size_t(at - original.begin());

    // Absent: the primer maps the property's tag to a key nobody knows.
    auto unknown = original;
    // Only the last byte of the key changes. The file keeps its length, so all stored offsets and
    // sizes stay valid and the property is the only thing lost.
    unknown[primerEntry + 15] = 0x7f;
    mxf_test::writeAll(file.path, unknown);
    ImfIabReader reader;
    ASSERT_NO_THROW(reader.open(file.path));
    EXPECT_TRUE(reader.conformsToSpecifications().empty());
    EXPECT_EQ(reader.frameCount(), 4u);

    // Malformed: the batch's item size is not 16.
    auto malformed = original;
    // Starts again from the original bytes, so the primer entry is intact. The search begins after
    // that key and finds the label inside the batch; the byte just before it is the low byte of
    // the item size, which goes from 16 to 15.
    const auto level = std::search(malformed.begin() + std::ptrdiff_t(primerEntry + 16), malformed.end(),
                                   labels::ImfIabTrackFileLevel0.bytes.begin(),
                                   labels::ImfIabTrackFileLevel0.bytes.end());
    ASSERT_NE(level, malformed.end());
    *(level - 1) = 15;
    mxf_test::writeAll(file.path, malformed);
    // The same reader object is opened a second time, so open must work on a reader already in
    // use. A malformed list counts as no list and does not stop the file from opening.
    ASSERT_NO_THROW(reader.open(file.path));
    EXPECT_TRUE(reader.conformsToSpecifications().empty());
}

// The independent reader's own primer decoding shows the registered keys (it does not name these
// properties, so the check is on the keys it lists and on the Preface property's size, which
// matches the independent IMF file's 28 bytes).
TEST(MxfImfIabWriter, MediaInfoSeesRegisteredKeysAndConformance) {
    if (std::system("mediainfo --Version > /dev/null 2>&1") != 0) GTEST_SKIP() << "mediainfo missing";
    ScratchFile file("mediainfo-details.mxf");
    ImfIabWriterSettings settings;
    settings.referenceImageEditRate = Rational{24, 1};
    settings.referenceAudioAlignmentLevel = 2;
    writeReferenceContent(file.path, settings);
    const std::string out = runCommand("mediainfo --Details=1 '" + file.path + "'");
    // Finds the local tag that the primer listing gives for a key. An entry is 18 bytes, a 2-byte
    // tag and a 16-byte key, and the tag is printed as four hex digits directly before the dash.
    // An empty result means that the key is not listed.
    auto tagOf = [&](const std::string& key) -> std::string {
        const std::size_t at = out.find(" - " + key + " (18 bytes)");
        if (at == std::string::npos || at < 4) return "";
        return out.substr(at - 4, 4);
    };
    // The same keys as the registered constants above, but in upper case and grouped with dashes
    // as the tool prints them. The two checks that expect an empty tag use the variants with 03 in
    // place of 01.
    EXPECT_NE(tagOf("060E2B34-0101-010E-0402-010106000000"), "");
    EXPECT_NE(tagOf("060E2B34-0101-010E-0402-010107000000"), "");
    EXPECT_EQ(tagOf("060E2B34-0101-010E-0402-010306000000"), "");
    EXPECT_EQ(tagOf("060E2B34-0101-010E-0402-010307000000"), "");
    const std::string conforms = tagOf("060E2B34-0101-010E-0102-021002040000");
    ASSERT_NE(conforms, "");
    // The tag is looked up instead of being fixed here, since the primer decides it. The size of
    // 28 is a 2-byte tag, a 2-byte length, the 8-byte batch header and one 16-byte label.
    EXPECT_NE(out.find("  " + conforms + " (28 bytes)"), std::string::npos);
    // The summary still reads the file as IAB.
    EXPECT_NE(runCommand("mediainfo '" + file.path + "'").find("Format                                   : IAB"),
              std::string::npos);
}
