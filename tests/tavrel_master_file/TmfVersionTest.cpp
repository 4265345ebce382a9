/*
 * Checks how version text is parsed, printed and ordered, and how the result is judged by the
 * rules for reading master files, metadata and descriptors and for creating files. Each test
 * compares results with fixed expectations and shares no state with the others. Unreadable text
 * becomes 0.0, so the minimum-version checks refuse it just like a version that is too old.
 */
#include "TmfVersion.h"

#include <gtest/gtest.h>

using tavrel_storage::FormatVersion;
using namespace tavrel_storage_tmf;

TEST(TmfVersion, ParsesAndPrints)
{
    struct Case {
        const char* text;
        Version parsed;
        const char* full;
        const char* shortText;
    };
    // Parsing stops at the first character that does not fit and keeps the numbers read so far:
    // 0.5x gives 0.5.0. Blanks are skipped. A major number above 4294967295 yields 0.0, even with
    // a valid minor behind it. Below 0.5 the revision is dropped, so 0.4.7 equals 0.4 and prints
    // without a third part.
    const Case cases[] = {
        {"0.4.7", {0, 4, 0}, "0.4", "0.4"},
        {"0.5", {0, 5, 0}, "0.5.0", "0.5"},
        {"0.5.1", {0, 5, 1}, "0.5.1", "0.5"},
        {"1", {1, 0, 0}, "1.0.0", "1.0"},
        {"2.1", {2, 1, 0}, "2.1.0", "2.1"},
        {"", {0, 0, 0}, "0.0", "0.0"},
        {"abc", {0, 0, 0}, "0.0", "0.0"},
        {"0,5", {0, 0, 0}, "0.0", "0.0"},
        {"0.5x", {0, 5, 0}, "0.5.0", "0.5"},
        {"0.5.1.9", {0, 5, 1}, "0.5.1", "0.5"},
        {" 0 . 5 . 2", {0, 5, 2}, "0.5.2", "0.5"},
        {"0.2.9", {0, 2, 0}, "0.2", "0.2"},
        {"4294967296.1", {0, 0, 0}, "0.0", "0.0"},
        {"4294967295.7.3", {4294967295u, 7, 3}, "4294967295.7.3", "4294967295.7"},
        {"-1.5", {0, 0, 0}, "0.0", "0.0"},
        {"1.", {1, 0, 0}, "1.0.0", "1.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Version v(c.text);
        EXPECT_EQ(v, c.parsed);
        EXPECT_EQ(v.toString(), c.full);
        EXPECT_EQ(v.toShortString(), c.shortText);
    }
}

TEST(TmfVersion, ConstantsMatchTheirTexts)
{
    EXPECT_EQ(currentVersion, Version("0.5.1"));
    EXPECT_EQ(minimumVersion, Version("0.2"));
    EXPECT_EQ(minimumMetadataVersion, Version("0.4"));
    EXPECT_LT(Version("0.4"), Version("0.5.0"));
    EXPECT_LT(Version("0.5.0"), Version("0.5.1"));
    EXPECT_LT(Version("0.9.9"), Version("1.0"));
    // Compares at the top of the 32-bit range, where packing or subtracting the parts could wrap.
    EXPECT_LT(Version("4294967295.0"), Version("4294967295.1"));
}

TEST(TmfVersion, MasterFileVersionRule)
{
    struct Case {
        const char* text;
        MasterFileVersionCheck check;
        const char* refusal;
    };
    // 0.5.7 is above the current 0.5.1 but differs only in its revision, so it is accepted with a
    // result of its own; a higher minor or major is refused. The refusal text is compared for
    // refused rows only.
    const Case cases[] = {
        {"0.2", MasterFileVersionCheck::accepted, ""},
        {"0.4", MasterFileVersionCheck::accepted, ""},
        {"0.5.0", MasterFileVersionCheck::accepted, ""},
        {"0.5.1", MasterFileVersionCheck::accepted, ""},
        {"0.5.7", MasterFileVersionCheck::acceptedNewerRevision, ""},
        {"0.6", MasterFileVersionCheck::refused, "Invalid file version 0.6.0, expecting at most 0.5"},
        {"1.0", MasterFileVersionCheck::refused, "Invalid file version 1.0.0, expecting at most 0.5"},
        {"0.1", MasterFileVersionCheck::refused, "Invalid file version 0.1, expecting at least 0.2"},
        {"junk", MasterFileVersionCheck::refused, "Invalid file version 0.0, expecting at least 0.2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Version v(c.text);
        EXPECT_EQ(checkMasterFileVersion(v), c.check);
        if (c.check == MasterFileVersionCheck::refused) {
            EXPECT_EQ(masterFileVersionRefusal(v), c.refusal);
        }
    }
}

TEST(TmfVersion, GenerationsFormsAndMetadataVersions)
{
    EXPECT_EQ(presentationGeneration(Version("0.4")), 4u);
    EXPECT_EQ(presentationGeneration(Version("0.4.9")), 4u);
    EXPECT_EQ(presentationGeneration(Version("0.5.0")), 5u);
    EXPECT_EQ(presentationGeneration(Version("0.5.1")), 5u);
    EXPECT_FALSE(writesVersion05ChannelForm(Version("0.4")));
    EXPECT_TRUE(writesVersion05ChannelForm(Version("0.5.0")));
    EXPECT_TRUE(writesVersion05ChannelForm(currentVersion));

    EXPECT_TRUE(isSupportedMetadataVersion(Version("0.4")));
    EXPECT_TRUE(isSupportedMetadataVersion(Version("0.5.1")));
    EXPECT_FALSE(isSupportedMetadataVersion(Version("0.3.9")));
    EXPECT_FALSE(isSupportedMetadataVersion(Version("not a number")));
}

TEST(TmfVersion, DescriptorAndCreateRules)
{
    EXPECT_FALSE(descriptorAcceptsVersion(FormatVersion(Version("0.2").toString())));
    // Parsing drops the revision of 0.2.9, so the descriptor rule sees 0.2 and refuses it.
    EXPECT_FALSE(descriptorAcceptsVersion(FormatVersion(Version("0.2.9").toString())));
    EXPECT_TRUE(descriptorAcceptsVersion(FormatVersion(Version("0.3").toString())));
    EXPECT_TRUE(descriptorAcceptsVersion(FormatVersion(Version("0.5.1").toString())));

    for (const FormatVersion& ok : {FormatVersion(0, 0, 0), FormatVersion(0, 4, 0), FormatVersion(0, 5, 0),
                                    FormatVersion(0, 5, 1)})
        EXPECT_TRUE(createAcceptsVersion(ok)) << ok.toString();
    // Creating is stricter than reading: the descriptor rule accepts 0.3, and a master file may
    // have a newer 0.5 revision, but neither can be created.
    for (const FormatVersion& refused : {FormatVersion(0, 3, 0), FormatVersion(0, 5, 2), FormatVersion(1, 0, 0)})
        EXPECT_FALSE(createAcceptsVersion(refused)) << refused.toString();
}
