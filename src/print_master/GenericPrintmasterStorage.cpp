/*
 * Keeps one stream of control events per element id, over a timeline that runs from sample 0 to
 * endPosition. setArmed and setEventAttributeStatic create streams, and writeEvents fills only
 * those that exist. The look-ahead queries and writeEvents work from the shared position, which
 * nothing here moves. Which ids are bed channels or objects is asked of getDesc on each call, and
 * a null descriptor counts as having none.
 */
#include "print_master/GenericPrintmasterStorage.h"

#include <algorithm>
#include <limits>
#include <string>

#include "print_master/PrintmasterStorageDesc.h"
#include "tavrel_storage/tavrel_storage.h"

namespace tavrel_storage {

namespace {
constexpr const char* kLoggerName = "GenericPrintmasterStorage";
}

GenericPrintmasterStorage::GenericPrintmasterStorage(tavrel_storage_sys_s* sys_, double sampleRate_,
                                                     bool sizeDrivenDecorrelation_, uint64_t endPosition_,
                                                     bool fixedLength_, AccessMode accessMode_)
    : sys(sys_),
      accessMode(accessMode_),
      endPosition(endPosition_),
      sampleRate(sampleRate_),
      fixedLength(fixedLength_),
      sizeDrivenDecorrelation(sizeDrivenDecorrelation_)
{
}

GenericPrintmasterStorage::~GenericPrintmasterStorage() = default;

uint64_t GenericPrintmasterStorage::getEventCount()
{
    uint64_t count = 0;
    for (const auto& entry : streams)
        count += entry.second->getEventCount();
    return count;
}

// Cuts a look-ahead at the end of the timeline; with position at or past it the span is 0, where a
// plain unsigned subtraction would wrap.
uint64_t GenericPrintmasterStorage::pendingSpan(uint64_t samples) const
{
    const uint64_t left = endPosition > position ? endPosition - position : 0;
    return std::min(samples, left);
}

uint64_t GenericPrintmasterStorage::getPendingEventCount(uint64_t samples)
{
    // Only elements of the descriptor: a stream whose id names no bed channel or object is read
    // but delivers no record, so counting it would promise records that never come.
    const uint64_t span = pendingSpan(samples);
    const std::shared_ptr<PrintmasterStorageDesc> desc = getDesc();
    if (!desc)
        return 0;
    uint64_t count = 0;
    auto add = [&](uint32_t id) {
        const auto it = streams.find(id);
        if (it != streams.end())
            count += it->second->countEventsAfter(position, span);
    };
    const uint32_t beds = desc->getBedCount();
    for (uint32_t b = 0; b < beds; ++b) {
        for (const auto& channel : desc->getBed(static_cast<int>(b))->channels)
            add(channel->id);
    }
    const uint32_t objects = desc->getObjectCount();
    for (uint32_t o = 0; o < objects; ++o)
        add(desc->getObject(static_cast<int>(o))->id);
    return count;
}

uint64_t GenericPrintmasterStorage::getPendingBedEventCount(uint64_t samples)
{
    const uint64_t span = pendingSpan(samples);
    const std::shared_ptr<PrintmasterStorageDesc> desc = getDesc();
    uint64_t count = 0;
    if (!desc)
        return 0;
    const uint32_t beds = desc->getBedCount();
    for (uint32_t b = 0; b < beds; ++b) {
        for (const auto& channel : desc->getBed(static_cast<int>(b))->channels) {
            const auto it = streams.find(channel->id);
            if (it != streams.end())
                count += it->second->countEventsAfter(position, span);
        }
    }
    return count;
}

// Gives the distance from position to the nearest event of all streams, or of the object streams
// alone with objectsOnly. With no event ahead it gives the samples left to the end.
uint64_t GenericPrintmasterStorage::getSamplesUntilNextUpdate(bool objectsOnly)
{
    const uint64_t toEnd = endPosition > position ? endPosition - position : 0;
    uint64_t best = std::numeric_limits<uint64_t>::max();
    uint64_t next = 0;
    if (objectsOnly) {
        const std::shared_ptr<PrintmasterStorageDesc> desc = getDesc();
        const uint32_t objects = desc ? desc->getObjectCount() : 0;
        for (uint32_t o = 0; o < objects; ++o) {
            const auto it = streams.find(desc->getObject(static_cast<int>(o))->id);
            if (it != streams.end() && it->second->nextEventPositionAfter(position, next))
                best = std::min(best, next - position);
        }
    } else {
        for (const auto& entry : streams) {
            if (entry.second->nextEventPositionAfter(position, next))
                best = std::min(best, next - position);
        }
    }
    return best == std::numeric_limits<uint64_t>::max() ? toEnd : best;
}

uint64_t GenericPrintmasterStorage::getPosition()
{
    return position;
}

uint64_t GenericPrintmasterStorage::getEndPosition()
{
    return endPosition;
}

// Same field as getEndPosition: the length counts from sample 0, whatever the current position.
uint64_t GenericPrintmasterStorage::getLength()
{
    return endPosition;
}

// The flag is not looked at: either way each descriptor element without a stream gets a new one.
// Streams already there keep their events, so a call after elements were added fills just the
// gaps.
bool GenericPrintmasterStorage::setArmed(bool)
{
    const std::shared_ptr<PrintmasterStorageDesc> desc = getDesc();
    if (!desc)
        return true;
    const uint32_t beds = desc->getBedCount();
    for (uint32_t b = 0; b < beds; ++b) {
        for (const auto& channel : desc->getBed(static_cast<int>(b))->channels) {
            if (!streams.count(channel->id))
                streams.emplace(channel->id, std::make_shared<ObjectControlStream>(sizeDrivenDecorrelation));
        }
    }
    const uint32_t objects = desc->getObjectCount();
    for (uint32_t o = 0; o < objects; ++o) {
        const uint32_t id = desc->getObject(static_cast<int>(o))->id;
        if (!streams.count(id))
            streams.emplace(id, std::make_shared<ObjectControlStream>(sizeDrivenDecorrelation));
    }
    return true;
}

// An id without a stream is no error: event stays as it was given.
bool GenericPrintmasterStorage::getEventAttributeStatic(InputControlEvent& event)
{
    const auto it = streams.find(event.id);
    if (it == streams.end())
        return true;
    return it->second->getAttributeStatic(event);
}

// Creates the stream if needed, so static values can be set before setArmed is called.
void GenericPrintmasterStorage::setEventAttributeStatic(InputControlEvent event)
{
    auto it = streams.find(event.id);
    if (it == streams.end())
        it = streams.emplace(event.id, std::make_shared<ObjectControlStream>(sizeDrivenDecorrelation)).first;
    bool isBedChannel = false;
    // Without a descriptor the id counts as no bed channel.
    if (const std::shared_ptr<PrintmasterStorageDesc> desc = getDesc()) {
        const uint32_t beds = desc->getBedCount();
        for (uint32_t b = 0; b < beds && !isBedChannel; ++b) {
            for (const auto& channel : desc->getBed(static_cast<int>(b))->channels) {
                if (channel->id == event.id) {
                    isBedChannel = true;
                    break;
                }
            }
        }
    }
    it->second->setAttributeStatic(event, isBedChannel);
    metadataDirty = true;
}

// Replaces what the streams hold from position up to position + count, that end excluded. With
// position 1000 and count 500, an event at 1499 is stored and one at 1500 is logged and left out.
// A stream that gets no new event loses its old ones in the span too.
void GenericPrintmasterStorage::writeEvents(uint64_t count, const std::vector<InputControlEvent>& events)
{
    // Group the events by element id once, keeping their order within an id.
    sortedScratch_.clear();
    sortedScratch_.reserve(events.size());
    // Pointers are sorted instead of copies, so they hold only while events does.
    for (const InputControlEvent& e : events)
        sortedScratch_.push_back(&e);
    std::stable_sort(sortedScratch_.begin(), sortedScratch_.end(),
                     [](const InputControlEvent* a, const InputControlEvent* b) { return a->id < b->id; });

    const uint64_t spanEnd = position + count;
    auto next = sortedScratch_.begin();
    for (auto& entry : streams) {
        const uint32_t id = entry.first;
        ObjectControlStream& stream = *entry.second;

        InputControlEvent state;
        // The old events erased below are merged into this state in stream order, so it ends with
        // the values that were due at spanEnd.
        stream.seek(position, state);
        state.id = id;
        state.presenceMask = ICE_ALL;
        state.samplePosition = spanEnd;

        bool changed = false;
        InputControlEvent old;
        while (stream.peekEvent(old) && old.samplePosition < spanEnd) {
            mergeInputControlEvent(state, old, old.presenceMask);
            state.presenceMask |= old.presenceMask;
            stream.eraseEvent();
            changed = true;
        }

        // Both walks go up by id, so one pass serves all streams; this needs streams in ascending
        // id order. Events whose id has no stream are passed over without a log.
        while (next != sortedScratch_.end() && (*next)->id < id)
            ++next;
        for (; next != sortedScratch_.end() && (*next)->id == id; ++next) {
            const InputControlEvent& e = **next;
            if (e.samplePosition >= position && e.samplePosition < spanEnd) {
                stream.addEvent(e, ObjectControlStream::Replace);
                changed = true;
            } else {
                const std::string text =
                    "Skipping event outside of current writing frame: " + std::to_string(e.samplePosition);
                tavrel_storage_log_event(sys, kLoggerName, text.c_str(), TAVREL_STORAGE_LOG_WARNING);
            }
        }

        // Without this event the values written in the span would run on past it. For a span from
        // 1000 to 1500 with old events at 1200 and 1400, their merged result is stored at 1500. An
        // unchanged stream needs none, and at endPosition nothing follows.
        if (changed && spanEnd < endPosition)
            stream.addEvent(state, ObjectControlStream::KeepStored);
    }
}

}  // namespace tavrel_storage
