// Call wrappers: each forwards to one operation of the master interface. A null master is
// refused with a status (or an empty answer), never dereferenced.

#include "tavrel_storage/tavrel_storage.h"

namespace {
// Status for a null master, used by the wrappers that return a result code. It shares the byte
// with results passed through from the master, so a caller that must tell a null master from a
// refused operation has to test the pointer itself.
constexpr uint8_t kNoMaster = TAVREL_STORAGE_RES_UNSUPPORTED;
}

extern "C" {

// The progress callback and its user pointer go on unchecked, so a null callback reaches the
// master as it is.
uint8_t tavrel_storage_pre_buffer_metadata(tavrel_storage_master_i* m, tavrel_storage_progress_callback progress,
                                           void* user)
{
    return m ? m->pre_buffer_metadata(progress, user) : kNoMaster;
}

// A null master answers 0, so a caller that sizes its text by this value has room for nothing.
unsigned tavrel_storage_get_channel_desc_text_capacity(tavrel_storage_master_i* m)
{
    return m ? m->get_channel_desc_text_capacity() : 0;
}

// With no return value, a call on a null master is dropped silently. Only the master is tested
// here: a null text is passed on, unlike the null records that the structure setters below drop.
void tavrel_storage_set_channel_desc_text(tavrel_storage_master_i* m, uint16_t channel, const char* text)
{
    if (m)
        m->set_channel_desc_text(channel, text);
}

// The result can be null, so it has to be tested before it is used as a string.
const char* tavrel_storage_get_channel_desc_text(tavrel_storage_master_i* m, uint16_t channel)
{
    return m ? m->get_channel_desc_text(channel) : nullptr;
}

unsigned tavrel_storage_get_channel_group_text_capacity(tavrel_storage_master_i* m)
{
    return m ? m->get_channel_group_text_capacity() : 0;
}

void tavrel_storage_set_channel_group_text(tavrel_storage_master_i* m, uint16_t channel, const char* text)
{
    if (m)
        m->set_channel_group_text(channel, text);
}

const char* tavrel_storage_get_channel_group_text(tavrel_storage_master_i* m, uint16_t channel)
{
    return m ? m->get_channel_group_text(channel) : nullptr;
}

// 0 stands for a null master as well as for a master that reports no samples; the two cannot be
// told apart from the result.
uint64_t tavrel_storage_get_sample_count(tavrel_storage_master_i* m)
{
    return m ? m->get_sample_count() : 0;
}

void tavrel_storage_set_content_info(tavrel_storage_master_i* m, const tavrel_storage_content_info* info)
{
    // A null record is ignored rather than passed on, so it cannot be used to reset the content
    // information.
    if (m && info)
        m->set_content_info(info);
}

const tavrel_storage_content_info* tavrel_storage_get_content_info(tavrel_storage_master_i* m)
{
    return m ? m->get_content_info() : nullptr;
}

const tavrel_storage_sp_config* tavrel_storage_get_int_mezz_sp_config(tavrel_storage_master_i* m)
{
    return m ? m->get_int_mezz_sp_config() : nullptr;
}

const tavrel_storage_sp_config* tavrel_storage_get_emission_sp_config(tavrel_storage_master_i* m)
{
    return m ? m->get_emission_sp_config() : nullptr;
}

const tavrel_storage_sp_config* tavrel_storage_get_ldr_sp_config(tavrel_storage_master_i* m)
{
    return m ? m->get_ldr_sp_config() : nullptr;
}

void tavrel_storage_set_ovp_metadata(tavrel_storage_master_i* m, const tavrel_storage_ovp_metadata* ovp)
{
    // Both pointers must be set; otherwise the call leaves the master's record as it was and
    // reports nothing.
    if (m && ovp)
        m->set_ovp_metadata(ovp);
}

const tavrel_storage_ovp_metadata* tavrel_storage_get_ovp_metadata(tavrel_storage_master_i* m)
{
    return m ? m->get_ovp_metadata() : nullptr;
}

const tavrel_storage_trim_mode_record* tavrel_storage_get_trim_mode_record(tavrel_storage_master_i* m,
                                                                           uint8_t config)
{
    // The configuration index is not range-checked here but handed to the master unchanged.
    return m ? m->get_trim_mode_record(config) : nullptr;
}

void tavrel_storage_set_trim_mode_record(tavrel_storage_master_i* m, uint8_t config,
                                         const tavrel_storage_trim_mode_record* trim)
{
    if (m && trim)
        m->set_trim_mode_record(config, trim);
}

uint8_t tavrel_storage_seek(tavrel_storage_master_i* m, uint64_t position)
{
    return m ? m->seek(position) : kNoMaster;
}

// Shares the master's extended operation and passes null for the bed count. Each implementation of
// get_event_count_ex therefore has to accept a null last argument.
uint8_t tavrel_storage_get_event_count(tavrel_storage_master_i* m, uint64_t sampleCount, uint64_t* count)
{
    return m ? m->get_event_count_ex(sampleCount, count, nullptr) : kNoMaster;
}

uint8_t tavrel_storage_get_event_count_ex(tavrel_storage_master_i* m, uint64_t sampleCount, uint64_t* count,
                                          uint64_t* bedCount)
{
    return m ? m->get_event_count_ex(sampleCount, count, bedCount) : kNoMaster;
}

uint8_t tavrel_storage_get_sample_count_until_next_update_ex(tavrel_storage_master_i* m, uint64_t* samples,
                                                             bool objectsOnly)
{
    return m ? m->get_sample_count_until_next_update_ex(samples, objectsOnly ? true : false) : kNoMaster;
}

// On a null master samplesRead is not written, so the status has to be checked before the count is
// used. The sample count comes before the plane offset here, the reverse of the write calls.
uint8_t tavrel_storage_read_float(tavrel_storage_master_i* m, float** planes, tavrel_storage_metadata* records,
                                  uint64_t sampleCount, uint64_t planeOffset, uint64_t* samplesRead)
{
    return m ? m->read_float(planes, records, sampleCount, planeOffset, samplesRead) : kNoMaster;
}

// Offset comes first, then count. Both are uint64_t, so swapping them compiles without complaint:
// writing 512 samples from offset 0 is (planes, 0, 512, ...), while the read order (512, 0) would
// ask for 0 samples at offset 512.
uint8_t tavrel_storage_write_float(tavrel_storage_master_i* m, float** planes, uint64_t planeOffset,
                                   uint64_t sampleCount, const tavrel_storage_metadata* records, uint64_t recordCount)
{
    return m ? m->write_float(planes, planeOffset, sampleCount, records, recordCount) : kNoMaster;
}

// Takes its arguments in the order of the float read, with 32-bit integer planes in place of float
// ones.
uint8_t tavrel_storage_read_int(tavrel_storage_master_i* m, int32_t** planes, tavrel_storage_metadata* records,
                                uint64_t sampleCount, uint64_t planeOffset, uint64_t* samplesRead)
{
    return m ? m->read_int(planes, records, sampleCount, planeOffset, samplesRead) : kNoMaster;
}

// Keeps the float write's order, offset before count; the record count is separate from the sample
// count and comes last.
uint8_t tavrel_storage_write_int(tavrel_storage_master_i* m, int32_t** planes, uint64_t planeOffset,
                                 uint64_t sampleCount, const tavrel_storage_metadata* records, uint64_t recordCount)
{
    return m ? m->write_int(planes, planeOffset, sampleCount, records, recordCount) : kNoMaster;
}

// For a null master count keeps its old value, so a loop over the file list must not start before
// the status is checked.
uint8_t tavrel_storage_get_master_file_list_count(tavrel_storage_master_i* m, uint64_t* count)
{
    return m ? m->get_master_file_list_count(count) : kNoMaster;
}

const char* tavrel_storage_get_master_file_list_item(tavrel_storage_master_i* m, uint64_t index)
{
    return m ? m->get_master_file_list_item(index) : nullptr;
}

// Neither valid nor value is written for a null master; a caller that reads valid without looking
// at the status needs to have set it beforehand.
uint8_t tavrel_storage_get_program_head_track_mode(tavrel_storage_master_i* m, uint16_t channel, uint8_t* valid,
                                                   uint8_t* value)
{
    return m ? m->get_program_head_track_mode(channel, valid, value) : kNoMaster;
}

void tavrel_storage_set_program_head_track_mode(tavrel_storage_master_i* m, uint16_t channel, uint8_t value)
{
    if (m)
        m->set_program_head_track_mode(channel, value);
}

uint8_t tavrel_storage_get_program_binaural_render_mode(tavrel_storage_master_i* m, uint16_t channel,
                                                        uint8_t* valid, uint8_t* value)
{
    return m ? m->get_program_binaural_render_mode(channel, valid, value) : kNoMaster;
}

void tavrel_storage_set_program_binaural_render_mode(tavrel_storage_master_i* m, uint16_t channel, uint8_t value)
{
    if (m)
        m->set_program_binaural_render_mode(channel, value);
}

uint8_t tavrel_storage_get_program_trim_bypass(tavrel_storage_master_i* m, uint16_t channel, uint8_t* valid,
                                               uint8_t* value)
{
    return m ? m->get_program_trim_bypass(channel, valid, value) : kNoMaster;
}

void tavrel_storage_set_program_trim_bypass(tavrel_storage_master_i* m, uint16_t channel, uint8_t value)
{
    if (m)
        m->set_program_trim_bypass(channel, value);
}

// Unlike the void setters above, this one returns a status, so a null master and the master's own
// result both reach the caller.
uint8_t tavrel_storage_set_video_frame_rate(tavrel_storage_master_i* m, uint8_t code)
{
    return m ? m->set_video_frame_rate(code) : kNoMaster;
}

uint8_t tavrel_storage_get_open_mode(tavrel_storage_master_i* m)
{
    // The answer for a null master is an ordinary mode, not an error code, so it doesn't reveal
    // that the master was missing. The braces make the constant a uint8_t and would fail to
    // compile if it did not fit.
    return m ? m->get_open_mode() : uint8_t{TAVREL_STORAGE_OPEN_MODE_READ_ONLY};
}

uint8_t tavrel_storage_get_channel_file_id(tavrel_storage_master_i* m, uint16_t channel, uint32_t* id)
{
    // The output pointer is tested before the master, so a call with both null reports the missing
    // output argument and not kNoMaster. The other wrappers leave their output pointers to the
    // master.
    if (!id)
        return TAVREL_STORAGE_RES_MISSING_OUTPUT_ARGUMENT;
    return m ? m->get_channel_file_id(channel, id) : kNoMaster;
}

}  // extern "C"
