#pragma once

// The raw track descriptor (what a caller fills before creating an IAB track file, and what a raw
// track hands back after opening one) and the frame shared info that every frame of a track
// shares. Callers outside the plug-in reach the descriptor only through the exports below.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tavrel_storage/export.h"
#include "tavrel_storage/records.h"

extern "C" {

// An edit rate; passed by value as one 64-bit word, numerator in the low half.
struct tavrel_storage_iab_rational {
    int32_t numerator;
    int32_t denominator;
};

struct tavrel_storage_iab_frame_shared_info {
    uint8_t type;  // 0 DCP, 1 IMF
    uint32_t audio_sample_rate;
    double frame_rate;  // frames per second, 24000/1001 for 23.976
    uint32_t bit_depth;
    uint8_t is_tavrel;
    uint32_t channel_count;
    const tavrel_storage_channel_desc* channels;  // owned by whoever filled the record
};

}  // extern "C"

// Owns its texts and channel list. Plug-in code reads the fields directly.
struct tavrel_storage_iab_raw_desc_s {
    tavrel_storage_iab_raw_desc_s();

    uint8_t type = 1;  // 0 DCP, 1 IMF
    uint32_t audio_sample_rate = 48000;
    std::vector<tavrel_storage_channel_desc> channel_descs;
    tavrel_storage_content_info content_info;  // its video frame rate is the track's
    std::string track_uuid;                    // "" lets the writer make a random one
    std::optional<std::string> title;
    std::optional<std::string> title_version;
    std::optional<std::string> audio_content_kind;
    std::optional<std::string> audio_element_kind;
    std::optional<std::string> spoken_language;
    std::optional<uint8_t> audio_alignment_level;
    std::optional<tavrel_storage_iab_rational> reference_image_edit_rate;
};

// Allocates a descriptor with the defaults, stores it in *out (when out is not null) and returns
// it; null in both when memory is short.
TAVREL_PLUGIN_EXPORT tavrel_storage_iab_raw_desc_s* tavrel_storage_iab_raw_desc_init(tavrel_storage_iab_raw_desc_s** out);
// Null is ignored.
TAVREL_PLUGIN_EXPORT void tavrel_storage_iab_raw_desc_destroy(tavrel_storage_iab_raw_desc_s* desc);

TAVREL_PLUGIN_EXPORT uint8_t tavrel_storage_iab_raw_desc_get_type(const tavrel_storage_iab_raw_desc_s* desc);
TAVREL_PLUGIN_EXPORT void tavrel_storage_iab_raw_desc_set_type(tavrel_storage_iab_raw_desc_s* desc, uint8_t type);
TAVREL_PLUGIN_EXPORT uint32_t tavrel_storage_iab_raw_desc_get_audio_sample_rate(const tavrel_storage_iab_raw_desc_s* desc);
TAVREL_PLUGIN_EXPORT void tavrel_storage_iab_raw_desc_set_audio_sample_rate(tavrel_storage_iab_raw_desc_s* desc,
                                                                            uint32_t rate);

TAVREL_PLUGIN_EXPORT uint64_t tavrel_storage_iab_raw_desc_get_channel_count(const tavrel_storage_iab_raw_desc_s* desc);
// New entries are all-zero; surplus entries are dropped.
TAVREL_PLUGIN_EXPORT void tavrel_storage_iab_raw_desc_set_channel_count(tavrel_storage_iab_raw_desc_s* desc,
                                                                        uint16_t count);
// Null for an index at or past the count. Valid until the list is resized.
TAVREL_PLUGIN_EXPORT tavrel_storage_channel_desc* tavrel_storage_iab_raw_desc_get_channel_desc(
    tavrel_storage_iab_raw_desc_s* desc, uint16_t index);
// An index at or past the count, or a null entry, changes nothing.
TAVREL_PLUGIN_EXPORT void tavrel_storage_iab_raw_desc_set_channel_desc(tavrel_storage_iab_raw_desc_s* desc,
                                                                       uint16_t index,
                                                                       const tavrel_storage_channel_desc* entry);

TAVREL_PLUGIN_EXPORT tavrel_storage_content_info* tavrel_storage_iab_raw_desc_get_content_info(
    tavrel_storage_iab_raw_desc_s* desc);
// Copies the whole record; null changes nothing.
TAVREL_PLUGIN_EXPORT void tavrel_storage_iab_raw_desc_set_content_info(tavrel_storage_iab_raw_desc_s* desc,
                                                                       const tavrel_storage_content_info* info);

// Never null.
TAVREL_PLUGIN_EXPORT const char* tavrel_storage_iab_raw_desc_get_track_uuid(const tavrel_storage_iab_raw_desc_s* desc);
// Null changes nothing.
TAVREL_PLUGIN_EXPORT void tavrel_storage_iab_raw_desc_set_track_uuid(tavrel_storage_iab_raw_desc_s* desc,
                                                                     const char* uuid);

// Optional texts: the getters return null while unset; a null text given to a setter changes
// nothing, any other text (the empty one too) sets the field. A set field cannot be unset.
TAVREL_PLUGIN_EXPORT const char* tavrel_storage_iab_raw_desc_get_title(const tavrel_storage_iab_raw_desc_s* desc);
TAVREL_PLUGIN_EXPORT void tavrel_storage_iab_raw_desc_set_title(tavrel_storage_iab_raw_desc_s* desc, const char* text);
TAVREL_PLUGIN_EXPORT const char* tavrel_storage_iab_raw_desc_get_title_version(const tavrel_storage_iab_raw_desc_s* desc);
TAVREL_PLUGIN_EXPORT void tavrel_storage_iab_raw_desc_set_title_version(tavrel_storage_iab_raw_desc_s* desc,
                                                                        const char* text);
TAVREL_PLUGIN_EXPORT const char* tavrel_storage_iab_raw_desc_get_audio_content_kind(
    const tavrel_storage_iab_raw_desc_s* desc);
TAVREL_PLUGIN_EXPORT void tavrel_storage_iab_raw_desc_set_audio_content_kind(tavrel_storage_iab_raw_desc_s* desc,
                                                                             const char* text);
TAVREL_PLUGIN_EXPORT const char* tavrel_storage_iab_raw_desc_get_audio_element_kind(
    const tavrel_storage_iab_raw_desc_s* desc);
TAVREL_PLUGIN_EXPORT void tavrel_storage_iab_raw_desc_set_audio_element_kind(tavrel_storage_iab_raw_desc_s* desc,
                                                                             const char* text);
TAVREL_PLUGIN_EXPORT const char* tavrel_storage_iab_raw_desc_get_spoken_language(
    const tavrel_storage_iab_raw_desc_s* desc);
TAVREL_PLUGIN_EXPORT void tavrel_storage_iab_raw_desc_set_spoken_language(tavrel_storage_iab_raw_desc_s* desc,
                                                                          const char* text);

// Null while unset.
TAVREL_PLUGIN_EXPORT const uint8_t* tavrel_storage_iab_raw_desc_get_audio_alignment_level(
    const tavrel_storage_iab_raw_desc_s* desc);
TAVREL_PLUGIN_EXPORT void tavrel_storage_iab_raw_desc_set_audio_alignment_level(tavrel_storage_iab_raw_desc_s* desc,
                                                                                uint8_t level);
// Null while unset.
TAVREL_PLUGIN_EXPORT const tavrel_storage_iab_rational* tavrel_storage_iab_raw_desc_get_reference_image_edit_rate(
    const tavrel_storage_iab_raw_desc_s* desc);
// A rate with denominator 0 is ignored.
TAVREL_PLUGIN_EXPORT void tavrel_storage_iab_raw_desc_set_reference_image_edit_rate(
    tavrel_storage_iab_raw_desc_s* desc, tavrel_storage_iab_rational rate);
