/*
 * Turns one packed IAB frame in memory into a master that callers can seek and read. The exported
 * tavrel_storage_iab_frame_decode creates the object; decode builds the storage, checks it against
 * the caller's shared info, fills the channel table and has pre_buffer_metadata seed a state for
 * each channel. From then on read, seek and the counting methods share one storage position and
 * one state map, so the result of a call depends on the calls before it. They use storage_ without
 * a null check and rely on decode having succeeded, which holds because the exported function
 * hands out no other master.
 */
#include "SingleFrameMaster.h"

#include <new>
#include <stdexcept>

#include "iab/CodecLog.h"
#include "iab/FrameRates.h"
#include "print_master/MetadataRecordConversion.h"

using namespace tavrel_storage;
using namespace tavrel_storage::iab;

// Fills the structures behind the getters with defaults, so their pointers lead to usable values
// whether or not decode finds anything better. storage_ stays null until decode.
tavrel_storage_single_frame_master_s::tavrel_storage_single_frame_master_s(tavrel_storage_sys_s* sys)
    : sys_(sys), logger_(tavrel_storage_get_logger(sys, "single_frame_master"))
{
    tavrel_storage_set_content_info_defaults(&contentInfo_);
    for (auto& sp : spConfigs_)
        tavrel_storage_set_sp_config_defaults(&sp);
    tavrel_storage_set_ovp_metadata_defaults(&ovp_);
    tavrel_storage_set_trim_mode_record_defaults(&trim_);
    // Has to follow the defaults call, which fills the same record and would overwrite the mode.
    trim_.trim_mode = 1;
}

tavrel_storage_single_frame_master_s::~tavrel_storage_single_frame_master_s() = default;

// Logs the text as an error and hands the status back, so a refused operation fits in one return
// statement. The void setters pass 0 and drop the result.
uint8_t tavrel_storage_single_frame_master_s::refuse(const char* text, uint8_t status)
{
    log_line(logger_, text, kLogError);
    return status;
}

// Sums the channels of every bed: a bed of 10 and a bed of 6 give 16. decode adds the object count
// to this for the size of the table.
uint32_t tavrel_storage_single_frame_master_s::bedChannelCount() const
{
    uint32_t n = 0;
    for (uint32_t b = 0; b < storage_->getBedCount(); ++b)
        n += uint32_t(storage_->getBed(int(b))->channels.size());
    return n;
}

// Steps run in a fixed order: storage, description, labels, channel table, check against the
// caller's info, initial state. *outDesc is written only at the very end, so a failure on the way
// leaves it as the caller set it. Exceptions not listed in the handlers pass on to the exported
// function, which turns them into a status.
uint8_t tavrel_storage_single_frame_master_s::decode(const void* data, uint64_t size,
                                                     const tavrel_storage_iab_frame_shared_info* info,
                                                     const tavrel_storage_master_desc** outDesc)
{
    try {
        auto single = std::make_shared<SingleUnpackedFrameProvider>(sys_, data, size);
        auto cache = std::make_shared<CachingUnpackedFrameProvider>(single, 2);
        // Asks for the frame before anything is built on it, so a throw from here ends decode with
        // a status while storage_ is still null.
        cache->getFrame(0);
        std::shared_ptr<MxfDescriptor> descriptor;
        // Without shared info the descriptor stays null and the storage is made from the frame
        // alone. With it, the descriptor describes a track of one frame, number 0, using the
        // caller's rates and bit depth.
        if (info) {
            descriptor = std::make_shared<MxfDescriptor>();
            descriptor->bitDepth = info->bit_depth;
            descriptor->editRate = info->frame_rate;
            descriptor->sampleRate = double(info->audio_sample_rate);
            descriptor->firstFrame = 0;
            descriptor->frameCount = 1;
            descriptor->isImf = info->type == 1;
        }
        storage_ = make_mxf_storage(sys_, cache, descriptor, nullptr, "");
    } catch (const PrintmasterStorageDesc::FileException&) {
        return TAVREL_STORAGE_RES_FILE_ERROR;
    } catch (const PrintmasterStorage::FileIoException&) {
        return TAVREL_STORAGE_RES_FILE_ERROR;
    } catch (const PrintmasterStorageDesc::InvalidFormatException&) {
        return TAVREL_STORAGE_RES_INVALID_FORMAT;
    } catch (const PrintmasterStorage::InvalidFormatException&) {
        return TAVREL_STORAGE_RES_INVALID_FORMAT;
    } catch (const PrintmasterStorageDesc::InvalidFrameException&) {
        return TAVREL_STORAGE_RES_INVALID_FRAME;
    } catch (const PrintmasterStorage::InvalidSampleFormatException&) {
        return TAVREL_STORAGE_RES_INVALID_SAMPLE_FORMAT;
    } catch (const PrintmasterStorageDesc::DuplicateChannelException&) {
        return TAVREL_STORAGE_RES_DUPLICATE_CHANNEL;
    }

    // No info gives type 0, info of type 1 gives IMF, and info of any other type counts as DCP.
    desc_.master_type = !info ? 0 : info->type == 1 ? TAVREL_STORAGE_MASTER_TYPE_IMF_IAB : TAVREL_STORAGE_MASTER_TYPE_DCP_IAB;
    // The qualified name selects the getSampleRate of that base class. The conversion to an
    // integer drops any fraction of a hertz.
    desc_.audio_sample_rate_hz = uint32_t(storage_->GenericPrintmasterStorageDesc::getSampleRate());
    // The storage counts its formats from 1 and the public description from 0, so 3 becomes 2. A
    // format outside 1 to 4 has no public value and fails the decode.
    switch (storage_->getSampleFormat()) {
    case 1: desc_.sample_format = 0; break;
    case 2: desc_.sample_format = 1; break;
    case 3: desc_.sample_format = 2; break;
    case 4: desc_.sample_format = 3; break;
    default: storage_.reset(); return TAVREL_STORAGE_RES_INVALID_FORMAT;
    }
    // The one content info field taken from the frame; the others keep the defaults set in the
    // constructor.
    contentInfo_.video_frame_rate = frame_rate_to_public(storage_->getFrameRate());

    // An IMF caller's channel table stands for the file's ADM: it decides the labels.
    if (info && info->type == 1 && info->channels) {
        for (uint32_t i = 0; i < info->channel_count; ++i) {
            const int32_t bedChannel = chan_type_to_bed_channel_id(info->channels[i].channel_type);
            // Entries whose type has no bed channel, such as a negative result, are skipped and
            // leave the label at that index alone.
            if (bedChannel >= 0 && bedChannel != kNoBedChannelId)
                storage_->chooseBedLabel(i, uint32_t(bedChannel));
        }
    }
    // Tested after the caller's labels are applied, because a chosen label can itself collide with
    // another one.
    if (!storage_->bedLabelsAreUnique())
        return TAVREL_STORAGE_RES_DUPLICATE_CHANNEL;
    // Every object and every bed channel owns one slot. With 2 objects and one bed of 6 channels
    // the count is 8 and valid indexes run from 0 to 7.
    const uint32_t count = storage_->getObjectCount() + bedChannelCount();
    table_.assign(count, tavrel_storage_channel_desc{});
    for (uint32_t i = 0; i < storage_->getObjectCount(); ++i) {
        const PrintmasterStorageDesc::Object* o = storage_->getObject(int(i));
        // The index comes from the frame and is used to write into table_, so it must be below the
        // count; an index of 8 in a table of 8 would write past the end.
        if (o->index >= count) return TAVREL_STORAGE_RES_INVALID_FORMAT;
        // The last field is the position of the object in the storage's object list; for bed
        // channels below it is the position of their bed.
        table_[o->index] = {uint16_t(o->id), TAVREL_STORAGE_CHAN_TYPE_OBJECT, uint16_t(i)};
    }
    for (uint32_t j = 0; j < storage_->getBedCount(); ++j) {
        for (const auto& c : storage_->getBed(int(j))->channels) {
            const int32_t type = bed_channel_id_to_chan_type(c->channel);
            // A negative type means the bed channel has no public channel type, so the table could
            // not describe it.
            if (type < 0)
                return TAVREL_STORAGE_RES_UNRECOGNIZED_BED_CHANNEL;
            if (c->index >= count) return TAVREL_STORAGE_RES_INVALID_FORMAT;
            table_[c->index] = {uint16_t(c->id), uint8_t(type), uint16_t(j)};
        }
    }
    desc_.channel_count = uint16_t(count);
    // The description points into table_, so the vector must not be resized or reassigned while a
    // caller may still use the description.
    desc_.channels = table_.data();
    if (info && info->type == 1 && !checkAgainst(*info))
        return TAVREL_STORAGE_RES_INVALID_FRAME;
    // Comes last because it seeds the state from the finished table. There is no progress callback
    // here, so this call cannot end as cancelled.
    if (const uint8_t status = pre_buffer_metadata(nullptr, nullptr))
        return status;
    *outDesc = &desc_;
    return TAVREL_STORAGE_RES_SUCCESS;
}

// Compares channel types position by position. Where one side is longer, its extra entries must be
// objects. Example: the info lists 10 bed channels and 2 objects, the frame 10 bed channels and 4
// objects. Slots 12 and 13 exist only in the frame and are objects, so the loop accepts them; with
// is_tavrel set, the object counts 2 and 4 then differ and the frame is refused. Info without a
// channel table matches any frame.
bool tavrel_storage_single_frame_master_s::checkAgainst(const tavrel_storage_iab_frame_shared_info& info)
{
    const std::size_t a = info.channels ? info.channel_count : 0;
    const std::size_t b = table_.size();
    if (a == 0)
        return true;
    for (std::size_t i = 0; i < std::max(a, b); ++i) {
        if (i < a && i < b) {
            if (info.channels[i].channel_type != table_[i].channel_type) {
                log_line(logger_, "Bed channels are different between file's shared info and current frame", kLogError);
                return false;
            }
        } else {
            const uint8_t type = i < a ? info.channels[i].channel_type : table_[i].channel_type;
            if (type != TAVREL_STORAGE_CHAN_TYPE_OBJECT) {
                log_line(logger_, "Bed count mismatch between file's shared info and current frame.", kLogError);
                return false;
            }
        }
    }
    if (info.is_tavrel) {
        std::size_t objectsA = 0, objectsB = 0;
        for (std::size_t i = 0; i < a; ++i) objectsA += info.channels[i].channel_type == TAVREL_STORAGE_CHAN_TYPE_OBJECT;
        for (std::size_t i = 0; i < b; ++i) objectsB += table_[i].channel_type == TAVREL_STORAGE_CHAN_TYPE_OBJECT;
        if (objectsA != objectsB) {
            log_line(logger_, "Object count mismatched in frame created by Orvane tools.", kLogError);
            return false;
        }
    }
    return true;
}

uint8_t tavrel_storage_single_frame_master_s::open(const char*, uint8_t, tavrel_storage_progress_callback, void*,
                                                   const tavrel_storage_master_desc**)
{
    return refuse("open operation not supported", TAVREL_STORAGE_RES_FILE_ERROR);
}
uint8_t tavrel_storage_single_frame_master_s::create(const char*, uint8_t, const tavrel_storage_master_desc*)
{
    return refuse("create operation not supported", TAVREL_STORAGE_RES_FILE_ERROR);
}
uint8_t tavrel_storage_single_frame_master_s::flush(tavrel_storage_progress_callback, void*)
{
    return refuse("flush operation not supported", TAVREL_STORAGE_RES_FILE_ERROR);
}
uint8_t tavrel_storage_single_frame_master_s::write_float(float**, uint64_t, uint64_t, const tavrel_storage_metadata*,
                                                          uint64_t)
{
    return refuse("write operation is not supported", TAVREL_STORAGE_RES_FILE_ERROR);
}
uint8_t tavrel_storage_single_frame_master_s::write_int(int32_t**, uint64_t, uint64_t, const tavrel_storage_metadata*,
                                                        uint64_t)
{
    return refuse("write operation is not supported", TAVREL_STORAGE_RES_FILE_ERROR);
}
void tavrel_storage_single_frame_master_s::set_program_head_track_mode(uint16_t, uint8_t)
{
    refuse("set_program_head_track_mode operation is not supported", 0);
}
void tavrel_storage_single_frame_master_s::set_program_binaural_render_mode(uint16_t, uint8_t)
{
    refuse("set_program_binaural_render_mode operation is not supported", 0);
}
void tavrel_storage_single_frame_master_s::set_program_trim_bypass(uint16_t, uint8_t)
{
    refuse("set_program_trim_bypass operation is not supported", 0);
}
uint8_t tavrel_storage_single_frame_master_s::set_video_frame_rate(uint8_t)
{
    return refuse("set_video_frame_rate operation is not supported", TAVREL_STORAGE_RES_MISSING_OUTPUT_ARGUMENT);
}

namespace {
// Shared by the three program getters: reports the value as valid and equal to 0 for whatever
// program is asked. Either pointer may be null.
uint8_t validZero(uint8_t* valid, uint8_t* value)
{
    if (valid) *valid = 1;
    if (value) *value = 0;
    return 0;
}
}  // namespace

uint8_t tavrel_storage_single_frame_master_s::get_program_head_track_mode(uint16_t, uint8_t* valid, uint8_t* value)
{
    return validZero(valid, value);
}
uint8_t tavrel_storage_single_frame_master_s::get_program_binaural_render_mode(uint16_t, uint8_t* valid, uint8_t* value)
{
    return validZero(valid, value);
}
uint8_t tavrel_storage_single_frame_master_s::get_program_trim_bypass(uint16_t, uint8_t* valid, uint8_t* value)
{
    return validZero(valid, value);
}

uint8_t tavrel_storage_single_frame_master_s::get_master_file_list_count(uint64_t* count)
{
    if (count) *count = 0;
    return 0;
}

uint64_t tavrel_storage_single_frame_master_s::get_sample_count() { return storage_ ? storage_->getEndPosition() : 0; }

// Brings the state map to sample 0 and can be called again later; it also seeks the storage there,
// so reading restarts at the beginning. A callback returning 1 cancels, either before any work or
// after all of it is done.
uint8_t tavrel_storage_single_frame_master_s::pre_buffer_metadata(tavrel_storage_progress_callback progress, void* user)
{
    if (progress && progress(0.0f, user) == 1)
        return TAVREL_STORAGE_RES_CANCELLED;
    // Creates an entry for each channel first, so that a channel with no event at sample 0 still
    // has a state to report.
    for (const tavrel_storage_channel_desc& c : table_) {
        InputControlEvent& e = state_[c.channel_id];
        e.id = c.channel_id;
        e.updateFlag = 1;
    }
    storage_->seek(0, [this](const InputControlEvent& ev) {
        InputControlEvent& e = state_[ev.id];
        // Copies only the fields the event carries; the others keep what the state held before.
        mergeInputControlEvent(e, ev, ev.presenceMask);
        e.samplePosition = ev.samplePosition;
        e.id = ev.id;
        e.updateFlag = ev.updateFlag;
        e.active = ev.active;
        // A state stands for the full set of values, so records made from it must present every
        // field, not just those of the latest event.
        e.presenceMask = ICE_ALL;
    });
    if (progress && progress(1.0f, user) == 1)
        return TAVREL_STORAGE_RES_CANCELLED;
    return TAVREL_STORAGE_RES_SUCCESS;
}

// The end position itself is accepted: in a frame of 2000 samples seek(2000) succeeds and the next
// read returns 0 samples, while 2001 is a file error. Seeking to the current position does
// nothing, which keeps the state gathered so far.
uint8_t tavrel_storage_single_frame_master_s::seek(uint64_t position)
{
    if (storage_->getEndPosition() < position)
        return TAVREL_STORAGE_RES_FILE_ERROR;
    if (position != storage_->getPosition()) {
        storage_->seek(position, [this](const InputControlEvent& ev) {
            InputControlEvent& e = state_[ev.id];
            e = ev;
            e.presenceMask = ICE_ALL;
        });
    }
    return TAVREL_STORAGE_RES_SUCCESS;
}

// Counts the records for a read of sampleCount samples from the current position: one state record
// per channel plus the pending events, so 8 channels and 3 pending events give 11. At the end of
// the frame, or for zero samples, the count is 0.
uint8_t tavrel_storage_single_frame_master_s::get_event_count_ex(uint64_t sampleCount, uint64_t* count,
                                                                 uint64_t* bedCount)
{
    if (!count)
        return TAVREL_STORAGE_RES_MISSING_OUTPUT_ARGUMENT;
    *count = 0;
    if (storage_->getPosition() < storage_->getEndPosition() && sampleCount != 0) {
        *count = table_.size();
        // A single sample leaves no room for an event after the current position, so the state
        // records are the whole answer.
        if (sampleCount == 1) {
            if (bedCount) *bedCount = bedChannelCount();
        } else {
            *count += storage_->getPendingEventCount(sampleCount);
            if (bedCount) *bedCount = storage_->getPendingBedEventCount(sampleCount) + bedChannelCount();
        }
    }
    return TAVREL_STORAGE_RES_SUCCESS;
}

uint8_t tavrel_storage_single_frame_master_s::get_sample_count_until_next_update_ex(uint64_t* samples, bool objectsOnly)
{
    if (!samples)
        return TAVREL_STORAGE_RES_MISSING_OUTPUT_ARGUMENT;
    *samples = 0;
    if (storage_->getPosition() <= storage_->getEndPosition())
        *samples = storage_->getSamplesUntilNextUpdate(objectsOnly);
    return TAVREL_STORAGE_RES_SUCCESS;
}

// Reads audio and events together from the current position. records needs room for one entry per
// channel plus one per event after that position; nothing here checks its length. planes, records
// and samplesRead may each be null.
template <class T>
uint8_t tavrel_storage_single_frame_master_s::read(T** planes, tavrel_storage_metadata* records, uint64_t sampleCount,
                                                   uint64_t planeOffset, uint64_t* samplesRead)
{
    // Kept from before the read because the storage moves on, while the state records and the
    // event filter below need the starting position.
    const uint64_t p = storage_->getPosition();
    if (p >= storage_->getEndPosition()) {
        if (samplesRead) *samplesRead = 0;
        return TAVREL_STORAGE_RES_SUCCESS;
    }
    try {
        MultiChannelBuffer<T> buffer;
        // The storage writes from planeOffset on, so each plane must hold offset plus count: 400
        // samples at offset 100 need 500. Without planes a scratch buffer takes the audio, so
        // events can be read alone.
        if (planes) buffer.borrow(planes, table_.size(), sampleCount + planeOffset);
        else buffer.allocate(table_.size(), sampleCount + planeOffset);
        std::vector<InputControlEvent> events;
        const uint64_t read = storage_->readAudioAndEvents(planeOffset, sampleCount, buffer, [&](const InputControlEvent& ev) {
            events.push_back(ev);
            const auto it = state_.find(ev.id);
            // An event at the storage's position at this moment goes into the state now, so the
            // state records below already show it. Later events must wait, or values from further
            // on would appear at the start.
            if (it == state_.end() || ev.samplePosition == storage_->getPosition()) {
                InputControlEvent& e = state_[ev.id];
                mergeInputControlEvent(e, ev, ev.presenceMask);
                e.samplePosition = ev.samplePosition;
                e.id = ev.id;
                e.updateFlag = ev.updateFlag;
                e.presenceMask = ICE_ALL;
            }
        });
        if (samplesRead) *samplesRead = read;
        if (records) {
            std::size_t r = 0;
            // State records come first, in table order, so elementIndex equals the record's place.
            // With 8 channels they fill records 0 to 7 and the first later event lands in record
            // 8.
            for (std::size_t i = 0; i < table_.size(); ++i, ++r) {
                InputControlEvent& e = state_[table_[i].channel_id];
                event_to_metadata_record(records[r], e);
                records[r].elementIndex = uint16_t(i);
                records[r].samplePosition = p;
                records[r].updateFlag = state_record_update_flag(e, p);
            }
            for (const InputControlEvent& ev : events) {
                // Events at or before the starting position get no record of their own; the state
                // records speak for that position.
                if (ev.samplePosition <= p) continue;
                std::size_t index = table_.size();
                for (std::size_t i = 0; i < table_.size(); ++i)
                    if (table_[i].channel_id == ev.id) index = i;
                // The table size serves as the mark for no match. The throw is caught below and
                // becomes an unexpected-exception status, by which time samplesRead is already
                // set.
                if (index == table_.size()) throw std::runtime_error("Internal error: cannot map inputIndex to channel index");
                event_to_metadata_record(records[r], ev);
                records[r].elementIndex = uint16_t(index);
                records[r].samplePosition = ev.samplePosition;
                ++r;
            }
        }
        // Carries the last event of each identifier over to the next read. It has to run after the
        // state records are filled, since they must show the values at the starting position.
        for (const InputControlEvent& ev : events) {
            InputControlEvent& e = state_[ev.id];
            e = ev;
            e.presenceMask = ICE_ALL;
        }
    } catch (const std::bad_alloc&) {
        // bad_alloc is itself a std::exception, so its handler must stand before the general one
        // to keep its own status.
        return TAVREL_STORAGE_RES_NOT_MADE;
    } catch (const PrintmasterStorageDesc::InvalidFrameException&) {
        return TAVREL_STORAGE_RES_INVALID_FRAME;
    } catch (const std::exception& e) {
        log_line(logger_, e.what(), kLogError);
        return TAVREL_STORAGE_RES_UNEXPECTED_EXCEPTION;
    }
    return TAVREL_STORAGE_RES_SUCCESS;
}

uint8_t tavrel_storage_single_frame_master_s::read_float(float** planes, tavrel_storage_metadata* records,
                                                         uint64_t sampleCount, uint64_t planeOffset, uint64_t* samplesRead)
{
    return read(planes, records, sampleCount, planeOffset, samplesRead);
}

uint8_t tavrel_storage_single_frame_master_s::read_int(int32_t** planes, tavrel_storage_metadata* records,
                                                       uint64_t sampleCount, uint64_t planeOffset, uint64_t* samplesRead)
{
    return read(planes, records, sampleCount, planeOffset, samplesRead);
}

TAVREL_PLUGIN_EXPORT uint8_t tavrel_storage_iab_frame_decode(tavrel_storage_sys_s* sys, const void* data, uint64_t size,
                                                             const tavrel_storage_iab_frame_shared_info* info,
                                                             tavrel_storage_master_i** outMaster,
                                                             const tavrel_storage_master_desc** outDesc)
{
    // Cleared before the argument check, so a caller sees null even when another argument is
    // missing. info may be null; data, sys and both out pointers may not.
    if (outMaster) *outMaster = nullptr;
    if (outDesc) *outDesc = nullptr;
    if (!sys || !data || !outMaster || !outDesc)
        return TAVREL_STORAGE_RES_MISSING_OUTPUT_ARGUMENT;
    try {
        auto master = std::make_unique<tavrel_storage_single_frame_master_s>(sys);
        const uint8_t status = master->decode(data, size, info, outDesc);
        if (status != TAVREL_STORAGE_RES_SUCCESS) {
            *outDesc = nullptr;
            // The unfinished master is destroyed on this return. The description is a member of
            // it, so no pointer to it may be left with the caller.
            return status;
        }
        *outMaster = master.release();
        return TAVREL_STORAGE_RES_SUCCESS;
    } catch (const std::bad_alloc&) {
        // No exception leaves this exported function: running out of memory has its own status and
        // everything else shares one.
        return TAVREL_STORAGE_RES_NOT_MADE;
    } catch (...) {
        return TAVREL_STORAGE_RES_UNEXPECTED_EXCEPTION;
    }
}
