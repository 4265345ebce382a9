/*
 * Checks how an error carries its arguments from the engine to a client, plus the two version
 * texts. An argument is read either by a call that throws or by one that returns an empty
 * optional, and both must agree on which arguments exist. The relay test closes the path: a
 * message goes in with a client pointer and arrives in that client's list as an error of code 11.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "engine/BackEndError.h"
#include "engine/VantorClient.h"
#include "engine/Version.h"

using Orvane::Vantor::BackEndError;
using Orvane::Vantor::VantorClient;

namespace {

struct RecordingClient : VantorClient {
    void onError(BackEndError error) override { errors.push_back(std::move(error)); }
    void onWarning(const std::string&) override {}
    void onInfo(const std::string&) override {}
    void onProgress(float, std::string) override {}
    std::vector<BackEndError> errors;
};

}  // namespace

TEST(BackEndError, ArgumentsOfAConversionErrorAndALoadError)
{
    const BackEndError conversion(11, {"Conversion was interrupted."});
    EXPECT_EQ(conversion.argument(0), "Conversion was interrupted.");
    EXPECT_THROW(conversion.argument(1), std::out_of_range);
    EXPECT_FALSE(conversion.findArgument(1).has_value());

    std::string file = "/masters/reel1.tavrel";
    const BackEndError load(BackEndError::InvalidFile, {"The file is invalid or corrupted", std::move(file)});
    ASSERT_TRUE(load.findArgument(1).has_value());
    EXPECT_EQ(*load.findArgument(1), "/masters/reel1.tavrel");
    EXPECT_EQ(load.code, 1u);

    // Copies are independent values, and the type is caught as a standard exception.
    BackEndError copy = load;
    // The copy is edited after it was made, so load would read "changed" too if the two shared
    // their arguments.
    copy.arguments[0] = BackEndError::Argument("changed");
    EXPECT_EQ(load.argument(0), "The file is invalid or corrupted");
    EXPECT_NO_THROW(static_cast<void>(dynamic_cast<const std::exception&>(copy)));
}

TEST(BackEndError, ArgumentWithoutTextIsRefused)
{
    const BackEndError error(11, {BackEndError::Argument()});
    EXPECT_THROW(error.argument(0), std::logic_error);
    EXPECT_FALSE(error.findArgument(0).has_value());
    // std::out_of_range is itself a std::logic_error, so the check above would accept it as well;
    // the text tells an argument without a value from an index past the end.
    try {
        error.argument(0);
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Value can't be converted to string");
    }
}

TEST(BackEndError, ResamplerRelayReportsConversionError)
{
    RecordingClient client;
    Orvane::Vantor::resamplerErrorRelay("Mismatched channel count in resampler.", &client);
    // A null client must be survived and must add nothing: two calls, yet one error is expected
    // below.
    Orvane::Vantor::resamplerErrorRelay("ignored", nullptr);
    ASSERT_EQ(client.errors.size(), 1u);
    EXPECT_EQ(client.errors[0].code, 11u);
    EXPECT_EQ(client.errors[0].arguments.size(), 1u);
    EXPECT_EQ(client.errors[0].argument(0), "Mismatched channel count in resampler.");
}

TEST(Version, Texts)
{
    EXPECT_STREQ(Orvane::Vantor::versionString(), "2.0");
    EXPECT_STREQ(Orvane::Vantor::versionRevision(), "5410870");
}
