/*
 * Delivers zeroed samples and repeated metadata records for a stretch of the timeline without a
 * clip. The constructor copies the channel table and numbers the objects; the first
 * preBufferMetadata, called directly or by a read, stores the reference sample's records in
 * captured_, and later reads fill their output from that copy. seek and read move position_, which
 * must stay within sampleCount_, a length the owner sets after construction. Texts, file lists and
 * program settings are asked of the reference master, whose position the capture moves and then
 * returns to 0.
 */
#include "BlankMasterSource.h"

#include <cstring>

#include "tavrel_storage/tavrel_storage.h"

namespace tavrel_storage {

namespace {
// Composed ids of the flattened layout: 10 bed channels come first.
constexpr uint32_t kComposedBedChannels = 10;
}  // namespace

BlankMasterSource::BlankMasterSource(tavrel_storage_master_i* master, const tavrel_storage_master_desc* desc,
                                     uint64_t referenceSample)
    : MasterBackedSource(master, desc), referenceSample_(referenceSample)
{
    // Without a descriptor or a table the source has zero channels, so channelCount_ and the size
    // of channels_ agree in either case.
    if (desc && desc->channels) {
        channelCount_ = desc->channel_count;
        channels_.assign(desc->channels, desc->channels + desc->channel_count);
    }
    for (uint32_t i = 0; i < channelCount_; ++i) {
        // Objects are numbered in table order and beds stay out of the map. A table of bed,
        // object, bed, object gives 1 to 10 and 3 to 11.
        if (channels_[i].channel_type == TAVREL_STORAGE_CHAN_TYPE_OBJECT)
            elementMap_[i] = kComposedBedChannels + objectCount_++;
    }
}

BlankMasterSource::~BlankMasterSource() = default;

// Silence can be renumbered at any time, so this succeeds; compose_layout gives up on the
// composition when a source returns false.
bool BlankMasterSource::setFlattening(bool on)
{
    flattening_ = on;
    return true;
}

uint8_t BlankMasterSource::seek(uint64_t position)
{
    // The position just past the last sample is allowed and leaves nothing to read.
    if (position > sampleCount_)
        return TAVREL_STORAGE_RES_FILE_ERROR;
    position_ = position;
    return 0;
}

// The length asked about does not matter, since a read delivers one record per channel however
// long it is. Twelve channels with two objects give 12 events and 10 bed events.
uint8_t BlankMasterSource::getEventCount(uint64_t, uint64_t* events, uint64_t* bedEvents)
{
    if (events)
        *events = channelCount_;
    if (bedEvents)
        *bedEvents = channelCount_ - objectCount_;
    return 0;
}

uint8_t BlankMasterSource::getSampleCountUntilNextUpdate(uint64_t* samples, bool)
{
    // The metadata does not change within the silence, so the next update can come no sooner than
    // its end.
    if (samples)
        *samples = sampleCount_ - position_;
    return 0;
}

const char* BlankMasterSource::getChannelDescText(uint16_t channel)
{
    return tavrel_storage_get_channel_desc_text(master_, channel);
}

const char* BlankMasterSource::getChannelGroupText(uint16_t channel)
{
    return tavrel_storage_get_channel_group_text(master_, channel);
}

uint8_t BlankMasterSource::preBufferMetadata(tavrel_storage_progress_callback progress, void* user)
{
    // An empty captured_ stands for "not captured yet", so a reference sample without records is
    // looked up again on each call.
    if (captured_.empty()) {
        // One sample's metadata of the reference master, captured once.
        if (uint8_t r = tavrel_storage_pre_buffer_metadata(master_, progress, user))
            return r;
        // The count and the read below both start from the master's position, so the seek has to
        // come first.
        if (uint8_t r = tavrel_storage_seek(master_, referenceSample_))
            return r;
        uint64_t count = 0;
        if (uint8_t r = tavrel_storage_get_event_count(master_, 1, &count))
            return r;
        captured_.resize(count);
        uint64_t read = 0;
        // Null planes ask for the metadata of that one sample without its audio. After a failure
        // the buffer is emptied, so the next call tries again instead of serving half-filled
        // records.
        if (uint8_t r = tavrel_storage_read_float(master_, nullptr, captured_.empty() ? nullptr : captured_.data(), 1,
                                                  0, &read)) {
            captured_.clear();
            return r;
        }
        // Marks each stored record as an update, whatever its flag was in the reference master.
        for (auto& record : captured_)
            record.updateFlag = 1;
        // The clip that plays the reference master expects it at its start.
        return tavrel_storage_seek(master_, 0);
    }
    // Reached only when the capture already exists: the caller still sees a start and an end
    // report. Only an answer of 1 cancels.
    if (progress) {
        if (progress(0.0f, user) == 1)
            return TAVREL_STORAGE_RES_CANCELLED;
        if (progress(1.0f, user) == 1)
            return TAVREL_STORAGE_RES_CANCELLED;
    }
    return 0;
}

uint8_t BlankMasterSource::read(void** planes, std::size_t sampleSize, uint64_t sampleCount,
                                tavrel_storage_metadata* records, uint64_t recordCount, uint64_t planeOffset,
                                uint64_t* samplesRead)
{
    // Makes prebuffering optional for callers, as the first read captures the metadata itself.
    if (uint8_t r = preBufferMetadata(nullptr, nullptr))
        return r;
    // A request is served whole or refused. Comparing with the remainder cannot overflow, and
    // position_ never exceeds sampleCount_. At position 60 of 100, 40 samples pass and 41 are
    // refused.
    if (sampleCount > sampleCount_ - position_)
        return TAVREL_STORAGE_RES_FILE_ERROR;
    // A record array shorter than one record per element would be overrun.
    if (records && recordCount < channelCount_)
        return TAVREL_STORAGE_RES_INDEX_OUT_OF_RANGE;

    // Flattened, the caller's plane array follows the composed layout: two objects mean 12 planes,
    // however many beds the table has.
    const uint64_t planeCount = flattening_ ? kComposedBedChannels + objectCount_ : channelCount_;
    if (planes && sampleCount > 0) {
        for (uint64_t c = 0; c < planeCount; ++c) {
            // A null plane is skipped. planeOffset counts samples, so an offset of 256 with 4-byte
            // samples starts at byte 1024; all-zero bytes are 0 in both sample formats.
            if (planes[c])
                std::memset(static_cast<char*>(planes[c]) + planeOffset * sampleSize, 0, sampleCount * sampleSize);
        }
    }
    if (records) {
        for (uint32_t i = 0; i < channelCount_; ++i) {
            tavrel_storage_metadata& record = records[i];
            // The defaults remain for an element without a captured record. Otherwise the first
            // captured record with the same index replaces them.
            tavrel_storage_set_metadata_defaults(&record, 1);
            record.elementIndex = static_cast<uint16_t>(i);
            for (const auto& captured : captured_) {
                if (captured.elementIndex == i) {
                    record = captured;
                    break;
                }
            }
            // Has to follow the copy, which brings along the position of the reference sample.
            record.samplePosition = position_;
        }
    }
    if (samplesRead)
        *samplesRead = sampleCount;
    position_ += sampleCount;
    // Renumbering waits until the records are matched, because captured_ uses table indexes. With
    // objects at 1 and 3, indexes 0, 1, 2, 3 become 0, 10, 0, 11; the 0 lies in the composed bed,
    // so the composite reader drops those records.
    if (flattening_ && records && recordCount > 0) {
        for (uint32_t i = 0; i < channelCount_; ++i) {
            auto it = elementMap_.find(records[i].elementIndex);
            records[i].elementIndex = static_cast<uint16_t>(it == elementMap_.end() ? 0 : it->second);
        }
    }
    return 0;
}

uint8_t BlankMasterSource::readInt(int32_t** planes, uint64_t sampleCount, tavrel_storage_metadata* records,
                                   uint64_t recordCount, uint64_t planeOffset, uint64_t* samplesRead)
{
    // The cast works because read touches the samples only as bytes.
    return read(reinterpret_cast<void**>(planes), sizeof(int32_t), sampleCount, records, recordCount, planeOffset,
                samplesRead);
}

uint8_t BlankMasterSource::readFloat(float** planes, uint64_t sampleCount, tavrel_storage_metadata* records,
                                     uint64_t recordCount, uint64_t planeOffset, uint64_t* samplesRead)
{
    return read(reinterpret_cast<void**>(planes), sizeof(float), sampleCount, records, recordCount, planeOffset,
                samplesRead);
}

uint8_t BlankMasterSource::program(ProgramGetter getter, uint16_t channel, uint8_t* valid, uint8_t* value)
{
    if (!flattening_)
        return getter(master_, channel, valid, value);
    // Goes back from the composed id to the master's own element: with 3 mapped to 11, channel 11
    // asks the master about element 3.
    if (channel >= kComposedBedChannels) {
        for (const auto& [element, composed] : elementMap_) {
            if (composed == channel)
                return getter(master_, static_cast<uint16_t>(element), valid, value);
        }
    }
    // The composed bed and unknown ids have no setting of their own.
    if (valid)
        *valid = 1;
    if (value)
        *value = 0;
    return 0;
}

uint8_t BlankMasterSource::getProgramHeadTrackMode(uint16_t channel, uint8_t* valid, uint8_t* value)
{
    return program(tavrel_storage_get_program_head_track_mode, channel, valid, value);
}

uint8_t BlankMasterSource::getProgramBinauralRenderMode(uint16_t channel, uint8_t* valid, uint8_t* value)
{
    return program(tavrel_storage_get_program_binaural_render_mode, channel, valid, value);
}

uint8_t BlankMasterSource::getProgramTrimBypass(uint16_t channel, uint8_t* valid, uint8_t* value)
{
    return program(tavrel_storage_get_program_trim_bypass, channel, valid, value);
}

uint8_t BlankMasterSource::getMasterFileListCount(uint64_t* count)
{
    return tavrel_storage_get_master_file_list_count(master_, count);
}

const char* BlankMasterSource::getMasterFileListItem(uint64_t index)
{
    return tavrel_storage_get_master_file_list_item(master_, index);
}

}  // namespace tavrel_storage
