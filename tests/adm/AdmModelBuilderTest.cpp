/*
 * Checks the step from a flat description of beds and objects to the linked tables of an ADM
 * model, along with the ID makers and scanners it rests on. The tests fill an AdmDescription,
 * build the model and look entries up by their literal IDs, so they fix the numbering as well as
 * the content. Bed channels share formats by label, while objects get formats of their own, and
 * contents are numbered in the order in which their names first appear.
 */
#include <gtest/gtest.h>

#include "AdmTestData.h"
#include "adm/AdmModelBuilder.h"

using namespace tavrel_storage_adm;

namespace {

// Gives the labels consecutive track UIDs starting at firstTrack, which counts from 1: a six-label
// bed from 7 takes ATU_00000007 to ATU_0000000c.
AdmDescription::Bed makeBed(const std::string& objectId, std::initializer_list<const char*> labels, int firstTrack)
{
    AdmDescription::Bed bed;
    bed.objectID = objectId;
    for (const char* label : labels)
        bed.channels.push_back({makeTrackUid(std::uint32_t(firstTrack++)), label});
    return bed;
}

// Returns the IDs in the table's own order, so the comparisons below also depend on that order.
template <class Table>
std::vector<std::string> keys(const Table& table)
{
    std::vector<std::string> out;
    for (const auto& entry : table)
        out.push_back(entry.first);
    return out;
}

}  // namespace

TEST(AdmIds, MakersAndScans)
{
    EXPECT_EQ(makeProgrammeId(1), "APR_1001");
    EXPECT_EQ(makeContentId(0x1002), "ACO_1002");
    // The number is added to 0x1000 and written in hexadecimal.
    EXPECT_EQ(makeObjectId(1), "AO_1001");
    EXPECT_EQ(makeObjectId(0x10000 + 7), "AO_1007");  // taken as 16 bits
    // The first argument picks the type digits: 1 gives 0001, the bed formats, and 0 gives 0003,
    // the object formats.
    EXPECT_EQ(makePackFormatId(1, 0x1001), "AP_00011001");
    EXPECT_EQ(makePackFormatId(0, 0x1001), "AP_00031001");
    EXPECT_EQ(makeChannelFormatId(1, 0x100b), "AC_0001100b");
    EXPECT_EQ(makeStreamFormatId(0, 0x1001), "AS_00031001");
    EXPECT_EQ(makeTrackFormatId(1, 0x1001, 1), "AT_00011001_01");
    EXPECT_EQ(makeTrackUid(1), "ATU_00000001");
    EXPECT_EQ(makeBlockFormatId("AB_", 1, 0x1001, 1), "AB_00011001_00000001");
    EXPECT_EQ(typeLabelText(0), "0003");
    EXPECT_EQ(typeLabelText(1), "0001");
    EXPECT_EQ(typeLabelText(2), "");

    // Scans return zero-based numbers, one less than the ID shows: 0000000A is 10 and gives 9.
    // Text after the eight digits is ignored, and number 0 is refused because it has no zero-based
    // counterpart.
    EXPECT_EQ(parseTrackUidNumber("ATU_00000001"), 0u);
    EXPECT_EQ(parseTrackUidNumber("ATU_0000000A"), 9u);
    EXPECT_EQ(parseTrackUidNumber("ATU_00000001xyz"), 0u);
    EXPECT_FALSE(parseTrackUidNumber("ATU_00000000"));
    EXPECT_FALSE(parseTrackUidNumber("ATU_ffffffff"));
    EXPECT_FALSE(parseTrackUidNumber("atu_00000001"));
    EXPECT_FALSE(parseTrackUidNumber(""));
    // Object IDs count from 0x1001, so AO_1007 gives 6 and AO_1000 falls below the first one.
    EXPECT_EQ(parseObjectIdNumber("AO_1001"), 0u);
    EXPECT_EQ(parseObjectIdNumber("AO_1007"), 6u);
    EXPECT_FALSE(parseObjectIdNumber("AO_1000"));
    EXPECT_FALSE(parseObjectIdNumber("AO_x"));
}

TEST(AdmIds, SpeakerTables)
{
    EXPECT_EQ(speakerNameOfLabel("LFE2"), "RoomCentricLFE2");
    EXPECT_THROW(speakerNameOfLabel("l"), std::runtime_error);
    double x, y, z;
    speakerPositionOfLabel("RC_Lw", x, y, z);
    EXPECT_EQ(x, -1.0);
    EXPECT_EQ(y, 0.677419);
    EXPECT_EQ(z, 0.0);
    // The lookup wants the RC_ prefix; a bare label yields the origin instead of an exception,
    // unlike speakerNameOfLabel.
    speakerPositionOfLabel("L", x, y, z);
    EXPECT_EQ(x, 0.0);
    EXPECT_EQ(y, 0.0);
}

TEST(AdmModelBuilder, BedsShareFormatsByLabel)
{
    // The first two beds have the same label list and so share one pack. The third adds Lss, Rss,
    // Lrs and Rrs to the four labels it has in common with them, which makes 6 + 4 = 10 channel
    // formats for 6 + 6 + 8 = 20 tracks.
    AdmDescription d;
    d.reset(48000.0, 24);
    d.beds.push_back(makeBed("AO_1001", {"L", "R", "C", "LFE", "Ls", "Rs"}, 1));
    d.beds.push_back(makeBed("AO_1007", {"L", "R", "C", "LFE", "Ls", "Rs"}, 7));
    d.beds.push_back(makeBed("AO_100d", {"L", "R", "C", "LFE", "Lss", "Rss", "Lrs", "Rrs"}, 13));
    const AdmModel model = AdmModelBuilder(d).build();

    EXPECT_EQ(keys(model.packFormats), (std::vector<std::string>{"AP_00011001", "AP_00011002"}));
    EXPECT_EQ(model.packFormats.at("AP_00011002").audioPackFormatName, "TavrelCustomPackFormat2");
    EXPECT_EQ(model.channelFormats.size(), 10u);
    EXPECT_EQ(model.channelFormats.at("AC_0001100a").audioChannelFormatName, "RoomCentricRightRearSurround");
    EXPECT_EQ(model.channelFormats.at("AC_00011001").speakerLabel, "RC_L");
    EXPECT_EQ(model.streamFormats.size(), 10u);
    EXPECT_EQ(model.trackFormats.size(), 10u);
    // The stream formats of the channels both layouts share name the last bed's pack.
    EXPECT_EQ(model.streamFormats.at("AS_00011001").audioPackFormatIDRef, "AP_00011002");
    // Ls occurs in the 5.1 layout alone, so its stream format keeps the first pack.
    EXPECT_EQ(model.streamFormats.at("AS_00011005").audioPackFormatIDRef, "AP_00011001");
    EXPECT_EQ(model.objects.at("AO_1007").audioObjectName, "Tavrel_Bed_2");
    EXPECT_EQ(model.objects.at("AO_1007").audioPackFormatIDRef, "AP_00011001");
    EXPECT_EQ(model.trackUIDs.size(), 20u);
    // 0x14 is track 20, the last channel of the third bed. Its label Rrs was the tenth to appear,
    // hence format number 0a.
    EXPECT_EQ(model.trackUIDs.at("ATU_00000014").audioTrackFormatIDRef, "AT_0001100a_01");
    EXPECT_EQ(model.programme.audioContentIDRefs, (IdList{"ACO_1001"}));
    EXPECT_EQ(model.contents.at("ACO_1001").audioObjectIDRefs, (IdList{"AO_1001", "AO_1007", "AO_100d"}));
}

TEST(AdmModelBuilder, ObjectsGetTheirOwnFormatsAndContentsFollowFirstUse)
{
    AdmDescription d;
    d.reset(96000.0, 24);
    // The first and third objects name the same content, and the second names none. That gives two
    // contents: Music with objects 1 and 3, and a default one with object 2.
    d.objects.push_back({"AO_1001", "ATU_00000001", "", "Music", "00:00:00.00000", "00:00:02.00000"});
    d.objects.push_back({"AO_1002", "ATU_00000002", "Voice", "", "00:00:00.00000", "00:00:02.00000"});
    d.objects.push_back({"AO_1003", "ATU_00000003", "", "Music", "00:00:00.00000", "00:00:02.00000"});
    const AdmModel model = AdmModelBuilder(d).build();

    // Object channel formats have a table of their own, so the bed table stays empty.
    EXPECT_TRUE(model.channelFormats.empty());
    EXPECT_EQ(keys(model.packFormats), (std::vector<std::string>{"AP_00031001", "AP_00031002", "AP_00031003"}));
    EXPECT_EQ(model.objectChannelFormats.at("AC_00031001").audioChannelFormatName, "Tavrel_Obj_1");
    EXPECT_EQ(model.streamFormats.at("AS_00031002").audioStreamFormatName, "PCM_Tavrel_Obj_2");
    EXPECT_EQ(model.objects.at("AO_1001").audioObjectName, "Tavrel_Obj_1");
    EXPECT_EQ(model.objects.at("AO_1002").audioObjectName, "Voice");
    EXPECT_EQ(model.programme.audioContentIDRefs, (IdList{"ACO_1001", "ACO_1002"}));
    EXPECT_EQ(model.contents.at("ACO_1001").audioContentName, "Music");
    EXPECT_EQ(model.contents.at("ACO_1001").audioObjectIDRefs, (IdList{"AO_1001", "AO_1003"}));
    EXPECT_EQ(model.contents.at("ACO_1002").audioContentName, "Tavrel_Master_Content");
    EXPECT_EQ(model.trackUIDs.at("ATU_00000003").sampleRate, "96000");
    EXPECT_EQ(model.trackUIDs.at("ATU_00000003").bitDepth, "24");
}

TEST(AdmModelBuilder, UnknownLabelIsRefused)
{
    AdmDescription d;
    // L is valid and Lb is not, so a single unknown label is enough to refuse the whole build.
    d.beds.push_back(makeBed("AO_1001", {"L", "Lb"}, 1));
    EXPECT_THROW(AdmModelBuilder(d).build(), std::runtime_error);
}
