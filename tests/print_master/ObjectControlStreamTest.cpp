#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "print_master/ObjectControlStream.h"

using namespace tavrel_storage;

namespace {

InputControlEvent event(uint64_t position, float x, uint16_t mask = ICE_ALL)
{
    InputControlEvent e;
    e.samplePosition = position;
    e.presenceMask = mask;
    e.x = x;
    return e;
}

std::vector<uint64_t> positions(const ObjectControlStream& s)
{
    std::vector<uint64_t> out;
    for (const auto& e : s.getEvents())
        out.push_back(e.first);
    return out;
}

}  // namespace

TEST(ObjectControlStream, PrunesRepeatedStatesAndKeepsTheLastBeforeAChange)
{
    ObjectControlStream s(false);
    s.addEvent(event(0, 0.1f), ObjectControlStream::Replace);    // A
    s.addEvent(event(100, 0.2f), ObjectControlStream::Replace);  // B
    s.addEvent(event(200, 0.2f), ObjectControlStream::Replace);  // B again
    s.addEvent(event(300, 0.2f), ObjectControlStream::Replace);  // B again
    EXPECT_EQ(positions(s), (std::vector<uint64_t>{0, 100}));
    ASSERT_TRUE(s.getPendingTailEvent().has_value());
    EXPECT_EQ(s.getPendingTailEvent()->samplePosition, 300u);
    EXPECT_EQ(s.getEventCount(), 2u);

    s.addEvent(event(400, 0.3f), ObjectControlStream::Replace);  // C
    EXPECT_EQ(positions(s), (std::vector<uint64_t>{0, 100, 300, 400}));
    EXPECT_EQ(s.getEvents().at(300).held, 1);
    EXPECT_EQ(s.getEvents().at(100).held, 0);
    EXPECT_FALSE(s.getPendingTailEvent().has_value());
}

TEST(ObjectControlStream, SizeDrivenDecorrelationHasHysteresis)
{
    ObjectControlStream s(true);
    const float sizes[] = {0.03f, 0.05f, 0.03f, 0.01f};
    const uint8_t expected[] = {0, 1, 1, 0};
    for (int i = 0; i < 4; ++i) {
        InputControlEvent e = event(static_cast<uint64_t>(i) * 100, 0.5f, ICE_SIZE);
        e.size = sizes[i];
        s.addEvent(e, ObjectControlStream::Replace);
    }
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(s.getEvents().count(static_cast<uint64_t>(i) * 100));
        EXPECT_EQ(s.getEvents().at(static_cast<uint64_t>(i) * 100).decorrelation, expected[i]);
    }
    EXPECT_TRUE(s.getEvents().at(100).presenceMask & ICE_DECORRELATION);
    EXPECT_FALSE(s.getEvents().at(200).presenceMask & ICE_DECORRELATION);
}

TEST(ObjectControlStream, ConflictBehaviourDecidesWhichValuesWin)
{
    struct Case {
        const char* name;
        ObjectControlStream::ConflictBehavior conflict;
        float x;
        float y;
    };
    const Case cases[] = {
        {"new wins", ObjectControlStream::Replace, 0.9f, 0.7f},
        {"stored wins", ObjectControlStream::KeepStored, 0.1f, 0.7f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ObjectControlStream s(false);
        InputControlEvent stored = event(50, 0.1f, ICE_X);
        s.addEvent(stored, ObjectControlStream::Replace);
        InputControlEvent incoming = event(50, 0.9f, ICE_X | ICE_Y);
        incoming.y = 0.7f;
        s.addEvent(incoming, c.conflict);
        ASSERT_EQ(s.getEventCount(), 1u);
        const InputControlEvent& e = s.getEvents().at(50);
        EXPECT_FLOAT_EQ(e.x, c.x);
        EXPECT_FLOAT_EQ(e.y, c.y);  // only the incoming event carries y
        EXPECT_EQ(e.presenceMask, ICE_X | ICE_Y);
    }
}

TEST(ObjectControlStream, SeekAccumulatesStateAndRestsOnTheEventAtThePosition)
{
    ObjectControlStream empty(false);
    InputControlAttributes state;
    state.x = 0.0f;
    empty.seek(10, state);
    EXPECT_TRUE(isDefaultInputControlState(state));

    ObjectControlStream s(false);
    InputControlEvent a = event(0, 0.1f, ICE_X | ICE_Y);
    a.y = 0.2f;
    s.addEvent(a, ObjectControlStream::Replace);
    InputControlEvent b = event(100, 0.3f, ICE_X);
    s.addEvent(b, ObjectControlStream::Replace);
    s.addEvent(event(200, 0.4f, ICE_X), ObjectControlStream::Replace);

    InputControlAttributes at100;
    s.seek(100, at100);
    EXPECT_FLOAT_EQ(at100.x, 0.3f);  // the event at the position counts
    EXPECT_FLOAT_EQ(at100.y, 0.2f);  // older value of an attribute the later event lacks
    EXPECT_FLOAT_EQ(at100.z, 0.0f);  // default
    uint64_t cursor = 0;
    ASSERT_TRUE(s.peekEventPosition(cursor));
    EXPECT_EQ(cursor, 100u);

    InputControlAttributes at150;
    s.seek(150, at150);
    ASSERT_TRUE(s.peekEventPosition(cursor));
    EXPECT_EQ(cursor, 200u);
    EXPECT_FLOAT_EQ(at150.x, 0.3f);
}

TEST(ObjectControlStream, CountsEventsStrictlyAfterWithinTheSpan)
{
    ObjectControlStream s(false);
    const uint64_t at[] = {100, 101, 149, 150};
    float x = 0.1f;
    for (uint64_t p : at) {
        s.addEvent(event(p, x), ObjectControlStream::Replace);
        x += 0.1f;
    }
    EXPECT_EQ(s.countEventsAfter(100, 50), 2u);
    EXPECT_EQ(s.countEventsAfter(100, 0), 0u);
    // The same answers wherever the cursor rests (it serves as a search hint).
    for (uint64_t cursorAt : {0, 100, 101, 149, 150, 151}) {
        SCOPED_TRACE(cursorAt);
        InputControlAttributes state;
        s.seek(cursorAt, state);
        EXPECT_EQ(s.countEventsAfter(100, 50), 2u);
        EXPECT_EQ(s.countEventsAfter(99, 3), 2u);
        EXPECT_EQ(s.countEventsAfter(150, 10), 0u);
        uint64_t next = 0;
        ASSERT_TRUE(s.nextEventPositionAfter(101, next));
        EXPECT_EQ(next, 149u);
        EXPECT_FALSE(s.nextEventPositionAfter(150, next));
    }
    EXPECT_EQ(s.countEventsAfter(0, UINT64_MAX), 4u);  // no wrap
    EXPECT_EQ(s.countEventsAfter(UINT64_MAX, 10), 0u);
}

TEST(InputControlEvent, MergeCopiesActiveWithPositionBitsOnlyAndCompareUsesEpsilon)
{
    InputControlAttributes source;
    source.active = 0;
    source.x = 0.25f;
    InputControlAttributes onlyX;
    mergeInputControlEvent(onlyX, source, ICE_X);
    EXPECT_EQ(onlyX.active, 1);
    EXPECT_FLOAT_EQ(onlyX.x, 0.25f);
    InputControlAttributes withY;
    mergeInputControlEvent(withY, source, ICE_Y);
    EXPECT_EQ(withY.active, 0);

    InputControlAttributes a, b;
    b.x = 0.50000005f;
    EXPECT_TRUE(sameInputControlEventAttributes(a, b));
    b.x = 0.5000002f;
    EXPECT_FALSE(sameInputControlEventAttributes(a, b));
    a.gain = b.gain = -std::numeric_limits<float>::infinity();
    b.x = 0.5f;
    EXPECT_TRUE(sameInputControlEventAttributes(a, b));
    b.rampLength = 99;  // not compared
    EXPECT_TRUE(sameInputControlEventAttributes(a, b));
}

TEST(ObjectControlStream, StaticAttributesReportWhetherAValueChanged)
{
    ObjectControlStream s(false);
    InputControlEvent mode = event(0, 0.5f, ICE_HEAD_TRACK_MODE);
    mode.headTrackMode = 1;
    s.addEvent(mode, ObjectControlStream::Replace);

    InputControlEvent query;
    query.presenceMask = ICE_HEAD_TRACK_MODE;
    EXPECT_TRUE(s.getAttributeStatic(query));
    EXPECT_EQ(query.headTrackMode, 1);

    InputControlEvent other = event(500, 0.5f, ICE_HEAD_TRACK_MODE);
    other.headTrackMode = 0;
    s.addEvent(other, ObjectControlStream::Replace);
    EXPECT_FALSE(s.getAttributeStatic(query));

    InputControlEvent set;
    set.presenceMask = ICE_HEAD_TRACK_MODE;
    set.headTrackMode = 0;
    s.setAttributeStatic(set, false);
    EXPECT_TRUE(s.getAttributeStatic(query));
    EXPECT_EQ(query.headTrackMode, 0);
    for (const auto& e : s.getEvents())
        EXPECT_EQ(e.second.headTrackMode, 0);

    InputControlEvent trim;
    trim.presenceMask = ICE_GAIN;  // not a static attribute
    EXPECT_FALSE(s.getAttributeStatic(trim));
}

TEST(ObjectControlStream, StaticDefaultOnLoneBedEventIsDropped)
{
    ObjectControlStream s(false);
    InputControlEvent set;
    set.presenceMask = ICE_TRIM_BYPASS;
    set.trimBypass = 0;
    s.setAttributeStatic(set, true);  // default state: nothing stored
    EXPECT_EQ(s.getEventCount(), 0u);
    set.trimBypass = 1;
    s.setAttributeStatic(set, true);
    EXPECT_EQ(s.getEventCount(), 1u);
    set.trimBypass = 0;
    s.setAttributeStatic(set, true);  // the lone event is back at the default
    EXPECT_EQ(s.getEventCount(), 0u);
}

// A forward reader forgets what lies behind it and keeps the state in force there; a stream
// restored from a stored event goes on as the original did.
TEST(ObjectControlStream, DropsConsumedEventsAndResumesFromAStoredOne)
{
    ObjectControlStream s(true);
    for (uint64_t p : {0, 100, 200, 300})
        s.addEvent(event(p, float(p) / 1000.0f), ObjectControlStream::Replace);
    InputControlAttributes state;
    s.seek(250, state);
    s.dropEventsBefore(250);
    EXPECT_EQ(positions(s), (std::vector<uint64_t>{200, 300}));
    InputControlEvent next;
    ASSERT_TRUE(s.peekEvent(next));
    EXPECT_EQ(next.samplePosition, 300u);  // the cursor stays on the next event
    s.seek(250, state);
    EXPECT_FLOAT_EQ(state.x, 0.2f);
    s.dropEventsBefore(1000);
    EXPECT_EQ(positions(s), (std::vector<uint64_t>{300}));
    s.dropEventsBefore(0);
    EXPECT_EQ(positions(s), (std::vector<uint64_t>{300}));

    // Stored with decorrelation on at a size inside the hysteresis band: restored as it is.
    InputControlEvent stored = event(500, 0.5f);
    stored.size = 0.03f;
    stored.decorrelation = 1;
    ObjectControlStream resumed(true);
    resumed.restoreEvent(stored);
    ASSERT_EQ(resumed.getEventCount(), 1u);
    EXPECT_EQ(resumed.getEvents().at(500).decorrelation, 1);
    InputControlEvent same = stored;
    same.samplePosition = 600;
    same.decorrelation = 0;
    resumed.addEvent(same, ObjectControlStream::Replace);  // takes the stored decorrelation: a repeat
    EXPECT_EQ(positions(resumed), (std::vector<uint64_t>{500}));
}
