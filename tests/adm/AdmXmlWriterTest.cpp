#include <fstream>

#include <gtest/gtest.h>

#include "AdmTestData.h"
#include "adm/AdmXmlWriter.h"

using namespace tavrel_storage_adm;

using adm_test::haveXmllint;
using adm_test::xmllintAccepts;

TEST(AdmXmlWriter, BedAndObjectGiveTheApprovedDocument)
{
    const std::string written = adm_test::writeDocument(adm_test::bedAndObject());
    const std::string approved = adm_test::readFile(adm_test::dataPath("bed51_object.adm.xml"));
    ASSERT_FALSE(approved.empty());
    if (written != approved)
        std::ofstream(adm_test::dataPath("bed51_object.adm.xml.received"), std::ios::binary) << written;
    EXPECT_EQ(written, approved);
}

TEST(AdmXmlWriter, EmptyDescriptionHasOnlyTheFrame)
{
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
    AdmDescription twoObjects = adm_test::bedAndObject();
    twoObjects.objects.push_back({"AO_1008", "ATU_00000008", "Obj", "Other", "00:00:00.00000", "00:00:01.00000"});
    AdmDescription empty;
    // A track UID that no record leads to still leaves a well-formed document.
    AdmDescription dangling;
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
    EXPECT_FALSE(xmllintAccepts("<a>"));  // the check itself can fail
}

TEST(AdmXmlWriter, TwoObjectsGetTheirChannelFormatsInDescriptionOrder)
{
    AdmDescription d;
    d.reset(48000.0, 24);
    d.objects.push_back({"AO_1002", "ATU_00000002", "", "", "00:00:00.00000", "00:00:01.00000"});
    d.objects.push_back({"AO_1001", "ATU_00000001", "", "", "00:00:00.00000", "00:00:01.00000"});
    const std::string written = adm_test::writeDocument(d);
    const auto first = written.find("<audioBlockFormat audioBlockFormatID=\"AB_00031001_00000001\"");
    const auto second = written.find("<audioBlockFormat audioBlockFormatID=\"AB_00031002_00000001\"");
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(second, std::string::npos);
    EXPECT_LT(first, second);
}
