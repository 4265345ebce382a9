// The events of an opened master's objects, streamed from their files, and the spools of a master
// being written or edited.

#include <fstream>
#include <system_error>
#include <utility>

#include "NumberText.h"
#include "RplLog.h"
#include "SimplePrintmasterStorage.h"
#include "SimplePrintmasterStorageParts.h"
#include "rules/FieldLimits.h"

namespace tavrel_storage {

// Fills the `streamed` entry of one object from a full pass over its event file: `total` for
// counting and `whole` for its static attributes. The playing stream itself is made later by
// restartStream. Returns false when the progress callback stopped the pass; `total` then covers
// only the part read. `ordered` tells the caller whether positions never went backwards.
bool SimplePrintmasterStorage::scanEvents(uint32_t id, const std::filesystem::path& path, bool& ordered,
                                          ProgressCallback progress, void* context)
{
    StreamedEvents& s = streamed[id];
    // A missing event file, or one that is not a regular file, gives no events.
    std::error_code regularError;
    std::ifstream in;
    if (std::filesystem::is_regular_file(path, regularError))
        in.open(path);
    auto load = [&](bool trim, ProgressCallback callback, void* callbackContext) {
        // Each pass starts from a fresh stream and `ordered` set to true, so the second pass
        // inherits nothing from the first.
        s.whole = std::make_shared<ObjectControlStream>(sizeDrivenDecorrelation);
        ordered = true;
        uint64_t dropped = 0;
        uint64_t last = 0;
        PrintmasterParamFile file(sys, in.is_open() ? &in : nullptr, kParamFileRate);
        bool goOn = true;
        try {
            goOn = file.readEvents(
                id,
                [&](const InputControlEvent& e) {
                    // Equal positions still count as ordered. `last` is the highest position so
                    // far: after 100, an event at 50 clears `ordered` and `last` stays 100.
                    if (e.samplePosition < last)
                        ordered = false;
                    last = std::max(last, e.samplePosition);
                    s.whole->addEvent(e, 1);
                    // Trimming starts at the 513th kept event (2 * 256 + 1) and ends for good at
                    // the first event out of order, since a later one might belong among those
                    // dropped.
                    if (trim && ordered && s.whole->getEventCount() > 2 * kStreamWindow) {
                        const uint64_t before = s.whole->getEventCount();
                        s.whole->dropBefore(e.samplePosition);
                        // Counted by difference, so `total` is the number of events the stream
                        // kept, not the number of lines read.
                        dropped += before - s.whole->getEventCount();
                    }
                },
                callback, callbackContext);
        } catch (const PrintmasterParamLineFormat::Exception&) {
            TAVREL_THROW_MSG(InvalidFormatException(), "Invalid event file " + path.string());
        }
        noteLimitedValues(file, path);
        // Must come before the final drop below, whose events are not added to `dropped`.
        s.total = dropped + s.whole->getEventCount();
        // Only the static attributes of this pass are used later: its events go.
        if (trim && ordered)
            s.whole->dropBefore(last);
        return std::make_pair(goOn, dropped);
    };
    // A file out of order with nothing dropped needs no second pass: `whole` still holds all its
    // events.
    const auto [goOn, dropped] = load(true, progress, context);
    if (!goOn)
        return false;
    // Out of time order after some events were dropped: read it again, whole.
    if (!ordered && dropped != 0)
        load(false, nullptr, nullptr);
    return true;
}

// Warns once per kind of value for the whole master, not once per file: bit k of `limitNotes` is
// set with the first warning (k = 2 gives 4). This also keeps the second pass of scanEvents from
// repeating it.
void SimplePrintmasterStorage::noteLimitedValues(const PrintmasterParamLineFormat& file,
                                                 const std::filesystem::path& path)
{
    using Format = PrintmasterParamLineFormat;
    for (unsigned k = 0; k < Format::limitedKinds; ++k) {
        const auto kind = static_cast<Format::LimitedKind>(k);
        const Format::Limited& limited = file.limited(kind);
        if (!limited.met || (limitNotes & (1u << k)))
            continue;
        limitNotes |= 1u << k;
        const std::string name = Format::limitedName(kind);
        rpl::log(logger, rpl::LogWarning,
                 "The " + name + " of the event at " + rpl::fixedText(limited.seconds, 6) + " seconds in " +
                     rpl::quotedPath(path.string()) + " is " + rpl::fixedText(limited.value, 6) + ", outside " +
                     rpl::fixedText(k == Format::limitedZ ? kFloorHeight : 0.0, 0) + " to 1: it is read as " +
                     rpl::fixedText(limited.readAs, 0) + ", as is every " + name +
                     " outside that range in the master's event files");
    }
}

std::filesystem::path SimplePrintmasterStorage::StreamedEvents::source() const
{
    // A pending save read under its working name may have been put in place since.
    std::error_code ec;
    // The final path wins as soon as a regular file is there; `saved` is used only while it is
    // not.
    return saved.empty() || std::filesystem::is_regular_file(path, ec) ? path : saved;
}

// Puts a streamed object back at the start of its file with an empty window. Nothing is read here;
// fillUntil does that as positions are asked for.
void SimplePrintmasterStorage::restartStream(uint32_t id, StreamedEvents& s)
{
    // The reader was given a raw pointer to `in`, so it goes first.
    s.reader.reset();
    s.in.reset();
    std::error_code regularError;
    const std::filesystem::path source = s.source();
    if (std::filesystem::is_regular_file(source, regularError)) {
        s.in = std::make_unique<std::ifstream>(source, std::ios::binary);
        if (!s.in->is_open())
            s.in.reset();
    }
    s.reader = std::make_unique<PrintmasterParamReader>(sys, s.in.get(), kParamFileRate, id);
    // Without a file there is nothing to read, and fillUntil leaves the stream empty.
    s.exhausted = s.in == nullptr;
    s.trimmed = false;
    streams[id] = std::make_shared<ObjectControlStream>(sizeDrivenDecorrelation);
}

// Reads on until the stream holds one event after `position` or the file ends. With events at 900,
// 1000, 1000 and 1200, a call for 1000 stops once 1200 is kept. The parameter hides the member:
// `this->position` is where the master is being read. `streams[id]` must already exist.
void SimplePrintmasterStorage::fillUntil(uint32_t id, StreamedEvents& s, uint64_t position)
{
    ObjectControlStream& stream = *streams[id];
    uint64_t cursorPosition = 0;
    // Taken before anything is added, because afterwards a cursor that had run out can no longer
    // be told from one still waiting on an event.
    const bool cursorAtEnd = !stream.peekEventPosition(cursorPosition);
    bool added = false;
    // Adding an event in time order changes at most the last kept event: once an event after
    // position is kept, everything at or before position is final.
    while (!s.exhausted) {
        const auto& events = stream.getEvents();
        if (!events.empty() && events.rbegin()->first > position)
            break;
        InputControlEvent event;
        try {
            if (!s.reader->next(event)) {
                s.exhausted = true;
                break;
            }
        } catch (const PrintmasterParamLineFormat::Exception&) {
            TAVREL_THROW_MSG(InvalidFormatException(), "Invalid event file " + s.path.string());
        }
        stream.addEvent(event, 1);
        added = true;
        // A long way ahead of the reader: what lies behind the reader goes as it comes.
        if (stream.getEventCount() > 2 * kStreamWindow && stream.getEvents().begin()->first < this->position) {
            // Only events behind the reading position may go, so a fill far ahead of it can hold
            // more than 512.
            stream.dropBefore(this->position);
            s.trimmed = true;
        }
    }
    // A cursor that had run past every event read so far rests on the first new one.
    if (added && cursorAtEnd) {
        InputControlAttributes state;
        stream.seek(this->position, state);
    }
}

void SimplePrintmasterStorage::fillAllUntil(uint64_t position)
{
    for (auto& entry : streamed)
        fillUntil(entry.first, entry.second, position);
}

// Moves every object from streaming or plain memory to a spool, which a write or an edit needs
// because a streamed window holds only part of the events. Objects already spooled are skipped, so
// repeated calls are cheap. Bed streams are not touched.
void SimplePrintmasterStorage::spoolAllEvents()
{
    // A read-only master's folder is never written (and may not be writable): its changes, which
    // are never saved, wait in the system's temporary folder.
    std::filesystem::path spoolFolder = directory;
    if (accessMode == ReadOnly) {
        std::error_code ec;
        spoolFolder = std::filesystem::temp_directory_path(ec);
        if (ec)
            spoolFolder = "/tmp";
    }
    for (uint32_t i = 0; i < desc->getObjectCount(); ++i) {
        const uint32_t id = desc->objectAt(i).id;
        const auto found = streams.find(id);
        if (spooled.count(id) || found == streams.end())
            continue;
        const auto s = streamed.find(id);
        std::shared_ptr<ObjectControlStream> window = found->second;
        std::unique_ptr<EventSpool> spool;
        if (s != streamed.end()) {
            // Read from the start again, as a whole load would, keeping only the tail in memory.
            window = std::make_shared<ObjectControlStream>(sizeDrivenDecorrelation);
            spool = std::make_unique<EventSpool>(spoolFolder, window);
            std::ifstream in;
            std::error_code regularError;
            const std::filesystem::path source = s->second.source();
            if (std::filesystem::is_regular_file(source, regularError))
                in.open(source, std::ios::binary);
            PrintmasterParamReader reader(sys, in.is_open() ? &in : nullptr, kParamFileRate, id);
            InputControlEvent event;
            try {
                while (reader.next(event)) {
                    window->addEvent(event, 1);
                    // Through guardSpools a failed spool write sets `writeFailed`, and writeSync
                    // then refuses to save.
                    guardSpools([&] { spool->trim(event.samplePosition); });
                }
            } catch (const PrintmasterParamLineFormat::Exception&) {
                TAVREL_THROW_MSG(InvalidFormatException(), "Invalid event file " + s->second.path.string());
            }
        } else {
            // The stream already holds all its events, so the spool takes it over as its window.
            spool = std::make_unique<EventSpool>(spoolFolder, window);
        }
        guardSpools([&] { spool->transformAll(nullptr, position); });
        // The maps change only here: an invalid event file throws above and leaves the object
        // streamed as it was.
        if (s != streamed.end())
            streamed.erase(s);
        // The spool and `streams` must share one window, so that reads see what the spool
        // prepares.
        streams[id] = window;
        spooled[id] = std::move(spool);
    }
}

// The counterpart of fillAllUntil for spooled objects; callers that look ahead call both, as an
// object may be in either state.
void SimplePrintmasterStorage::prepareSpools(uint64_t through, size_t after)
{
    guardSpools([&] {
        for (auto& entry : spooled)
            entry.second->prepare(position, 1, through, after, position);
    });
}

uint64_t SimplePrintmasterStorage::eventsInMemory() const
{
    uint64_t count = 0;
    for (uint32_t i = 0; i < desc->getObjectCount(); ++i) {
        const auto found = streams.find(desc->objectAt(i).id);
        if (found != streams.end())
            count += found->second->getEventCount();
    }
    return count;
}

// A streamed or spooled object may have only a window in memory, so its count comes from the scan
// or the spool: 10,000 scanned events count as 10,000 even with 300 held.
uint64_t SimplePrintmasterStorage::getEventCount()
{
    uint64_t count = 0;
    for (const auto& entry : streams) {
        const auto s = streamed.find(entry.first);
        const auto spool = spooled.find(entry.first);
        if (s != streamed.end())
            count += s->second.total;
        else if (spool != spooled.end())
            count += spool->second->count();
        else
            count += entry.second->getEventCount();
    }
    return count;
}

uint64_t SimplePrintmasterStorage::getPendingEventCount(uint64_t samples)
{
    const uint64_t span = pendingSpan(samples);
    if (span > 1) {
        // The last sample of the span: position 1000 with a span of 480 gives 1479.
        fillAllUntil(position + span - 1);
        prepareSpools(position + span - 1, 1);
    }
    return GenericPrintmasterStorage::getPendingEventCount(samples);
}

uint64_t SimplePrintmasterStorage::getSamplesUntilNextUpdate(bool objectsOnly)
{
    // This brings in the first event after the position, if there is one, for the base class to
    // find.
    fillAllUntil(position);
    prepareSpools(position, 1);
    return GenericPrintmasterStorage::getSamplesUntilNextUpdate(objectsOnly);
}

bool SimplePrintmasterStorage::getEventAttributeStatic(InputControlEvent& event)
{
    const auto s = streamed.find(event.id);
    // The playing window may have dropped events or not reached them yet; `whole` has seen the
    // entire file.
    if (s != streamed.end())
        return s->second.whole->getAttributeStatic(event);
    return GenericPrintmasterStorage::getEventAttributeStatic(event);
}

void SimplePrintmasterStorage::setEventAttributeStatic(InputControlEvent event)
{
    spoolAllEvents();
    const auto found = spooled.find(event.id);
    if (found == spooled.end()) {
        // Streams without a spool, such as those of bed channels, hold all their events in memory.
        GenericPrintmasterStorage::setEventAttributeStatic(event);
        return;
    }
    // As on a stream holding every event: the attribute goes into every event, written or not.
    EventSpool& spool = *found->second;
    if (spool.count() != 0) {
        guardSpools([&] {
            spool.transformAll(
                [&event](InputControlEvent& e) {
                    mergeInputControlEvent(e, event, event.presenceMask);
                    // Adds the new fields to those the event already had: 0101 with 0010 gives
                    // 0111.
                    e.presenceMask |= event.presenceMask;
                },
                position);
        });
        spool.stream()->setStaticEntries(event, true);
    } else {
        spool.stream()->setAttributeStatic(event, false);
        // No event was transformed, so the change has to be marked by hand.
        spool.markChanged();
    }
    // Without this writeSync would skip the event files and the edit would not be saved.
    metadataDirty = true;
}

}  // namespace tavrel_storage
