/*
 * Checks two helpers: one turns the progress of a single step into overall progress and relays the
 * listener's answer, the other copies content information with a properly ended tool text.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "MasterSource.h"

namespace tavrel_storage {
namespace {

struct Recorder {
    std::vector<float> seen;
    uint8_t answer = 0;
};

// The user pointer must be a Recorder; its preset answer plays the listener's reply.
uint8_t record(float fraction, void* user)
{
    auto* r = static_cast<Recorder*>(user);
    r->seen.push_back(fraction);
    return r->answer;
}

TEST(ProgressScaler, MapsTheStepIntoTheCallersRange)
{
    struct Case {
        float base, scale;
        uint32_t index;
        float fraction, expected;
    };
    const Case cases[] = {
        {0.01f, 0.97f, 0, 0.5f, 0.495f}, {0.01f, 0.97f, 0, 1.0f, 0.98f},
        {0.0f, 0.25f, 2, 0.0f, 0.5f},    {0.0f, 0.25f, 2, 1.0f, 0.75f},
    };
    for (const Case& c : cases) {
        Recorder rec;
        ProgressScaler scaler{c.base, c.scale, c.index, record, &rec, false};
        // The result is base + scale * (index + fraction): for index 2 and scale 0.25, a fraction
        // of 1 gives 0.25 * 3 = 0.75.
        EXPECT_EQ(progress_scaler_callback(c.fraction, &scaler), 0);
        ASSERT_EQ(rec.seen.size(), 1u);
        EXPECT_FLOAT_EQ(rec.seen[0], c.expected);
    }
}

TEST(ProgressScaler, RecordsAStopAndPassesTheAnswerOn)
{
    Recorder rec;
    rec.answer = 1;
    ProgressScaler scaler{0.0f, 1.0f, 0, record, &rec, false};
    EXPECT_EQ(progress_scaler_callback(0.3f, &scaler), 1);
    EXPECT_TRUE(scaler.stopped);
    rec.answer = 0;
    // The stop flag follows the latest answer and does not latch, so a later 0 clears it.
    EXPECT_EQ(progress_scaler_callback(0.4f, &scaler), 0);
    EXPECT_FALSE(scaler.stopped);

    ProgressScaler silent;
    silent.stopped = true;
    // Without a listener the callback answers 0 and still resets the flag.
    EXPECT_EQ(progress_scaler_callback(0.5f, &silent), 0);
    EXPECT_FALSE(silent.stopped);
    EXPECT_EQ(progress_scaler_callback(0.5f, nullptr), 0);
}

TEST(CopyContentInfo, TheToolTextEndsInsideItsFieldWithZerosAfter)
{
    tavrel_storage_content_info from{};
    std::memset(from.content_creation_tool, 'x', sizeof(from.content_creation_tool));
    from.video_frame_rate = 3;
    tavrel_storage_content_info out;
    std::memset(&out, 0x55, sizeof(out));
    copy_content_info(&from, &out);
    EXPECT_EQ(out.video_frame_rate, 3);
    EXPECT_EQ(std::strlen(out.content_creation_tool), sizeof(out.content_creation_tool) - 1);

    // Nine bytes cover "tool", the zero and "junk", with x's left behind them. The copy must end
    // at the first zero and clear the rest, including the x's that the previous copy left in the
    // output.
    std::memcpy(from.content_creation_tool, "tool\0junk", 9);
    copy_content_info(&from, &out);
    EXPECT_STREQ(out.content_creation_tool, "tool");
    for (std::size_t i = 4; i < sizeof(out.content_creation_tool); ++i)
        EXPECT_EQ(out.content_creation_tool[i], 0) << i;
}

}  // namespace
}  // namespace tavrel_storage
