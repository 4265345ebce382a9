/*
 * Tests the helper that turns a channel table into an ADM document, reads such a document back
 * into a table, and applies its names and start time to a print master descriptor. Most tests
 * write a document first, often edit its text, and then read it, so both directions are held to
 * the same conventions. A table row and its description and group text share one index. Refusals
 * are checked through the return value and the logged message, which names the offending ID or
 * value where there is one.
 */
#include <gtest/gtest.h>

#include "AdmTestData.h"
#include "TestSystem.h"
#include "adm/AdmHelpers.h"
#include "adm/ImfMxfAdmHelper.h"
#include "rules/IabRules.h"
#include "print_master/GenericPrintmasterStorageDesc.h"

using namespace tavrel_storage_adm;
using tavrel_storage::GenericPrintmasterStorageDesc;
using tavrel_storage::PrintmasterStorageDesc;

namespace {

using Table = std::vector<tavrel_storage_channel_desc>;
constexpr std::uint8_t kObject = TAVREL_STORAGE_CHAN_TYPE_OBJECT;

// The first two values are codes, not quantities: 0 stands for 48 kHz and 1 for 24 bits. With 2000
// samples in a frame, 24 frames make 48000 samples, which is the one second seen as the end time
// in the documents.
const AdmTrackFormat k48k24{0, 1, 2000};

// For the six bed rows the channel id equals the channel type, 0 to 5, and the object follows on
// id 6. Written out, this table must match the approved document, so changing it means changing
// that file too.
Table bedAndObjectTable()
{
    Table t;
    for (std::uint8_t type = 0; type < 6; ++type)
        t.push_back({type, type, 0});
    t.push_back({6, kObject, 0});
    return t;
}

// The rows are plain structs without a comparison operator, so the three fields are compared one
// by one.
bool sameTable(const Table& a, const Table& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].channel_id != b[i].channel_id || a[i].channel_type != b[i].channel_type || a[i].number != b[i].number)
            return false;
    }
    return true;
}

// Bundles a test system, whose log the tests inspect, with a helper bound to it. The system is
// declared first because members are initialised in that order and the helper needs it at once.
// Most loops create a new fixture for each case, so a message logged by an earlier case cannot
// satisfy a later check.
struct Fixture {
    adm_test::TestSystem sys;
    ImfMxfAdmHelper helper{sys.get()};

    std::string write(const Table& table, std::vector<std::string> texts = {}, std::vector<std::string> groups = {},
                      double start = 0.0)
    {
        // Callers may name just the first few rows; the others get empty texts.
        texts.resize(table.size());
        groups.resize(table.size());
        std::string xml;
        // A failed write does not stop the test at this point; it goes on with whatever xml holds.
        EXPECT_TRUE(helper.channelsToAdm(k48k24, start, table, texts, groups, 24, xml));
        return xml;
    }
    bool read(const std::string& xml, Table& table, std::vector<std::string>& texts, std::vector<std::string>& groups,
              double& start)
    {
        return helper.admToChannels(xml, start, table, texts, groups);
    }
};

void replaceAll(std::string& text, const std::string& from, const std::string& to)
{
    // The search resumes behind the inserted text, so a replacement that contains its own pattern
    // does not loop.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// A descriptor laid out as the 5.1 bed plus one object of bedAndObjectTable().
std::unique_ptr<GenericPrintmasterStorageDesc> bedAndObjectDesc()
{
    auto desc = std::make_unique<GenericPrintmasterStorageDesc>(2, 0.0, 0.0, 48000.0, 3);
    PrintmasterStorageDesc::Bed bed("", "");
    // The second constructor argument departs from the running number at the last two channels, 15
    // and 16 in place of 4 and 5, while the first and third arguments run from 0 to 5. The third
    // is the track index, counted from 0: index 0 belongs to ATU_00000001.
    const std::uint32_t ids[] = {0, 1, 2, 3, 15, 16};
    for (std::uint32_t j = 0; j < 6; ++j)
        bed.addChannel(PrintmasterStorageDesc::BedChannel(j, ids[j], j));
    desc->addBed(bed);
    desc->addObject(PrintmasterStorageDesc::Object(6, 6, "", ""));
    return desc;
}

}  // namespace

TEST(ImfMxfAdmHelper, BedAndObjectWriteTheApprovedDocumentAndReadBack)
{
    Fixture f;
    const std::string xml = f.write(bedAndObjectTable());
    // The same approved file serves the test of the XML writer, so the helper and the writer used
    // directly must agree to the byte.
    EXPECT_EQ(xml, adm_test::readFile(adm_test::dataPath("bed51_object.adm.xml")));

    Table table;
    std::vector<std::string> texts, groups;
    // Starts at a value the document does not hold, so a start that was never set would not pass
    // for 0.
    double start = -1.0;
    ASSERT_TRUE(f.read(xml, table, texts, groups, start));
    EXPECT_TRUE(sameTable(table, bedAndObjectTable()));
    EXPECT_EQ(start, 0.0);
    // The document carries default names for the unnamed bed and object, and these read back as
    // empty texts, one for each of the seven channels.
    EXPECT_EQ(texts, std::vector<std::string>(7));
    EXPECT_EQ(groups, std::vector<std::string>(7));
}

TEST(ImfMxfAdmHelper, TracksFollowBedsFirstWhateverTheTableOrder)
{
    Fixture f;
    // The object is the first row here, with id 0, and the bed follows on ids 1 to 6. The document
    // still gives the bed tracks 1 to 6, so the object ends up on track 7.
    Table table = {{0, kObject, 0}};
    for (std::uint16_t i = 1; i <= 6; ++i)
        table.push_back({i, std::uint8_t(i - 1), 0});
    const std::string xml = f.write(table, {"Obj", "Bed"}, {"G1", "G2"}, 10.0);
    EXPECT_NE(xml.find("<audioTrackUIDRef>ATU_00000007</audioTrackUIDRef>"), std::string::npos);
    EXPECT_NE(xml.find("start=\"00:00:10.00000\" end=\"00:00:01.00000\""), std::string::npos);

    Table back;
    std::vector<std::string> texts, groups;
    double start = 0.0;
    ASSERT_TRUE(f.read(xml, back, texts, groups, start));
    EXPECT_EQ(start, 10.0);
    // Reading returns the rows in track order, so the object moves from the first row to the last
    // but keeps its id 0.
    Table expected;
    for (std::uint16_t i = 1; i <= 6; ++i)
        expected.push_back({i, std::uint8_t(i - 1), 0});
    expected.push_back({0, kObject, 0});
    EXPECT_TRUE(sameTable(back, expected));
    // The texts move along with their rows: Obj was given for row 0 and comes back at row 6.
    EXPECT_EQ(texts[0], "Bed");
    EXPECT_EQ(groups[0], "G2");
    EXPECT_EQ(texts[6], "Obj");
    EXPECT_EQ(groups[6], "G1");
}

TEST(ImfMxfAdmHelper, RunsOfBedNumbersFormBeds)
{
    Fixture f;
    // A bed is a run of neighbouring rows with the same number. The numbers 1, 1, 2, 1 therefore
    // make three beds, because the last row does not rejoin the first two, and they read back as
    // 0, 0, 1, 2.
    const Table table = {{0, TAVREL_STORAGE_CHAN_TYPE_L, 1}, {1, TAVREL_STORAGE_CHAN_TYPE_R, 1},
                         {2, TAVREL_STORAGE_CHAN_TYPE_C, 2}, {3, TAVREL_STORAGE_CHAN_TYPE_LFE, 1}};
    const std::string xml = f.write(table);
    Table back;
    std::vector<std::string> texts, groups;
    double start;
    ASSERT_TRUE(f.read(xml, back, texts, groups, start));
    // Three beds, renumbered by position in the document.
    const Table expected = {{0, TAVREL_STORAGE_CHAN_TYPE_L, 0}, {1, TAVREL_STORAGE_CHAN_TYPE_R, 0},
                            {2, TAVREL_STORAGE_CHAN_TYPE_C, 1}, {3, TAVREL_STORAGE_CHAN_TYPE_LFE, 2}};
    EXPECT_TRUE(sameTable(back, expected));
}

TEST(ImfMxfAdmHelper, DefaultNamesReadBackEmpty)
{
    Fixture f;
    // Covers names that equal or resemble the defaults. A default prefix followed by a number
    // reads as unnamed even when the number is not the element's own, as with Tavrel_Bed_3 on the
    // first bed. Tavrel_Objx and Tavrel_Master_Content2 do not fit the pattern and are kept. A
    // user who picks a name of the default form therefore gets it back empty.
    const Table table = {{0, TAVREL_STORAGE_CHAN_TYPE_L, 0}, {1, kObject, 0}, {2, kObject, 1}, {3, kObject, 2}};
    const std::string xml = f.write(table, {"Tavrel_Bed_3", "Tavrel_Obj_1", "Voice", "Tavrel_Objx"},
                                    {"Tavrel_Master_Content", "", "Music", "Tavrel_Master_Content2"});
    Table back;
    std::vector<std::string> texts, groups;
    double start;
    ASSERT_TRUE(f.read(xml, back, texts, groups, start));
    EXPECT_EQ(texts, (std::vector<std::string>{"", "", "Voice", "Tavrel_Objx"}));
    EXPECT_EQ(groups, (std::vector<std::string>{"", "", "Music", "Tavrel_Master_Content2"}));
}

TEST(ImfMxfAdmHelper, WritingRefusals)
{
    // Every case must fail with its own message. Texts and groups have default values, so just the
    // cases about length need to give them.
    struct Case {
        const char* name;
        AdmTrackFormat format;
        double start;
        Table table;
        std::string message;
        std::vector<std::string> texts = {};
        std::vector<std::string> groups = {};
    };
    // Longer than the reader keeps (in UTF-16 units): one more character, or one more
    // supplementary character (two units) than fits.
    const std::string longest(kMaxAdmValueLength, 'n');
    const std::string tooLong = longest + "n";
    // One unit short of the limit plus a character of two units makes one unit too many, although
    // the count of characters equals the limit.
    const std::string tooLongPair = std::string(kMaxAdmValueLength - 1, 'n') + "\xF0\x9F\x8E\xB5";
    // A lone E9 byte is not UTF-8 and is written as one replacement character, so these bytes pass
    // the limit by one unit after conversion.
    const std::string tooManyBad(kMaxAdmValueLength + 1, '\xE9');
    const char* const tooLongText = "Cannot create ADM XML: a channel description or group text is too long.";
    const Case cases[] = {
        {"sample rate", {2, 1, 2000}, 0.0, bedAndObjectTable(), "Invalid sample rate."},
        {"unordered bed", k48k24, 0.0, {{5, 0, 0}, {3, 1, 0}},
         "Bed channels of the same bed should should have their source channel index ordered."},
        {"no bed channel", k48k24, 0.0, {{0, 19, 0}}, "Unknown bed channel type"},
        {"past a day", k48k24, 86400.0, bedAndObjectTable(),
         "Cannot create ADM XML: Timecode value is past 24 hours boundary."},
        {"negative start", k48k24, -5.0, bedAndObjectTable(),
         "Cannot create ADM XML: Timecode value is past 24 hours boundary."},
        {"long description", k48k24, 0.0, bedAndObjectTable(), tooLongText, {"", "", "", "", "", "", tooLong}},
        {"long group", k48k24, 0.0, bedAndObjectTable(), tooLongText, {}, {tooLongPair}},
        {"long legacy bytes", k48k24, 0.0, bedAndObjectTable(), tooLongText, {tooManyBad}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // A marker value: a refused write has to leave the caller's string as it was.
        std::string xml = "untouched";
        EXPECT_FALSE(f.helper.channelsToAdm(c.format, c.start, c.table, c.texts, c.groups, 24, xml));
        EXPECT_EQ(xml, "untouched");
        EXPECT_TRUE(f.sys.logged(c.message, 2));
    }
}

TEST(ImfMxfAdmHelper, ReadingMapsAlternativeLabelsAndRefusesWhatItCannotPlace)
{
    // One good document serves as the base. Each case edits a copy of it, so the edit is the sole
    // reason for a changed result.
    const std::string written = Fixture().write(bedAndObjectTable());
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> edits;
        std::string message;  // empty: accepted
        std::uint8_t firstType = 0;
    };
    // The label patterns end in the opening bracket of the closing tag, so RC_L< matches the left
    // channel and leaves RC_LFE and RC_Ls alone. An edit of a track UID changes its definition and
    // its references together: with track 1 renamed to 8 the document still has seven tracks, and
    // 8 lies beyond them.
    const Case cases[] = {
        {"Lb is Lrs", {{"RC_L<", "RC_Lb<"}}, "", TAVREL_STORAGE_CHAN_TYPE_LRS},
        {"Lvh is Lfh", {{"RC_L<", "RC_Lvh<"}}, "", TAVREL_STORAGE_CHAN_TYPE_LFH},
        {"LsD has no channel type", {{"RC_L<", "RC_LsD<"}}, "Found unsupported bed channel type."},
        {"unknown label", {{"RC_L<", "RC_Xyz<"}}, "Found unsupported bed ID: \"Xyz\""},
        {"a BS.2051 label", {{"RC_L<", "M+110<"}}, "", TAVREL_STORAGE_CHAN_TYPE_LS},
        {"a BS.2051 label as a URN", {{"RC_L<", "urn:itu:bs:2051:1:speaker:U-135<"}}, "", TAVREL_STORAGE_CHAN_TYPE_RRH},
        {"our label without our prefix", {{"RC_L<", "LFE2<"}}, "", TAVREL_STORAGE_CHAN_TYPE_LFE2},
        {"bad object id", {{"AO_1001", "AO_0fff"}},
         "Invalid ADM BWF XML format: cannot decode channel input ID from audioObjectID \"AO_0fff\""},
        {"bed track beyond the table", {{"ATU_00000001", "ATU_00000008"}},
         "Cannot map bed channel to audio track: audioTrackUIDRef \"ATU_00000008\" of audioObject \"AO_1001\" lies "
         "beyond the document's 7 tracks."},
        {"two channels on one track", {{"ATU_00000002", "ATU_00000001"}},
         "Cannot map bed channel to audio track: audioTrackUIDRef \"ATU_00000001\" of audioObject \"AO_1001\" names a "
         "track another channel takes."},
        {"object track beyond the table", {{"ATU_00000007", "ATU_00000063"}},
         "Cannot map object channel to audio track: audioTrackUIDRef \"ATU_00000063\" of audioObject \"AO_1007\" lies "
         "beyond the document's 7 tracks."},
        {"malformed track uid", {{"ATU_00000007", "XTU_00000007"}},
         "Cannot map object channel to audio track: audioTrackUIDRef \"XTU_00000007\" of audioObject \"AO_1007\" is no "
         "track UID."},
        {"refused document", {{"audioObjectID=\"AO_1001\"", "audioObjectIDx=\"AO_1001\""}},
         "Error parsing ADM XML content : Missing required XML element attribute"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string xml = written;
        for (const auto& [from, to] : c.edits)
            replaceAll(xml, from, to);
        Fixture f;
        Table table;
        std::vector<std::string> texts, groups;
        double start;
        const bool ok = f.read(xml, table, texts, groups, start);
        // An empty message marks a case that must be read. The first row's type is looked at after
        // success alone.
        EXPECT_EQ(ok, c.message.empty());
        if (ok) {
            EXPECT_EQ(table[0].channel_type, c.firstType);
        } else {
            EXPECT_TRUE(f.sys.logged(c.message, 2));
        }
    }

    std::string badStart = written;
    // The word end in the pattern ties the edit to an element that has its end right after its
    // start, which is the programme; the message below names it.
    replaceAll(badStart, "start=\"00:00:00.00000\" end", "start=\"00:00:00\" end");
    Fixture f;
    Table table;
    std::vector<std::string> texts, groups;
    double start;
    EXPECT_FALSE(f.read(badStart, table, texts, groups, start));
    EXPECT_TRUE(f.sys.logged("Error parsing ADM XML content : audioProgramme start=\"00:00:00\" is not an ADM time "
                             "(hh:mm:ss.fffff or hh:mm:ss.sssssSrate): the seconds must be followed by '.'",
                             2));
}

TEST(ImfMxfAdmHelper, AppliesNamesToADescriptor)
{
    // Just the first bed row and the object row are named. The name given to the object has the
    // default form, so it counts as no name.
    Fixture f;
    const std::string xml = f.write(bedAndObjectTable(), {"Front", "", "", "", "", "", "Tavrel_Obj_9"},
                                    {"Music", "", "", "", "", "", "Dialog"}, 3.5);
    // The descriptor matches the document, so the discrepancy check must not change the outcome.
    for (bool check : {false, true}) {
        SCOPED_TRACE(check);
        auto desc = bedAndObjectDesc();
        // Shows that an unnamed object clears the old description instead of leaving it in place.
        desc->objects[0]->description = "old";
        ASSERT_TRUE(f.helper.admToDesc(xml, *desc, check));
        EXPECT_EQ(desc->getOffset(), 3.5);
        EXPECT_EQ(desc->beds[0]->description, "Front");
        EXPECT_EQ(desc->beds[0]->groupName, "Music");
        EXPECT_EQ(desc->objects[0]->description, "");
        EXPECT_EQ(desc->objects[0]->groupName, "Dialog");
    }

    // Without the check, a descriptor with more objects keeps the texts of the ones not named.
    auto more = bedAndObjectDesc();
    // A second object that the document does not know. Applying the names without the check passes
    // over it, while the same call with the check fails on the count, 1 against 2.
    more->addObject(PrintmasterStorageDesc::Object(7, 7, "kept", "kept too"));
    ASSERT_TRUE(f.helper.admToDesc(xml, *more, false));
    EXPECT_EQ(more->objects[0]->groupName, "Dialog");
    EXPECT_EQ(more->objects[1]->description, "kept");
    EXPECT_FALSE(f.helper.admToDesc(xml, *more, true));
    EXPECT_TRUE(f.sys.logged("Mismatched object count: the ADM has 1 object where the IAB frames have 2: ADM vs IAB "
                             "frame data discrepancy.",
                             2));

    // Text that is not XML is refused even with the check turned off, and so is the start time of
    // 99 hours below.
    EXPECT_FALSE(f.helper.admToDesc("<broken", *more, false));
    std::string badStart = xml;
    replaceAll(badStart, "start=\"00:00:03.50000\" end", "start=\"99:00:00.00000\" end");
    EXPECT_FALSE(f.helper.admToDesc(badStart, *more, false));
    EXPECT_TRUE(f.sys.logged("Error parsing ADM XML content : audioProgramme start=\"99:00:00.00000\" is not an ADM "
                             "time (hh:mm:ss.fffff or hh:mm:ss.sssssSrate): the hours must not pass 23",
                             2));
}

TEST(ImfMxfAdmHelper, CheckAgainstDescriptorNamesTheFirstDiscrepancy)
{
    const std::string xml = Fixture().write(bedAndObjectTable());
    // Each case changes one thing in a descriptor that matches the document, then expects the
    // message for that difference, with the IDs and numbers involved.
    struct Case {
        const char* name;
        std::function<void(GenericPrintmasterStorageDesc&)> change;
        std::string message;
    };
    // Track indices count from 0 and UIDs from 1 in hexadecimal, so index 50 is reported as
    // ATU_00000033. When the first channel moves to index 3, the bed is still found, because the
    // document's bed does reference ATU_00000004; the failure comes later, when no channel is left
    // for ATU_00000001.
    const Case cases[] = {
        {"extra bed", [](GenericPrintmasterStorageDesc& d) { d.addBed(PrintmasterStorageDesc::Bed("", "")); },
         "Mismatched bed count: the ADM has 1 bed (audioObject \"AO_1001\") where the IAB frames have 2: ADM vs IAB "
         "frame data discrepancy."},
        {"bed starts on a track the document has not", [](GenericPrintmasterStorageDesc& d) { d.beds[0]->channels[0]->index = 50; },
         "Invalid ADM BWF XML format: cannot map ADM with IAB beds: no bed audioObject references \"ATU_00000033\", "
         "the track of the first channel of IAB bed 1"},
        {"two channels on one track", [](GenericPrintmasterStorageDesc& d) { d.beds[0]->channels[0]->index = 3; },
         "Channel metadata do not match: audioTrackUIDRef \"ATU_00000001\" of audioObject \"AO_1001\" names no "
         "channel of IAB bed 1: ADM vs IAB frame data discrepancy."},
        {"bed channel count",
         [](GenericPrintmasterStorageDesc& d) { d.beds[0]->addChannel(PrintmasterStorageDesc::BedChannel(9, 4, 9)); },
         "Mismatched bed channel count: audioObject \"AO_1001\" has 6 channels where IAB bed 1 has 7: ADM vs IAB "
         "frame data discrepancy."},
        {"element id differs", [](GenericPrintmasterStorageDesc& d) { d.beds[0]->channels[2]->id = 7; },
         "Channel metadata do not match: audioTrackUIDRef \"ATU_00000003\" of audioObject \"AO_1001\" names the "
         "IAB bed channel of element id 7 where the audioObjectID gives 2: ADM vs IAB frame data discrepancy."},
        {"object index differs", [](GenericPrintmasterStorageDesc& d) { d.objects[0]->index = 5; },
         "Channel index and source channel index do not match: audioTrackUIDRef \"ATU_00000007\" of audioObject "
         "\"AO_1007\" where IAB object 1 has element id 6 on \"ATU_00000006\": ADM vs IAB frame data discrepancy."},
        {"no objects", [](GenericPrintmasterStorageDesc& d) { d.objects.clear(); },
         "Mismatched object count: the ADM has 1 object where the IAB frames have 0: ADM vs IAB frame data "
         "discrepancy."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        auto desc = bedAndObjectDesc();
        // The unchanged descriptor has to pass first, which proves that the failure after the
        // change is caused by the change.
        EXPECT_TRUE(f.helper.admToDesc(xml, *desc, true));
        c.change(*desc);
        EXPECT_FALSE(f.helper.admToDesc(xml, *desc, true));
        EXPECT_TRUE(f.sys.logged(c.message, 2));
    }
}

TEST(ImfMxfAdmHelper, LabelTable)
{
    // Several labels can lead to one id, but the way back gives the main label: Cc reads as 22,
    // and 22 is written as Cts. Matching is case-sensitive, so a lower-case l is unknown.
    EXPECT_EQ(bedChannelIdOfLabel("L"), 0u);
    EXPECT_EQ(bedChannelIdOfLabel("Lb"), 6u);
    EXPECT_EQ(bedChannelIdOfLabel("Cc"), 22u);
    EXPECT_EQ(bedChannelIdOfLabel("Rvh"), 33u);
    EXPECT_EQ(bedChannelIdOfLabel("LFE2"), 36u);
    EXPECT_FALSE(bedChannelIdOfLabel(""));
    EXPECT_FALSE(bedChannelIdOfLabel("l"));
    EXPECT_STREQ(bedChannelLabel(22), "Cts");
    EXPECT_STREQ(bedChannelAltLabel(8), "Lc");
}

// Speaker labels in the forms other writers use. A BS.2051 label of an ITU layout reads as the
// ITU ChannelID of that loudspeaker reads (the reference bed files check that table): 4+5+0 puts
// its top layer at U+030 and U+110 (0x80..0x83), 4+7+0 and 9+10+3 at U+045 and U+135.
TEST(ImfMxfAdmHelper, SpeakerLabelsOfEveryForm)
{
    const struct {
        const char* label;
        std::uint32_t channelId;  // the ITU ChannelID of that loudspeaker
    } itu[] = {
        {"U+030", 0x80}, {"U-030", 0x81}, {"U+045", 0x80}, {"U-045", 0x81}, {"U+110", 0x82}, {"U-110", 0x83},
        {"U+135", 0x82}, {"U-135", 0x83}, {"U+090", 0x84}, {"U-090", 0x85}, {"LFE1", 0x86},  {"LFE2", 0x87},
        {"M+060", 0x88}, {"M-060", 0x89},
    };
    for (const auto& [label, channelId] : itu) {
        SCOPED_TRACE(label);
        // The expected value is taken from the ChannelID rule instead of being written out here,
        // so the label table and that rule cannot drift apart unnoticed.
        const auto reading = tavrel_storage::iab_channel_id_to_bed_channel_id(channelId);
        EXPECT_EQ(bedChannelIdOfSpeakerLabel(label), reading);
        // The number behind 2051 may have one digit or two, and it does not affect the reading.
        EXPECT_EQ(bedChannelIdOfSpeakerLabel(std::string("urn:itu:bs:2051:0:speaker:") + label), reading);
        EXPECT_EQ(bedChannelIdOfSpeakerLabel(std::string("urn:itu:bs:2051:12:speaker:") + label), reading);
    }
    // The floor of the ITU layouts, by the positions of our labels.
    const std::pair<const char*, const char*> floor[] = {
        {"M+030", "L"},   {"M-030", "R"},   {"M+000", "C"},   {"M+110", "Ls"},
        {"M-110", "Rs"},  {"M+090", "Lss"}, {"M-090", "Rss"}, {"M+135", "Lrs"}, {"M-135", "Rrs"},
    };
    // Compared through our own labels, so the pairs state which loudspeakers correspond without
    // repeating the numeric ids.
    for (const auto& [label, ours] : floor)
        EXPECT_EQ(bedChannelIdOfSpeakerLabel(label), bedChannelIdOfLabel(ours)) << label;
    // Ours, bare (the reader drops our "RC_" prefix), and their older names.
    EXPECT_EQ(bedChannelIdOfSpeakerLabel("Lfh"), 32u);
    // The older name leads to the same id as Lfh above.
    EXPECT_EQ(bedChannelIdOfSpeakerLabel("Lvh"), 32u);
    EXPECT_EQ(bedChannelIdOfSpeakerLabel("LFE"), 3u);
    // Positions none of our labels stands for, and texts of no form: none.
    for (const char* other : {"", "M+SC", "M+180", "U+000", "T+000", "UH+180", "B+000", "m+030", "M+30",
                              "urn:itu:bs:2051:speaker:M+030", "urn:itu:bs:2051:0:speaker:", "urn:itu:bs:2051:0:M+030"})
        EXPECT_FALSE(bedChannelIdOfSpeakerLabel(other)) << other;
}

TEST(ImfMxfAdmHelper, TakesTheFrameParametersOfAnyTrackType)
{
    // A local type that has nothing in common with AdmTrackFormat but the members the helper
    // reads, with the frame length as a function. Code 1 gives 96000 Hz and code 0 gives 16 bits,
    // and 24 frames of 4000 samples make 96000 samples, again one second.
    struct SharedInfoLike {
        std::uint32_t sampleRate = 1, bitDepth = 0;
        std::uint32_t samplesPerFrame() const { return 4000; }
    };
    Fixture f;
    std::string xml;
    // The text lists are empty although the table has seven rows; missing entries count as
    // unnamed.
    ASSERT_TRUE(f.helper.channelsToAdm(SharedInfoLike{}, 0.0, bedAndObjectTable(), {}, {}, 24, xml));
    EXPECT_NE(xml.find("bitDepth=\"16\" sampleRate=\"96000\""), std::string::npos);
    EXPECT_NE(xml.find("end=\"00:00:01.00000\""), std::string::npos);
}

// Channel descriptions and group texts come from legacy masters and user input: whatever bytes
// they hold, the document must stay well-formed and every name read back as it was written.
// Bytes that are not UTF-8 and characters XML cannot carry become U+FFFD (one per byte or
// character); white space survives as character references.
TEST(ImfMxfAdmHelper, EveryTextIsWrittenSoThatItReadsBack)
{
    const std::string r = "\xEF\xBF\xBD";  // U+FFFD
    struct Case {
        const char* name;
        std::string text;
        std::string read;
    };
    // The surrogate's three bytes are not valid UTF-8 and give three replacements, while U+FFFE is
    // valid UTF-8 that XML forbids and gives one. Some literals are split in two because a hex
    // escape takes in every hex digit that follows it: without the split, the b would become part
    // of the escape. The NUL case passes its length, as the text would otherwise end at the zero.
    const Case cases[] = {
        {"plain", "Dialog", "Dialog"},
        {"markup", "<FX> & \"Foley\" 'n'", "<FX> & \"Foley\" 'n'"},
        {"tab", "Left\tRight", "Left\tRight"},
        {"line breaks", "a\nb\rc\r\nd", "a\nb\rc\r\nd"},
        {"outer spaces", "  pad  ", "  pad  "},
        {"start of heading", "a\x01" "b", "a" + r + "b"},
        {"escape sequence", "\x1B[1mBold", r + "[1mBold"},
        {"nul", std::string("a\0b", 3), "a" + r + "b"},
        {"U+FFFE", "a\xEF\xBF\xBE" "b", "a" + r + "b"},
        {"U+FFFF", "\xEF\xBF\xBF", r},
        {"encoded surrogate", "x\xED\xA0\x80y", "x" + r + r + r + "y"},
        {"latin-1 at the end", "Caf\xE9", "Caf" + r},
        {"latin-1 in the middle", "Caf\xE9 cr\xE8me", "Caf" + r + " cr" + r + "me"},
        {"overlong slash", "\xC0\xAF", r + r},
        {"past U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
        {"cut sequence", "\xE2\x82", r + r},
        {"kept multilingual", "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5", "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5"},
        {"kept delete and C1", "\x7F\xC2\x85", "\x7F\xC2\x85"},
    };
    // Asked once before the loop, because the question starts a process.
    const bool lint = adm_test::haveXmllint();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // A two-channel bed at ids 20/21 (bed number 3) and an object at id 99, each named.
        const Table table = {{20, TAVREL_STORAGE_CHAN_TYPE_L, 3}, {21, TAVREL_STORAGE_CHAN_TYPE_R, 3}, {99, kObject, 0}};
        // The object's texts get a suffix and a prefix, so they cannot be confused with those of
        // the bed. The second bed row has no group text.
        const std::string xml = f.write(table, {c.text, c.text, c.text + "!"}, {c.text, "", "G:" + c.text});

        Table back;
        std::vector<std::string> texts, groups;
        double start = -1.0;
        ASSERT_TRUE(f.read(xml, back, texts, groups, start));
        EXPECT_EQ(texts, (std::vector<std::string>{c.read, c.read, c.read + "!"}));
        // A bed has one group text, taken from its first row, so the second row reads back that
        // text and not the empty one it was given.
        EXPECT_EQ(groups, (std::vector<std::string>{c.read, c.read, "G:" + c.read}));
        if (lint) {
            // One run: a document xmllint refuses gives no value at all.
            std::string value;
            // The object's channel id 99 becomes object number 100, which is 0x64 and gives
            // AO_1064. The expression fetches the name and the content name together, with a bar
            // between them.
            ASSERT_TRUE(adm_test::xmllintString(
                xml,
                "concat(//*[local-name()=\"audioObject\"][@audioObjectID=\"AO_1064\"]/@audioObjectName, \"|\", "
                "//*[local-name()=\"audioContent\"][*[local-name()=\"audioObjectIDRef\"]=\"AO_1064\"]"
                "/@audioContentName)",
                value));
            EXPECT_EQ(value, c.read + "!|G:" + c.read);
        }
    }

    // The longest text the reader keeps, in UTF-16 units, is written and read whole.
    Fixture f;
    // Two units below the limit plus a character of two units fills it exactly, the counterpart of
    // the refused texts in WritingRefusals.
    const std::string longest = std::string(kMaxAdmValueLength - 2, 'n') + "\xF0\x9F\x8E\xB5";
    const Table table = {{0, kObject, 0}};
    const std::string xml = f.write(table, {longest}, {longest});
    Table back;
    std::vector<std::string> texts, groups;
    double start = -1.0;
    ASSERT_TRUE(f.read(xml, back, texts, groups, start));
    EXPECT_EQ(texts, std::vector<std::string>{longest});
    EXPECT_EQ(groups, std::vector<std::string>{longest});
}

// The programme start of documents from other writers: the sample-fraction form reads exactly,
// and a start that does not parse whole is refused instead of read as another time.
TEST(ImfMxfAdmHelper, ProgrammeStartsReadExactlyOrAreRefused)
{
    struct Case {
        const char* start;
        double seconds;  // < 0: refused
    };
    // 24000 of 48000 samples add half a second to 10, and 01:00:03.60360 is 3600 + 3.6036. In the
    // refused rows the start of the text would make a plausible time, so a reader that stopped
    // early would return a wrong value without an error.
    const Case cases[] = {
        {"00:00:10.24000S48000", 10.5},
        {"00:59:59.1001S24000", 3599.0 + 1001.0 / 24000.0},
        {"01:00:03.60360", 3603.6036},
        {"00:00:10.50", 10.5},
        {"4294967296:00:10.00000", -1.0},
        {"00:00:00.-5000", -1.0},
        {"00:00:10.00000 and more", -1.0},
        {"00:00:10.48000S48000", -1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        Fixture f;
        std::string xml = f.write(bedAndObjectTable());
        // The programme name is part of the pattern because the object has the same start time,
        // which must stay as it is.
        replaceAll(xml, "audioProgrammeName=\"Tavrel_Master\" start=\"00:00:00.00000\"",
                   std::string("audioProgrammeName=\"Tavrel_Master\" start=\"") + c.start + "\"");
        // If the writer's attribute order changed, the replacement would find nothing and the
        // document would keep its start of zero; this stops the case with a clear cause.
        ASSERT_NE(xml.find(c.start), std::string::npos);

        Table table;
        std::vector<std::string> texts, groups;
        double start = -1.0;
        auto desc = bedAndObjectDesc();
        if (c.seconds >= 0.0) {
            ASSERT_TRUE(f.read(xml, table, texts, groups, start));
            // Exact equality, since the sample form is a division that the expected value repeats
            // in the same way.
            EXPECT_EQ(start, c.seconds);
            ASSERT_TRUE(f.helper.admToDesc(xml, *desc, true));
            EXPECT_EQ(desc->getOffset(), c.seconds);
        } else {
            // Both ways of reading a document must refuse the start, so neither can take a time
            // that the other rejects.
            EXPECT_FALSE(f.read(xml, table, texts, groups, start));
            EXPECT_FALSE(f.helper.admToDesc(xml, *desc, true));
            // The refusal names the attribute and its value.
            EXPECT_TRUE(f.sys.loggedPrefix(std::string("Error parsing ADM XML content : audioProgramme start=\"") +
                                               c.start + "\" is not an ADM time",
                                           2));
        }
    }
}
