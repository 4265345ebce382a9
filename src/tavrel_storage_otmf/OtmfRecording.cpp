// Writes to a master: recording and punch-in (audio in place, events through a new event file),
// a created master's events appended as the writes make them final, and an opened master's edit
// pass, which carries its events through a working event file.

#include "OtmfStorageParts.h"
#include "TavrelMasterFileStorage.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <queue>

#include "print_master/Progress.h"

namespace tavrel_storage {

using namespace otmf_storage;

void TavrelMasterFileStorage::beginEditing()
{
    // The working file starts from the beginning: the events before the position come through
    // again from the start of the event file.
    presentation_->cancelRecording();
    presentation_->recordArm(true);
    writtenThrough_.clear();
    appendedThrough_ = 0;
    editing_ = true;
    editHoldsWrites_ = false;
    resumeFrom(checkpoints_.front());
    carryEdits(position);
}

void TavrelMasterFileStorage::carryEdits(uint64_t target)
{
    try {
        carryThrough(target, nullptr, nullptr);
    } catch (...) {
        const int error = errno;
        abandonEditing();
        rethrowAsStorageError("Failed to write the events of " + descriptor_->path.string(), error);
    }
}

void TavrelMasterFileStorage::abandonEditing() noexcept
{
    presentation_->cancelRecording();
    // Written events that went with the working file cannot be saved any more.
    if (editHoldsWrites_)
        eventsLost_ = true;
    editing_ = false;
    editHoldsWrites_ = false;
    appendedThrough_ = 0;
    writtenThrough_.clear();
    try {
        rebase(basePath());
    } catch (...) {
        log("Failed to read the event file again after a failed edit", 2);
    }
}

bool TavrelMasterFileStorage::carryThrough(uint64_t target, ProgressCallback progress, void* context)
{
    while (appendedThrough_ < target) {
        // A step at a time, so memory holds about one step of events; past the file's last
        // event everything left is in the streams already.
        const uint64_t from = std::max(parsedThrough_, appendedThrough_);
        const uint64_t step = from > kEnd - checkpointSpacing_ ? kEnd : from + checkpointSpacing_;
        const uint64_t reach = parsedThrough_ == kEnd ? target : std::min(step, target);
        parseThrough(reach);
        // A repeated state a later change may still keep holds its place.
        uint64_t limit = std::min(reach, parsedThrough_ == kEnd ? kEnd : std::max(parsedThrough_, reach));
        for (const auto& entry : streams) {
            if (const auto& tail = entry.second->getPendingTailEvent())
                limit = std::min(limit, tail->samplePosition);
        }
        if (limit <= appendedThrough_)
            limit = reach;
        appendEvents(limit, nullptr, nullptr);
        for (auto& entry : streams)
            entry.second->dropEventsBefore(limit);
        appendedThrough_ = limit;
        windowStart_ = std::max(windowStart_, std::min(limit, position));
        if (progress) {
            const double share = endPosition == 0 || appendedThrough_ >= endPosition
                                     ? 1.0
                                     : double(appendedThrough_) / double(endPosition);
            if (!progress(static_cast<float>(share), context))
                return false;
        }
    }
    return true;
}

void TavrelMasterFileStorage::rollOver()
{
    carryThrough(kEnd, nullptr, nullptr);
    presentation_->finishRecording();
    // The completed pass is read from here on; the previous one (if any) goes.
    const std::filesystem::path edited(presentation_->getMetadataPath().string() + ".edited");
    presentation_->takeFinishedEventFile(edited);
    editing_ = false;
    editHoldsWrites_ = false;
    appendedThrough_ = 0;
    writtenThrough_.clear();
    // Settings for whole elements went into the events of the pass.
    staticOverrides_.clear();
    editedBase_ = edited;
    rebase(edited);
}

void TavrelMasterFileStorage::ensureEventsAtPosition()
{
    if (editing_ && position < appendedThrough_)
        rollOver();
}

template <class T>
uint64_t TavrelMasterFileStorage::writeT(uint64_t bufferOffset, uint64_t count, const MultiChannelBuffer<T>& buffer,
                                         const std::vector<InputControlEvent>& events)
{
    if (!writable_)
        fail<InvalidAccessModeException>("The master is open read-only");
    if (bufferOffset > buffer.getFrameCount())
        fail<RuntimeException>("Write beyond the end of the caller's buffer");
    const uint64_t n = std::min(count, buffer.getFrameCount() - bufferOffset);
    for (uint32_t entry : channelMap_) {
        if (entry >= buffer.getChannelCount())
            fail<RuntimeException>("The caller's buffer has fewer channels than the master");
    }
    if (fixedLength && position > endPosition)
        fail<InvalidPunchPointException>("Cannot write beyond file end");
    metadataDirty = true;
    if (spilling_ && !presentation_->isRecording()) {
        // Writes after a flush or a stopped one: the new event file starts again from the start.
        reloadWrittenEvents();
        if (armed_)
            presentation_->recordArm(true);
        writtenThrough_.clear();
    }
    if (streaming_) {
        // The span's events, and the one right after it, must be in the streams before they
        // are replaced; every channel needs its stream for the written events.
        ensureEventsAtPosition();
        if (!editing_)
            beginEditing();
        parseThrough(position > kEnd - n - 1 ? kEnd : position + n + 1);
        GenericPrintmasterStorage::setArmed(true);
    }
    // In a read-write session the audio is written into the presentation's own audio file, as a
    // recorder keeps what it recorded; events and the master file change only at a save, whole.
    const bool ok = presentation_->writeAudio(const_cast<T**>(buffer.getRows()), n, buffer.getChannelCount(),
                                              channelMap_, bufferOffset, false);
    // A failed write is reported, never turned into a gap of silence.
    if (!ok) {
        // The new master is never put in place with a hole in its audio.
        incomplete_ = created_ && !save_.committed();
        const int error = errno;
        TAVREL_THROW_MSG(FileIoException(), "Failed to write audio at " + std::to_string(position) + " to " +
                                                presentation_->getAudioPath().string() +
                                                (error ? std::string(": ") + std::strerror(error) : std::string()));
    }
    writeEvents(n, events);
    if (staticAttributesScanned_) {
        for (const InputControlEvent& event : events) {
            if (event.samplePosition < position || event.samplePosition - position >= n)
                continue;
            auto& entries = staticAttributes_[event.id];
            if (entries.empty()) {
                entries.emplace_back(5);
                entries.emplace_back(6);
                entries.emplace_back(12);
            }
            for (auto& entry : entries)
                entry.update(event);
        }
    }
    if (editing_)
        editHoldsWrites_ = true;
    position += n;
    if (position > endPosition) {
        endPosition = position;
        log("End of file extended", 5);
    }
    try {
        if (editing_)
            carryThrough(position, nullptr, nullptr);
        spillEvents();
    } catch (...) {
        // The events written so far went with the failed event file: this recording cannot be
        // saved whole any more, and a new master is never put in place without them.
        const int error = errno;
        if (editing_)
            abandonEditing();
        eventsLost_ = true;
        incomplete_ = created_ && !save_.committed();
        rethrowAsStorageError("Failed to write the events of " + descriptor_->path.string(), error);
    }
    return n;
}

uint64_t TavrelMasterFileStorage::writeAudioAndClearEvents(uint64_t bufferOffset, uint64_t count,
                                                           const MultiChannelBuffer<int32_t>& buffer,
                                                           const std::vector<InputControlEvent>& events)
{
    return writeT(bufferOffset, count, buffer, events);
}

uint64_t TavrelMasterFileStorage::writeAudioAndClearEvents(uint64_t bufferOffset, uint64_t count,
                                                           const MultiChannelBuffer<float>& buffer,
                                                           const std::vector<InputControlEvent>& events)
{
    return writeT(bufferOffset, count, buffer, events);
}

bool TavrelMasterFileStorage::setArmed(bool armed)
{
    if (armed && !writable_)
        fail<InvalidAccessModeException>("The master is open read-only");
    GenericPrintmasterStorage::setArmed(armed);
    try {
        // Files are written by writeSync only: a recording ended here is dropped, never put in
        // place of the previous event file.
        if (armed)
            presentation_->recordArm(true);
        else if (presentation_->isRecording() && !editing_)
            abandonRecording();
    } catch (const AudioStorage::FileException&) {
        TAVREL_THROW(FileIoException());
    } catch (const Presentation::Exception&) {
        TAVREL_THROW(FileIoException());
    } catch (const std::filesystem::filesystem_error& e) {
        fail<FileIoException>(std::string("File system operation failed: ") + e.what());
    } catch (const std::ios_base::failure& e) {
        fail<FileIoException>(std::string("File i/o failed: ") + e.what());
    } catch (const StorageException&) {
        throw;
    } catch (const std::exception&) {
        fail<FileIoException>("Arming for recording failed");
    }
    armed_ = armed;
    return true;
}

bool TavrelMasterFileStorage::appendEvents(uint64_t limit, ProgressCallback progress, void* context)
{
    using Item = std::pair<std::pair<uint64_t, uint32_t>, ObjectControlStream*>;
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> next;
    uint64_t total = 0;
    for (auto& [id, stream] : streams) {
        stream->rewind();
        const auto written = writtenThrough_.find(id);
        uint64_t at = 0;
        while (written != writtenThrough_.end() && stream->peekEventPosition(at) && at <= written->second)
            stream->advanceCursor();
        if (stream->peekEventPosition(at) && at < limit) {
            next.push({{at, id}, stream.get()});
            if (progress)
                total += stream->countEventsAfter(at, limit - at) + 1;
        }
    }
    CounterProgress counter(progress, context, total, 100);
    uint64_t count = 0;
    bool go = true;
    while (go && !next.empty()) {
        const Item item = next.top();
        next.pop();
        InputControlEvent event;
        item.second->nextEvent(event);
        ChannelState state = channelStateFromEvent(event);
        state.id = fileIdOf(event.id);
        presentation_->writeEvent(state, event.held != 0);
        writtenThrough_[item.first.second] = event.samplePosition;
        uint64_t at = 0;
        if (item.second->peekEventPosition(at) && at < limit)
            next.push({{at, item.first.second}, item.second});
        if (progress)
            go = counter.update(++count);
    }
    InputControlAttributes scratch;
    for (auto& entry : streams)
        entry.second->seek(position, scratch);
    return go;
}

bool TavrelMasterFileStorage::flushControlStream(ProgressCallback progress, void* context)
{
    log("flushControlStream ", 5);
    return appendEvents(kEnd, progress, context);
}

void TavrelMasterFileStorage::spillEvents()
{
    if (!spilling_ || !presentation_->isRecording())
        return;
    // A repeated state that a later change may still turn into a kept event holds its place.
    uint64_t limit = position;
    for (const auto& entry : streams) {
        if (const auto& tail = entry.second->getPendingTailEvent())
            limit = std::min(limit, tail->samplePosition);
    }
    appendEvents(limit, nullptr, nullptr);
    for (auto& entry : streams)
        entry.second->dropEventsBefore(limit);
    spilled_ = true;
    spillLimit_ = std::max(spillLimit_, limit);
}

void TavrelMasterFileStorage::reloadWrittenEvents()
{
    if (!spilled_)
        return;
    // The events before the first one still held are in the new event file (or, after a flush,
    // in the event file): read them back in front of what is held.
    std::unique_ptr<Presentation::EventReader> reader;
    const bool recording = presentation_->isRecording();
    try {
        reader = recording ? presentation_->openRecordedEventReader() : presentation_->openEventReader();
        Streams rebuilt;
        std::map<uint32_t, InputControlEvent> previous;
        ChannelState state;
        while (reader->next(state)) {
            InputControlEvent event = eventFromChannelState(state);
            event.id = state.id;
            const auto element = elementOfFileId_.find(state.id);
            if (element != elementOfFileId_.end())
                event.id = element->second;
            // An item that repeats its channel's state is a kept (held) state.
            const auto before = previous.find(event.id);
            event.held = before != previous.end() && sameInputControlEventAttributes(before->second, event) ? 1 : 0;
            previous[event.id] = event;
            std::shared_ptr<ObjectControlStream>& stream = rebuilt[event.id];
            if (!stream)
                stream = std::make_shared<ObjectControlStream>(sizeDrivenDecorrelation);
            stream->restoreEvent(event);
        }
        for (auto& [id, stream] : streams) {
            std::shared_ptr<ObjectControlStream>& target = rebuilt[id];
            if (!target)
                target = std::make_shared<ObjectControlStream>(sizeDrivenDecorrelation);
            const auto written = writtenThrough_.find(id);
            for (const auto& [at, event] : stream->getEvents()) {
                if (written == writtenThrough_.end() || at > written->second)
                    target->restoreEvent(event);
            }
        }
        reader.reset();
        streams = std::move(rebuilt);
        if (recording) {
            presentation_->cancelRecording();
            presentation_->recordArm(true);
        }
    } catch (const Presentation::Exception&) {
        eventsLost_ = true;
        fail<FileIoException>("Failed to read back the events written so far");
    } catch (const AudioStorage::FileException&) {
        eventsLost_ = true;
        fail<FileIoException>("Failed to read back the events written so far");
    }
    writtenThrough_.clear();
    spilled_ = false;
    spillLimit_ = 0;
    InputControlAttributes scratch;
    for (auto& entry : streams)
        entry.second->seek(position, scratch);
}

void TavrelMasterFileStorage::abandonRecording()
{
    // Appended events go with the new event file: take them back first.
    if (spilled_) {
        try {
            reloadWrittenEvents();
        } catch (...) {
            eventsLost_ = true;
        }
    }
    presentation_->cancelRecording();
    writtenThrough_.clear();
}

}  // namespace tavrel_storage
