#include <gtest/gtest.h>

#include "adm/AdmXmlWriter.h"
#include "adm/ContentRootParser.h"
#include "adm/XmlStrings.h"

using namespace tavrel_storage_adm;

TEST(XmlStrings, RoundTripsUtf8ThroughUtf16)
{
    const char* texts[] = {"", "AO_1001", "Caf\xC3\xA9 \xE2\x82\xAC", "\xF0\x9F\x8E\xB5 note", "a&b<c>"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        ScopedXMLCh utf16(text);
        ScopedXMLString utf8(utf16.get());
        EXPECT_EQ(utf8.str(), text);
    }
}

TEST(XmlStrings, NullStaysNullAndMalformedBecomesReplacement)
{
    ScopedXMLString none(static_cast<const XMLCh*>(nullptr));
    EXPECT_EQ(none.get(), nullptr);
    EXPECT_EQ(none.str(), "");

    // A lone lead byte, a truncated sequence and an overlong form: one U+FFFD per byte.
    ScopedXMLCh bad("a\xC3" "b\xE2\x82" "c\xC0\xAF");
    const std::u16string expected = u"a\uFFFDb\uFFFD\uFFFDc\uFFFD\uFFFD";
    EXPECT_EQ(std::u16string(bad.get()), expected);

    const XMLCh loneSurrogate[] = {u'x', 0xD800, u'y', 0};
    EXPECT_EQ(ScopedXMLString(loneSurrogate).str(), "x\xEF\xBF\xBDy");
}

TEST(XmlStrings, DispatchHashOfElementNames)
{
    struct Case {
        const char* name;
        std::uint64_t hash;
    };
    const Case cases[] = {{"audioProgramme", 181}, {"audioContent", 358},     {"audioObject", 340},
                          {"audioTrackUID", 504},  {"audioPackFormat", 842},  {"audioTrackFormat", 437},
                          {"audioChannelFormat", 336}, {"audioStreamFormat", 907}, {"audioBlockFormat", 80},
                          {"", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedXMLCh name(c.name);
        EXPECT_EQ(name.hash(), c.hash);
        EXPECT_EQ(ContentRootParser::elementHash(name.get()), c.hash);
    }
    EXPECT_EQ(ContentRootParser::elementHash(nullptr), 0u);
}

// Names pass both ways between our UTF-8 and the XML library's UTF-16: reading and writing
// replace the same bytes, so a name written once reads back as written and writes again unchanged.
TEST(XmlStrings, ReadingAndWritingReplaceTheSameBytes)
{
    const char* texts[] = {
        "Caf\xE9",                 // latin-1
        "\xC0\xAF",                // overlong
        "x\xED\xA0\x80y",          // encoded surrogate
        "\xF4\x90\x80\x80",        // past U+10FFFF
        "\xE2\x82" "A",            // cut short
        "\x80\xBF",                // stray continuation bytes
        "Caf\xC3\xA9 \xF0\x9F\x8E\xB5",  // well formed
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        const std::string written = xmlSafeText(text);
        const std::string read = ScopedXMLString(ScopedXMLCh(text).get()).str();
        EXPECT_EQ(read, written);
        EXPECT_EQ(xmlSafeText(written), written);
        EXPECT_EQ(ScopedXMLString(ScopedXMLCh(written.c_str()).get()).str(), written);
    }
}
