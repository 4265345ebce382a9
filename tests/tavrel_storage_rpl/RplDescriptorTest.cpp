// The descriptor XML, its helpers and the descriptor's load, save and sidecar.

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>

#include "BedChannelLabels.h"
#include "RplTestSupport.h"
#include "SimplePrintmasterStorageDesc.h"
#include "XmlHelper.h"
#include "ovmd/OvmdMetadata.h"

using namespace tavrel_storage;
using rpl_test::LogCapture;
using rpl_test::TempDir;
using rpl_test::writeText;

namespace {

// Keeps the XML library initialised for the DOM documents of a test.
class RplXml : public ::testing::Test {
protected:
    LogCapture log;
    tavrel_storage_adm::XmlPlatformReference xml;
    // Declared after xml and so destroyed before it: the parser owns the DOM document, which must
    // be released while the XML library is still initialised.
    std::unique_ptr<xercesc::XercesDOMParser> parser;

    // The returned element belongs to the parser's document. Another call replaces the parser, so
    // elements from an earlier call must not be used after it.
    const xercesc::DOMElement* parse(const std::string& text)
    {
        parser = std::make_unique<xercesc::XercesDOMParser>();
        xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(text.data()), text.size(), "test");
        parser->parse(source);
        return parser->getDocument()->getDocumentElement();
    }
    // True only when fn throws the invalid format exception and the message was logged at level 2.
    // The log is cleared first so that an older message cannot satisfy the check. An exception of
    // another type is not caught and fails the test.
    template <class Fn>
    bool failsWith(Fn&& fn, const std::string& message)
    {
        log.lines.clear();
        try {
            fn();
        } catch (const PrintmasterStorageDesc::InvalidFormatException&) {
            return log.has(2, message);
        }
        return false;
    }
};

TEST_F(RplXml, ValueGetters)
{
    // The values sit inside a channel element, one level below the bed, so the getters have to
    // search deeper than direct children.
    const xercesc::DOMElement* bed =
        parse("<bed><channel><id>L</id><audioPath>a b.wav</audioPath><n>  12 </n><e/></channel></bed>");
    const XmlHelper helper(tavrel_storage_get_logger(log.sys, "test"));
    EXPECT_EQ(helper.getChildElementValue(bed, "id", false), "L");  // found below "channel"
    EXPECT_EQ(helper.getChildElementPathValue(bed, "audioPath", false), std::filesystem::path("a b.wav"));
    // The getter hands out the text with its blanks; it is the number parser on the next line that
    // tolerates them.
    EXPECT_EQ(helper.getChildElementValue(bed, "n", false), "  12 ");
    EXPECT_EQ(helper.strtoi(helper.getChildElementValue(bed, "n", false).c_str()), 12);
    // The last argument says whether the element may be missing. With true a missing one gives an
    // empty string, with false it throws.
    EXPECT_EQ(helper.getChildElementValue(bed, "missing", true), "");
    EXPECT_TRUE(failsWith([&] { helper.getChildElementValue(bed, "missing", false); },
                          "Element bed should have a sub-element missing"));
    // Being present is not enough: an element without text is refused as well, with a message of
    // its own.
    EXPECT_TRUE(failsWith([&] { helper.getChildElementValue(bed, "e", false); }, "XML element e should have a value"));
    // Three steps down from bed lead through channel and id to the text node "L", which has no
    // element value to give.
    EXPECT_TRUE(failsWith([&] { helper.getElementValue(bed->getFirstChild()->getFirstChild()->getFirstChild()); },
                          "XML item #text is not an element"));
}

TEST_F(RplXml, NumberParsers)
{
    const XmlHelper helper(tavrel_storage_get_logger(log.sys, "test"));
    EXPECT_TRUE(failsWith([&] { helper.strtof("1e999"); }, "Floating point value out of range: 1e999"));
    EXPECT_TRUE(failsWith([&] { helper.strtof("nan"); }, "Floating point value is not a number: nan"));
    EXPECT_TRUE(failsWith([&] { helper.strtof("abc"); }, "Invalid floating point value: abc"));
    // A number is the element's whole text, blanks around it aside: no infinity, no trailing text.
    EXPECT_TRUE(failsWith([&] { helper.strtof("inf"); }, "Floating point value out of range: inf"));
    // The message quotes the text as it was given, leading blank included, hence the two blanks
    // after the colon.
    EXPECT_TRUE(failsWith([&] { helper.strtof(" 2.5x"); }, "Invalid floating point value:  2.5x"));
    // The C library's strtod would read this hexadecimal form as 0.5, so it has to be ruled out
    // separately.
    EXPECT_TRUE(failsWith([&] { helper.strtof("0x1p-1"); }, "Invalid floating point value: 0x1p-1"));
    EXPECT_EQ(helper.strtof(" 2.5\n"), 2.5);
    // Far below what a float can hold, so the result must be a double despite the method's name.
    // The value is subnormal, and C libraries may report a range error for those; it still has to
    // be accepted, unlike the overflow of 1e999.
    EXPECT_EQ(helper.strtof("1e-320"), 1e-320);
    // 64-bit integers are integers: no fraction, no exponent, nothing past the range.
    EXPECT_EQ(helper.strtoi64(" -1\n"), -1);
    // Both ends of the range are valid values. The maximum is also what strtoll returns on
    // overflow, so the value alone cannot tell the two apart; one more, tested below, must fail.
    EXPECT_EQ(helper.strtoi64("9223372036854775807"), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(helper.strtoi64("-9223372036854775808"), std::numeric_limits<int64_t>::min());
    EXPECT_TRUE(failsWith([&] { helper.strtoi64("2.9"); }, "Invalid 64-bit integer value: 2.9"));
    EXPECT_TRUE(failsWith([&] { helper.strtoi64("1e3"); }, "Invalid 64-bit integer value: 1e3"));
    EXPECT_TRUE(failsWith([&] { helper.strtoi64("x"); }, "Invalid 64-bit integer value: x"));
    EXPECT_TRUE(failsWith([&] { helper.strtoi64("9223372036854775808"); },
                          "64-bit integer value out of range: 9223372036854775808"));
    // One past the largest int. It still fits a 64-bit long, so the parser cannot rely on a long
    // conversion alone to notice it.
    EXPECT_TRUE(failsWith([&] { helper.strtoi("2147483648"); }, "Integer value out of range: 2147483648"));
    EXPECT_TRUE(failsWith([&] { helper.strtoi("q"); }, "Invalid integer value: q"));
    EXPECT_EQ(helper.strtoi("-2147483648"), std::numeric_limits<int>::min());
    EXPECT_TRUE(failsWith([&] { helper.strtoi("12abc"); }, "Invalid integer value: 12abc"));
    EXPECT_TRUE(failsWith([&] { helper.strtoi("1.5"); }, "Invalid integer value: 1.5"));
}

TEST_F(RplXml, ErrorHandlerFlag)
{
    // Warnings are logged at level 3 and leave the flag alone, while errors and fatal errors are
    // logged at level 2 and set it. The flag stays set until resetErrors, so a handler used for a
    // second parse has to be reset first.
    RplDOMErrorHandler handler(tavrel_storage_get_logger(log.sys, "test"));
    const xercesc::SAXParseException e(u"broken", u"", u"", 1, 1);
    handler.warning(e);
    EXPECT_FALSE(handler.hasErrors());
    EXPECT_TRUE(log.has(3, "broken"));
    handler.error(e);
    EXPECT_TRUE(handler.hasErrors());
    handler.resetErrors();
    EXPECT_FALSE(handler.hasErrors());
    handler.fatalError(e);
    EXPECT_TRUE(handler.hasErrors());
    EXPECT_TRUE(log.has(2, "broken"));
}

TEST(RplLabels, LabelsAndAliases)
{
    // The position in this list is the channel id: L is 0, LFE is 3, Lrs is 6 and LFE2 is 36.
    // Moving an entry would change the meaning of ids, so the order is part of the test.
    const char* labels[] = {"L",   "R",    "C",    "LFE",  "Lss",  "Rss", "Lrs", "Rrs", "Lts", "Rts",
                            "LsD", "RsD",  "Lnf",  "Rnf",  "Cb",   "Ls",  "Rs",  "Lw",  "Rw",  "Le",
                            "Re",  "HRC",  "Cts",  "Lh",   "Rh",   "Ch",  "Ltsf", "Rtsf", "Ltsr", "Rtsr",
                            "Ltm", "Rtm",  "Lfh",  "Rfh",  "Lrh",  "Rrh", "LFE2"};
    for (uint32_t id = 0; id < 37; ++id) {
        EXPECT_STREQ(rpl::bedChannelLabel(id), labels[id]);
        // 99 is no valid id, so a lookup that returns true without setting the result is noticed.
        uint32_t found = 99;
        EXPECT_TRUE(rpl::bedChannelIdFromLabel(labels[id], found));
        EXPECT_EQ(found, id);
    }
    // Aliases work in one direction only. Lb is read as id 6, but the label of id 6 is Lrs, so a
    // descriptor read with Lb is written back with Lrs.
    const std::pair<const char*, uint32_t> aliases[] = {{"Lb", 6},  {"Rb", 7},  {"Lc", 8},  {"Rc", 9},
                                                        {"Cc", 22}, {"Lvh", 32}, {"Rvh", 33}};
    for (const auto& alias : aliases) {
        uint32_t found = 99;
        EXPECT_TRUE(rpl::bedChannelIdFromLabel(alias.first, found));
        EXPECT_EQ(found, alias.second);
    }
    uint32_t id = 0;
    // Labels match exactly: case counts and blanks are not trimmed.
    EXPECT_FALSE(rpl::bedChannelIdFromLabel("l", id));
    EXPECT_FALSE(rpl::bedChannelIdFromLabel(" L", id));
    EXPECT_FALSE(rpl::bedChannelIdFromLabel("", id));
    // The first id past the list gives an empty string, not a null pointer.
    EXPECT_STREQ(rpl::bedChannelLabel(37), "");
}

// --- load ----------------------------------------------------------------------------------------

class RplDescriptorFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping in SetUp keeps the test body from running, so without sox the whole fixture is
        // skipped, including tests that make no wave file.
        if (!rpl_test::haveTool("sox"))
            GTEST_SKIP() << "sox is not installed";
    }
    LogCapture log;
    TempDir dir;

    // The samples argument is per channel: a stereo file of 1000 samples gets 2000 interleaved
    // values. An ASSERT that fails here ends only this helper, not the calling test.
    void wav(const std::string& name, size_t samples = 1000, int rate = 48000, int channels = 1)
    {
        ASSERT_TRUE(rpl_test::soxWav(dir / name, std::vector<int16_t>(samples * channels, 7), rate, channels));
    }
    // Loads dub_out.rpl with the given text; true when it loaded.
    bool load(const std::string& xml, std::shared_ptr<SimplePrintmasterStorageDesc>& desc)
    {
        // Each call overwrites the descriptor and starts with an empty object and an empty log, so
        // nothing from an earlier load in the same test can leak into the checks.
        writeText(dir / "dub_out.rpl", xml);
        desc = SimplePrintmasterStorageDesc::createEmpty(log.sys);
        log.lines.clear();
        try {
            desc->load(dir / "dub_out.rpl", nullptr, nullptr);
            return true;
        } catch (const PrintmasterStorageDesc::Exception&) {
            return false;
        }
    }
    bool failsWith(const std::string& xml, const std::string& message)
    {
        std::shared_ptr<SimplePrintmasterStorageDesc> desc;
        // A load that succeeds counts as a miss even if the message was logged.
        return !load(xml, desc) && log.has(2, message);
    }
    // As failsWith, the message naming the descriptor.
    bool failsNaming(const std::string& xml, const std::string& message)
    {
        return failsWith(xml, message + " (in " + (dir / "dub_out.rpl").string() + ")");
    }
};

TEST_F(RplDescriptorFiles, SimpleForm)
{
    wav("l.wav");
    wav("r.wav");
    wav("o.wav");
    std::shared_ptr<SimplePrintmasterStorageDesc> desc;
    // Here r.wav uses the alias Rb, the third channel has no audio file, the first object has no
    // id and the second has id 5.
    ASSERT_TRUE(load("<playlist><offset>1.5</offset><userOffset>-20</userOffset>"
                     "<bed><channel><audioPath>l.wav</audioPath><id>L</id></channel>"
                     "<channel><audioPath>r.wav</audioPath><id>Rb</id></channel>"
                     "<channel><audioPath>_none_</audioPath><id>C</id></channel></bed>"
                     "<objectStream><audioPath>o.wav</audioPath><metadataPath>o.prm</metadataPath></objectStream>"
                     "<objectStream><id>5</id><audioPath>_none_</audioPath><metadataPath>p.prm</metadataPath>"
                     "</objectStream><key>x</key></playlist>",
                     desc))
        << log.dump();
    // Without a version element the version stays at its default.
    EXPECT_EQ(desc->getVersion(), FormatVersion());
    EXPECT_EQ(desc->getOffset(), 1.5);
    EXPECT_EQ(desc->userOffset, -20);
    EXPECT_EQ(desc->getSampleRate(), 48000.0);
    // Length and rate are not in the XML; they come from the wave files.
    EXPECT_EQ(desc->getSampleCount(), 1000u);
    EXPECT_EQ(desc->getSampleFormat(), 2u);
    ASSERT_EQ(desc->getBedCount(), 1u);
    const auto& bed = desc->bedAt(0);
    ASSERT_EQ(bed.channels.size(), 3u);
    EXPECT_EQ(bed.channelAt(1).getChannelId(), 7u);
    // The simple form has no inputIndex, so the input follows the channel's position, and a
    // channel without audio still takes one.
    EXPECT_EQ(bed.channelAt(2).getInputIndex(), 2u);
    EXPECT_EQ(bed.channelAt(2).getChannelIndex(), 2u);
    ASSERT_EQ(desc->getObjectCount(), 2u);
    EXPECT_EQ(desc->objectAt(0).objectNumber, 0u);
    // An object's id is its number plus 10: no id element means number 0 and id 10, while number 5
    // gives id 15. Its index goes on after the bed channels, so it is 3 here.
    EXPECT_EQ(desc->objectAt(0).id, 10u);
    EXPECT_EQ(desc->objectAt(0).index, 3u);
    EXPECT_EQ(desc->objectAt(1).id, 15u);
    // Descriptor, three channels, two objects with two files each.
    EXPECT_EQ(desc->getMasterFileCount(), 8u);
    // File 0 is the descriptor itself, as an absolute path. The total of 8 above is 1 + 3 + 2 * 2,
    // so entries marked _none_ are counted too.
    EXPECT_EQ(desc->getMasterFile(0), std::filesystem::absolute(dir / "dub_out.rpl"));

    // Numbers now follow the order in the list: the second object goes from number 5 to 1, and its
    // id from 15 to 11.
    desc->renumberObjects();
    EXPECT_EQ(desc->objectAt(1).objectNumber, 1u);
    EXPECT_EQ(desc->objectAt(1).id, 11u);
}

TEST_F(RplDescriptorFiles, ExtendedFormAndVersions)
{
    wav("a.wav");
    std::shared_ptr<SimplePrintmasterStorageDesc> desc;
    // The second bed has a description but no channels and is dropped, which is why one bed is
    // expected below. Lvh is an alias for id 32.
    ASSERT_TRUE(load("<playlistEx><version>2.0.0</version><offset>0</offset><userOffset>0</userOffset>"
                     "<bed><description>Main</description><groupName>G</groupName>"
                     "<channel><audioPath>a.wav</audioPath><id>Lvh</id><inputIndex>40</inputIndex></channel></bed>"
                     "<bed><description>lost</description></bed>"
                     "<objectStream><id>3</id><audioPath>a.wav</audioPath><metadataPath>x.prm</metadataPath>"
                     "<description>Dialog</description><groupName>Voices</groupName></objectStream></playlistEx>",
                     desc));
    // A newer version is only a warning; the parts that are known are still loaded.
    EXPECT_TRUE(log.has(3, "More advanced playlist version detected. Unrecognized elements will be skipped."));
    EXPECT_EQ(desc->getVersion(), FormatVersion(2, 0, 0));
    ASSERT_EQ(desc->getBedCount(), 1u);
    EXPECT_EQ(desc->bedAt(0).description, "Main");
    EXPECT_EQ(desc->bedAt(0).channelAt(0).getInputIndex(), 40u);
    EXPECT_EQ(desc->bedAt(0).channelAt(0).getChannelId(), 32u);
    EXPECT_EQ(desc->objectAt(0).description, "Dialog");
    EXPECT_EQ(desc->objectAt(0).groupName, "Voices");
    EXPECT_EQ(desc->objectAt(0).id, 13u);
    // With a bed channel on input 10 or more the numbers stay.
    desc->renumberObjects();
    EXPECT_EQ(desc->objectAt(0).id, 13u);

    // Version 1.7.3 loads without the warning that 2.0.0 gives. A playlist without beds and
    // objects is valid as well.
    ASSERT_TRUE(load("<playlist><version>1.7.3</version></playlist>", desc));
    EXPECT_FALSE(log.hasPrefix(3, "More advanced"));
    // An unknown root element is no error, but nothing below it is read: no beds, and a sample
    // rate of 0 because no wave file was taken in.
    ASSERT_TRUE(load("<other><bed><channel><audioPath>a.wav</audioPath><id>L</id></channel></bed></other>", desc));
    EXPECT_EQ(desc->getBedCount(), 0u);
    EXPECT_EQ(desc->getSampleRate(), 0.0);
}

TEST_F(RplDescriptorFiles, Failures)
{
    wav("a.wav");
    wav("short.wav", 999);
    wav("stereo.wav", 1000, 48000, 2);
    wav("fast.wav", 1000, 96000);
    const std::string channel = "<channel><audioPath>a.wav</audioPath><id>L</id></channel>";
    EXPECT_TRUE(failsWith("<playlist><bed>", "Fatal error while parsing RPL descriptor."));
    EXPECT_TRUE(failsWith("", "Fatal error while parsing RPL descriptor."));
    // The label is not trimmed, so " L" is unknown although "L" is valid; the message shows the
    // extra blank.
    EXPECT_TRUE(failsNaming("<playlist><bed><channel><audioPath>a.wav</audioPath><id> L</id></channel></bed></playlist>",
                            "Found unsupported bed ID:  L"));
    // Twelve bed channels take inputs 0 to 11. The object with number 0 gets id 10, which is the
    // input of the eleventh channel, so the two collide.
    std::string twelve = "<playlist><bed>";
    for (int i = 0; i < 12; ++i)
        twelve += channel;
    twelve += "</bed><objectStream><id>0</id><audioPath>a.wav</audioPath><metadataPath>m.prm</metadataPath>"
              "</objectStream></playlist>";
    EXPECT_TRUE(failsWith(twelve, "Invalid input channel assignment"));
    // The files have 1000 and 999 samples: a difference of one sample is enough to refuse the
    // master.
    EXPECT_TRUE(failsWith("<playlist><bed>" + channel +
                              "<channel><audioPath>short.wav</audioPath><id>R</id></channel></bed></playlist>",
                          "Mismatched audio file length"));
    EXPECT_TRUE(failsWith("<playlist><bed><channel><audioPath>stereo.wav</audioPath><id>R</id></channel></bed>"
                          "</playlist>",
                          "Multi-channel bed channel audio file"));
    EXPECT_TRUE(failsWith("<playlist><objectStream><audioPath>stereo.wav</audioPath><metadataPath>m.prm"
                          "</metadataPath></objectStream></playlist>",
                          "Multi-channel object audio file"));
    // Only one real wave file is named here, so the mismatch does not need a second file with
    // another rate.
    EXPECT_TRUE(failsWith("<playlist><bed><channel><audioPath>_none_</audioPath><id>L</id></channel>"
                          "<channel><audioPath>fast.wav</audioPath><id>R</id></channel></bed></playlist>",
                          "Mismatched sample rate"));
    // A description may be left out, but once the element is there it must have text.
    EXPECT_TRUE(failsNaming("<playlist><bed><description></description>" + channel + "</bed></playlist>",
                            "XML element description should have a value"));
    // The offset is in seconds and may run from 0 up to, but not including, 86400, which is 24 *
    // 3600. The two cases here and below test each side.
    EXPECT_TRUE(failsNaming("<playlist><offset>-1</offset></playlist>",
                            "Invalid offset in RPL descriptor: -1 (before timecode zero)"));
    EXPECT_TRUE(failsNaming("<playlist><offset>86400</offset></playlist>",
                            "Invalid offset in RPL descriptor: 86400 (at or past 24 hours)"));
    EXPECT_TRUE(failsNaming("<playlist><offset>x</offset></playlist>", "Invalid floating point value: x"));
    // Unlike offset, userOffset is an integer, so a fraction is refused instead of being cut to 2.
    EXPECT_TRUE(failsNaming("<playlist><userOffset>2.9</userOffset></playlist>", "Invalid 64-bit integer value: 2.9"));
    // An object needs its metadata file named, whereas its id may be missing, as the simple form
    // test shows.
    EXPECT_TRUE(failsNaming("<playlist><objectStream><audioPath>a.wav</audioPath></objectStream></playlist>",
                            "Element objectStream should have a sub-element metadataPath"));
    std::shared_ptr<SimplePrintmasterStorageDesc> desc;
    EXPECT_FALSE(load("<playlist><bed><channel><audioPath>missing.wav</audioPath><id>L</id></channel></bed>"
                      "</playlist>",
                      desc));

    desc = SimplePrintmasterStorageDesc::createEmpty(log.sys);
    // A folder exists under this path but is no file, so it is reported as a file that was not
    // found.
    EXPECT_THROW(desc->load(dir.path(), nullptr, nullptr), PrintmasterStorageDesc::FileException);
    EXPECT_TRUE(log.has(2, "Failed to find file: " + dir.path().string()));
}

TEST_F(RplDescriptorFiles, NoExternalEntities)
{
    // The text is a valid offset on purpose: if the parser read the file through the entity, the
    // load would succeed with 12.5 and be caught. Both a refused load and any other offset pass.
    writeText(dir / "secret.txt", "12.5");
    const std::string xml = "<?xml version=\"1.0\"?><!DOCTYPE playlist [<!ENTITY x SYSTEM \"" +
                            (dir / "secret.txt").string() +
                            "\">]><playlist><offset>&x;</offset></playlist>";
    std::shared_ptr<SimplePrintmasterStorageDesc> desc;
    if (load(xml, desc)) {
        EXPECT_NE(desc->getOffset(), 12.5);
    }
    // Each entity repeats the one before ten times: a has 10 characters, b 100, and f reaches
    // 1,000,000. The load has to fail instead of expanding it.
    const std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE playlist [<!ENTITY a \"aaaaaaaaaa\">"
                               "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
                               "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
                               "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">]><playlist><key>&f;</key></playlist>";
    EXPECT_FALSE(load(laughs, desc));
}

TEST_F(RplDescriptorFiles, ProgressStopsAfterParsing)
{
    // The audio file named here is not created in this test. The load still returns without
    // throwing, because it stops before it opens any audio.
    writeText(dir / "dub_out.rpl", "<playlist><objectStream><audioPath>a.wav</audioPath><metadataPath>m.prm"
                                   "</metadataPath></objectStream></playlist>");
    auto desc = SimplePrintmasterStorageDesc::createEmpty(log.sys);
    int calls = 0;
    // The callback returns false once progress reaches 0.2, which ends the load without an
    // exception. The first call lets it go on and the second stops it, so the descriptor stays
    // without objects.
    desc->load(
        dir / "dub_out.rpl", [](float f, void* c) { ++*static_cast<int*>(c); return f < 0.2f; }, &calls);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(desc->getObjectCount(), 0u);
}

// --- save ----------------------------------------------------------------------------------------

class RplDescriptorSave : public ::testing::Test {
protected:
    LogCapture log;
    TempDir dir;

    // Each bed gets two channels: id 6 with a file and id 0 without one. Indexes run on across
    // beds, from 0; firstInput shifts the inputs but not the indexes. The object's id is always
    // 10, so it collides with a bed as soon as an input reaches 10.
    std::shared_ptr<SimplePrintmasterStorageDesc> make(int beds, uint32_t firstInput = 0)
    {
        auto desc = SimplePrintmasterStorageDesc::create(log.sys, 48000.0, 0.0, 0);
        desc->directory = dir.path();
        uint32_t index = 0;
        for (int b = 0; b < beds; ++b) {
            SimplePrintmasterStorageDesc::Bed bed("", "");
            bed.addChannel(6, dir / ("b" + std::to_string(b) + ".wav"), firstInput + index, index);
            ++index;
            bed.addChannel(0, "_none_", firstInput + index, index);
            ++index;
            desc->addBed(bed);
        }
        // The audio lies in the master's folder and the metadata outside it, so a save has to
        // write one relative and one absolute path.
        desc->addObject(SimplePrintmasterStorageDesc::Object(0, 10, index, dir / "o.wav", "/elsewhere/o.prm", "", ""));
        return desc;
    }
    std::string xpath(const std::string& expression)
    {
        // The expression is put between single quotes for the shell, so it must not contain one
        // itself.
        std::string out =
            rpl_test::run("xmllint --xpath '" + expression + "' '" + (dir / "dub_out.rpl").string() + "'");
        // Trailing line breaks and blanks are cut so that results can be compared with plain
        // strings.
        while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
            out.pop_back();
        return out;
    }
};

TEST_F(RplDescriptorSave, SimpleFormWhenNothingIsLost)
{
    auto desc = make(1);
    // At 23.976 frames per second, 1.001 s is 1.001 * 24000 / 1001 = 24 frames. The file holds
    // them counted at 24 per second, so 1.000000 is written. Without the frame rate the two values
    // could not be related.
    desc->setFrameRate(FrameRateCode(FrameRateCode::Fps23_976));
    desc->setOffset(1.001);
    desc->userOffset = -5;
    desc->save(dir / "dub_out.rpl", nullptr, nullptr);
    const std::string text = rpl_test::readText(dir / "dub_out.rpl");
    EXPECT_NE(text.find("<playlist>"), std::string::npos) << text;
    EXPECT_NE(text.find("<offset>1.000000</offset>"), std::string::npos) << text;
    EXPECT_NE(text.find("<userOffset>-5</userOffset>"), std::string::npos);
    // A path inside the master's folder is written relative to it, which lets the folder be moved;
    // the metadata path outside stays absolute.
    EXPECT_NE(text.find("<audioPath>b0.wav</audioPath>"), std::string::npos);
    EXPECT_NE(text.find("<id>Lrs</id>"), std::string::npos);
    EXPECT_NE(text.find("<audioPath>_none_</audioPath>"), std::string::npos);
    EXPECT_NE(text.find("<metadataPath>/elsewhere/o.prm</metadataPath>"), std::string::npos);
    // The simple form has neither inputs nor a version, so it may be used only when the inputs
    // follow from the channels' order.
    EXPECT_EQ(text.find("inputIndex"), std::string::npos);
    EXPECT_EQ(text.find("<version>"), std::string::npos);
    if (rpl_test::haveTool("xmllint")) {
        int status = -1;
        rpl_test::run("xmllint --noout '" + (dir / "dub_out.rpl").string() + "'", &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(xpath("count(/playlist/objectStream)"), "1");
        EXPECT_EQ(xpath("count(/playlist/bed/channel)"), "2");
    }
}

TEST_F(RplDescriptorSave, ExtendedFormWhenNeeded)
{
    // Two beds need the extended form. Their four channels take inputs 0 to 3, which is where the
    // 3 below comes from.
    auto twoBeds = make(2);
    twoBeds->save(dir / "dub_out.rpl", nullptr, nullptr);
    std::string text = rpl_test::readText(dir / "dub_out.rpl");
    EXPECT_NE(text.find("<playlistEx>"), std::string::npos);
    // This also fails when the version is missing, because find then returns npos, the largest
    // value.
    EXPECT_LT(text.find("<version>1</version>"), text.find("<offset>"));
    EXPECT_NE(text.find("<inputIndex>3</inputIndex>"), std::string::npos);

    // Input 10 is past the inputs 0 to 9 and forces the extended form. It also equals the object's
    // id, so this descriptor is only asked for its form and not saved.
    auto highInput = make(1, 9);  // inputs 9 and 10
    EXPECT_FALSE(highInput->isSimplePlaylist());
    auto texts = make(1);
    // The simple form has no place for a description, so a single one is enough to need the
    // extended form.
    texts->objectAt(0).description = "d";
    EXPECT_FALSE(texts->isSimplePlaylist());
    EXPECT_TRUE(make(1)->isSimplePlaylist());
    if (rpl_test::haveTool("xmllint")) {
        EXPECT_EQ(xpath("count(/playlistEx/objectStream)"), "1");
        EXPECT_EQ(xpath("string(/playlistEx/version)"), "1");
    }
}

TEST_F(RplDescriptorSave, ConflictsAndUnwritableFolders)
{
    auto desc = make(1, 10);  // inputs 10 and 11 against object id 10
    writeText(dir / "dub_out.rpl", "old");
    // The assignments are checked before the file is touched: the old contents must still be there
    // after the exception.
    EXPECT_THROW(desc->save(dir / "dub_out.rpl", nullptr, nullptr), SimplePrintmasterStorageDesc::InvalidInputAssignments);
    EXPECT_TRUE(log.has(2, "Detected input channel confict between beds and objects"));
    EXPECT_EQ(rpl_test::readText(dir / "dub_out.rpl"), "old");

    auto ok = make(1);
    // The folder is not created by save, so writing into one that does not exist is a file error.
    EXPECT_THROW(ok->save(dir / "missing" / "dub_out.rpl", nullptr, nullptr), PrintmasterStorageDesc::FileException);
    EXPECT_TRUE(log.hasPrefix(2, "Failed to write RPL descriptor to file: "));
}

TEST_F(RplDescriptorSave, SidecarRoundTrip)
{
    auto desc = make(1);
    desc->metadata.ovp_metadata.compr1 = 3;
    desc->metadata.tavrel_ovmd.downmix_type_5to2 = 2;
    tavrel_storage_trim_mode_record record{};
    // Trim records live in the supplemental metadata of the descriptor. Setting record 4 fills
    // entry 4 of trim_config_data, as checked below.
    record.trim_mode = 0;
    record.center_trim = -0.5f;
    desc->setTrimModeRecord(4, record);
    desc->saveMetadata(dir / "dub_out.rpl");
    // The sidecar takes the descriptor's name with .ovmd in place of .rpl.
    const std::string text = rpl_test::readText(dir / "dub_out.ovmd");
    // The supplemental part is left out of the sidecar, so the trim record set above stays in
    // memory but does not survive a save and load through this file.
    EXPECT_EQ(text.find("tavrel_supplemental"), std::string::npos) << text;
    EXPECT_EQ(desc->metadata.tavrel_sup_ovmd.trim_config_data[4].center_trim, -0.5f);

    auto back = SimplePrintmasterStorageDesc::createEmpty(log.sys);
    back->setFrameRate(FrameRateCode(FrameRateCode::Fps25));
    back->loadMetadata(dir / "dub_out.rpl");
    EXPECT_EQ(back->metadata.ovp_metadata.compr1, 3u);
    EXPECT_EQ(back->metadata.tavrel_ovmd.downmix_type_5to2, 2u);
    // Neither this value nor the frame rate code below was set on the saved descriptor by the
    // test.
    EXPECT_EQ(back->metadata.tavrel_ovmd.content_type, 1u);
    EXPECT_EQ(back->metadata.tavrel_ovmd.frames_per_second, 3u);
    // The sidecar counts as a master file once it is loaded. The descriptor itself is not counted,
    // since load was not called on this object.
    EXPECT_EQ(back->getMasterFileCount(), 1u);

    auto none = SimplePrintmasterStorageDesc::createEmpty(log.sys);
    // There is no other.ovmd. A missing sidecar is no error: it adds no file and the defaults
    // stay.
    none->loadMetadata(dir / "other.rpl");
    EXPECT_EQ(none->getMasterFileCount(), 0u);
    EXPECT_EQ(none->metadata.tavrel_ovmd.content_type, 1u);
    EXPECT_EQ(none->getTrimModeRecord(8).trim_mode, 1);

    // A sidecar that cannot be written is reported.
    std::filesystem::create_directories(dir / "blocked.ovmd");
    // A folder stands where the sidecar should go, so the write fails whatever rights the user
    // running the test has.
    EXPECT_THROW(desc->saveMetadata(dir / "blocked.rpl"), PrintmasterStorageDesc::FileException);
    // A sidecar that is not YAML fails the load.
    writeText(dir / "bad.ovmd", "ovplus: [unclosed");
    EXPECT_THROW(none->loadMetadata(dir / "bad.rpl"), PrintmasterStorageDesc::InvalidFormatException);
}

}  // namespace
