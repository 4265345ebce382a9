#include "print_master/ObjectControlStream.h"

#include <algorithm>
#include <iterator>
#include <limits>

namespace tavrel_storage {

namespace {
// Hysteresis of the size-driven decorrelation, in single precision.
constexpr float kDecorrelationOffSize = 0.02f;
constexpr float kDecorrelationOnSize = 0.04f;

// Whether an event's value of the watched attribute differs from the entry's. The entry holds the
// defaults in every other attribute, and so does a block that takes only the watched one from the
// event: for the three static attributes their one field decides, which spares building and
// comparing whole blocks for every event a stream takes.
bool watchedValueDiffers(const InputControlEvent& e, const InputControlEvent& entry)
{
    switch (entry.presenceMask) {
    case ICE_HEAD_TRACK_MODE: return e.headTrackMode != entry.headTrackMode;
    case ICE_BINAURAL_RENDER_MODE: return e.binauralRenderMode != entry.binauralRenderMode;
    case ICE_TRIM_BYPASS: return e.trimBypass != entry.trimBypass;
    default: {
        InputControlAttributes value;
        mergeInputControlEvent(value, e, entry.presenceMask);
        return !sameInputControlEventAttributes(value, entry) || value.rampLength != entry.rampLength;
    }
    }
}
}  // namespace

ObjectControlStream::StaticAttributeEntry::StaticAttributeEntry(int bit)
{
    event.presenceMask = static_cast<uint16_t>(1u << bit);
    event.samplePosition = kNoPosition;
}

namespace {

// StaticAttributeEntry::update, which every event of a stream goes through: a call of an exported
// function from this library would go through its symbol table.
void updateEntry(ObjectControlStream::StaticAttributeEntry& entry, const InputControlEvent& e)
{
    InputControlEvent& event = entry.event;
    if (!(e.presenceMask & event.presenceMask))
        return;
    if (e.samplePosition < event.samplePosition) {
        event.samplePosition = e.samplePosition;
        mergeInputControlEvent(event, e, event.presenceMask);
        return;
    }
    // Once changed, a later value cannot make the setting whole again.
    if (entry.changed)
        return;
    if (watchedValueDiffers(e, event))
        entry.changed = true;
}

}  // namespace

void ObjectControlStream::StaticAttributeEntry::update(const InputControlEvent& e)
{
    updateEntry(*this, e);
}

void ObjectControlStream::StaticAttributeEntry::set(const InputControlEvent& e)
{
    if (!(e.presenceMask & event.presenceMask))
        return;
    mergeInputControlEvent(event, e, event.presenceMask);
    event.samplePosition = kNoPosition;
    changed = false;
}

ObjectControlStream::ObjectControlStream(bool sizeDrivenDecorrelation)
    : sizeDrivenDecorrelation_(sizeDrivenDecorrelation), cursor_(events_.begin())
{
    staticEntries_.emplace_back(5);
    staticEntries_.emplace_back(6);
    staticEntries_.emplace_back(12);
}

void ObjectControlStream::toggleDecorrelation(InputControlEvent& e, uint8_t before) const
{
    e.decorrelation = before;
    if (e.decorrelation && e.size <= kDecorrelationOffSize) {
        e.decorrelation = 0;
        e.presenceMask |= ICE_DECORRELATION;
    } else if (!e.decorrelation && e.size >= kDecorrelationOnSize) {
        e.decorrelation = 1;
        e.presenceMask |= ICE_DECORRELATION;
    }
}

ObjectControlStream::Events::iterator ObjectControlStream::erase(Events::iterator it)
{
    const bool atCursor = it == cursor_;
    const auto next = std::next(it);
    // A reader that moves on drops about as many events as it adds: their nodes serve again.
    Events::node_type node = events_.extract(it);
    if (spareNodes_.size() < kSpareNodes)
        spareNodes_.push_back(std::move(node));
    if (atCursor)
        cursor_ = next;
    return next;
}

std::pair<ObjectControlStream::Events::iterator, bool> ObjectControlStream::emplaceAt(const InputControlEvent& e)
{
    // try_emplace, in a spare node when there is one.
    const auto at = events_.lower_bound(e.samplePosition);
    if (at != events_.end() && at->first == e.samplePosition)
        return {at, false};
    if (spareNodes_.empty())
        return {events_.emplace_hint(at, e.samplePosition, e), true};
    Events::node_type node = std::move(spareNodes_.back());
    spareNodes_.pop_back();
    node.key() = e.samplePosition;
    node.mapped() = e;
    return {events_.insert(at, std::move(node)), true};
}

ObjectControlStream::Events::iterator ObjectControlStream::settle() const
{
    if (appended_.empty())
        return events_.end();
    Events::iterator first = events_.end();
    for (const InputControlEvent& e : appended_) {
        Events::iterator at;
        if (spareNodes_.empty()) {
            at = events_.emplace_hint(events_.end(), e.samplePosition, e);
        } else {
            Events::node_type node = std::move(spareNodes_.back());
            spareNodes_.pop_back();
            node.key() = e.samplePosition;
            node.mapped() = e;
            at = events_.insert(events_.end(), std::move(node));
        }
        if (first == events_.end())
            first = at;
    }
    appended_.clear();
    return first;
}

void ObjectControlStream::cursorOntoAppended()
{
    if (cursor_ == events_.end() && !appended_.empty())
        cursor_ = settle();
}

bool ObjectControlStream::appendEvent(const InputControlEvent& passed)
{
    InputControlEvent* last = nullptr;
    if (!appended_.empty())
        last = &appended_.back();
    else if (!events_.empty())
        last = &events_.rbegin()->second;
    if (last && last->samplePosition >= passed.samplePosition)
        return false;
    // A repeated state kept back goes in ahead of the event when it differs: it must lie after
    // every stored event.
    if (pendingTail_ && last && pendingTail_->samplePosition <= last->samplePosition)
        return false;

    InputControlEvent e = passed;
    if (sizeDrivenDecorrelation_)
        toggleDecorrelation(e, last ? last->decorrelation : InputControlAttributes().decorrelation);
    if (last && sameInputControlEventAttributes(*last, e)) {
        // The repeated state must not stretch the movement of the event before it; it is kept
        // back until a change shows whether it is needed.
        const uint64_t end = e.samplePosition + e.rampLength;
        if (last->samplePosition + last->rampLength > end)
            last->rampLength = static_cast<uint32_t>(end - last->samplePosition);
        if (!(pendingTail_ && pendingTail_->samplePosition >= e.samplePosition))
            pendingTail_ = e;
    } else {
        if (pendingTail_ && pendingTail_->samplePosition < e.samplePosition) {
            appended_.push_back(*pendingTail_);
            appended_.back().held = 1;
        }
        pendingTail_.reset();
        appended_.push_back(e);
    }
    carriedBits_ |= static_cast<uint16_t>(passed.presenceMask | e.presenceMask);
    for (StaticAttributeEntry& entry : staticEntries_)
        updateEntry(entry, e);
    return true;
}

void ObjectControlStream::addEvent(const InputControlEvent& passed, ConflictBehavior conflict)
{
    // Events after every stored one, the usual case, take the short way.
    if (appendEvent(passed))
        return;
    settle();
    InputControlEvent e = passed;
    auto [q, inserted] = emplaceAt(e);
    const bool hasPrevious = q != events_.begin();
    const auto p = hasPrevious ? std::prev(q) : events_.end();
    InputControlAttributes before;
    if (hasPrevious)
        before = p->second;

    if (sizeDrivenDecorrelation_)
        toggleDecorrelation(e, before.decorrelation);

    if (!inserted) {
        InputControlEvent merged;
        if (conflict == Replace) {
            merged = q->second;
            mergeInputControlEvent(merged, e, e.presenceMask);
            merged.presenceMask = static_cast<uint16_t>(q->second.presenceMask | e.presenceMask);
        } else {
            merged = passed;
            mergeInputControlEvent(merged, q->second, q->second.presenceMask);
            merged.presenceMask = static_cast<uint16_t>(q->second.presenceMask | passed.presenceMask);
            if (sizeDrivenDecorrelation_)
                toggleDecorrelation(merged, before.decorrelation);
        }
        // Replaced in place: the cursor, if it rests here, stays on the merged event.
        q->second = merged;
        carriedBits_ |= merged.presenceMask;
    } else {
        q->second = e;
        if (hasPrevious && sameInputControlEventAttributes(p->second, e)) {
            InputControlEvent& previous = p->second;
            // The repeated state must not stretch the movement of the event before it.
            const uint64_t end = e.samplePosition + e.rampLength;
            if (previous.samplePosition + previous.rampLength > end)
                previous.rampLength = static_cast<uint32_t>(end - previous.samplePosition);
            const auto next = std::next(q);
            if (next == events_.end()) {
                erase(q);
                if (!(pendingTail_ && pendingTail_->samplePosition >= e.samplePosition))
                    pendingTail_ = e;
            } else {
                InputControlEvent n = next->second;
                if (sizeDrivenDecorrelation_)
                    toggleDecorrelation(n, e.decorrelation);
                if (sameInputControlEventAttributes(n, e)) {
                    erase(q);
                    mergeInputControlEvent(next->second, n, n.presenceMask);
                    next->second.presenceMask |= n.presenceMask;
                    carriedBits_ |= n.presenceMask;
                } else {
                    q->second.held = 1;
                    if (previous.held)
                        erase(p);
                }
            }
        } else {
            if (pendingTail_ && pendingTail_->samplePosition < e.samplePosition) {
                InputControlEvent held = *pendingTail_;
                held.held = 1;
                events_.try_emplace(held.samplePosition, held);
            }
            pendingTail_.reset();
        }
    }

    carriedBits_ |= static_cast<uint16_t>(passed.presenceMask | e.presenceMask);
    for (StaticAttributeEntry& entry : staticEntries_)
        updateEntry(entry, e);
}

void ObjectControlStream::seek(uint64_t position, InputControlAttributes& state)
{
    settle();
    const InputControlAttributes defaults;
    if (events_.empty()) {
        state = defaults;
        return;
    }
    cursor_ = events_.upper_bound(position);
    // Once every bit that any stored event carries is supplied, older events add nothing.
    const uint16_t carried = static_cast<uint16_t>(carriedBits_ & ICE_ALL);
    uint16_t supplied = 0;
    for (auto it = cursor_; it != events_.begin() && (supplied & carried) != carried;) {
        --it;
        const uint16_t fresh = static_cast<uint16_t>(it->second.presenceMask & ICE_ALL & ~supplied);
        mergeInputControlEvent(state, it->second, fresh);
        supplied |= fresh;
    }
    if (supplied != ICE_ALL)
        mergeInputControlEvent(state, dropped_ ? *dropped_ : defaults, static_cast<uint16_t>(ICE_ALL & ~supplied));
    if (cursor_ != events_.begin() && std::prev(cursor_)->first == position)
        --cursor_;
}

void ObjectControlStream::dropBefore(uint64_t position)
{
    settle();
    auto keep = events_.upper_bound(position);
    if (keep == events_.begin())
        return;
    // The last event at or before position stays: later events are compared with it.
    --keep;
    if (keep == events_.begin())
        return;
    InputControlAttributes state;
    uint16_t supplied = 0;
    for (auto it = keep; it != events_.begin() && supplied != ICE_ALL;) {
        --it;
        const uint16_t fresh = static_cast<uint16_t>(it->second.presenceMask & ICE_ALL & ~supplied);
        mergeInputControlEvent(state, it->second, fresh);
        supplied |= fresh;
    }
    if (supplied != ICE_ALL) {
        const InputControlAttributes defaults;
        mergeInputControlEvent(state, dropped_ ? *dropped_ : defaults, static_cast<uint16_t>(ICE_ALL & ~supplied));
    }
    dropped_ = state;
    // The cursor never rests before the kept event of a forward reader; if it does, it moves on.
    const bool cursorDropped = cursor_ != events_.end() && cursor_->first < keep->first;
    events_.erase(events_.begin(), keep);
    if (cursorDropped)
        cursor_ = keep;
}

void ObjectControlStream::clearEvents()
{
    appended_.clear();
    events_.clear();
    cursor_ = events_.end();
    dropped_.reset();
}

void ObjectControlStream::setDroppedState(const InputControlAttributes& state)
{
    dropped_ = state;
}

void ObjectControlStream::appendStored(const InputControlEvent& event)
{
    settle();
    events_.emplace_hint(events_.end(), event.samplePosition, event);
    carriedBits_ |= event.presenceMask;
}

void ObjectControlStream::setStaticEntries(const InputControlEvent& e, bool hasEvents)
{
    for (StaticAttributeEntry& entry : staticEntries_)
        entry.set(e);
    if (hasEvents)
        carriedBits_ |= e.presenceMask;
}

bool ObjectControlStream::firstEventPosition(uint64_t& out) const
{
    settle();
    if (events_.empty())
        return false;
    out = events_.begin()->first;
    return true;
}

bool ObjectControlStream::peekEvent(InputControlEvent& out) const
{
    if (cursor_ == events_.end())
        return false;
    out = cursor_->second;
    return true;
}

bool ObjectControlStream::peekEventPosition(uint64_t& out) const
{
    if (cursor_ == events_.end())
        return false;
    out = cursor_->first;
    return true;
}

bool ObjectControlStream::nextEvent(InputControlEvent& out)
{
    if (cursor_ == events_.end())
        return false;
    out = cursor_->second;
    ++cursor_;
    cursorOntoAppended();
    return true;
}

void ObjectControlStream::advanceCursor()
{
    if (cursor_ != events_.end()) {
        ++cursor_;
        cursorOntoAppended();
    }
}

void ObjectControlStream::rewind()
{
    settle();
    cursor_ = events_.begin();
}

bool ObjectControlStream::eraseEvent()
{
    if (cursor_ == events_.end())
        return false;
    cursor_ = events_.erase(cursor_);
    cursorOntoAppended();
    return true;
}

void ObjectControlStream::dropEventsBefore(uint64_t position)
{
    if (!appended_.empty() && appended_.front().samplePosition < position) {
        // The last event before the position is an appended one: every event of the map goes,
        // and the appended ones before it. A cursor on a dropped event moves on to it.
        const auto keep = std::partition_point(appended_.begin(), appended_.end(), [&](const InputControlEvent& e) {
                              return e.samplePosition < position;
                          }) - 1;
        const bool cursorDropped = cursor_ != events_.end();
        for (auto it = events_.begin(); it != events_.end();)
            it = erase(it);
        appended_.erase(appended_.begin(), keep);
        cursor_ = cursorDropped ? settle() : events_.end();
        return;
    }
    auto last = events_.lower_bound(position);
    if (last == events_.begin())
        return;
    --last;
    for (auto it = events_.begin(); it != last;)
        it = erase(it);
}

void ObjectControlStream::restoreEvent(const InputControlEvent& event)
{
    settle();
    events_[event.samplePosition] = event;
    carriedBits_ |= event.presenceMask;
    cursor_ = events_.begin();
}

ObjectControlStream::Events::const_iterator ObjectControlStream::firstAfter(uint64_t from) const
{
    settle();
    // Readers keep the cursor at their position, so the answer is usually at or next to it; a
    // search from the root costs more the deeper the position lies in a long stream.
    Events::const_iterator it = cursor_;
    if (it != events_.end() && it->first == from)
        ++it;
    const bool afterFrom = it == events_.end() || it->first > from;
    if (afterFrom && (it == events_.begin() || std::prev(it)->first <= from))
        return it;
    return events_.upper_bound(from);
}

uint64_t ObjectControlStream::countEventsAfter(uint64_t from, uint64_t count) const
{
    if (count <= 1 || from == std::numeric_limits<uint64_t>::max())
        return 0;
    // p - from < count, i.e. p < from + count, without wrapping.
    const uint64_t room = std::numeric_limits<uint64_t>::max() - from;
    const uint64_t limit = count > room ? std::numeric_limits<uint64_t>::max() : from + count;
    uint64_t n = 0;
    for (auto it = firstAfter(from); it != events_.end() && (it->first < limit || count > room); ++it)
        ++n;
    return n;
}

bool ObjectControlStream::nextEventPositionAfter(uint64_t position, uint64_t& out) const
{
    const auto it = firstAfter(position);
    if (it == events_.end())
        return false;
    out = it->first;
    return true;
}

void ObjectControlStream::setAttributeStatic(const InputControlEvent& e, bool dropLoneDefault)
{
    settle();
    for (StaticAttributeEntry& entry : staticEntries_)
        entry.set(e);
    for (auto& stored : events_) {
        mergeInputControlEvent(stored.second, e, e.presenceMask);
        stored.second.presenceMask |= e.presenceMask;
    }
    if (!events_.empty())
        carriedBits_ |= e.presenceMask;
    if (events_.empty()) {
        if (!isDefaultInputControlState(e))
            addEvent(e, Replace);
    } else if (events_.size() == 1 && dropLoneDefault) {
        const auto only = events_.begin();
        if (isDefaultInputControlState(only->second))
            erase(only);
    }
}

bool ObjectControlStream::getAttributeStatic(InputControlEvent& e) const
{
    for (const StaticAttributeEntry& entry : staticEntries_) {
        if (entry.event.presenceMask & e.presenceMask) {
            mergeInputControlEvent(e, entry.event, e.presenceMask);
            return !entry.changed;
        }
    }
    return false;
}

}  // namespace tavrel_storage
