#pragma once

// The time-ordered event store of one element, with a read cursor, the pruning that keeps it
// free of redundant events, the size-driven decorrelation toggle, and three static attributes
// (head-track mode, binaural render mode, trim bypass) that hold for the element as a whole.
// Shared by reference-counted pointer; used by one thread at a time.

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "print_master/InputControlEvent.h"
#include "tavrel_storage/export.h"

namespace tavrel_storage {

class TAVREL_STORAGE_API ObjectControlStream {
public:
    // 1: at a taken position the new event's attributes win; anything else: the stored ones win.
    enum ConflictBehavior : int { KeepStored = 0, Replace = 1 };

    // Watches one attribute: its value, where it was first seen, and whether it ever changed.
    struct TAVREL_STORAGE_API StaticAttributeEntry {
        static constexpr uint64_t kNoPosition = 9223372036854775807ull;

        explicit StaticAttributeEntry(int bit);
        void update(const InputControlEvent& e);
        void set(const InputControlEvent& e);

        InputControlEvent event;  // presenceMask names the watched attribute
        bool changed = false;
    };

    using Events = std::map<uint64_t, InputControlEvent>;

    explicit ObjectControlStream(bool sizeDrivenDecorrelation);

    void addEvent(const InputControlEvent& event, ConflictBehavior conflict);
    void addEvent(const InputControlEvent& event, int conflict)
    {
        addEvent(event, static_cast<ConflictBehavior>(conflict));
    }

    // Fills state with the state in force at position; the cursor rests on the first event at or
    // after it.
    void seek(uint64_t position, InputControlAttributes& state);

    bool peekEvent(InputControlEvent& out) const;
    bool peekEventPosition(uint64_t& out) const;
    bool nextEvent(InputControlEvent& out);
    void advanceCursor();
    void rewind();
    bool eraseEvent();
    // Forgets the events before position except the last of them, which still gives the state
    // there: a reader that only moves forward keeps its memory flat.
    void dropEventsBefore(uint64_t position);
    // Puts an event into the stream as it is, without pruning or toggling: a stream resumed from
    // a saved state of a reader starts from the event it had stored.
    void restoreEvent(const InputControlEvent& event);

    // Drops every event before the last one at or before position. The state they left stays
    // for seeks at or after the kept event, so a reader that only moves forward sees the same
    // stream while memory holds only what lies ahead of it.
    void dropBefore(uint64_t position);
    // Position of the first kept event; false when the stream is empty.
    bool firstEventPosition(uint64_t& out) const;

    // For a store that keeps most events in a file and only a window of them here. The
    // element-wide state (static attributes, pending tail, carried bits) stays.
    void clearEvents();
    // The state in force before the first kept event, left by events held elsewhere.
    void setDroppedState(const InputControlAttributes& state);
    // Appends an event after every kept one, as stored, without pruning or toggling; a cursor at
    // the end stays there.
    void appendStored(const InputControlEvent& event);
    // Sets the static attributes of the element without touching kept events.
    void setStaticEntries(const InputControlEvent& e, bool hasEvents);

    // Events at p with p > from and p - from < count.
    uint64_t countEventsAfter(uint64_t from, uint64_t count) const;
    // Position of the first event strictly after position; false when there is none.
    bool nextEventPositionAfter(uint64_t position, uint64_t& out) const;

    uint64_t getEventCount() const { return events_.size() + appended_.size(); }
    const Events& getEvents() const
    {
        settle();
        return events_;
    }
    const std::optional<InputControlEvent>& getPendingTailEvent() const { return pendingTail_; }
    bool isSizeDrivenDecorrelation() const { return sizeDrivenDecorrelation_; }

    // Asks the processor for what adding an event after the stored ones reads and writes: a
    // reader that can tell which stream takes its next event overlaps those loads with its
    // parsing. Changes nothing.
    void prefetchForAppend() const
    {
        const char* self = reinterpret_cast<const char*>(this);
        for (size_t at = 0; at < sizeof *this; at += 64)
            __builtin_prefetch(self + at);
        if (!appended_.empty()) {
            const char* last = reinterpret_cast<const char*>(&appended_.back());
            for (size_t at = 0; at < 2 * sizeof(InputControlEvent); at += 64)
                __builtin_prefetch(last + at, 1);
        }
        const char* entries = reinterpret_cast<const char*>(staticEntries_.data());
        for (size_t at = 0; at < staticEntries_.size() * sizeof(StaticAttributeEntry); at += 64)
            __builtin_prefetch(entries + at);
    }

    void setAttributeStatic(const InputControlEvent& e, bool dropLoneDefault);
    bool getAttributeStatic(InputControlEvent& e) const;
    const std::vector<StaticAttributeEntry>& getStaticEntries() const { return staticEntries_; }

private:
    // An event after every stored one, by the same rules as addEvent; false (nothing done) when
    // the event is not such an event or a repeated state waits at or before the last stored one.
    bool appendEvent(const InputControlEvent& passed);
    // Moves the appended events into the map, in order; the first of them, or the map's end.
    Events::iterator settle() const;
    // A cursor that ran off the map's end rests on the first appended event, if any.
    void cursorOntoAppended();
    // Takes the decorrelation in force before the event, then toggles it by the event's size.
    void toggleDecorrelation(InputControlEvent& e, uint8_t before) const;
    Events::iterator erase(Events::iterator it);
    // Inserts the event at its position unless one is there (try_emplace).
    std::pair<Events::iterator, bool> emplaceAt(const InputControlEvent& e);
    // First event strictly after from, found from the cursor when it is close.
    Events::const_iterator firstAfter(uint64_t from) const;

    bool sizeDrivenDecorrelation_;
    // The stored events: those of the map, then those of appended_ (all later), which a reader
    // moving forward adds and drops without rebalancing a tree for each. Anything else that
    // looks at the events moves them into the map first; the cursor lies in the map or at its
    // end (past every event, appended ones too).
    mutable Events events_;
    mutable std::vector<InputControlEvent> appended_;
    std::optional<InputControlEvent> pendingTail_;
    Events::iterator cursor_;
    std::vector<StaticAttributeEntry> staticEntries_;
    // State left by dropped events, under the first kept event.
    std::optional<InputControlAttributes> dropped_;
    // Every presence bit any stored event ever carried: a seek stops walking back once these
    // are supplied, so its cost does not grow with the position of partial-mask events.
    uint16_t carriedBits_ = 0;
    // Nodes of erased events, kept for the next ones: no allocation per event in steady state.
    static constexpr size_t kSpareNodes = 16;
    mutable std::vector<Events::node_type> spareNodes_;
};

}  // namespace tavrel_storage
