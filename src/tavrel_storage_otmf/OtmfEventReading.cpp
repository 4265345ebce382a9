// Events of an opened master read from its event file as far as the reads need them: the reader's
// lookahead, the saved reader positions (checkpoints) and the moves back to them.

#include "OtmfStorageParts.h"
#include "TavrelMasterFileStorage.h"

#include <algorithm>

namespace tavrel_storage {

using namespace otmf_storage;

bool TavrelMasterFileStorage::readLookahead()
{
    lookahead_.reset();
    try {
        // The reader's own state of the channel, used before anything reads on.
        while (const ChannelState* read = eventReader_->next()) {
            const ChannelState& state = *read;
            // Events follow their channel by the file's id, whatever id the descriptor gave it.
            uint32_t elementId = state.id < elementOfSmallFileId_.size() ? elementOfSmallFileId_[state.id] : kNoElement;
            bool known = elementId != kNoElement;
            if (!known) {
                const auto element = elementOfFileId_.find(state.id);
                known = element != elementOfFileId_.end();
                if (known)
                    elementId = element->second;
            }
            if (!known) {
                if (reportedStrays_.insert(state.id).second)
                    log("Left out the events of id " + std::to_string(state.id) + ", which names no channel", 3);
                continue;
            }
            fillEventFromChannelState(lookahead_.emplace(), state);
            lookahead_->id = elementId;
            if (!staticOverrides_.empty())
                applyStaticOverride(*lookahead_);
            return true;
        }
    } catch (const Presentation::FileIoException&) {
        eventsFailed_ = true;
        TAVREL_THROW(FileIoException());
    } catch (const Presentation::Exception&) {
        eventsFailed_ = true;
        TAVREL_THROW(InvalidFormatException());
    }
    return false;
}

void TavrelMasterFileStorage::addCheckpoint()
{
    Checkpoint c;
    c.position = lookahead_->samplePosition;
    c.reader = eventReader_->save();
    c.lookahead = lookahead_;
    for (const auto& entry : streams) {
        const auto& events = entry.second->getEvents();
        auto it = events.lower_bound(c.position);
        if (it != events.begin())
            c.last.emplace(entry.first, std::prev(it)->second);
    }
    checkpoints_.push_back(std::move(c));
}

void TavrelMasterFileStorage::parseThrough(uint64_t limit)
{
    // Past a damaged or unreadable event every read fails: what follows is never taken for the end.
    if (eventsFailed_ && !lookahead_)
        fail<InvalidFormatException>("The event file cannot be read past a damaged event");
    Streams::iterator last = streams.end();
    // The streams of small element ids by id, for this pass only: nothing in it removes a stream.
    // Finding each event's stream in the map chased pointers for every event.
    std::fill(streamOfElement_.begin(), streamOfElement_.end(), nullptr);
    uint32_t previousId = kNoElement;
    while (lookahead_) {
        InputControlEvent& event = *lookahead_;
        if (event.samplePosition >= limit) {
            bool waiting = false;
            for (const auto& entry : streams) {
                const auto& tail = entry.second->getPendingTailEvent();
                if (tail && tail->samplePosition < limit) {
                    waiting = true;
                    break;
                }
            }
            if (!waiting)
                break;
        }
        // While editing the streams hold written events: a saved position must hold the file's.
        if (!editing_ && event.samplePosition > lastAdded_ &&
            event.samplePosition >= checkpoints_.back().position + checkpointSpacing_)
            addCheckpoint();
        ObjectControlStream* target = event.id < streamOfElement_.size() ? streamOfElement_[event.id] : nullptr;
        if (!target) {
            // Items come round the channels in the same order: the stream after the last one is
            // usually the next one's.
            Streams::iterator stream = last != streams.end() ? std::next(last) : streams.begin();
            if (stream == streams.end() || stream->first != event.id)
                stream = streams.try_emplace(event.id).first;
            if (!stream->second)
                stream->second = std::make_shared<ObjectControlStream>(sizeDrivenOnOpen_);
            last = stream;
            target = stream->second.get();
            if (event.id < kSmallFileIds) {
                if (event.id >= streamOfElement_.size()) {
                    streamOfElement_.resize(size_t(event.id) + 1, nullptr);
                    nextElementOf_.resize(size_t(event.id) + 1, kNoElement);
                }
                streamOfElement_[event.id] = target;
            }
        }
        target->addEvent(event, ObjectControlStream::Replace);
        lastAdded_ = event.samplePosition;
        // The stream that took the event after this one's last time most likely takes the next:
        // its data is fetched while the next event is parsed.
        if (previousId < nextElementOf_.size())
            nextElementOf_[previousId] = event.id;
        previousId = event.id;
        if (event.id < nextElementOf_.size()) {
            const uint32_t guess = nextElementOf_[event.id];
            if (guess < streamOfElement_.size() && streamOfElement_[guess])
                streamOfElement_[guess]->prefetchForAppend();
        }
        readLookahead();
    }
    parsedThrough_ = lookahead_ ? lookahead_->samplePosition : kEnd;
}

void TavrelMasterFileStorage::dropConsumedEvents()
{
    windowStart_ = std::max(windowStart_, position);
    for (auto& entry : streams)
        entry.second->dropEventsBefore(position);
}

void TavrelMasterFileStorage::repositionEvents(uint64_t target)
{
    // The streams hold every event from windowStart_ on: a target before it, or a saved position
    // between the events read so far and the target, starts again from the nearest saved one.
    const Checkpoint* from = nullptr;
    for (const Checkpoint& c : checkpoints_) {
        if (c.position <= target)
            from = &c;
    }
    if (from && (target < windowStart_ || from->position > parsedThrough_))
        resumeFrom(*from);
    // Read on to the target, forgetting what lies before it on the way.
    while (parsedThrough_ <= target && parsedThrough_ != kEnd) {
        // Short steps keep the streams small on the way: only each one's last event is carried.
        const uint64_t spacing = std::min(checkpointSpacing_, kScanStep);
        const uint64_t step = parsedThrough_ > kEnd - spacing ? kEnd : parsedThrough_ + spacing;
        parseThrough(std::min(step, target == kEnd ? kEnd : target + 1));
        windowStart_ = std::max(windowStart_, std::min(parsedThrough_, target));
        for (auto& entry : streams)
            entry.second->dropEventsBefore(windowStart_);
    }
}

void TavrelMasterFileStorage::resumeFrom(const Checkpoint& from)
{
    streams.clear();
    for (const auto& [id, saved] : from.last) {
        InputControlEvent event = saved;
        applyStaticOverride(event);
        auto stream = std::make_shared<ObjectControlStream>(sizeDrivenOnOpen_);
        stream->restoreEvent(event);
        streams.emplace(id, std::move(stream));
    }
    eventReader_->restore(from.reader);
    eventsFailed_ = false;
    lookahead_ = from.lookahead;
    if (lookahead_)
        applyStaticOverride(*lookahead_);
    lastAdded_ = from.position;
    parsedThrough_ = lookahead_ ? lookahead_->samplePosition : kEnd;
    windowStart_ = from.position;
}

std::filesystem::path TavrelMasterFileStorage::basePath() const
{
    return editedBase_.empty() ? presentation_->getMetadataPath() : editedBase_;
}

void TavrelMasterFileStorage::rebase(const std::filesystem::path& path)
{
    try {
        eventReader_ = std::make_unique<Presentation::EventReader>(*presentation_, path);
    } catch (const Presentation::FileIoException&) {
        TAVREL_THROW(FileIoException());
    } catch (const Presentation::Exception&) {
        TAVREL_THROW(InvalidFormatException());
    }
    if (!eventReader_->hasEvents())
        fail<InvalidFormatException>("Failed to find metadata events");
    streams.clear();
    checkpoints_.clear();
    eventsFailed_ = false;
    readLookahead();
    Checkpoint start;
    start.reader = eventReader_->save();
    start.lookahead = lookahead_;
    checkpoints_.push_back(std::move(start));
    lastAdded_ = 0;
    parsedThrough_ = 0;
    windowStart_ = 0;
    repositionEvents(position);
    parseThrough(position == kEnd ? kEnd : position + 1);
    dropConsumedEvents();
    InputControlAttributes scratch;
    for (auto& entry : streams)
        entry.second->seek(position, scratch);
}

void TavrelMasterFileStorage::scanStaticAttributes()
{
    // Whether a setting holds for a whole element is known only after its last event: read the
    // file once more on its own, keeping nothing but the settings.
    staticAttributesScanned_ = true;
    std::unique_ptr<Presentation::EventReader> reader;
    try {
        reader = std::make_unique<Presentation::EventReader>(*presentation_, basePath());
        ChannelState state;
        while (reader->next(state)) {
            const auto element = elementOfFileId_.find(state.id);
            if (element == elementOfFileId_.end())
                continue;
            InputControlEvent event = eventFromChannelState(state);
            event.id = element->second;
            auto& entries = staticAttributes_[event.id];
            if (entries.empty()) {
                entries.emplace_back(5);
                entries.emplace_back(6);
                entries.emplace_back(12);
            }
            for (auto& entry : entries)
                entry.update(event);
        }
    } catch (const Presentation::FileIoException&) {
        TAVREL_THROW(FileIoException());
    } catch (const Presentation::Exception&) {
        TAVREL_THROW(InvalidFormatException());
    }
}

}  // namespace tavrel_storage
