/*
 * Reads a reference MXF file that this library did not write and compares the result with known
 * values and with the frames and ADM text stored beside it as separate files. The first three
 * tests go through ImfIabReader, from descriptor to frames to text streams. The last one goes
 * below it with MxfFileReader and checks metadata sets, partitions and the index table directly.
 * The expected numbers belong to that one file, so replacing it means updating them together.
 */
#include "mxf/EssenceProbe.h"
#include "mxf/ImfIabReader.h"
#include "mxf/Labels.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

using namespace tavrel_storage::mxf;

TEST(MxfImfIabReaderReference, ReportsDescriptorValues) {
    ImfIabReader reader;
    reader.open(mxf_test::referenceMxf());
    const IabDescriptor& d = reader.descriptor();
    EXPECT_EQ(d.editRate, (Rational{24, 1}));
    EXPECT_EQ(d.audioSamplingRate, (Rational{48000, 1}));
    EXPECT_EQ(d.quantizationBits, 24u);
    EXPECT_EQ(d.containerDuration, 4u);
    EXPECT_EQ(reader.frameCount(), 4u);
    // The language may be absent or present but empty; both count as no language here.
    EXPECT_TRUE(!d.spokenLanguage || d.spokenLanguage->empty());
    EXPECT_FALSE(d.referenceImageEditRate);
    EXPECT_EQ(reader.writerInfo().assetUuid.toText(), "bebb6842-f959-43bc-82b4-fa848531526c");
    EXPECT_EQ(reader.writerInfo().companyName, "anchors");
    EXPECT_EQ(probeEssenceKind(mxf_test::referenceMxf()), EssenceKind::ImfIab);
}

TEST(MxfImfIabReaderReference, FramesMatchTheSeparateFramesFile) {
    const auto frames = mxf_test::splitIabFrames(mxf_test::readAll(mxf_test::referenceDir() + "/ext_5p1_4obj_24.iab"));
    // Fatal on purpose, since the loop below indexes frames with 0 to 3.
    ASSERT_EQ(frames.size(), 4u);
    ImfIabReader reader;
    reader.open(mxf_test::referenceMxf());
    FrameBuffer buffer(10 * 1024 * 1024);
    // Out of order on purpose: frames are addressed by index, not read as a stream.
    for (std::uint64_t i : {3u, 0u, 2u, 1u}) {
        SCOPED_TRACE(i);
        reader.readFrame(i, buffer);
        // The sizes must agree before the bytes are compared, because std::equal takes its length
        // from the expected frame alone and would read past a shorter result.
        ASSERT_EQ(buffer.size(), frames[i].size());
        EXPECT_TRUE(std::equal(frames[i].begin(), frames[i].end(), buffer.data()));
        EXPECT_EQ(buffer.frameNumber(), i);
    }
    // The two failures have different types: index 4 is one past the last of four frames and is a
    // caller's mistake (UsageError), while a valid index whose frame does not fit the 100-byte
    // buffer gives FormatError.
    EXPECT_THROW(reader.readFrame(4, buffer), UsageError);
    FrameBuffer small(100);
    EXPECT_THROW(reader.readFrame(0, small), FormatError);
}

TEST(MxfImfIabReaderReference, FindsAdmTextByItsNamespace) {
    ImfIabReader reader;
    reader.open(mxf_test::referenceMxf());
    ASSERT_EQ(reader.textMetadata().size(), 1u);
    const TextMetadataInfo& t = reader.textMetadata()[0];
    EXPECT_EQ(t.mimeType, "application/xml");
    EXPECT_EQ(t.language, "en");
    EXPECT_EQ(t.streamSid, 2u);
    std::vector<std::uint8_t> text;
    std::string mime;
    // The namespace selects the stream. A match fills the text and, if a pointer is passed, the
    // MIME type; an unknown namespace is reported by returning false, not by an exception.
    ASSERT_TRUE(reader.readTextMetadata("urn:ebu:metadata-schema:ebuCore_2016", text, &mime));
    EXPECT_EQ(text, mxf_test::readAll(mxf_test::referenceDir() + "/ext_5p1_4obj_24.adm.xml"));
    EXPECT_EQ(mime, "application/xml");
    EXPECT_FALSE(reader.readTextMetadata("urn:nothing", text));
}

// Our keys and labels against the independent file: every set kind we write is found in it.
TEST(MxfImfIabReaderReference, StructureMatchesOurKeysAndLabels) {
    MxfFileReader mxf;
    mxf.openHeader(mxf_test::referenceMxf());
    EXPECT_EQ(mxf.headerPartition().operationalPattern, labels::OP1a.ul());
    ASSERT_EQ(mxf.headerPartition().essenceContainers.size(), 2u);
    EXPECT_TRUE(mxf.headerPartition().essenceContainers[1].matches(labels::IabClipWrappedContainer.ul()));
    const HeaderMetadata& hm = mxf.header();
    const Label* kinds[] = {&labels::Preface,          &labels::Identification,
                            &labels::ContentStorage,   &labels::EssenceContainerData,
                            &labels::MaterialPackage,  &labels::SourcePackage,
                            &labels::TimelineTrack,    &labels::StaticTrack,
                            &labels::Sequence,         &labels::SourceClip,
                            &labels::DMSegment,        &labels::IabEssenceDescriptor,
                            &labels::IabSoundfieldLabelSubDescriptor, &labels::TextBasedDMFramework,
                            &labels::GenericStreamTextBasedSet};
    // A non-fatal check, so one run lists all the missing kinds by name.
    for (const Label* k : kinds) EXPECT_NE(hm.firstOfKind(*k), nullptr) << k->name;
    const MetadataSet* d = hm.firstOfKind(labels::IabEssenceDescriptor);
    EXPECT_EQ(d->ul(labels::SoundEssenceCoding), labels::ImmersiveAudioCoding.ul());
    EXPECT_EQ(hm.firstOfKind(labels::IabSoundfieldLabelSubDescriptor)->ul(labels::MCALabelDictionaryID),
              labels::IabMcaLabel.ul());

    mxf.loadPartitions();
    struct Expected {
        PartitionKind kind;
        std::uint32_t bodySid, indexSid;
    };
    // Partitions in file order. Essence has body SID 1, the index table has index SID 129 in a
    // partition of its own, and the text stream has body SID 2, the streamSid that the text test
    // expects.
    const Expected expected[] = {{PartitionKind::Header, 0, 0},
                                 {PartitionKind::Body, 1, 0},
                                 {PartitionKind::Body, 0, 129},
                                 {PartitionKind::GenericStream, 2, 0},
                                 {PartitionKind::Footer, 0, 0}};
    ASSERT_EQ(mxf.partitions().size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(mxf.partitions()[i].pack.kind, expected[i].kind);
        EXPECT_EQ(mxf.partitions()[i].pack.bodySid, expected[i].bodySid);
        EXPECT_EQ(mxf.partitions()[i].pack.indexSid, expected[i].indexSid);
    }
    const auto segments = mxf.readIndexSegments(129);
    ASSERT_EQ(segments.size(), 1u);
    // One offset for each of the four frames. Neighbours differ by 60443 bytes, for example 60467
    // - 24, and the first frame does not start at 0.
    EXPECT_EQ(segments[0].streamOffsets, (std::vector<std::uint64_t>{24, 60467, 120910, 181353}));
}
