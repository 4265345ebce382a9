/*
 * Runs the C-style functions of the raw track descriptor: create, destroy, and the getters and
 * setters. Each test gets its own descriptor from make_desc, held in a DescPtr that destroys it at
 * the end of the scope, so no test depends on another. The optional fields share one convention
 * that most checks build on: a getter returns null until a value has been set. Setters return
 * nothing, so a refused value is seen only by reading the field again.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "RawTrackDescriptor.h"

namespace {

// unique_ptr calls its deleter only for a non-null pointer, so the null case of the destroy
// function has to be tested by a direct call.
struct DescDeleter {
    void operator()(tavrel_storage_iab_raw_desc_s* d) const { tavrel_storage_iab_raw_desc_destroy(d); }
};
using DescPtr = std::unique_ptr<tavrel_storage_iab_raw_desc_s, DescDeleter>;

// The init function reports the new descriptor twice, as return value and through the out pointer.
// Both must be the same object, because only the returned one goes into the DescPtr and is
// destroyed. The check is an EXPECT since ASSERT macros cannot be used in a function that returns
// a value. Two null pointers would also compare equal, so a caller that wants to rule out a failed
// init must test the result.
DescPtr make_desc()
{
    tavrel_storage_iab_raw_desc_s* out = nullptr;
    tavrel_storage_iab_raw_desc_s* made = tavrel_storage_iab_raw_desc_init(&out);
    EXPECT_EQ(made, out);
    return DescPtr(made);
}

using TextGetter = const char* (*)(const tavrel_storage_iab_raw_desc_s*);
using TextSetter = void (*)(tavrel_storage_iab_raw_desc_s*, const char*);
// Each row pairs a getter with the setter of the same field. A field added here is picked up by
// the defaults test and by the set and replace test.
const std::pair<TextGetter, TextSetter> kOptionalTexts[] = {
    {tavrel_storage_iab_raw_desc_get_title, tavrel_storage_iab_raw_desc_set_title},
    {tavrel_storage_iab_raw_desc_get_title_version, tavrel_storage_iab_raw_desc_set_title_version},
    {tavrel_storage_iab_raw_desc_get_audio_content_kind, tavrel_storage_iab_raw_desc_set_audio_content_kind},
    {tavrel_storage_iab_raw_desc_get_audio_element_kind, tavrel_storage_iab_raw_desc_set_audio_element_kind},
    {tavrel_storage_iab_raw_desc_get_spoken_language, tavrel_storage_iab_raw_desc_set_spoken_language},
};

}  // namespace

TEST(RawTrackDescriptor, FreshDescriptorHoldsTheDefaults)
{
    DescPtr d = make_desc();
    ASSERT_TRUE(d);
    EXPECT_EQ(tavrel_storage_iab_raw_desc_get_type(d.get()), 1);
    EXPECT_EQ(tavrel_storage_iab_raw_desc_get_audio_sample_rate(d.get()), 48000u);
    EXPECT_EQ(tavrel_storage_iab_raw_desc_get_channel_count(d.get()), 0u);
    // Unlike the optional texts below, an unset track uuid reads as an empty string, not as null.
    EXPECT_STREQ(tavrel_storage_iab_raw_desc_get_track_uuid(d.get()), "");
    for (const auto& text : kOptionalTexts)
        EXPECT_EQ(text.first(d.get()), nullptr);
    // These two values are handed out by pointer so that "not set" can be told apart from a real
    // value such as 0.
    EXPECT_EQ(tavrel_storage_iab_raw_desc_get_audio_alignment_level(d.get()), nullptr);
    EXPECT_EQ(tavrel_storage_iab_raw_desc_get_reference_image_edit_rate(d.get()), nullptr);
    tavrel_storage_content_info defaults;
    tavrel_storage_set_content_info_defaults(&defaults);
    // The comparison is bytewise, so it takes in each field of the record without naming it, and
    // any padding as well.
    EXPECT_EQ(std::memcmp(tavrel_storage_iab_raw_desc_get_content_info(d.get()), &defaults, sizeof defaults), 0);

    // Passes by returning without a crash.
    tavrel_storage_iab_raw_desc_destroy(nullptr);
    // The out pointer is optional.
    DescPtr other(tavrel_storage_iab_raw_desc_init(nullptr));
    EXPECT_TRUE(other);
}

TEST(RawTrackDescriptor, PlainFieldsAndRecordsAreCopied)
{
    DescPtr d = make_desc();
    // Both new values differ from the defaults, 1 and 48000, so a setter that did nothing would
    // fail here.
    tavrel_storage_iab_raw_desc_set_type(d.get(), 0);
    tavrel_storage_iab_raw_desc_set_audio_sample_rate(d.get(), 96000);
    EXPECT_EQ(tavrel_storage_iab_raw_desc_get_type(d.get()), 0);
    EXPECT_EQ(tavrel_storage_iab_raw_desc_get_audio_sample_rate(d.get()), 96000u);

    tavrel_storage_content_info info;
    tavrel_storage_set_content_info_defaults(&info);
    info.video_frame_rate = TAVREL_STORAGE_VIDEO_FRAME_RATE_25;
    // 12.5 has an exact binary form, which makes the plain equality checks below valid.
    info.ffoa_seconds = 12.5;
    tavrel_storage_iab_raw_desc_set_content_info(d.get(), &info);
    info.video_frame_rate = 0;  // the descriptor keeps its own copy
    EXPECT_EQ(tavrel_storage_iab_raw_desc_get_content_info(d.get())->video_frame_rate,
              TAVREL_STORAGE_VIDEO_FRAME_RATE_25);
    EXPECT_EQ(tavrel_storage_iab_raw_desc_get_content_info(d.get())->ffoa_seconds, 12.5);
    // Null leaves the record as it was: it neither clears it nor brings back the defaults.
    tavrel_storage_iab_raw_desc_set_content_info(d.get(), nullptr);
    EXPECT_EQ(tavrel_storage_iab_raw_desc_get_content_info(d.get())->ffoa_seconds, 12.5);

    // A std::string gives a buffer that can be changed after the call. If the descriptor kept only
    // the pointer, the text read back would start with 'x'.
    std::string uuid = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
    tavrel_storage_iab_raw_desc_set_track_uuid(d.get(), uuid.c_str());
    uuid[0] = 'x';
    EXPECT_STREQ(tavrel_storage_iab_raw_desc_get_track_uuid(d.get()), "0f1e2d3c4b5a69788796a5b4c3d2e1f0");
    tavrel_storage_iab_raw_desc_set_track_uuid(d.get(), nullptr);
    EXPECT_STREQ(tavrel_storage_iab_raw_desc_get_track_uuid(d.get()), "0f1e2d3c4b5a69788796a5b4c3d2e1f0");

    // Zero is the value that would be lost if the descriptor used 0 to mean "not set", so the
    // pointer is checked before the value.
    tavrel_storage_iab_raw_desc_set_audio_alignment_level(d.get(), 0);
    ASSERT_NE(tavrel_storage_iab_raw_desc_get_audio_alignment_level(d.get()), nullptr);
    EXPECT_EQ(*tavrel_storage_iab_raw_desc_get_audio_alignment_level(d.get()), 0);
}

// Takes each field from unset to empty to filled. Null on an unset field leaves it unset, an empty
// string counts as set, null on a set field keeps the text, and a later non-null text replaces the
// earlier one. The getter is called again after each set, so nothing relies on an older pointer.
TEST(RawTrackDescriptor, OptionalTextsAreSetOnceAndNullChangesNothing)
{
    DescPtr d = make_desc();
    for (const auto& [get, set] : kOptionalTexts) {
        set(d.get(), nullptr);
        EXPECT_EQ(get(d.get()), nullptr);
        set(d.get(), "");
        ASSERT_NE(get(d.get()), nullptr);
        EXPECT_STREQ(get(d.get()), "");
        set(d.get(), nullptr);
        ASSERT_NE(get(d.get()), nullptr);
        EXPECT_STREQ(get(d.get()), "");
        set(d.get(), "en-GB");
        EXPECT_STREQ(get(d.get()), "en-GB");
    }
}

TEST(RawTrackDescriptor, EditRateWithZeroDenominatorIsIgnored)
{
    DescPtr d = make_desc();
    tavrel_storage_iab_raw_desc_set_reference_image_edit_rate(d.get(), {24, 0});
    EXPECT_EQ(tavrel_storage_iab_raw_desc_get_reference_image_edit_rate(d.get()), nullptr);
    tavrel_storage_iab_raw_desc_set_reference_image_edit_rate(d.get(), {24, 1});
    // The refused rate has another numerator than the stored 24/1, so a setter that stored the
    // numerator before checking the denominator would show up as 25.
    tavrel_storage_iab_raw_desc_set_reference_image_edit_rate(d.get(), {25, 0});
    const tavrel_storage_iab_rational* rate = tavrel_storage_iab_raw_desc_get_reference_image_edit_rate(d.get());
    ASSERT_NE(rate, nullptr);
    EXPECT_EQ(rate->numerator, 24);
    EXPECT_EQ(rate->denominator, 1);
    // A valid rate does replace the earlier one.
    tavrel_storage_iab_raw_desc_set_reference_image_edit_rate(d.get(), {24000, 1001});
    EXPECT_EQ(tavrel_storage_iab_raw_desc_get_reference_image_edit_rate(d.get())->numerator, 24000);
    EXPECT_EQ(tavrel_storage_iab_raw_desc_get_reference_image_edit_rate(d.get())->denominator, 1001);
    // Passed as one 64-bit word: numerator in the low half.
    static_assert(sizeof(tavrel_storage_iab_rational) == 8);
    // Checked at compile time, so a changed member type or order breaks the build instead of the
    // calls.
    static_assert(offsetof(tavrel_storage_iab_rational, denominator) == 4);
}

// Sizes the list 5, then 3, then 5 again, to show that shrinking keeps the front entries and that
// growing does not bring dropped ones back.
TEST(RawTrackDescriptor, ChannelListResizesAndIndexesStayInside)
{
    DescPtr d = make_desc();
    tavrel_storage_iab_raw_desc_set_channel_count(d.get(), 5);
    ASSERT_EQ(tavrel_storage_iab_raw_desc_get_channel_count(d.get()), 5u);
    for (uint16_t i = 0; i < 5; ++i) {
        // Entry i gets id i + 1 and type i, except the last, which becomes {5, 255, 7}. That gives
        // the last slot, dropped later, a non-zero value in each member. The casts are needed
        // because brace initialisation rejects narrowing from int.
        const tavrel_storage_channel_desc entry{uint16_t(i + 1), uint8_t(i == 4 ? 255 : i), uint16_t(i == 4 ? 7 : 0)};
        tavrel_storage_iab_raw_desc_set_channel_desc(d.get(), i, &entry);
    }
    tavrel_storage_iab_raw_desc_set_channel_count(d.get(), 3);
    ASSERT_EQ(tavrel_storage_iab_raw_desc_get_channel_count(d.get()), 3u);
    for (uint16_t i = 0; i < 3; ++i) {
        const tavrel_storage_channel_desc* e = tavrel_storage_iab_raw_desc_get_channel_desc(d.get(), i);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->channel_id, i + 1);
        EXPECT_EQ(e->channel_type, i);
    }
    tavrel_storage_iab_raw_desc_set_channel_count(d.get(), 5);
    // Slots 3 and 4 held {4, 3, 0} and {5, 255, 7} before the shrink; they must now read as zero.
    for (uint16_t i = 3; i < 5; ++i) {
        const tavrel_storage_channel_desc* e = tavrel_storage_iab_raw_desc_get_channel_desc(d.get(), i);
        EXPECT_EQ(e->channel_id, 0);
        EXPECT_EQ(e->channel_type, 0);
        EXPECT_EQ(e->number, 0);
    }
    // Past the end: no entry handed out, nothing written.
    EXPECT_EQ(tavrel_storage_iab_raw_desc_get_channel_desc(d.get(), 5), nullptr);
    // With five entries, index 5 is the first one outside. The count must stay at 5, and the null
    // entry for index 0 must leave id 1 from the first loop in place.
    const tavrel_storage_channel_desc entry{9, 255, 9};
    tavrel_storage_iab_raw_desc_set_channel_desc(d.get(), 5, &entry);
    tavrel_storage_iab_raw_desc_set_channel_desc(d.get(), 0, nullptr);
    EXPECT_EQ(tavrel_storage_iab_raw_desc_get_channel_count(d.get()), 5u);
    EXPECT_EQ(tavrel_storage_iab_raw_desc_get_channel_desc(d.get(), 0)->channel_id, 1);
}
