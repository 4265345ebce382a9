#include "MasterSource.h"

#include <cstring>

#include "tavrel_storage/tavrel_storage.h"

namespace tavrel_storage {

MasterSource::~MasterSource() = default;

void copy_content_info(const tavrel_storage_content_info* from, tavrel_storage_content_info* out)
{
    if (!out)
        return;
    if (!from) {
        tavrel_storage_set_content_info_defaults(out);
        return;
    }
    *out = *from;
    const std::size_t size = sizeof(out->content_creation_tool);
    const void* nul = std::memchr(from->content_creation_tool, 0, size);
    const std::size_t length = nul ? static_cast<const char*>(nul) - from->content_creation_tool : size - 1;
    std::memset(out->content_creation_tool, 0, size);
    std::memcpy(out->content_creation_tool, from->content_creation_tool, length);
}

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
    const float reported = (static_cast<float>(scaler->index) + fraction) * scaler->scale + scaler->base;
    const uint8_t answer = scaler->callback(reported, scaler->user);
    scaler->stopped = answer == 1;
    return answer;
}

}  // namespace tavrel_storage
