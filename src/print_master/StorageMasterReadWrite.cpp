// Seeking, counting, reading and writing of the core's master: the translation between the
// storage's events and the public metadata records (the update-flag rule is in StorageMaster.h).

#include "StorageMaster.h"

#include <algorithm>
#include <cmath>

#include "print_master/ExceptionStatus.h"
#include "print_master/MetadataRecordConversion.h"

namespace tavrel_storage {

namespace {
// Moves audio and metadata between the caller's planes and records and the storage, keeping one
// running state per channel that turns single events into complete records. A seek wipes that
// state and lets the storage refill it; each read then merges the events it receives into it and
// copies the result out, so the state carries over from one read to the next. The counting calls
// only query the storage and leave the state alone. Writes go the other way: the whole batch of
// records is checked and converted to events before the master is armed and the storage gets
// planes and events together.
constexpr const char* kLoggerName = "StorageMaster";

// Names the first value of a record that no format can store and read back, or nullptr.
// A non-finite coordinate or size, or a negative, NaN or infinite linear gain, would reach the
// files as a non-number that every reader refuses, losing the whole master; the write is refused
// with TAVREL_STORAGE_RES_INVALID_FORMAT (the caller's data, not an index, is wrong). Finite
// values out of range are still clamped, the unset marker -1000 passes, and a gain of 0 (or -0)
// is silence.
const char* unstorableField(const tavrel_storage_metadata& r)
{
    if (!std::isfinite(r.x))
        return "x";
    if (!std::isfinite(r.y))
        return "y";
    if (!std::isfinite(r.z))
        return "z";
    if (!std::isfinite(r.size))
        return "size";
    // The finite test is needed beside the sign test, because NaN < 0 is false and NaN would
    // otherwise pass.
    if (!std::isfinite(r.gain) || r.gain < 0.0f)
        return "gain";
    return nullptr;
}
}  // namespace

uint8_t StorageMaster::seek(uint64_t position)
{
    if (!usable())
        return TAVREL_STORAGE_RES_FILE_ERROR;
    return guarded_status(sys_, kLoggerName, "seek", [&]() -> uint8_t {
        // The end position itself is accepted; a read from there succeeds with 0 samples. A
        // position beyond it is refused before any state is touched.
        if (position > storage_->getEndPosition())
            return TAVREL_STORAGE_RES_FILE_ERROR;
        // Each channel goes back to a blank event holding just its element id, so nothing from the
        // old position survives. This must come before the storage's seek, whose callback fills
        // the state again.
        for (std::size_t k = 0; k < state_.size(); ++k) {
            state_[k] = InputControlEvent{};
            state_[k].id = channels_[k].elementId;
            eventAtStart_[k] = 0;
        }
        storage_->seek(position, [this, position](const InputControlEvent& e) { applySeekEvent(e, position); });
        return TAVREL_STORAGE_RES_SUCCESS;
    });
}

uint8_t StorageMaster::pendingRecords(uint64_t sampleCount, uint64_t& count, uint64_t* bedCount)
{
    count = 0;
    if (bedCount)
        *bedCount = 0;
    // Without channels no event can be delivered: a read hands out nothing.
    if (storage_->getPosition() >= storage_->getEndPosition() || sampleCount == 0 || channels_.empty())
        return TAVREL_STORAGE_RES_SUCCESS;
    // One state record per channel plus the events still due: 10 channels with 3 pending events
    // give 13.
    count = channels_.size() + storage_->getPendingEventCount(sampleCount);
    if (bedCount)
        *bedCount = bedChannelCount_ + storage_->getPendingBedEventCount(sampleCount);
    return TAVREL_STORAGE_RES_SUCCESS;
}

uint8_t StorageMaster::get_event_count_ex(uint64_t sampleCount, uint64_t* count, uint64_t* bedCount)
{
    // The total is required and the bed count is optional. Both are zeroed before the usable
    // check, so a failed call leaves no stale numbers behind.
    if (!count)
        return TAVREL_STORAGE_RES_MISSING_OUTPUT_ARGUMENT;
    *count = 0;
    if (bedCount)
        *bedCount = 0;
    if (!usable())
        return TAVREL_STORAGE_RES_FILE_ERROR;
    return guarded_status(sys_, kLoggerName, "get_event_count_ex", [&]() -> uint8_t { return pendingRecords(sampleCount, *count, bedCount); });
}

uint8_t StorageMaster::get_sample_count_until_next_update_ex(uint64_t* samples, bool objectsOnly)
{
    if (!samples)
        return TAVREL_STORAGE_RES_MISSING_OUTPUT_ARGUMENT;
    *samples = 0;
    if (!usable())
        return TAVREL_STORAGE_RES_FILE_ERROR;
    return guarded_status(sys_, kLoggerName, "get_sample_count_until_next_update_ex", [&]() -> uint8_t {
        if (storage_->getPosition() <= storage_->getEndPosition())
            *samples = storage_->getSamplesUntilNextUpdate(objectsOnly);
        return TAVREL_STORAGE_RES_SUCCESS;
    });
}

template <class T>
uint8_t StorageMaster::readSamples(T** planes, tavrel_storage_metadata* records, uint64_t sampleCount,
                                   uint64_t planeOffset, uint64_t* samplesRead, MultiChannelBuffer<T>& view)
{
    if (!samplesRead)
        return TAVREL_STORAGE_RES_MISSING_OUTPUT_ARGUMENT;
    *samplesRead = 0;
    if (!usable())
        return TAVREL_STORAGE_RES_FILE_ERROR;
    return guarded_status(sys_, kLoggerName, "read", [&]() -> uint8_t {
        const uint64_t p = storage_->getPosition();
        const uint64_t end = storage_->getEndPosition();
        if (p >= end || sampleCount == 0)
            return TAVREL_STORAGE_RES_SUCCESS;
        // Cannot wrap, since p < end was checked above. With p = 900, end = 1000 and a request of
        // 256, want is 100.
        const uint64_t want = std::min(sampleCount, end - p);
        uint64_t capacity = 0;
        // Has to run before the storage is read, because the count is taken from the storage's
        // current position. The result is the upper limit for everything written to records below.
        pendingRecords(sampleCount, capacity, nullptr);
        if (!records)
            capacity = 0;

        const uint64_t channelCount = channels_.size();
        // The view may still borrow planes that a caller passed to an earlier read or write. The
        // isOwner test keeps a read without planes from writing into that memory; a scratch buffer
        // is reused when it belongs to the view, has the right channel count and is long enough.
        if (planes) {
            for (uint64_t c = 0; c < channelCount; ++c) {
                if (!planes[c])
                    return TAVREL_STORAGE_RES_MISSING_OUTPUT_ARGUMENT;
            }
            view.borrow(planes, channelCount, planeOffset + want);
        } else if (view.isOwner() && view.getChannelCount() == channelCount &&
                   view.getFrameCount() >= planeOffset + want) {
            // Reuse the scratch planes of an earlier read without planes.
        } else {
            view.allocate(channelCount, planeOffset + want);
        }

        collected_.clear();
        const uint64_t got = storage_->readAudioAndEvents(planeOffset, want, view,
                                                          [this](const InputControlEvent& e) { collected_.push_back(e); });
        const uint64_t spanEnd = p + got;
        // Stable, so events of one element at the same sample are merged in the order the storage
        // gave them. The two loops below rely on the time order, as the second continues where the
        // first stops.
        std::stable_sort(collected_.begin(), collected_.end(),
                         [](const InputControlEvent& a, const InputControlEvent& b) {
                             return a.samplePosition < b.samplePosition;
                         });

        // Events at the start position belong to the state records.
        auto it = collected_.begin();
        // With p = 1000 and got = 512, an event at 1000 is folded into its channel's state record,
        // one at 1200 gets a record of its own, and one at 1512 yields no record in this read.
        for (; it != collected_.end() && it->samplePosition <= p; ++it) {
            const int32_t k = channelOfElement(it->id);
            if (k < 0)
                continue;
            mergeInputControlEvent(state_[static_cast<std::size_t>(k)], *it, it->presenceMask);
            // Assigned rather than accumulated, so the last start event of a channel decides, also
            // over a mark already set before this read.
            eventAtStart_[static_cast<std::size_t>(k)] = state_record_update_flag(*it, p) == 0 ? 1 : 0;
        }
        uint64_t written = 0;
        for (uint64_t k = 0; k < channelCount && written < capacity; ++k, ++written) {
            // Works on a copy, so the position and flag of the record do not leak into the running
            // state.
            InputControlEvent s = state_[k];
            s.samplePosition = p;
            s.updateFlag = eventAtStart_[k] ? 0 : 1;
            event_to_metadata_record(records[written], s);
            records[written].elementIndex = static_cast<uint16_t>(k);
        }
        // The marks hold for this start position alone; left set, they would give the next read's
        // state records flag 0 as well.
        std::fill(eventAtStart_.begin(), eventAtStart_.end(), 0);
        uint64_t dropped = 0;
        for (; it != collected_.end(); ++it) {
            const int32_t k = channelOfElement(it->id);
            if (k < 0)
                continue;
            InputControlEvent& s = state_[static_cast<std::size_t>(k)];
            // Merged before the span and capacity checks, so the state stays current even for an
            // event that produces no record.
            mergeInputControlEvent(s, *it, it->presenceMask);
            if (it->samplePosition >= spanEnd)
                continue;  // not due yet: a storage that hands out late events only moves the state
            if (written < capacity) {
                InputControlEvent r = s;
                r.samplePosition = it->samplePosition;
                r.updateFlag = it->updateFlag;
                event_to_metadata_record(records[written], r);
                records[written].elementIndex = static_cast<uint16_t>(k);
                ++written;
            } else {
                ++dropped;
            }
        }
        if (dropped > 0)
            log(TAVREL_STORAGE_LOG_WARNING,
                "The storage handed out " + std::to_string(dropped) + " more events than it counted");
        // The caller sized its array by the count; every promised record holds a valid state.
        // Only a storage that overcounts gets here (events without a channel are not counted).
        for (uint64_t k = 0; channelCount > 0 && written < capacity; ++written, k = (k + 1) % channelCount) {
            // Filler cycles through the channels from 0: with 2 channels, 6 promised records and 3
            // written, the rest go to channels 0, 1 and 0.
            InputControlEvent s = state_[k];
            s.samplePosition = p;
            s.updateFlag = 0;
            event_to_metadata_record(records[written], s);
            records[written].elementIndex = static_cast<uint16_t>(k);
        }
        *samplesRead = got;
        return TAVREL_STORAGE_RES_SUCCESS;
    });
}

uint8_t StorageMaster::read_float(float** planes, tavrel_storage_metadata* records, uint64_t sampleCount,
                                  uint64_t planeOffset, uint64_t* samplesRead)
{
    return readSamples(planes, records, sampleCount, planeOffset, samplesRead, floatView_);
}

uint8_t StorageMaster::read_int(int32_t** planes, tavrel_storage_metadata* records, uint64_t sampleCount,
                                uint64_t planeOffset, uint64_t* samplesRead)
{
    // Float and integer reads have separate views but share the storage position and the channel
    // states, so either one continues where the other stopped.
    return readSamples(planes, records, sampleCount, planeOffset, samplesRead, intView_);
}

template <class T>
uint8_t StorageMaster::writeSamples(T** planes, uint64_t planeOffset, uint64_t sampleCount,
                                    const tavrel_storage_metadata* records, uint64_t recordCount,
                                    MultiChannelBuffer<T>& view)
{
    if (!usable())
        return TAVREL_STORAGE_RES_FILE_ERROR;
    if (!writable_) {
        log(TAVREL_STORAGE_LOG_ERROR, "A master opened read-only is not written");
        return TAVREL_STORAGE_RES_UNSUPPORTED;
    }
    // Null planes are allowed when sampleCount is 0, which permits a write of metadata alone.
    if ((recordCount > 0 && !records) || (sampleCount > 0 && !planes))
        return TAVREL_STORAGE_RES_MISSING_OUTPUT_ARGUMENT;
    const uint64_t channelCount = channels_.size();
    if (planes) {
        for (uint64_t c = 0; c < channelCount; ++c) {
            if (!planes[c])
                return TAVREL_STORAGE_RES_MISSING_OUTPUT_ARGUMENT;
        }
    }
    return guarded_status(sys_, kLoggerName, "write", [&]() -> uint8_t {
        writeEvents_.clear();
        for (uint64_t i = 0; i < recordCount; ++i) {
            const tavrel_storage_metadata& record = records[i];
            // Must precede the lookup in channels_ below, which is indexed by this value.
            if (record.elementIndex >= channelCount) {
                log(TAVREL_STORAGE_LOG_ERROR, "Metadata record for channel " + std::to_string(record.elementIndex) +
                                                  " beyond the channel count");
                return TAVREL_STORAGE_RES_INDEX_OUT_OF_RANGE;
            }
            if (const char* field = unstorableField(record)) {
                log(TAVREL_STORAGE_LOG_ERROR, "Metadata record " + std::to_string(i) + " for channel " +
                                                  std::to_string(record.elementIndex) + " at sample " +
                                                  std::to_string(record.samplePosition) + " has an invalid " +
                                                  field + "; nothing was written");
                return TAVREL_STORAGE_RES_INVALID_FORMAT;
            }
            InputControlEvent e;
            metadata_record_to_event(record, e);
            e.id = channels_[record.elementIndex].elementId;
            writeEvents_.push_back(e);
        }
        // Reached after every record has passed, so a refused batch neither arms the master nor
        // marks it as changed. Any nonzero status from arm ends the write here.
        if (const uint8_t status = arm())
            return status;
        // Set before the storage is called, so a write that fails or stops halfway still counts as
        // a change when the master is closed.
        unsaved_ = true;
        // Without planes sampleCount is 0, so a view with the right channel count and no frames is
        // enough.
        if (planes)
            view.borrow(planes, channelCount, planeOffset + sampleCount);
        else
            view.allocate(channelCount, 0);
        const uint64_t written = storage_->writeAudioAndClearEvents(planeOffset, sampleCount, view, writeEvents_);
        // A short write is reported as an error, but the samples already taken by the storage are
        // not rolled back here.
        if (written != sampleCount) {
            log(TAVREL_STORAGE_LOG_ERROR, "incomplete write: " + std::to_string(written) + " of " +
                                              std::to_string(sampleCount) + " samples");
            return TAVREL_STORAGE_RES_FILE_ERROR;
        }
        return TAVREL_STORAGE_RES_SUCCESS;
    });
}

uint8_t StorageMaster::write_float(float** planes, uint64_t planeOffset, uint64_t sampleCount,
                                   const tavrel_storage_metadata* records, uint64_t recordCount)
{
    return writeSamples(planes, planeOffset, sampleCount, records, recordCount, floatView_);
}

uint8_t StorageMaster::write_int(int32_t** planes, uint64_t planeOffset, uint64_t sampleCount,
                                 const tavrel_storage_metadata* records, uint64_t recordCount)
{
    return writeSamples(planes, planeOffset, sampleCount, records, recordCount, intView_);
}

}  // namespace tavrel_storage
