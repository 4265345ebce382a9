/*
 * Holds the helpers shared by timeline sources and the source that answers from an opened master.
 * MasterBackedSource keeps plain pointers to the master, its desc and its content info, and
 * forwards each question to them, with zero as the answer where a desc or content info is absent.
 * The free functions copy content info, count object channels and map the progress of one step
 * onto a larger whole.
 */
#include "MasterSource.h"

#include <cstring>

#include "tavrel_storage/tavrel_storage.h"

namespace tavrel_storage {

MasterSource::~MasterSource() = default;

// A null source yields the library defaults. The two records must be distinct, because clearing
// the text in out would otherwise wipe the text about to be copied.
void copy_content_info(const tavrel_storage_content_info* from, tavrel_storage_content_info* out)
{
    if (!out)
        return;
    if (!from) {
        tavrel_storage_set_content_info_defaults(out);
        return;
    }
    *out = *from;
    // Rewrites the text so that every byte after its end is zero. If the field has no terminator,
    // the last character is dropped to make room for one.
    const std::size_t size = sizeof(out->content_creation_tool);
    const void* nul = std::memchr(from->content_creation_tool, 0, size);
    const std::size_t length = nul ? static_cast<const char*>(nul) - from->content_creation_tool : size - 1;
    std::memset(out->content_creation_tool, 0, size);
    std::memcpy(out->content_creation_tool, from->content_creation_tool, length);
}

// A null desc or a null channel array counts as no objects.
uint32_t count_objects(const tavrel_storage_master_desc* desc)
{
    uint32_t objects = 0;
    if (desc && desc->channels) {
        for (uint16_t i = 0; i < desc->channel_count; ++i) {
            if (desc->channels[i].channel_type == TAVREL_STORAGE_CHAN_TYPE_OBJECT)
                ++objects;
        }
    }
    return objects;
}

uint8_t progress_scaler_callback(float fraction, void* user)
{
    auto* scaler = static_cast<ProgressScaler*>(user);
    if (!scaler)
        return 0;
    if (!scaler->callback) {
        scaler->stopped = false;
        return 0;
    }
    // With index 2, scale 0.25 and base 0, a fraction of 0.5 is reported as 0.625.
    const float reported = (static_cast<float>(scaler->index) + fraction) * scaler->scale + scaler->base;
    const uint8_t answer = scaler->callback(reported, scaler->user);
    // Only an answer of 1 counts as a stop, and each call overwrites the flag.
    scaler->stopped = answer == 1;
    return answer;
}

MasterBackedSource::MasterBackedSource(tavrel_storage_master_i* master, const tavrel_storage_master_desc* desc)
    : master_(master), desc_(desc), contentInfo_(tavrel_storage_get_content_info(master))
{
}

uint8_t MasterBackedSource::getVideoFrameRate()
{
    return contentInfo_ ? contentInfo_->video_frame_rate : 0;
}

uint32_t MasterBackedSource::getAudioSampleRate()
{
    return desc_ ? desc_->audio_sample_rate_hz : 0;
}

double MasterBackedSource::getStartTimeSeconds()
{
    return contentInfo_ ? contentInfo_->start_time_seconds : 0.0;
}

uint8_t MasterBackedSource::getSampleFormat()
{
    return desc_ ? desc_->sample_format : 0;
}

// Asks the master again instead of using the stored pointer, and writes defaults when there is no
// info.
void MasterBackedSource::getContentInfo(tavrel_storage_content_info* out)
{
    copy_content_info(tavrel_storage_get_content_info(master_), out);
}

// If the master has no such config, out keeps its old contents, so the caller must initialise it;
// the next three getters behave the same way.
void MasterBackedSource::getIntMezzSpConfig(tavrel_storage_sp_config* out)
{
    if (const tavrel_storage_sp_config* sp = tavrel_storage_get_int_mezz_sp_config(master_); sp && out)
        *out = *sp;
}

void MasterBackedSource::getEmissionSpConfig(tavrel_storage_sp_config* out)
{
    if (const tavrel_storage_sp_config* sp = tavrel_storage_get_emission_sp_config(master_); sp && out)
        *out = *sp;
}

void MasterBackedSource::getLdrSpConfig(tavrel_storage_sp_config* out)
{
    if (const tavrel_storage_sp_config* sp = tavrel_storage_get_ldr_sp_config(master_); sp && out)
        *out = *sp;
}

void MasterBackedSource::getOvpMetadata(tavrel_storage_ovp_metadata* out)
{
    if (const tavrel_storage_ovp_metadata* ovp = tavrel_storage_get_ovp_metadata(master_); ovp && out)
        *out = *ovp;
}

// Passes on the master's own pointer instead of copying the record.
const tavrel_storage_trim_mode_record* MasterBackedSource::getTrimModeRecord(uint8_t config)
{
    return tavrel_storage_get_trim_mode_record(master_, config);
}

}  // namespace tavrel_storage
