/*
 * Tests a stream of attribute events kept by sample position. The first tests fix its rules by
 * hand: repeated states are pruned, the last repeat waits as a pending tail, seek gathers the
 * state in force and places the cursor, and static attributes are tracked apart. The last test
 * drives the stream and MapModel, a plain std::map version of the same rules, through identical
 * random operations and compares them after each step. A change of rule in the stream therefore
 * needs the same change in the model.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <string>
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
    // Both repeats of the state at 100 stay out of the stored events, and the later one, at 300,
    // replaces the earlier as pending tail.
    s.addEvent(event(200, 0.2f), ObjectControlStream::Replace);  // B again
    s.addEvent(event(300, 0.2f), ObjectControlStream::Replace);  // B again
    EXPECT_EQ(positions(s), (std::vector<uint64_t>{0, 100}));
    ASSERT_TRUE(s.getPendingTailEvent().has_value());
    EXPECT_EQ(s.getPendingTailEvent()->samplePosition, 300u);
    EXPECT_EQ(s.getEventCount(), 2u);

    // A differing event turns the tail into a stored event with held set, so the stream shows that
    // the old state lasted until 300.
    s.addEvent(event(400, 0.3f), ObjectControlStream::Replace);  // C
    EXPECT_EQ(positions(s), (std::vector<uint64_t>{0, 100, 300, 400}));
    EXPECT_EQ(s.getEvents().at(300).held, 1);
    EXPECT_EQ(s.getEvents().at(100).held, 0);
    EXPECT_FALSE(s.getPendingTailEvent().has_value());
}

TEST(ObjectControlStream, SizeDrivenDecorrelationHasHysteresis)
{
    ObjectControlStream s(true);
    // Decorrelation goes on at a size of 0.04 or more and off at 0.02 or less: 0.03 leaves it off
    // at first, 0.05 turns it on, 0.03 leaves it on, 0.01 turns it off.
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
    // The events came with ICE_SIZE alone. The stream adds the decorrelation bit where it flips
    // the value, at 100, and not where it just carries it on, at 200.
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
    // No event lies at 150, so the cursor goes to the next one, while x still comes from the event
    // at 100.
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
        // A new x each time keeps the events from being pruned as repeats.
        x += 0.1f;
    }
    // Both ends are open: from 100 with a span of 50, 101 and 149 count, while 100 and 150 do not.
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
    // UINT64_MAX + 10 wraps to 9, so a plain sum would put the end of the span before its start.
    EXPECT_EQ(s.countEventsAfter(UINT64_MAX, 10), 0u);
}

TEST(InputControlEvent, MergeCopiesActiveWithPositionBitsOnlyAndCompareUsesEpsilon)
{
    InputControlAttributes source;
    source.active = 0;
    source.x = 0.25f;
    InputControlAttributes onlyX;
    mergeInputControlEvent(onlyX, source, ICE_X);
    // active starts at 1 and does not travel with ICE_X; ICE_Y below does bring the 0 over.
    EXPECT_EQ(onlyX.active, 1);
    EXPECT_FLOAT_EQ(onlyX.x, 0.25f);
    InputControlAttributes withY;
    mergeInputControlEvent(withY, source, ICE_Y);
    EXPECT_EQ(withY.active, 0);

    InputControlAttributes a, b;
    // The default x is 0.5. As floats, the two values tried are about 0.00000006 and 0.00000018
    // away from it, and the tolerance lies between them.
    b.x = 0.50000005f;
    EXPECT_TRUE(sameInputControlEventAttributes(a, b));
    b.x = 0.5000002f;
    EXPECT_FALSE(sameInputControlEventAttributes(a, b));
    // Infinity minus infinity is NaN, so a comparison by difference alone would call equal
    // infinite gains different.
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
    // The value went from 1 to 0 between the events, so there is no single static value to report.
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
    // 200 stays although it lies before 250, because its state is still in force there.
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
    // addEvent on an empty stream would start from decorrelation off and leave it off at 0.03;
    // restoreEvent takes the stored 1 unchanged.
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

namespace {

// The stream's rules over one ordered map, as they read plainly (every event inserted, then
// pruned): the stream's own handling of events that come after every stored one must give the
// same events, repeated state, static attributes and cursor.
class MapModel {
public:
    // The cursor starts at the end, and a std::map end iterator stays the end as events are
    // inserted, so added events stay unseen until a rewind, seek or restore.
    explicit MapModel(bool sizeDriven) : sizeDriven_(sizeDriven), cursor_(events_.end())
    {
        // One entry per tracked attribute bit, in the order of getStaticEntries(), since the test
        // compares the two by index.
        for (int bit : {5, 6, 12})
            entries_.emplace_back(bit);
    }

    // Inserts the event first and then looks at its neighbours: an event at a taken position is
    // merged, a repeat of the previous state is pruned or marked held, and a changed state settles
    // the pending tail.
    void add(const InputControlEvent& passed)
    {
        InputControlEvent e = passed;
        auto [q, inserted] = events_.try_emplace(e.samplePosition, e);
        const bool hasPrevious = q != events_.begin();
        const auto p = hasPrevious ? std::prev(q) : events_.end();
        InputControlAttributes before;
        if (hasPrevious)
            before = p->second;
        // Must precede the comparison below: it replaces the incoming decorrelation with the
        // previous event's value before testing the size.
        if (sizeDriven_)
            toggle(e, before.decorrelation);
        if (!inserted) {
            InputControlEvent merged = q->second;
            // Attributes outside the new event's mask keep their stored values; this path neither
            // prunes nor touches the tail.
            mergeInputControlEvent(merged, e, e.presenceMask);
            merged.presenceMask = static_cast<uint16_t>(q->second.presenceMask | e.presenceMask);
            q->second = merged;
            carried_ |= merged.presenceMask;
        } else {
            // Stores e again, because toggle may have changed it after try_emplace copied it.
            q->second = e;
            if (hasPrevious && sameInputControlEventAttributes(p->second, e)) {
                InputControlEvent& previous = p->second;
                // A repeat may end the earlier ramp sooner: a ramp of 500 from 100 ends at 600, a
                // repeat at 200 with ramp 50 ends at 250, so the earlier length is cut to 150.
                const uint64_t end = e.samplePosition + e.rampLength;
                if (previous.samplePosition + previous.rampLength > end)
                    previous.rampLength = static_cast<uint32_t>(end - previous.samplePosition);
                const auto next = std::next(q);
                if (next == events_.end()) {
                    erase(q);
                    // A late repeat must not replace a tail that lies further on.
                    if (!(tail_ && tail_->samplePosition >= e.samplePosition))
                        tail_ = e;
                } else {
                    InputControlEvent n = next->second;
                    if (sizeDriven_)
                        toggle(n, e.decorrelation);
                    if (sameInputControlEventAttributes(n, e)) {
                        erase(q);
                        mergeInputControlEvent(next->second, n, n.presenceMask);
                        next->second.presenceMask |= n.presenceMask;
                        carried_ |= n.presenceMask;
                    } else {
                        // The new event repeats the state before it and a change follows, so it
                        // marks where the old state ends. An earlier held marker has lost its
                        // purpose: with one at 300 and a change at 400, a repeat at 350 replaces
                        // it.
                        q->second.held = 1;
                        if (previous.held)
                            erase(p);
                    }
                }
            } else {
                // A changed state after the tail makes it a stored event with held set; a tail at
                // or after the new event is dropped. try_emplace does not overwrite an event
                // already at that position.
                if (tail_ && tail_->samplePosition < e.samplePosition) {
                    InputControlEvent held = *tail_;
                    held.held = 1;
                    events_.try_emplace(held.samplePosition, held);
                }
                tail_.reset();
            }
        }
        carried_ |= static_cast<uint16_t>(passed.presenceMask | e.presenceMask);
        for (auto& entry : entries_)
            entry.update(e);
    }

    // Removes the events before position except the last of them, whose state is still in force.
    // With 100, 200 and 300 stored, a drop before 250 removes 100 alone.
    void dropBefore(uint64_t position)
    {
        auto last = events_.lower_bound(position);
        if (last == events_.begin())
            return;
        --last;
        for (auto it = events_.begin(); it != last;)
            it = erase(it);
    }

    void seek(uint64_t position, InputControlAttributes& state)
    {
        if (events_.empty()) {
            state = InputControlAttributes();
            return;
        }
        cursor_ = events_.upper_bound(position);
        const uint16_t carried = static_cast<uint16_t>(carried_ & ICE_ALL);
        uint16_t supplied = 0;
        // Walks from newest to oldest and stops once each attribute bit ever carried has been
        // supplied, so older events are read just for what newer ones lack.
        for (auto it = cursor_; it != events_.begin() && (supplied & carried) != carried;) {
            --it;
            const uint16_t fresh = static_cast<uint16_t>(it->second.presenceMask & ICE_ALL & ~supplied);
            mergeInputControlEvent(state, it->second, fresh);
            supplied |= fresh;
        }
        // Attributes that no event supplied fall back to their defaults.
        if (supplied != ICE_ALL)
            mergeInputControlEvent(state, InputControlAttributes(), static_cast<uint16_t>(ICE_ALL & ~supplied));
        // upper_bound went past an event exactly at position; stepping back lets the next read
        // return it.
        if (cursor_ != events_.begin() && std::prev(cursor_)->first == position)
            --cursor_;
    }

    std::optional<uint64_t> cursorPosition() const
    {
        return cursor_ == events_.end() ? std::nullopt : std::optional<uint64_t>(cursor_->first);
    }
    void advance()
    {
        if (cursor_ != events_.end())
            ++cursor_;
    }
    void rewind() { cursor_ = events_.begin(); }
    // Bypasses toggling, merging and pruning and leaves the tail and static entries alone; the
    // cursor goes back to the first event.
    void restore(const InputControlEvent& e)
    {
        events_[e.samplePosition] = e;
        carried_ |= e.presenceMask;
        cursor_ = events_.begin();
    }
    void eraseAtCursor()
    {
        if (cursor_ != events_.end())
            cursor_ = events_.erase(cursor_);
    }

    const std::map<uint64_t, InputControlEvent>& events() const { return events_; }
    const std::optional<InputControlEvent>& tail() const { return tail_; }
    const std::vector<ObjectControlStream::StaticAttributeEntry>& entries() const { return entries_; }

private:
    using Map = std::map<uint64_t, InputControlEvent>;

    // Ignores the incoming decorrelation and starts from the previous state. Sizes between 0.02
    // and 0.04 keep that state, and the mask bit is set just when the value flips.
    void toggle(InputControlEvent& e, uint8_t before) const
    {
        e.decorrelation = before;
        if (e.decorrelation && e.size <= 0.02f) {
            e.decorrelation = 0;
            e.presenceMask |= ICE_DECORRELATION;
        } else if (!e.decorrelation && e.size >= 0.04f) {
            e.decorrelation = 1;
            e.presenceMask |= ICE_DECORRELATION;
        }
    }
    Map::iterator erase(Map::iterator it)
    {
        // Must be compared before erasing, which invalidates the iterator; a cursor on the erased
        // event moves to the next one.
        const bool atCursor = it == cursor_;
        const auto next = events_.erase(it);
        if (atCursor)
            cursor_ = next;
        return next;
    }

    bool sizeDriven_;
    Map events_;
    Map::iterator cursor_;
    // Latest repeat of the final state, kept out of events_ until a change follows.
    std::optional<InputControlEvent> tail_;
    // Bits are added and not removed, even when the events that carried them go, so seek may then
    // walk back to the first event.
    uint16_t carried_ = 0;
    std::vector<ObjectControlStream::StaticAttributeEntry> entries_;
};

// Compares each field exactly, including position, id, mask and held, where
// sameInputControlEventAttributes allows a tolerance and skips the ramp length.
bool sameEvent(const InputControlEvent& a, const InputControlEvent& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z && a.elevation == b.elevation && a.zones == b.zones &&
           a.decorrelation == b.decorrelation && a.size == b.size && a.interpolate == b.interpolate &&
           a.headTrackMode == b.headTrackMode && a.binauralRenderMode == b.binauralRenderMode &&
           a.active == b.active && a.rampLength == b.rampLength && a.trimBypass == b.trimBypass && a.gain == b.gain &&
           a.samplePosition == b.samplePosition && a.id == b.id && a.updateFlag == b.updateFlag && a.held == b.held &&
           a.presenceMask == b.presenceMask;
}

}  // namespace

// Random mixes of what readers do (events mostly in order with repeats and partial masks, some
// at or before stored ones, events put back as they are, drops behind a moving position, cursor steps, seeks, rewinds,
// erasures), checked against the plain map after every step.
TEST(ObjectControlStream, InOrderEventsFollowTheSameRulesAsAnyOther)
{
    for (bool sizeDriven : {false, true}) {
        for (uint32_t seed : {1u, 7u, 42u, 1234u}) {
            SCOPED_TRACE(std::string(sizeDriven ? "size-driven" : "plain") + " seed " + std::to_string(seed));
            ObjectControlStream stream(sizeDriven);
            MapModel model(sizeDriven);
            uint32_t rng = seed;
            auto next = [&](uint32_t range) {
                // Unsigned arithmetic wraps, and the fixed seeds make each run repeatable. The low
                // 8 bits are shifted out because they repeat with short periods in such a
                // generator.
                rng = rng * 1664525u + 1013904223u;
                return (rng >> 8) % range;
            };
            uint64_t last = 0;
            // Lives across steps: about half of the additions redraw no attributes, which yields
            // the repeated states that pruning works on.
            InputControlEvent e;
            for (int step = 0; step < 3000; ++step) {
                const std::string where = "step " + std::to_string(step);
                const uint32_t op = next(100);
                if (op < 62) {
                    // In order mostly; now and then at or before a stored position.
                    const uint64_t at = op < 52 ? last + 1 + next(300) : (last > 600 ? last - next(600) : next(600));
                    last = std::max(last, at);
                    e.samplePosition = at;
                    if (next(2) == 0) {
                        const float xs[] = {0.25f, 0.5f, 0.75f};
                        // One size below the switching band, one inside and one above it.
                        const float sizes[] = {0.01f, 0.03f, 0.05f};
                        const uint32_t ramps[] = {0, 50, 500};
                        e.x = xs[next(3)];
                        e.size = sizes[next(3)];
                        e.rampLength = ramps[next(3)];
                        e.headTrackMode = next(5) == 0 ? 1 : -1;
                    }
                    e.presenceMask = next(4) == 0 ? uint16_t(ICE_X | ICE_SIZE | ICE_RAMP_LENGTH) : uint16_t(ICE_ALL);
                    stream.addEvent(e, ObjectControlStream::Replace);
                    model.add(e);
                } else if (op < 74) {
                    const uint64_t at = last > 400 ? last - next(400) : next(400);
                    stream.dropEventsBefore(at);
                    model.dropBefore(at);
                } else if (op < 84) {
                    if (next(2) == 0) {
                        InputControlEvent out;
                        EXPECT_EQ(stream.nextEvent(out), model.cursorPosition().has_value()) << where;
                    } else {
                        stream.advanceCursor();
                    }
                    model.advance();
                } else if (op < 89) {
                    const uint64_t at = last > 500 ? last - next(500) : next(500);
                    InputControlAttributes a, b;
                    stream.seek(at, a);
                    model.seek(at, b);
                    InputControlEvent ea, eb;
                    // seek fills in attributes alone, so they are copied into default events to be
                    // compared by sameEvent.
                    static_cast<InputControlAttributes&>(ea) = a;
                    static_cast<InputControlAttributes&>(eb) = b;
                    EXPECT_TRUE(sameEvent(ea, eb)) << where << " seek to " << at;
                } else if (op < 91) {
                    stream.rewind();
                    model.rewind();
                } else if (op < 93) {
                    // A stored event put back as it is, past a repeated state kept back.
                    e.samplePosition = last += 1 + next(50);
                    stream.restoreEvent(e);
                    model.restore(e);
                } else if (op < 95) {
                    stream.eraseEvent();
                    model.eraseAtCursor();
                } else {
                    // Looking at the stored events moves them all into the map.
                    const auto& got = stream.getEvents();
                    // Equal sizes are asserted first so that b cannot run past its end. This full
                    // comparison is left to about 5 in 100 steps, because looking moves the events
                    // and doing so each time would hardly exercise the in-order handling.
                    ASSERT_EQ(got.size(), model.events().size()) << where;
                    for (auto a = got.begin(), b = model.events().begin(); a != got.end(); ++a, ++b) {
                        EXPECT_EQ(a->first, b->first) << where;
                        EXPECT_TRUE(sameEvent(a->second, b->second)) << where << " at " << a->first;
                    }
                }
                ASSERT_EQ(stream.getEventCount(), model.events().size()) << where;
                uint64_t at = 0;
                const bool has = stream.peekEventPosition(at);
                ASSERT_EQ(has, model.cursorPosition().has_value()) << where;
                if (has) {
                    ASSERT_EQ(at, *model.cursorPosition()) << where;
                }
                const auto& tail = stream.getPendingTailEvent();
                ASSERT_EQ(tail.has_value(), model.tail().has_value()) << where;
                if (tail) {
                    EXPECT_TRUE(sameEvent(*tail, *model.tail())) << where;
                }
                for (size_t i = 0; i < model.entries().size(); ++i) {
                    EXPECT_TRUE(sameEvent(stream.getStaticEntries()[i].event, model.entries()[i].event)) << where;
                    EXPECT_EQ(stream.getStaticEntries()[i].changed, model.entries()[i].changed) << where;
                }
                // EXPECT failures do not end a test; stopping at the first bad step avoids a flood
                // of follow-on reports.
                if (HasFailure())
                    return;
            }
        }
    }
}
