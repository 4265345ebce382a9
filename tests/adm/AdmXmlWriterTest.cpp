/*
 * Checks the text that the ADM XML writer produces, from the whole document down to single
 * elements. Documents come from writeDocument, which calls the writer in its required order: head,
 * then for each object a channel format with its block, then tail. Some checks compare text
 * exactly, others cut elements out of the text or count them, and where xmllint is installed it
 * serves as a second reader that shares no code with the writer. Without xmllint the text checks
 * still run.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "AdmTestData.h"
#include "adm/AdmModelBuilder.h"
#include "adm/AdmXmlWriter.h"

using namespace tavrel_storage_adm;

using adm_test::haveXmllint;
using adm_test::xmllintAccepts;

// The approved document is the worked example of a 5.1 bed and one object, with two deliberate
// differences from that example: stream formats name their channel format only (no pack
// reference), and the LFE channel format carries a low-pass frequency of 120 Hz. The earlier
// form is kept as bed51_object_packref.adm.xml; the reader still takes it.
TEST(AdmXmlWriter, BedAndObjectGiveTheApprovedDocument)
{
    const std::string written = adm_test::writeDocument(adm_test::bedAndObject());
    const std::string approved = adm_test::readFile(adm_test::dataPath("bed51_object.adm.xml"));
    // readFile returns an empty string for a file it cannot open, so a missing approved document
    // stops the test here instead of showing up as a large difference.
    ASSERT_FALSE(approved.empty());
    // On a mismatch the actual output is saved beside the approved file, ready to be compared with
    // it. The approved file itself is left alone, so accepting a changed format stays a deliberate
    // step.
    if (written != approved)
        std::ofstream(adm_test::dataPath("bed51_object.adm.xml.received"), std::ios::binary) << written;
    EXPECT_EQ(written, approved);
}

TEST(AdmXmlWriter, EmptyDescriptionHasOnlyTheFrame)
{
    // With no beds and no objects, the programme is still written, without content references, and
    // neither start nor end appears because the description holds no times.
    AdmDescription d;
    d.reset(48000.0, 24);
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<ebuCoreMain xmlns=\"urn:ebu:metadata-schema:ebuCore_2016\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
        "xsi:schemaLocation=\"urn:ebu:metadata-schema:ebuCore_2016 ebucore.xsd\" xml:lang=\"en\">\n"
        "\t<coreMetadata>\n\t\t<format>\n\t\t\t<audioFormatExtended >\n"
        "\t\t\t\t<audioProgramme audioProgrammeID=\"APR_1001\" audioProgrammeName=\"Tavrel_Master\">\n"
        "\t\t\t\t</audioProgramme>\n"
        "\t\t\t</audioFormatExtended>\n\t\t</format>\n\t</coreMetadata>\n</ebuCoreMain>\n";
    EXPECT_EQ(adm_test::writeDocument(d), expected);
}

TEST(AdmXmlWriter, NamesAreEscapedAndTimesWrittenAsGiven)
{
    AdmDescription d = adm_test::bedAndObject();
    d.start = "00:00:10.00000";
    d.end = "00:01:00.00000";
    d.beds[0].name = "Dialog & <FX>";
    // The line break has to come out as a character reference. An XML parser turns a raw line
    // break inside an attribute value into a space, so the name would not read back as it was
    // given.
    d.beds[0].contentName = "Say \"hi\"\n";
    d.objects[0].name = "it's";
    const std::string written = adm_test::writeDocument(d);
    EXPECT_NE(written.find("start=\"00:00:10.00000\" end=\"00:01:00.00000\">"), std::string::npos);
    EXPECT_NE(written.find("audioObjectName=\"Dialog &amp; &lt;FX&gt;\""), std::string::npos);
    EXPECT_NE(written.find("audioContentName=\"Say &quot;hi&quot;&#xA;\""), std::string::npos);
    EXPECT_NE(written.find("audioObjectName=\"it&apos;s\""), std::string::npos);
    if (haveXmllint()) {
        EXPECT_TRUE(xmllintAccepts(written));
    }
}

TEST(AdmXmlWriter, IndependentReaderAcceptsEveryDocument)
{
    if (!haveXmllint())
        GTEST_SKIP() << "xmllint not installed";
    // The second object carries its own name and content name, so this document has one more
    // content than the first.
    AdmDescription twoObjects = adm_test::bedAndObject();
    twoObjects.objects.push_back({"AO_1008", "ATU_00000008", "Obj", "Other", "00:00:00.00000", "00:00:01.00000"});
    AdmDescription empty;
    // A track UID that no record leads to still leaves a well-formed document.
    AdmDescription dangling;
    // The writer is driven by hand here because writeDocument visits the objects of the
    // description, and this description has none to visit.
    std::ostringstream out;
    AdmXmlWriter writer(dangling);
    writer.writeHead(out);
    writer.writeObjectChannelFormatHead("ATU_00000099");
    writer.beginObjectBlock("ATU_00000099", "00:00:00.00000", "00:00:01.00000");
    writer.writeObjectBlockContent();
    writer.endObjectChannelFormat();
    writer.writeTail();

    EXPECT_TRUE(xmllintAccepts(adm_test::writeDocument(adm_test::bedAndObject())));
    EXPECT_TRUE(xmllintAccepts(adm_test::writeDocument(twoObjects)));
    EXPECT_TRUE(xmllintAccepts(adm_test::writeDocument(empty)));
    EXPECT_TRUE(xmllintAccepts(out.str()));
    // Guards the positive checks above: if the helper reported success for whatever it was given,
    // this line would fail.
    EXPECT_FALSE(xmllintAccepts("<a>"));  // the check itself can fail
}

TEST(AdmXmlWriter, TwoObjectsGetTheirChannelFormatsInDescriptionOrder)
{
    AdmDescription d;
    d.reset(48000.0, 24);
    // The object with the higher ID and track comes first on purpose. Format numbers follow the
    // position in the description, so AO_1002 is expected to lead with block AB_00031001, and
    // sorting by object ID would show up as a changed order.
    d.objects.push_back({"AO_1002", "ATU_00000002", "", "", "00:00:00.00000", "00:00:01.00000"});
    d.objects.push_back({"AO_1001", "ATU_00000001", "", "", "00:00:00.00000", "00:00:01.00000"});
    const std::string written = adm_test::writeDocument(d);
    const auto first = written.find("<audioBlockFormat audioBlockFormatID=\"AB_00031001_00000001\"");
    const auto second = written.find("<audioBlockFormat audioBlockFormatID=\"AB_00031002_00000001\"");
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(second, std::string::npos);
    EXPECT_LT(first, second);
}

namespace {

// The texts of every element `name` of a document, opening to closing tag.
std::vector<std::string> elements(const std::string& document, const std::string& name)
{
    std::vector<std::string> found;
    // The space after the name keeps longer names out: audioStreamFormat must not match
    // audioStreamFormatIDRef. It also means that an element without attributes is not found.
    const std::string open = "<" + name + " ";
    const std::string close = "</" + name + ">";
    for (auto at = document.find(open); at != std::string::npos; at = document.find(open, at + 1)) {
        const auto end = document.find(close, at);
        // An element that is never closed yields the rest of the document.
        found.push_back(document.substr(at, end == std::string::npos ? std::string::npos : end + close.size() - at));
    }
    return found;
}

std::size_t occurrences(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    // The search moves on by one character, so overlapping matches would count too; the tags
    // searched for here cannot overlap themselves.
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Builds a description from label lists, one bed for each list, followed by the given number of
// objects. Track numbers run on from the beds into the objects, as the tracks of one file do.
AdmDescription withBeds(const std::vector<std::vector<const char*>>& beds, int objects)
{
    AdmDescription d;
    d.reset(48000.0, 24);
    d.start = "00:00:00.00000";
    d.end = d.duration = "00:00:01.00000";
    int track = 0;
    // Bed object numbers start at 0x20 and advance by the channel count, since each channel takes
    // up one number: a six-channel bed at 0x20 puts the next at 0x26. Objects start at 0x60, which
    // leaves the beds room for 64 channels before the numbers would meet.
    int object = 0x20;
    for (const auto& labels : beds) {
        AdmDescription::Bed bed;
        bed.objectID = makeObjectId(std::uint32_t(object));
        for (const char* label : labels)
            bed.channels.push_back({makeTrackUid(std::uint32_t(++track)), label});
        object += int(labels.size());
        d.beds.push_back(bed);
    }
    for (int k = 0; k < objects; ++k)
        d.objects.push_back({makeObjectId(std::uint32_t(0x60 + k)), makeTrackUid(std::uint32_t(++track)), "", "",
                             "00:00:00.00000", "00:00:01.00000"});
    return d;
}

}  // namespace

// A stream format names its channel format and its track format, never a pack (renderers that
// validate refuse a stream with both); LFE channel formats, and only they, carry a low-pass
// frequency after their block.
TEST(AdmXmlWriter, StreamsNameChannelFormatsOnlyAndLfeIsLowPass)
{
    // lfeChannels counts LFE channel formats in the document, not LFE channels in the beds. Two
    // beds that both have an LFE share one format, so that case expects 1.
    struct Case {
        const char* name;
        AdmDescription description;
        std::size_t lfeChannels;
    };
    const Case cases[] = {
        {"5.1 and an object", adm_test::bedAndObject(), 1},
        {"9.1 with a second LFE", withBeds({{"L", "R", "C", "LFE", "Lss", "Rss", "Lrs", "Rrs", "LFE2"}}, 2), 2},
        {"5.1 and 2.0 sharing formats", withBeds({{"L", "R", "C", "LFE", "Ls", "Rs"}, {"L", "R"}}, 1), 1},
        {"two LFE beds share one format", withBeds({{"LFE"}, {"L", "LFE"}}, 0), 1},
        {"stereo only", withBeds({{"L", "R"}}, 0), 0},
        {"objects only", withBeds({}, 3), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string written = adm_test::writeDocument(c.description);
        const auto streams = elements(written, "audioStreamFormat");
        // Stream and track formats come in pairs, so a missing partner shows up here before the
        // references are looked at.
        EXPECT_EQ(streams.size(), elements(written, "audioTrackFormat").size());
        for (const std::string& stream : streams) {
            EXPECT_EQ(occurrences(stream, "<audioChannelFormatIDRef>"), 1u) << stream;
            EXPECT_EQ(occurrences(stream, "<audioTrackFormatIDRef>"), 1u) << stream;
            EXPECT_EQ(occurrences(stream, "<audioPackFormatIDRef>"), 0u) << stream;
        }
        std::size_t lowPass = 0;
        for (const std::string& format : elements(written, "audioChannelFormat")) {
            // Both labels are searched with their closing tag, so each is matched whole and RC_LFE
            // does not also match the start of RC_LFE2.
            const bool lfe = format.find("<speakerLabel>RC_LFE</speakerLabel>") != std::string::npos ||
                             format.find("<speakerLabel>RC_LFE2</speakerLabel>") != std::string::npos;
            // The tabs and the line break are part of the pattern, so the indentation is pinned
            // along with the value.
            const auto frequency = format.find("\t\t\t\t\t<frequency typeDefinition=\"lowPass\">120</frequency>\n");
            // An equality checks both directions: an LFE without the line fails, and so does
            // another channel that has it.
            EXPECT_EQ(frequency != std::string::npos, lfe) << format;
            EXPECT_EQ(occurrences(format, "<frequency"), lfe ? 1u : 0u) << format;
            if (lfe) {
                EXPECT_GT(frequency, format.find("</audioBlockFormat>")) << format;
                ++lowPass;
            }
        }
        EXPECT_EQ(lowPass, c.lfeChannels);

        if (haveXmllint()) {
            std::string counts;
            // Asks a real parser for the same two numbers. The document has a default namespace,
            // and a plain element name in XPath 1.0 matches elements in no namespace, so the
            // expression goes by local-name().
            ASSERT_TRUE(adm_test::xmllintString(
                written,
                "concat(count(//*[local-name()=\"audioStreamFormat\"]/*[local-name()=\"audioPackFormatIDRef\"]), \" \", "
                "count(//*[local-name()=\"audioChannelFormat\"][*[local-name()=\"frequency\"][@typeDefinition="
                "\"lowPass\"]=\"120\"][starts-with(*[local-name()=\"audioBlockFormat\"]/*[local-name()="
                "\"speakerLabel\"], \"RC_LFE\")]))",
                counts));
            // The leading 0 is the number of pack references found inside stream formats.
            EXPECT_EQ(counts, "0 " + std::to_string(c.lfeChannels));
        }
    }
}
