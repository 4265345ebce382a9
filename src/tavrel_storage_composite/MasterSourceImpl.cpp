/*
 * Answers a timeline clip's calls from an opened master, passing most of them straight to the core
 * functions. Once setFlattening has built a mixer from the master's channel table, reads go
 * through a scratch buffer and are mixed into the caller's planes. Event element ids and program
 * settings are translated with the same mixer, so audio, metadata and settings agree on the
 * composed numbering. The flag is consulted at each call, so switching it takes effect with the
 * next one.
 */
#include "MasterSourceImpl.h"

#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

#include "PrintmasterFlattener.h"
#include "print_master/FrameRate.h"
#include "print_master/GenericPrintmasterStorageDesc.h"
#include "print_master/MultiChannelBuffer.h"
#include "tavrel_storage/tavrel_storage.h"

namespace tavrel_storage {

MasterSourceImpl::MasterSourceImpl(tavrel_storage_master_i* master, const tavrel_storage_master_desc* desc,
                                   bool primary)
    : MasterBackedSource(master, desc), primary_(primary)
{
}

MasterSourceImpl::~MasterSourceImpl() = default;

// The mixer is built on the first call, even for false, and kept from then on; a failed build
// leaves it null and the next call tries again. The answer tells whether a mixer exists, not
// whether flattening is now on.
bool MasterSourceImpl::setFlattening(bool on)
{
    flattening_ = on;
    if (!flattener_)
        buildFlattener();
    return flattener_ != nullptr;
}

bool MasterSourceImpl::buildFlattener()
{
    // Only the layout of this descriptor matters.
    auto layout = std::make_shared<GenericPrintmasterStorageDesc>(frame_rate_from_text("24"), 0.0, 0.0, 48000.0, 3);
    // A bed is gathered here and handed to the layout only when the next one begins or the table
    // ends, hence the extra addBed after the loop.
    std::unique_ptr<PrintmasterStorageDesc::Bed> bed;
    bool haveBedNumber = false;
    uint16_t bedNumber = 0;
    const uint16_t count = desc_ && desc_->channels ? desc_->channel_count : 0;
    for (uint16_t i = 0; i < count; ++i) {
        const tavrel_storage_channel_desc& entry = desc_->channels[i];
        if (entry.channel_type == TAVREL_STORAGE_CHAN_TYPE_OBJECT) {
            layout->addObject(PrintmasterStorageDesc::Object(entry.channel_id, i, "", ""));
            continue;
        }
        const int32_t slot = layout_slot_of_channel(entry.channel_type);
        // A channel without a framework id has no gains to mix it with, so the whole layout is
        // refused and flattener_ stays null.
        if (slot == LAYOUT_SLOT_NONE)
            return false;
        // Consecutive bed entries with the same number share a bed, and objects between them do
        // not end it. Numbers 0, 0, 1 give two beds; 0, 1, 0 give three.
        if (!haveBedNumber || entry.number != bedNumber) {
            if (bed)
                layout->addBed(*bed);
            bed = std::make_unique<PrintmasterStorageDesc::Bed>("", "");
            bedNumber = entry.number;
            haveBedNumber = true;
        }
        bed->addChannel(PrintmasterStorageDesc::BedChannel(entry.channel_id, static_cast<uint32_t>(slot), i));
    }
    if (bed)
        layout->addBed(*bed);
    flattener_ = std::make_shared<PrintmasterFlattener>(std::move(layout));
    return true;
}

uint8_t MasterSourceImpl::seek(uint64_t position)
{
    return tavrel_storage_seek(master_, position);
}

uint8_t MasterSourceImpl::getEventCount(uint64_t sampleCount, uint64_t* events, uint64_t* bedEvents)
{
    return tavrel_storage_get_event_count_ex(master_, sampleCount, events, bedEvents);
}

uint8_t MasterSourceImpl::getSampleCountUntilNextUpdate(uint64_t* samples, bool objectsOnly)
{
    return tavrel_storage_get_sample_count_until_next_update_ex(master_, samples, objectsOnly);
}

const char* MasterSourceImpl::getChannelDescText(uint16_t channel)
{
    // The master's texts go with its own channel numbers, which need not match the composed ones,
    // so none is given while flattening.
    return flattening_ ? "" : tavrel_storage_get_channel_desc_text(master_, channel);
}

const char* MasterSourceImpl::getChannelGroupText(uint16_t channel)
{
    return flattening_ ? "" : tavrel_storage_get_channel_group_text(master_, channel);
}

uint8_t MasterSourceImpl::preBufferMetadata(tavrel_storage_progress_callback progress, void* user)
{
    return tavrel_storage_pre_buffer_metadata(master_, progress, user);
}

// Reads the master's own channels into scratch rows, then mixes them into the caller's planes at
// the same offset. planes needs a row for each composed channel, or may be null when only the
// records are wanted.
template <typename T>
uint8_t MasterSourceImpl::readFlattened(T** planes, uint64_t sampleCount, tavrel_storage_metadata* records,
                                        uint64_t recordCount, uint64_t planeOffset, uint64_t* samplesRead)
{
    const std::shared_ptr<PrintmasterFlattener> flattener = flattener_;
    const uint64_t channels = getChannelCount();
    // Both size checks subtract or divide instead of adding or multiplying, so they cannot wrap
    // themselves. A request too large to express ends like a failed allocation.
    if (planeOffset > std::numeric_limits<uint64_t>::max() - sampleCount)
        return TAVREL_STORAGE_RES_NOT_MADE;
    const uint64_t frames = planeOffset + sampleCount;
    if (channels != 0 && frames > std::numeric_limits<uint64_t>::max() / sizeof(T) / channels)
        return TAVREL_STORAGE_RES_NOT_MADE;

    uint64_t got = 0;
    try {
        // The rows include the offset, because the core is given planeOffset as well: offset 480
        // and 1024 samples need 1504.
        MultiChannelBuffer<T> scratch(channels, frames);
        uint8_t r;
        if constexpr (std::is_same_v<T, float>)
            r = tavrel_storage_read_float(master_, const_cast<float**>(scratch.getRows()), records, sampleCount,
                                          planeOffset, &got);
        else
            r = tavrel_storage_read_int(master_, const_cast<int32_t**>(scratch.getRows()), records, sampleCount,
                                        planeOffset, &got);
        // The count is passed on even when the read fails; the caller's planes are still untouched
        // at that point.
        if (samplesRead)
            *samplesRead = got;
        if (r)
            return r;
        if (planes) {
            const uint32_t composedChannels = flattener->composedLayout()->getChannelCount();
            // The mixer adds to what the bed planes hold, so they must be cleared first. Clearing
            // sampleCount but mixing only got leaves silence after a short read: with offset 480,
            // 1024 asked for and 1000 delivered, samples 1480 to 1503 stay zero.
            for (uint32_t c = 0; c < composedChannels; ++c)
                std::memset(static_cast<void*>(planes[c] + planeOffset), 0, sampleCount * sizeof(T));
            if constexpr (std::is_same_v<T, float>)
                flattener->mixFloat(scratch.getRows(), planes, planeOffset, got);
            else
                flattener->mixInt(scratch.getRows(), planes, planeOffset, got);
        }
    } catch (const std::bad_alloc&) {
        return TAVREL_STORAGE_RES_NOT_MADE;
    }
    if (records) {
        // Objects take their composed ids; an element the map does not know becomes 0.
        for (uint64_t i = 0; i < recordCount; ++i) {
            uint16_t composed = 0;
            flattener->mapElementId(records[i].elementIndex, &composed);
            records[i].elementIndex = composed;
        }
    }
    return 0;
}

uint8_t MasterSourceImpl::readInt(int32_t** planes, uint64_t sampleCount, tavrel_storage_metadata* records,
                                  uint64_t recordCount, uint64_t planeOffset, uint64_t* samplesRead)
{
    if (flattening_ && flattener_)
        return readFlattened(planes, sampleCount, records, recordCount, planeOffset, samplesRead);
    return tavrel_storage_read_int(master_, planes, records, sampleCount, planeOffset, samplesRead);
}

uint8_t MasterSourceImpl::readFloat(float** planes, uint64_t sampleCount, tavrel_storage_metadata* records,
                                    uint64_t recordCount, uint64_t planeOffset, uint64_t* samplesRead)
{
    if (flattening_ && flattener_)
        return readFlattened(planes, sampleCount, records, recordCount, planeOffset, samplesRead);
    return tavrel_storage_read_float(master_, planes, records, sampleCount, planeOffset, samplesRead);
}

uint64_t MasterSourceImpl::getMasterSampleCount()
{
    return tavrel_storage_get_sample_count(master_);
}

uint32_t MasterSourceImpl::getChannelCount()
{
    // Counts the master's own channels even while flattening; readFlattened relies on that for its
    // scratch rows.
    return desc_ ? desc_->channel_count : 0;
}

// Asks the master for one channel's setting. While flattening, channel is a composed id and is
// mapped back first: for a master with six bed entries followed by two objects, composed id 11
// asks for element 7.
uint8_t MasterSourceImpl::program(ProgramGetter getter, uint16_t channel, uint8_t* valid, uint8_t* value)
{
    if (!flattening_ || !flattener_)
        return getter(master_, channel, valid, value);
    uint32_t element = 0;
    if (channel >= FLATTENED_BED_CHANNELS && flattener_->sourceElementId(channel, &element))
        return getter(master_, static_cast<uint16_t>(element), valid, value);
    // The composed bed and unknown ids have no setting of their own.
    if (valid)
        *valid = 1;
    if (value)
        *value = 0;
    return 0;
}

uint8_t MasterSourceImpl::getProgramHeadTrackMode(uint16_t channel, uint8_t* valid, uint8_t* value)
{
    return program(tavrel_storage_get_program_head_track_mode, channel, valid, value);
}

uint8_t MasterSourceImpl::getProgramBinauralRenderMode(uint16_t channel, uint8_t* valid, uint8_t* value)
{
    return program(tavrel_storage_get_program_binaural_render_mode, channel, valid, value);
}

uint8_t MasterSourceImpl::getProgramTrimBypass(uint16_t channel, uint8_t* valid, uint8_t* value)
{
    return program(tavrel_storage_get_program_trim_bypass, channel, valid, value);
}

uint8_t MasterSourceImpl::getMasterFileListCount(uint64_t* count)
{
    return tavrel_storage_get_master_file_list_count(master_, count);
}

const char* MasterSourceImpl::getMasterFileListItem(uint64_t index)
{
    return tavrel_storage_get_master_file_list_item(master_, index);
}

}  // namespace tavrel_storage
