/*
 * Sends messages through MxfLogBridge into a capturing log and checks the level, the logger name
 * and the text, of which one trailing line feed at most is cut.
 */
#include "IabEntryPoints.h"

#include <gtest/gtest.h>

#include "../iab/TestFrames.h"

using namespace tavrel_storage::iab;

TEST(IabMxfLogBridge, LevelsAndTrailingLineFeed) {
    const struct {
        // Types outside 0 to 6, such as 7 and -1, fall back to level 5.
        int type;
        uint8_t level;
    } levels[] = {{0, 5}, {1, 4}, {2, 3}, {3, 2}, {4, 4}, {5, 3}, {6, 2}, {7, 5}, {-1, 5}};
    for (const auto& l : levels) EXPECT_EQ(mxf_log_level(l.type), l.level) << l.type;

    iab_test::SystemWithLog log;
    MxfLogBridge bridge(tavrel_storage_get_logger(log.sys, "ASDCP"));
    const struct {
        const char* in;
        const char* out;
    } texts[] = {{"one\n", "one"}, {"two\n\n", "two\n"}, {"", ""}, {"\n", ""}, {"no feed", "no feed"}};
    for (const auto& t : texts) {
        log.lines.clear();
        // Type 3 arrives as level 2, and even an empty text must produce a line.
        bridge.write(3, t.in);
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0].text, t.out);
        EXPECT_EQ(log.lines[0].logger, "ASDCP");
        EXPECT_EQ(log.lines[0].level, 2);
    }
    EXPECT_EQ(bridge.system(), log.sys);
}
