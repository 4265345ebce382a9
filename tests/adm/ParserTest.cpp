/*
 * Feeds ADM documents to the parser as text and checks the resulting description, the thrown error
 * texts and the log lines. A parser gets its input from a source factory that must be set before
 * parse(); it reads the elements into a model, follows the ID references from content to object,
 * track and channel, and fills the description with beds and objects. The tests cover documents in
 * the writer's own style and in other styles, then refusals for broken references, malformed XML,
 * excessive size and forbidden declarations. Progress reports, cancelling and validation come in
 * between.
 */
#include <cstring>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "AdmTestData.h"
#include "PeakMemory.h"
#include "TestSystem.h"
#include "adm/ImfMxfAdmHelper.h"
#include "adm/Parser.h"

using namespace tavrel_storage_adm;

namespace {

// Parses without validation and with a new Parser each time, because a Parser keeps its model from
// one parse to the next. The factory holds a pointer to the stream, so the stream has to live
// until parse() returns; an exception from parse() passes through to the caller.
AdmDescription parseText(tavrel_storage_sys_s* sys, const std::string& xml,
                         tavrel_storage::ProgressCallback callback = nullptr, void* context = nullptr)
{
    std::istringstream in(xml);
    Parser parser(sys);
    parser.setInputSourceFactory(std::make_shared<StreamInputSourceFactory>(&in));
    AdmDescription out;
    parser.parse(out, callback, context, false);
    return out;
}

// The text of the InvalidDocumentFormat the parse ends with ("" when it succeeds).
std::string parseError(tavrel_storage_sys_s* sys, const std::string& xml)
{
    try {
        parseText(sys, xml);
    } catch (const InvalidDocumentFormat& e) {
        return e.what();
    }
    return std::string();
}

// The XML declaration with its line break is a prefix that other tests cut off by its exact length
// in order to put a DOCTYPE in its place. Changing it here means changing the copies of that
// string there too.
std::string wrap(const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ebuCoreMain xmlns=\"urn:ebu:metadata-schema:ebuCore_2016\">"
           "<coreMetadata><format><audioFormatExtended>" +
           body + "</audioFormatExtended></format></coreMetadata></ebuCoreMain>";
}

// Opens and closes the same number of elements, so the result is well-formed and depth is the one
// thing that can be wrong with it.
std::string nested(int levels)
{
    std::string xml;
    for (int i = 0; i < levels; ++i)
        xml += "<a>";
    for (int i = 0; i < levels; ++i)
        xml += "</a>";
    return xml;
}

// One object with one object track, complete.
const std::string kObjectChain =
    "<audioContent audioContentID=\"ACO_1001\"><audioObjectIDRef>AO_1001</audioObjectIDRef></audioContent>"
    "<audioObject audioObjectID=\"AO_1001\"><audioTrackUIDRef>ATU_00000001</audioTrackUIDRef></audioObject>"
    "<audioChannelFormat audioChannelFormatID=\"AC_00031001\" typeLabel=\"0003\"><audioBlockFormat/></audioChannelFormat>"
    "<audioStreamFormat audioStreamFormatID=\"AS_00031001\"><audioChannelFormatIDRef>AC_00031001</audioChannelFormatIDRef>"
    "</audioStreamFormat>"
    "<audioTrackFormat audioTrackFormatID=\"AT_00031001_01\"><audioStreamFormatIDRef>AS_00031001</audioStreamFormatIDRef>"
    "</audioTrackFormat>"
    "<audioTrackUID UID=\"ATU_00000001\" sampleRate=\"48000\" bitDepth=\"24\">"
    "<audioTrackFormatIDRef>AT_00031001_01</audioTrackFormatIDRef></audioTrackUID>";

}  // namespace

TEST(AdmParser, ReadsBackWhatTheWriterWrote)
{
    adm_test::TestSystem sys;
    AdmDescription d = adm_test::bedAndObject();
    // The ampersand has to be escaped by the writer and restored by the parser.
    d.beds[0].name = "Front & back";
    d.beds[0].contentName = "Music";
    d.objects[0].name = "Voice";
    // Differs from the 48000 that a description holds after a cancelled parse, so the value must
    // come from the document.
    d.sampleRate = 96000.0;
    const AdmDescription back = parseText(sys.get(), adm_test::writeDocument(d));

    ASSERT_EQ(back.beds.size(), 1u);
    EXPECT_EQ(back.beds[0].objectID, "AO_1001");
    EXPECT_EQ(back.beds[0].name, "Front & back");
    EXPECT_EQ(back.beds[0].contentName, "Music");
    ASSERT_EQ(back.beds[0].channels.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        // Comparing by index also checks the order of the channels, not just their presence.
        EXPECT_EQ(back.beds[0].channels[i].trackUID, d.beds[0].channels[i].trackUID);
        EXPECT_EQ(back.beds[0].channels[i].label, d.beds[0].channels[i].label);
    }
    ASSERT_EQ(back.objects.size(), 1u);
    EXPECT_EQ(back.objects[0].objectID, "AO_1007");
    EXPECT_EQ(back.objects[0].trackUID, "ATU_00000007");
    EXPECT_EQ(back.objects[0].name, "Voice");
    EXPECT_EQ(back.objects[0].contentName, "Tavrel_Master_Content");
    EXPECT_EQ(back.objects[0].start, "00:00:00.00000");
    EXPECT_EQ(back.objects[0].duration, "00:00:01.00000");
    EXPECT_EQ(back.start, "00:00:00.00000");
    EXPECT_EQ(back.end, "00:00:01.00000");
    EXPECT_EQ(back.duration, "");  // the programme's duration is not written
    EXPECT_EQ(back.sampleRate, 96000.0);
    EXPECT_EQ(back.bitDepth, 24);
    // These progress lines are logged with 5, whereas the error lines in the tests below are
    // logged with 2.
    EXPECT_TRUE(sys.logged("Started parsing ADM content", 5));
    EXPECT_TRUE(sys.logged("Finished parsing ADM content", 5));
}

TEST(AdmParser, ReadsDocumentsInOtherToolsStyle)
{
    // Objects before the bed, labels with and without "RC_", texts split by character
    // references, comments and CDATA, "startTime" instead of "start", blanks everywhere.
    const std::string xml =
        "<?xml version=\"1.0\"?>\n"
        "<ebuCoreMain xmlns=\"urn:ebu:metadata-schema:ebuCore_2016\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
        " <coreMetadata>\n  <format>\n   <audioFormatExtended version=\"ITU-R_BS.2076-2\">\n"
        "    <audioTrackUID UID=\"ATU_00000003\" sampleRate=\"48000\" bitDepth=\"24\">\n"
        "     <audioTrackFormatIDRef>AT_00031001_01</audioTrackFormatIDRef>\n    </audioTrackUID>\n"
        "    <audioObject audioObjectID=\"AO_1003\" audioObjectName=\"Fly &amp; by\" startTime=\"00:00:01.00000\">\n"
        "     <audioTrackUIDRef>ATU_0000000&#x33;</audioTrackUIDRef>\n    </audioObject>\n"
        "    <audioObject audioObjectID=\"AO_1001\" audioObjectName=\"Bed\">\n"
        "     <audioTrackUIDRef>ATU_<!-- split -->00000001</audioTrackUIDRef>\n"
        "     <audioTrackUIDRef><![CDATA[ATU_0000]]>0002</audioTrackUIDRef>\n"
        "     <audioPackFormatIDRef>AP_00011001</audioPackFormatIDRef>\n    </audioObject>\n"
        "    <audioContent audioContentID=\"ACO_1001\" audioContentName=\"Main\">\n"
        "     <audioObjectIDRef>AO_1003</audioObjectIDRef><audioObjectIDRef>AO_10&#48;1</audioObjectIDRef>\n"
        "     <dialogue mixedContentKind=\"0\">2</dialogue>\n    </audioContent>\n"
        "    <audioChannelFormat audioChannelFormatID=\"AC_00011001\" typeLabel=\"0001\">\n"
        "     <audioBlockFormat audioBlockFormatID=\"AB_00011001_00000001\"><speakerLabel>RC_Lss</speakerLabel>"
        "<position coordinate=\"azimuth\">90.0</position></audioBlockFormat>\n    </audioChannelFormat>\n"
        "    <audioChannelFormat audioChannelFormatID=\"AC_00011002\">\n"
        "     <audioBlockFormat><speakerLabel>C</speakerLabel></audioBlockFormat>\n    </audioChannelFormat>\n"
        "    <audioChannelFormat audioChannelFormatID=\"AC_00031001\" typeLabel=\"0003\">\n"
        "     <audioBlockFormat><speakerLabel>ignored</speakerLabel></audioBlockFormat>\n    </audioChannelFormat>\n"
        "    <audioStreamFormat audioStreamFormatID=\"AS_00011001\">"
        "<audioChannelFormatIDRef>AC_00011001</audioChannelFormatIDRef></audioStreamFormat>\n"
        "    <audioStreamFormat audioStreamFormatID=\"AS_00011002\">"
        "<audioChannelFormatIDRef>AC_00011002</audioChannelFormatIDRef></audioStreamFormat>\n"
        "    <audioStreamFormat audioStreamFormatID=\"AS_00031001\">"
        "<audioChannelFormatIDRef>AC_00031001</audioChannelFormatIDRef></audioStreamFormat>\n"
        "    <audioTrackFormat audioTrackFormatID=\"AT_00011001_01\">"
        "<audioStreamFormatIDRef>AS_00011001</audioStreamFormatIDRef></audioTrackFormat>\n"
        "    <audioTrackFormat audioTrackFormatID=\"AT_00011002_01\">"
        "<audioStreamFormatIDRef>AS_00011002</audioStreamFormatIDRef></audioTrackFormat>\n"
        "    <audioTrackFormat audioTrackFormatID=\"AT_00031001_01\">"
        "<audioStreamFormatIDRef>AS_00031001</audioStreamFormatIDRef></audioTrackFormat>\n"
        "    <audioTrackUID UID=\"ATU_00000001\" sampleRate=\"96000\" bitDepth=\"16\">"
        "<audioTrackFormatIDRef>AT_00011001_01</audioTrackFormatIDRef></audioTrackUID>\n"
        "    <audioTrackUID UID=\"ATU_00000002\"><audioTrackFormatIDRef>AT_00011002_01</audioTrackFormatIDRef>"
        "</audioTrackUID>\n"
        "   </audioFormatExtended>\n  </format>\n </coreMetadata>\n</ebuCoreMain>\n";
    adm_test::TestSystem sys;
    // The references must be put together before they are looked up: "&#x33;" is the character 3,
    // which completes ATU_00000003, and "&#48;" is 0, which turns AO_10&#48;1 into AO_1001. The
    // comment and the CDATA section inside the two bed references vanish in the same way.
    const AdmDescription d = parseText(sys.get(), xml);

    ASSERT_EQ(d.beds.size(), 1u);
    EXPECT_EQ(d.beds[0].objectID, "AO_1001");
    EXPECT_EQ(d.beds[0].contentName, "Main");
    ASSERT_EQ(d.beds[0].channels.size(), 2u);
    EXPECT_EQ(d.beds[0].channels[0].trackUID, "ATU_00000001");
    // The prefix "RC_" is removed, so RC_Lss reads as Lss, while the plain C of the second channel
    // stays as it is.
    EXPECT_EQ(d.beds[0].channels[0].label, "Lss");
    EXPECT_EQ(d.beds[0].channels[1].trackUID, "ATU_00000002");
    EXPECT_EQ(d.beds[0].channels[1].label, "C");
    // The channel with typeLabel 0003 makes its track an object, and the speakerLabel inside it
    // has no effect. The channel AC_00011002 has no typeLabel at all and is still read as part of
    // the bed.
    ASSERT_EQ(d.objects.size(), 1u);
    EXPECT_EQ(d.objects[0].objectID, "AO_1003");
    EXPECT_EQ(d.objects[0].trackUID, "ATU_00000003");
    EXPECT_EQ(d.objects[0].name, "Fly & by");
    EXPECT_EQ(d.objects[0].start, "00:00:01.00000");
    // The lowest UID gives the rate and depth, not the first in the document.
    EXPECT_EQ(d.sampleRate, 96000.0);
    EXPECT_EQ(d.bitDepth, 16);
}

// Depends on a file outside the test sources. readFile gives an empty text when it is absent, and
// the test is then skipped, not failed.
TEST(AdmParser, ReadsTheIndependentReferenceDocument)
{
    const std::string xml = adm_test::readFile(std::string(VANTOR_REFERENCE_DIR) + "/imf-iab/ext_5p1_4obj_24.adm.xml");
    if (xml.empty())
        GTEST_SKIP() << "reference files not present";
    adm_test::TestSystem sys;
    const AdmDescription d = parseText(sys.get(), xml);
    ASSERT_EQ(d.beds.size(), 1u);
    EXPECT_EQ(d.beds[0].name, "Bed 5.1");
    EXPECT_EQ(d.beds[0].contentName, "Main");
    const char* labels[] = {"L", "R", "C", "LFE", "Ls", "Rs"};
    ASSERT_EQ(d.beds[0].channels.size(), 6u);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(d.beds[0].channels[i].label, labels[i]);
    ASSERT_EQ(d.objects.size(), 4u);
    EXPECT_EQ(d.objects[0].name, "Object 1");
    // UID digits are hexadecimal: six bed tracks and four object tracks make ten, and the tenth is
    // 0a.
    EXPECT_EQ(d.objects[3].trackUID, "ATU_0000000a");
    EXPECT_EQ(d.objects[3].objectID, "AO_1005");
    EXPECT_EQ(d.end, "00:00:00.16667");
    EXPECT_EQ(d.sampleRate, 48000.0);
    EXPECT_EQ(d.bitDepth, 24);
}

TEST(AdmParser, ModelRulesOfTheElementReaders)
{
    adm_test::TestSystem sys;
    // Sets up repeated and stray elements. A second audioObject with the same ID replaces the
    // first as a whole, so its ATU_00000009 must not reappear. An empty reference, a reference
    // inside an unknown element and loose text are passed over, and so is an audioBlockFormat that
    // stands outside a channel format.
    const std::string xml = wrap(
        "<audioProgramme audioProgrammeID=\"APR_1001\" start=\"00:00:01.00000\"/>"
        "<audioProgramme audioProgrammeID=\"APR_1002\" end=\"00:00:09.00000\"><audioContentIDRef>x</audioContentIDRef>"
        "</audioProgramme>"
        "<audioObject audioObjectID=\"AO_1002\" startTime=\"00:00:02.00000\">"
        "<audioTrackUIDRef>ATU_00000009</audioTrackUIDRef></audioObject>"
        "<audioObject audioObjectID=\"AO_1002\" start=\"00:00:03.00000\" startTime=\"00:00:04.00000\">"
        "<audioTrackUIDRef>ATU_00000002</audioTrackUIDRef><audioTrackUIDRef></audioTrackUIDRef>"
        "<unknown><audioTrackUIDRef>ATU_00000009</audioTrackUIDRef></unknown>text</audioObject>"
        "<audioContent audioContentID=\"ACO_1001\"><audioObjectIDRef>AO_1002</audioObjectIDRef></audioContent>"
        "<audioBlockFormat audioBlockFormatID=\"AB_1\"><x/></audioBlockFormat>"
        "<audioChannelFormat audioChannelFormatID=\"AC_00031001\" typeLabel=\"0003\"><audioBlockFormat/>"
        "</audioChannelFormat>"
        "<audioStreamFormat audioStreamFormatID=\"AS_00031001\" formatLabel=\"0001\">"
        "<audioChannelFormatIDRef>AC_00031001</audioChannelFormatIDRef></audioStreamFormat>"
        "<audioTrackFormat audioTrackFormatID=\"AT_00031001_01\">"
        "<audioStreamFormatIDRef>AS_00031001</audioStreamFormatIDRef></audioTrackFormat>"
        "<audioTrackUID UID=\"ATU_00000002\"><audioTrackFormatIDRef>AT_00031001_01</audioTrackFormatIDRef>"
        "</audioTrackUID>");
    std::istringstream in(xml);
    // Uses its own Parser instead of parseText, since the model is inspected after the parse.
    Parser parser(sys.get());
    parser.setInputSourceFactory(std::make_shared<StreamInputSourceFactory>(&in));
    AdmDescription d;
    parser.parse(d, nullptr, nullptr, false);

    const AdmModel& model = parser.model();
    EXPECT_EQ(model.programme.audioProgrammeID, "APR_1002");
    // The last audioProgramme wins completely: the start time of APR_1001 is not kept for
    // APR_1002, which has none.
    EXPECT_EQ(model.programme.start, "");
    // "x" names no audioContent, and the parse succeeds all the same. Unknown track and channel
    // format references, by contrast, are refused.
    EXPECT_EQ(model.programme.audioContentIDRefs, (IdList{"x"}));
    const AudioObject& object = model.objects.at("AO_1002");
    // When both attributes are present, start takes precedence over startTime, which here says
    // 00:00:04.
    EXPECT_EQ(object.start, "00:00:03.00000");
    EXPECT_EQ(object.audioTrackUIDRefs, (IdList{"ATU_00000002"}));
    // The document does give formatLabel="0001" for this stream; the reader leaves the field
    // empty.
    EXPECT_EQ(model.streamFormats.at("AS_00031001").formatLabel, "");
    EXPECT_EQ(d.end, "00:00:09.00000");
    ASSERT_EQ(d.objects.size(), 1u);
    EXPECT_EQ(d.objects[0].start, "00:00:03.00000");
}

// Each track becomes an object of its own, so AO_1001 with its tracks b and B yields two. They are
// sorted by the bytes of the UID: "B" (0x42) comes before "a" (0x61) and "b" (0x62), which puts
// the track of AO_1002 between the two of AO_1001.
TEST(AdmParser, ObjectTracksAreOrderedByTrackUidText)
{
    adm_test::TestSystem sys;
    std::string body =
        "<audioContent audioContentID=\"ACO_1001\"><audioObjectIDRef>AO_1001</audioObjectIDRef>"
        "<audioObjectIDRef>AO_1002</audioObjectIDRef></audioContent>"
        "<audioObject audioObjectID=\"AO_1001\"><audioTrackUIDRef>b</audioTrackUIDRef>"
        "<audioTrackUIDRef>B</audioTrackUIDRef></audioObject>"
        "<audioObject audioObjectID=\"AO_1002\"><audioTrackUIDRef>a</audioTrackUIDRef></audioObject>"
        "<audioChannelFormat audioChannelFormatID=\"AC_1\" typeLabel=\"0003\"><audioBlockFormat/></audioChannelFormat>"
        "<audioStreamFormat audioStreamFormatID=\"AS_1\"><audioChannelFormatIDRef>AC_1</audioChannelFormatIDRef>"
        "</audioStreamFormat>"
        "<audioTrackFormat audioTrackFormatID=\"AT_1\"><audioStreamFormatIDRef>AS_1</audioStreamFormatIDRef>"
        "</audioTrackFormat>";
    // The UIDs stand in the document as a, b, B, so neither document order nor sorting without
    // regard to case would give the expected result.
    for (const char* uid : {"a", "b", "B"})
        body += std::string("<audioTrackUID UID=\"") + uid +
                "\"><audioTrackFormatIDRef>AT_1</audioTrackFormatIDRef></audioTrackUID>";
    const AdmDescription d = parseText(sys.get(), wrap(body));
    ASSERT_EQ(d.objects.size(), 3u);
    EXPECT_EQ(d.objects[0].trackUID, "B");
    EXPECT_EQ(d.objects[1].trackUID, "a");
    EXPECT_EQ(d.objects[1].objectID, "AO_1002");
    EXPECT_EQ(d.objects[2].trackUID, "b");
}

TEST(AdmParser, TheModelIsReadWhereverItsAudioFormatExtendedStands)
{
    // Namespace prefixes, the ITU wrapper, a bare audioFormatExtended and blanks around
    // references read as the plain form.
    std::string prefixed = "<a:ebuCoreMain xmlns:a=\"urn:ebu:metadata-schema:ebuCore_2016\"><a:coreMetadata><a:format>"
                           "<a:audioFormatExtended>" + kObjectChain +
                           "</a:audioFormatExtended></a:format></a:coreMetadata></a:ebuCoreMain>";
    // Inserting "a:" behind the bracket changes the match itself, so the next search from the same
    // position moves on and the loop ends. The closing tags need the second loop, because
    // "</audio" does not contain "<audio".
    for (std::size_t at = prefixed.find("<audio"); at != std::string::npos; at = prefixed.find("<audio", at))
        prefixed.insert(at + 1, "a:");
    for (std::size_t at = prefixed.find("</audio"); at != std::string::npos; at = prefixed.find("</audio", at))
        prefixed.insert(at + 2, "a:");
    std::string blanks = kObjectChain;
    for (const char* element : {"audioObjectIDRef", "audioTrackUIDRef", "audioChannelFormatIDRef",
                                "audioStreamFormatIDRef", "audioTrackFormatIDRef"}) {
        const std::string open = std::string("<") + element + ">", close = std::string("</") + element + ">";
        // Changes the first occurrence of each element, which is enough since kObjectChain holds
        // each of these references once. An element missing from the chain would make replace()
        // throw instead of passing unnoticed.
        blanks.replace(blanks.find(open), open.size(), open + "\n   ");
        blanks.replace(blanks.find(close), close.size(), " \t" + close);
    }
    const struct {
        const char* name;
        std::string xml;
    } cases[] = {
        {"namespace prefixes", prefixed},
        {"the ITU structure", "<ituADM xmlns=\"urn:metadata-schema:adm\"><coreMetadata><format><audioFormatExtended>" +
                                  kObjectChain + "</audioFormatExtended></format></coreMetadata></ituADM>"},
        {"no wrapper", "<audioFormatExtended>" + kObjectChain + "</audioFormatExtended>"},
        {"blanks around references", wrap(blanks)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        adm_test::TestSystem sys;
        const AdmDescription d = parseText(sys.get(), c.xml);
        ASSERT_EQ(d.objects.size(), 1u);
        EXPECT_EQ(d.objects[0].objectID, "AO_1001");
        EXPECT_EQ(d.objects[0].trackUID, "ATU_00000001");
    }

    // Elements outside an audioFormatExtended are no model.
    adm_test::TestSystem sys;
    // The same chain directly below coreMetadata is skipped, so the parse ends with an empty
    // description and without an error.
    const AdmDescription d = parseText(sys.get(), "<ebuCoreMain><coreMetadata>" + kObjectChain + "</coreMetadata></ebuCoreMain>");
    EXPECT_TRUE(d.objects.empty());
    EXPECT_TRUE(d.beds.empty());
}

// A Parser collects what it reads over several parses, and each parse resolves the whole
// collection. Both documents contain the same track, stream and channel formats, and the
// repetition does no harm.
TEST(AdmParser, TwoParsesResolveTheUnion)
{
    adm_test::TestSystem sys;
    const std::string first = wrap(kObjectChain);
    std::string second = kObjectChain;
    for (auto [from, to] : {std::pair<const char*, const char*>{"AO_1001", "AO_1002"}, {"ATU_00000001", "ATU_00000002"},
                            {"ACO_1001", "ACO_1002"}}) {
        // Ends because no replacement contains the text it replaces. Should a pair ever be chosen
        // where it does, the loop would not stop.
        for (auto at = second.find(from); at != std::string::npos; at = second.find(from))
            second.replace(at, std::strlen(from), to);
    }
    Parser parser(sys.get());
    AdmDescription d;
    for (const std::string& xml : {first, wrap(second)}) {
        std::istringstream in(xml);
        // The stream lives for one turn of the loop, so the next document needs a new factory
        // before parse() is called.
        parser.setInputSourceFactory(std::make_shared<StreamInputSourceFactory>(&in));
        parser.parse(d, nullptr, nullptr, false);
    }
    // The description is rebuilt by each parse, not extended: one object from the first parse and
    // two from the second would otherwise make three.
    ASSERT_EQ(d.objects.size(), 2u);
    EXPECT_EQ(d.objects[1].objectID, "AO_1002");
}

TEST(AdmParser, RefusedDocumentsGiveTheirMessage)
{
    struct Case {
        const char* name;
        std::string xml;
        std::string exception;
        std::string logged;
    };
    // Each row gives the text of the exception and of the log line. A refusal by the reader is
    // logged as its exception text behind a fixed prefix, but malformed XML has a log sentence of
    // its own. Times are checked character by character: "00:00:01:12" fails at the colon after
    // the seconds and "+1" is not two digits. A start attribute that is present but empty counts
    // as a bad time and is not replaced by startTime.
    const Case cases[] = {
        {"missing id", wrap("<audioProgramme/>"), "Missing required XML element attribute",
         "Error parsing ADM XML content : Missing required XML element attribute"},
        {"channel without block",
         wrap("<audioChannelFormat audioChannelFormatID=\"AC_1\"><audioBlockFormat/></audioChannelFormat>"
              "<audioChannelFormat audioChannelFormatID=\"AC_2\"/>"),
         "AudioChannelFormat is missing audioBlockFormat sub-element",
         "Error parsing ADM XML content : AudioChannelFormat is missing audioBlockFormat sub-element"},
        {"object without content", wrap("<audioObject audioObjectID=\"AO_1001\"/>"),
         "audioObject \"AO_1001\" is listed in no audioContent",
         "Error parsing ADM XML content : audioObject \"AO_1001\" is listed in no audioContent"},
        {"dangling track", wrap("<audioContent audioContentID=\"C\"><audioObjectIDRef>O</audioObjectIDRef></audioContent>"
                                "<audioObject audioObjectID=\"O\"><audioTrackUIDRef>T</audioTrackUIDRef></audioObject>"),
         "audioTrackUIDRef \"T\" of audioObject \"O\" names no audioTrackUID",
         "Error parsing ADM XML content : audioTrackUIDRef \"T\" of audioObject \"O\" names no audioTrackUID"},
        {"dangling channel format", [] {
             std::string xml = wrap(kObjectChain);
             // Includes the reference tag and the following bracket, so that the reference changes
             // and the definition of AC_00031001 stays. The stream format then points to a channel
             // format that does not exist.
             const std::string ref = "<audioChannelFormatIDRef>AC_00031001<";
             xml.replace(xml.find(ref), ref.size(), "<audioChannelFormatIDRef>AC_00031002<");
             return xml;
         }(),
         "audioChannelFormatIDRef \"AC_00031002\" of audioStreamFormat \"AS_00031001\" names no audioChannelFormat",
         "Error parsing ADM XML content : audioChannelFormatIDRef \"AC_00031002\" of audioStreamFormat \"AS_00031001\" "
         "names no audioChannelFormat"},
        {"a time in another form", wrap("<audioProgramme audioProgrammeID=\"APR_1001\" start=\"00:00:01:12\"/>"),
         "audioProgramme start=\"00:00:01:12\" is not an ADM time (hh:mm:ss.fffff or hh:mm:ss.sssssSrate): the seconds "
         "must be followed by '.'",
         "Error parsing ADM XML content : audioProgramme start=\"00:00:01:12\" is not an ADM time (hh:mm:ss.fffff or "
         "hh:mm:ss.sssssSrate): the seconds must be followed by '.'"},
        {"an object duration in another form",
         wrap("<audioObject audioObjectID=\"AO_1001\" duration=\"00:00:+1.00000\"/>"),
         "audioObject duration=\"00:00:+1.00000\" is not an ADM time (hh:mm:ss.fffff or hh:mm:ss.sssssSrate): the "
         "seconds must be two digits",
         "Error parsing ADM XML content : audioObject duration=\"00:00:+1.00000\" is not an ADM time (hh:mm:ss.fffff "
         "or hh:mm:ss.sssssSrate): the seconds must be two digits"},
        {"an empty object start", wrap("<audioObject audioObjectID=\"AO_1001\" start=\"\" startTime=\"00:00:01.0\"/>"),
         "audioObject start=\"\" is not an ADM time (hh:mm:ss.fffff or hh:mm:ss.sssssSrate): the hours must be two "
         "digits",
         "Error parsing ADM XML content : audioObject start=\"\" is not an ADM time (hh:mm:ss.fffff or "
         "hh:mm:ss.sssssSrate): the hours must be two digits"},
        {"empty", "", "fatal parsing errors", "Fatal errors encountered while parsing ADM XML content."},
        {"truncated", wrap(kObjectChain).substr(0, 200), "fatal parsing errors",
         "Fatal errors encountered while parsing ADM XML content."},
        {"deep nesting", nested(200),
         "XML elements nested too deeply", "Error parsing ADM XML content : XML elements nested too deeply"},
        {"huge attribute", wrap("<audioObject audioObjectID=\"" + std::string(100000, 'x') + "\"/>"),
         "XML attribute value too long", "Error parsing ADM XML content : XML attribute value too long"},
        {"huge reference", wrap("<audioObject audioObjectID=\"O\"><audioTrackUIDRef>" + std::string(100000, 'x') +
                                "</audioTrackUIDRef></audioObject>"),
         "XML element text too long", "Error parsing ADM XML content : XML element text too long"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A log of its own for each case, so that a line from an earlier case cannot satisfy the
        // check.
        adm_test::TestSystem sys;
        EXPECT_EQ(parseError(sys.get(), c.xml), c.exception);
        EXPECT_TRUE(sys.logged(c.logged, 2));
    }
}

TEST(AdmParser, FatalErrorLineNamesXmlWithLineAndColumn)
{
    adm_test::TestSystem sys;
    EXPECT_EQ(parseError(sys.get(), "<a>\n<b></a>"), "fatal parsing errors");
    EXPECT_TRUE(sys.loggedPrefix("fatal error while parsing XML at line=2 pos=", 2));
    // The check above has already shown that such a line exists, so this loop cannot pass by
    // finding nothing.
    for (const adm_test::LogLine& line : sys.lines()) {
        if (line.text.rfind("fatal error while parsing", 0) == 0) {
            EXPECT_EQ(line.logger, "RootParser");
        }
    }
}

TEST(AdmParser, HostileDocumentsAreRefusedQuicklyWithoutReadingOutside)
{
    // A file the document names as external entity and as DTD: never read.
    char path[] = "/tmp/adm_outside_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    // If the file were read as an entity, the reference would become AO_1001AO_1002 instead of
    // AO_1001.
    std::ofstream(path) << "AO_1002";
    const std::string outside(path);

    // Each level refers ten times to the level below.
    std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE ebuCoreMain [<!ENTITY l0 \"ha\">";
    // Builds the levels l1 to l11. Fully expanded, l11 would hold 10^11 copies of "ha", about 200
    // GB, from a document of well under a few kilobytes.
    for (int i = 1; i < 12; ++i) {
        std::string refs;
        for (int k = 0; k < 10; ++k)
            refs += "&l" + std::to_string(i - 1) + ";";
        laughs += "<!ENTITY l" + std::to_string(i) + " \"" + refs + "\">";
    }
    laughs += "]><ebuCoreMain><coreMetadata><format><audioFormatExtended><audioContent audioContentID=\"C\">"
              "<audioObjectIDRef>&l11;</audioObjectIDRef></audioContent></audioFormatExtended></format></coreMetadata>"
              "</ebuCoreMain>";

    adm_test::TestSystem sys;
    // The error names the declaration and not the size, which shows that the refusal comes before
    // any expansion starts.
    EXPECT_EQ(parseError(sys.get(), laughs), kEntityDeclarationRefused);
    EXPECT_TRUE(sys.logged(std::string("Error parsing ADM XML content : ") + kEntityDeclarationRefused, 2));

    // An external entity is refused at its declaration as well, before anything names it.
    const std::string external =
        "<?xml version=\"1.0\"?><!DOCTYPE ebuCoreMain [<!ENTITY e SYSTEM \"file://" + outside + "\">]>" +
        wrap(kObjectChain).substr(std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n").size());
    std::string withEntity = external;
    // 25 is the length of the searched text, 18 characters of tag and 7 of ID, so the entity
    // reference lands right behind the ID.
    withEntity.replace(withEntity.find("<audioObjectIDRef>AO_1001"), 25, "<audioObjectIDRef>AO_1001&e;");
    EXPECT_EQ(parseError(sys.get(), withEntity), kEntityDeclarationRefused);

    // A DOCTYPE that names an outside DTD but declares nothing is read, without the DTD.
    const std::string dtd = "<?xml version=\"1.0\"?><!DOCTYPE ebuCoreMain SYSTEM \"" + outside + "\">" +
                            wrap(kObjectChain).substr(std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n").size());
    // The file contains AO_1002, which is not DTD markup; a parser that opened it would stop with
    // an error instead of delivering the object.
    EXPECT_EQ(parseText(sys.get(), dtd).objects.size(), 1u);
    std::remove(path);
}

namespace {

// Records the reported fractions. stopAt is the zero-based index of the call that asks for a stop;
// the default -1 matches no index, so the parse runs to its end.
struct Calls {
    std::vector<float> fractions;
    int stopAt = -1;
};

// The index of the current call is the number of stored fractions minus one, because the fraction
// is stored first. A call that stops is therefore still counted.
bool record(float fraction, void* user)
{
    auto* calls = static_cast<Calls*>(user);
    calls->fractions.push_back(fraction);
    return int(calls->fractions.size()) - 1 != calls->stopAt;  // false stops
}

}  // namespace

TEST(AdmParser, ProgressReportsEachHundredthAndCanStop)
{
    const std::string xml = adm_test::writeDocument(adm_test::bedAndObject());
    {
        adm_test::TestSystem sys;
        Calls calls;
        const AdmDescription d = parseText(sys.get(), xml, &record, &calls);
        EXPECT_EQ(d.objects.size(), 1u);
        // One report at 0 and one for each hundredth up to 1.0 make 101, whatever the size of the
        // document.
        ASSERT_EQ(calls.fractions.size(), 101u);
        EXPECT_EQ(calls.fractions.front(), 0.0f);
        for (std::size_t i = 1; i < calls.fractions.size(); ++i)
            EXPECT_NEAR(calls.fractions[i], float(i) / 100.0f, 1e-5);
    }
    for (int stopAt : {0, 50}) {
        SCOPED_TRACE(stopAt);
        adm_test::TestSystem sys;
        Calls calls;
        calls.stopAt = stopAt;
        // The description starts out filled, so the empty lists below show that a cancelled parse
        // clears it and does not leave old or partial content.
        AdmDescription d = adm_test::bedAndObject();
        std::istringstream in(xml);
        Parser parser(sys.get());
        parser.setInputSourceFactory(std::make_shared<StreamInputSourceFactory>(&in));
        // Cancelling is not an error: parse() returns normally and the closing log line is still
        // written. A caller has to remember its own stop request to tell the two endings apart.
        EXPECT_NO_THROW(parser.parse(d, &record, &calls, false));
        EXPECT_TRUE(d.beds.empty());
        EXPECT_TRUE(d.objects.empty());
        EXPECT_EQ(d.sampleRate, 48000.0);
        // The parser makes no further call after a refusal: stopping at index 0 gives 1 call and
        // at index 50 gives 51.
        EXPECT_EQ(calls.fractions.size(), std::size_t(stopAt + 1));
        EXPECT_TRUE(sys.logged("Finished parsing ADM content", 5));
    }
}

TEST(AdmParser, InputStartsAtTheFirstByteWhereverTheStreamStands)
{
    adm_test::TestSystem sys;
    std::istringstream in(adm_test::writeDocument(adm_test::bedAndObject()));
    // Moves the stream into the middle of the document. Without a return to the first byte the
    // parser would start inside the text and end with a fatal error.
    in.seekg(100);
    Parser parser(sys.get());
    parser.setInputSourceFactory(std::make_shared<StreamInputSourceFactory>(&in));
    AdmDescription d;
    parser.parse(d, nullptr, nullptr, false);
    EXPECT_EQ(d.objects.size(), 1u);
}

TEST(AdmParser, ValidationErrorsAreLoggedButNotFatal)
{
    // No schema is ever fetched, so a validating pass reports each undeclared element as an
    // error and still reads the document.
    adm_test::TestSystem sys;
    std::istringstream in(wrap(kObjectChain));
    Parser parser(sys.get());
    parser.setInputSourceFactory(std::make_shared<StreamInputSourceFactory>(&in));
    AdmDescription d;
    // The last argument turns validation on; the other tests here pass false.
    EXPECT_NO_THROW(parser.parse(d, nullptr, nullptr, true));
    EXPECT_EQ(d.objects.size(), 1u);
    // The two kinds of line differ in their first word, so matching the beginning tells a plain
    // error from a fatal one.
    EXPECT_TRUE(sys.loggedPrefix("error while parsing XML at line=", 2));
    EXPECT_FALSE(sys.loggedPrefix("fatal error while parsing", 2));
}

// Entity declarations of every kind are refused where they are declared: one large internal
// entity used many times (about 200 MB once expanded) costs no more than its declaration.
// The predefined entities and character references stay usable, however many there are.
TEST(AdmParser, DocumentsDeclaringEntitiesAreRefused)
{
    // Cuts off the XML declaration, since a DOCTYPE has to stand before the root element and after
    // any declaration.
    const std::string body = wrap(kObjectChain).substr(std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n").size());
    std::string uses;
    for (int i = 0; i < 999; ++i)
        uses += "&big;";
    std::string big = "<!DOCTYPE ebuCoreMain [<!ENTITY big \"" + std::string(200000, 'x') + "\">]>" + body;
    big.replace(big.find("<audioObjectIDRef>AO_1001"), 25, "<audioObjectIDRef>AO_1001" + uses);
    // Makes sure that the entity really is large, so that the case tests what its name says.
    ASSERT_GT(big.size(), 200000u);

    struct Case {
        const char* name;
        std::string document;
    };
    // The position and the use of the entity make no difference: unused ones, a parameter entity
    // and one that follows another declaration are refused with the same text.
    const Case cases[] = {
        {"large internal entity used 999 times", big},
        {"unused internal entity", "<!DOCTYPE ebuCoreMain [<!ENTITY n \"AO_1001\">]>" + body},
        {"parameter entity", "<!DOCTYPE ebuCoreMain [<!ENTITY % p \"\">]>" + body},
        {"external entity, unused", "<!DOCTYPE ebuCoreMain [<!ENTITY x SYSTEM \"/dev/zero\">]>" + body},
        {"entity after an element declaration",
         "<?xml version=\"1.0\"?><!DOCTYPE ebuCoreMain [<!ELEMENT a ANY><!ENTITY n \"v\">]>" + body},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        adm_test::TestSystem sys;
        EXPECT_EQ(parseError(sys.get(), c.document), kEntityDeclarationRefused);
        EXPECT_TRUE(sys.logged(std::string("Error parsing ADM XML content : ") + kEntityDeclarationRefused, 2));
    }

    adm_test::TestSystem sys;
    // The DOCTYPE itself is allowed, with or without an internal subset, as long as it declares
    // neither an entity nor an attribute list.
    EXPECT_EQ(parseText(sys.get(), "<!DOCTYPE ebuCoreMain>" + body).objects.size(), 1u);
    EXPECT_EQ(parseText(sys.get(), "<!DOCTYPE ebuCoreMain [<!ELEMENT a ANY>]>" + body).objects.size(), 1u);
    // Far more predefined entities and references than the expansion limit allows.
    std::string escaped;
    // Each turn adds two references that stand for two characters, an ampersand and a tab. The
    // name therefore ends up 2 * 3 * kMaxEntityExpansions characters long, as checked below.
    for (unsigned i = 0; i < 3 * kMaxEntityExpansions; ++i)
        escaped += "&amp;&#x9;";
    std::string named = body;
    // 23 is the length of audioObjectID="AO_1001" with its quotes. With them the search finds the
    // object itself and not a reference to it.
    named.replace(named.find("audioObjectID=\"AO_1001\""), 23,
                  "audioObjectID=\"AO_1001\" audioObjectName=\"" + escaped + "\"");
    const AdmDescription d = parseText(sys.get(), named);
    ASSERT_EQ(d.objects.size(), 1u);
    EXPECT_EQ(d.objects[0].name.size(), 2 * 3 * kMaxEntityExpansions);
}

// An attribute default is copied into every element that lacks the attribute: one declaration of
// a 65 000-character name would give each of thousands of empty objects that name. Attribute-list
// declarations are refused where they are declared, so the document costs what it holds; the
// document of an IMF track (read through the track's ADM helper) is refused the same way.
TEST(AdmParser, DocumentsDeclaringAttributeListsAreRefused)
{
    const std::string prolog = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    std::string objects;
    for (int i = 0; i < 3000; ++i) {
        char id[16];
        // Gives the objects distinct IDs, from AO_1001 to AO_1BB8, so that none replaces another
        // in the model.
        std::snprintf(id, sizeof id, "AO_%04X", 0x1001 + i);
        objects += "<audioObject audioObjectID=\"" + std::string(id) + "\"/>";
    }
    // Copied into 3000 objects, the default of 65000 characters would take about 195 MB, while the
    // document itself holds it once.
    const std::string defaulted = "<!DOCTYPE ebuCoreMain [<!ATTLIST audioObject audioObjectName CDATA \"" +
                                  std::string(65000, 'N') + "\">]>" + wrap(objects).substr(prolog.size());
    struct Case {
        const char* name;
        std::string document;
    };
    const Case cases[] = {
        {"large default on thousands of objects", defaulted},
        {"default that changes a read value",
         "<!DOCTYPE ebuCoreMain [<!ATTLIST audioObject audioObjectName CDATA \"Dialogue\">]>" +
             wrap(kObjectChain).substr(prolog.size())},
        {"after an element declaration",
         "<!DOCTYPE ebuCoreMain [<!ELEMENT a ANY><!ATTLIST a b CDATA #IMPLIED>]>" + wrap(kObjectChain).substr(prolog.size())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        adm_test::TestSystem sys;
        // The objects in the first case are listed in no audioContent, which is an error too.
        // Getting this text instead shows that the declaration was refused first.
        EXPECT_EQ(parseError(sys.get(), c.document), kAttributeListDeclarationRefused);
        EXPECT_TRUE(sys.logged(std::string("Error parsing ADM XML content : ") + kAttributeListDeclarationRefused, 2));

        // Runs the helper in a process of its own, so that the memory used by the other tests does
        // not count towards the measured peak.
        const vantor_test::ChildRun run = vantor_test::runInChild([&] {
            ImfMxfAdmHelper helper(sys.get());
            double start = 0.0;
            std::vector<tavrel_storage_channel_desc> channels;
            std::vector<std::string> descriptions, groups;
            // The helper reports the refusal by returning false, which becomes the result 0 of the
            // child; finished is checked first, since the result of an unfinished child would mean
            // nothing.
            return helper.admToChannels(c.document, start, channels, descriptions, groups) ? 1 : 0;
        });
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.result, 0);
        // The limit is 32 MB, far below the 195 MB that copying the default into each object would
        // need.
        EXPECT_LT(run.peakGrowthKb, 32 * 1024);
    }
}

// Documents written before stream formats lost their pack reference (and LFE its low-pass mark)
// read exactly as the current ones do.
TEST(AdmParser, StreamsWithAndWithoutPackReferenceReadAlike)
{
    adm_test::TestSystem sys;
    const std::string earlier = adm_test::readFile(adm_test::dataPath("bed51_object_packref.adm.xml"));
    // Confirms that the stored document still has the pack reference in its stream format. Without
    // it both documents would have the same form and the comparison would show nothing.
    ASSERT_NE(earlier.find("<audioPackFormatIDRef>AP_00011001</audioPackFormatIDRef>\n\t\t\t\t\t<audioTrackFormatIDRef>"),
              std::string::npos);
    const std::string current = adm_test::writeDocument(adm_test::bedAndObject());
    const AdmDescription a = parseText(sys.get(), earlier);
    const AdmDescription b = parseText(sys.get(), current);
    ASSERT_EQ(a.beds.size(), 1u);
    ASSERT_EQ(b.beds.size(), 1u);
    // Has to stop the test on a mismatch, because the loop below uses the size of one list to
    // index both.
    ASSERT_EQ(a.beds[0].channels.size(), b.beds[0].channels.size());
    for (std::size_t i = 0; i < a.beds[0].channels.size(); ++i) {
        EXPECT_EQ(a.beds[0].channels[i].trackUID, b.beds[0].channels[i].trackUID);
        EXPECT_EQ(a.beds[0].channels[i].label, b.beds[0].channels[i].label);
    }
    // The fourth channel is the LFE, so the comparison in the loop did include the channel whose
    // form has changed.
    EXPECT_EQ(b.beds[0].channels[3].label, "LFE");
    ASSERT_EQ(a.objects.size(), 1u);
    ASSERT_EQ(b.objects.size(), 1u);
    EXPECT_EQ(a.objects[0].trackUID, b.objects[0].trackUID);
    EXPECT_EQ(a.objects[0].objectID, b.objects[0].objectID);
    EXPECT_EQ(a.start, b.start);
    EXPECT_EQ(a.end, b.end);
}
