/*
 * Pins the language table: 138 distinct names, sorted bytewise, matched index by index with 138
 * distinct codes. Three ways into the table are checked: name to code, code to name, and a filter
 * for a search box. The two direct lookups fall back to English on unknown input, while
 * canonicalLanguageCode returns an empty string, so it is the one that exposes a bad code.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "engine/SpokenLanguages.h"

using namespace Orvane::Vantor;

using Names = std::vector<std::string>;

TEST(SpokenLanguages, TableShapeAndOrder)
{
    const Names names = languageNames();
    const Names codes = languageCodes();
    ASSERT_EQ(names.size(), 138u);
    ASSERT_EQ(codes.size(), 138u);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 138u);
    EXPECT_EQ(std::set<std::string>(codes.begin(), codes.end()).size(), 138u);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_EQ(names.front(), "Acoli");
    EXPECT_EQ(codes.front(), "ach");
    EXPECT_EQ(names.back(), "Zulu");
    EXPECT_EQ(codes.back(), "zu");
    // The lists are parallel: an entry added to one alone would shift the pairs after it.
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(languageCodeForName(names[i]), codes[i]) << names[i];

    const auto at = [&](const char* name) { return std::find(names.begin(), names.end(), name) - names.begin(); };
    EXPECT_LT(at("Arabic (Lebanon)"), at("Arabic (UAE)"));
    EXPECT_LT(at("English (Australian)"), at("English (UK)"));
    EXPECT_LT(at("English (UK)"), at("English (US)"));
    EXPECT_EQ(languageCodeForName("Norwegian (Bokm\xc3\xa5l)"), "nb");
}

TEST(SpokenLanguages, Lookups)
{
    EXPECT_EQ(languageNameForCode("en-GB"), "English (UK)");
    // This lookup is case-sensitive, so EN-GB misses and gives the default; canonicalLanguageCode
    // below ignores case and returns the table's own spelling.
    EXPECT_EQ(languageNameForCode("EN-GB"), "English");
    EXPECT_EQ(languageNameForCode(""), "English");
    EXPECT_EQ(languageNameForCode("es-419"), "Spanish (Latin American)");

    EXPECT_EQ(canonicalLanguageCode("EN-GB"), "en-GB");
    EXPECT_EQ(canonicalLanguageCode("es-419"), "es-419");
    EXPECT_EQ(canonicalLanguageCode("CMN-tw"), "cmn-TW");
    EXPECT_EQ(canonicalLanguageCode("xx-YY"), "");
    EXPECT_EQ(canonicalLanguageCode(""), "");

    EXPECT_EQ(languageCodeForName("English (US)"), "en-US");
    EXPECT_EQ(languageCodeForName("english"), "en");
    EXPECT_EQ(languageCodeForName(""), "en");
}

TEST(SpokenLanguages, Filter)
{
    // A match must begin at a word, and a space, hyphen or parenthesis starts one: "ger" finds
    // Swiss-German, but "man" does not find German.
    EXPECT_EQ(filterLanguageNames("ger"), (Names{"German", "German (Austrian)", "Swiss-German"}));
    EXPECT_EQ(filterLanguageNames("man"), (Names{"Chinese (Mandarin)", "Chinese (Taiwanese Mandarin)"}));
    EXPECT_EQ(filterLanguageNames("us"), (Names{"English (US)"}));
    EXPECT_EQ(filterLanguageNames("an"), Names{});
    EXPECT_EQ(filterLanguageNames("ENG"),
              (Names{"English", "English (Australian)", "English (UK)", "English (US)"}));
    EXPECT_EQ(filterLanguageNames("").size(), 138u);
    EXPECT_EQ(filterLanguageNames("zzz"), Names{});
}
