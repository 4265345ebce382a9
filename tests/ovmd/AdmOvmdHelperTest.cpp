/*
 * Exercises the helper that turns an OVMD block into YAML text and back, with either the full or
 * the restricted key set. Each test encodes or decodes a block, or feeds a ready report in, and
 * compares the outcome with exact lines, stored numbers or an exception. Reports travel through
 * two separate callbacks, one for invalid values and one for keys the user may not change, and the
 * tests collect each stream in its own list. The last argument of decode chooses whether rejected
 * values throw or are only reported, while text that is not YAML throws either way.
 */
#include "ovmd/AdmOvmdHelper.h"

#include <memory>
#include <string>
#include <vector>

#include <boost/exception/get_error_info.hpp>
#include <gtest/gtest.h>

#include "OvmdTestSupport.h"

using tavrel_storage::AdmOvmdHelper;
using tavrel_storage::OvmdYamlCodec;

namespace {

struct Lines {
    std::vector<std::string> lines;
    AdmOvmdHelper::Callback callback()
    {
        // The lambda keeps a pointer to this object, so a Lines has to outlive its callbacks and
        // stay where it is while they are in use.
        return [this](const std::string& line) { lines.push_back(line); };
    }
};

TEST(AdmOvmdHelper, RestrictedTextReadsBackWithoutAnyReport)
{
    auto source = std::make_unique<OvmdMetadata>();
    // A fresh block holds 4 here and this value is stored as 7, so the check on the target cannot
    // pass unless decode really wrote the field.
    source->ovp_metadata.ltrtsurmixlev = OVP_MIXLEV_MINF;
    source->tavrel_ovmd.downmix_type_5to2 = TAVREL_OVMD_DOWNMIX_5TO2_LT_RT_SX2;
    Lines errors, notModifiable;
    const std::string text = AdmOvmdHelper::encode(*source, true, errors.callback());

    auto target = std::make_unique<OvmdMetadata>();
    AdmOvmdHelper::decode(text, *target, true, errors.callback(), notModifiable.callback(), true);
    EXPECT_TRUE(errors.lines.empty());
    EXPECT_TRUE(notModifiable.lines.empty());
    EXPECT_EQ(target->ovp_metadata.ltrtsurmixlev, 7u);
    EXPECT_EQ(target->tavrel_ovmd.downmix_type_5to2, 3u);

    // The overload that fills a string, called without an error callback, has to produce the same
    // text as the one that returns it.
    std::string out;
    AdmOvmdHelper::encode(out, *source, true, nullptr);
    EXPECT_EQ(out, text);
}

TEST(AdmOvmdHelper, FullTextReadRestrictedListsTheIgnoredKeys)
{
    const auto source = std::make_unique<OvmdMetadata>();
    const std::string text = AdmOvmdHelper::encode(*source, false, nullptr);
    Lines errors, notModifiable;
    auto target = std::make_unique<OvmdMetadata>();
    EXPECT_NO_THROW(AdmOvmdHelper::decode(text, *target, true, errors.callback(), notModifiable.callback(), false));
    EXPECT_TRUE(errors.lines.empty());
    // One header line, then one line per ignored key: 23 ovplus keys less 7 modifiable ones is 16,
    // 29 tavrel keys less 2 is 27, and the supplemental section adds its 3 keys. A nested map
    // counts as one line, whatever it holds.
    ASSERT_EQ(notModifiable.lines.size(), 1u + 16u + 27u + 3u);
    EXPECT_EQ(notModifiable.lines[0], "Not user-modifiable OVMD values detected:");
    EXPECT_EQ(notModifiable.lines[1], "name: is_tavrel  error: Ignoring parameter value");
}

TEST(AdmOvmdHelper, TextThatIsNotYamlAlwaysThrows)
{
    for (bool throwOnInvalid : {false, true}) {
        Lines errors, notModifiable;
        auto target = std::make_unique<OvmdMetadata>();
        EXPECT_THROW(AdmOvmdHelper::decode("tavrel: [", *target, false, errors.callback(), notModifiable.callback(),
                                           throwOnInvalid),
                     AdmOvmdHelper::Exception);
        // The quoted part is the wording of yaml-cpp, so this line depends on the library's
        // message as well as on the helper's prefix. No header line comes before it.
        EXPECT_EQ(errors.lines, std::vector<std::string>{"Invalid Yaml: Error: 'end of sequence flow not found' "});
        EXPECT_TRUE(notModifiable.lines.empty());
    }
    auto target = std::make_unique<OvmdMetadata>();
    EXPECT_THROW(AdmOvmdHelper::decode("{", *target, true, nullptr, nullptr, false), AdmOvmdHelper::Exception);
}

TEST(AdmOvmdHelper, RejectedValuesThrowOnlyWhenAsked)
{
    // One value without a name under a known key and one unknown key, so a single text feeds both
    // callbacks.
    const std::string text = "ovplus: {acmod: 9/9}\ntavrel: {foo: 1}\n";
    {
        auto target = std::make_unique<OvmdMetadata>();
        EXPECT_THROW(AdmOvmdHelper::decode(text, *target, false, nullptr, nullptr, true), AdmOvmdHelper::Exception);
    }
    Lines errors, notModifiable;
    auto target = std::make_unique<OvmdMetadata>();
    AdmOvmdHelper::decode(text, *target, false, errors.callback(), notModifiable.callback(), false);
    EXPECT_EQ(errors.lines, (std::vector<std::string>{"Invalid OVMD values detected:",
                                                      "name: acmod value: 9/9  error: Unrecognized enum value"}));
    EXPECT_EQ(notModifiable.lines, (std::vector<std::string>{"Not user-modifiable OVMD values detected:",
                                                             "name: foo  error: Ignoring parameter value"}));
    // The refused 9/9 leaves the field at its default of 7.
    EXPECT_EQ(target->ovp_metadata.acmod, 7u);
}

TEST(AdmOvmdHelper, ReportGivesEachCallbackOneHeaderAndItsOwnLines)
{
    // Each row is name, value, error text and a flag; the flag sends the row to the second
    // callback. A row with an empty value loses its value part, and a row with nothing in it still
    // yields an empty line.
    const OvmdYamlCodec::Report report = {
        {"a", "1", "bad conversion", false},
        {"b", "", "Ignoring parameter value", true},
        {"c", "x", "Unrecognized enum value", false},
        {"", "", "", false},
    };
    Lines invalid, notModifiable;
    AdmOvmdHelper::reportValues(report, invalid.callback(), notModifiable.callback());
    EXPECT_EQ(invalid.lines,
              (std::vector<std::string>{"Invalid OVMD values detected:", "name: a value: 1  error: bad conversion",
                                        "name: c value: x  error: Unrecognized enum value", ""}));
    EXPECT_EQ(notModifiable.lines, (std::vector<std::string>{"Not user-modifiable OVMD values detected:",
                                                             "name: b  error: Ignoring parameter value"}));

    // An empty callback receives nothing and does not disturb the other.
    Lines only;
    AdmOvmdHelper::reportValues(report, nullptr, only.callback());
    EXPECT_EQ(only.lines.size(), 2u);
}

TEST(AdmOvmdHelper, EncodeOfANamelessValueReportsAndThrows)
{
    auto block = std::make_unique<OvmdMetadata>();
    block->ovp_metadata.acmod = 0;
    // The restricted text has no acmod key, yet encode fails there too, because the name is looked
    // up even when the key is not written.
    for (bool restricted : {false, true}) {
        Lines errors;
        EXPECT_THROW(AdmOvmdHelper::encode(*block, restricted, errors.callback()), AdmOvmdHelper::Exception);
        EXPECT_EQ(errors.lines, std::vector<std::string>{"Encountered invalid value while converting OVMD to Yaml"});
    }
    EXPECT_THROW(AdmOvmdHelper::encode(*block, false, nullptr), AdmOvmdHelper::Exception);
}

TEST(AdmOvmdHelper, ExceptionCarriesNoMessageTag)
{
    try {
        auto target = std::make_unique<OvmdMetadata>();
        AdmOvmdHelper::decode("[", *target, false, nullptr, nullptr, false);
        // Reached only when decode returns normally; without it the test would pass with no
        // exception at all.
        ADD_FAILURE() << "no exception";
    } catch (const AdmOvmdHelper::Exception& e) {
        // get_error_info gives a null pointer when the exception carries no such tag, so both
        // checks say that nothing was attached.
        EXPECT_EQ(boost::get_error_info<tavrel_storage::tag_ErrorMessage>(e), nullptr);
        EXPECT_EQ(boost::get_error_info<boost::throw_line>(e), nullptr);
    }
}

}  // namespace
