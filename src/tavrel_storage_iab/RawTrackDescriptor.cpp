/*
 * Implements the C-callable surface over a heap-allocated C++ descriptor, so that callers can fill
 * or read it without knowing its layout. A descriptor starts with its defaults, is changed field
 * by field through the setters and ends with the destroy call. Getters for texts, records and
 * optional values hand out pointers into the descriptor itself, so those pointers die with it.
 * Apart from destroy, the functions use the descriptor pointer unchecked, so it must not be null.
 */
#include "RawTrackDescriptor.h"

#include <new>

tavrel_storage_iab_raw_desc_s::tavrel_storage_iab_raw_desc_s()
{
    // The other members start from the initialisers in the class or start empty; this record takes
    // its defaults from a call.
    tavrel_storage_set_content_info_defaults(&content_info);
}

namespace {

// A text set to "" comes back as an empty string, not null, so callers can tell it from an unset
// one. The pointer holds until the field is next set.
const char* optional_text(const std::optional<std::string>& text)
{
    return text ? text->c_str() : nullptr;
}

// Setters return nothing, so a copy that cannot be made leaves the field as it was rather than
// letting the exception cross the C boundary.
template <typename Field>
void set_text(Field& field, const char* text)
{
    if (!text)
        return;
    try {
        // The temporary is built before the field is touched, so a failed allocation leaves the
        // old value whole. It also lets a caller pass back a pointer that the field's own getter
        // returned. The same assignment serves plain and optional strings.
        field = std::string(text);
    } catch (const std::bad_alloc&) {
    }
}

}  // namespace

tavrel_storage_iab_raw_desc_s* tavrel_storage_iab_raw_desc_init(tavrel_storage_iab_raw_desc_s** out)
{
    tavrel_storage_iab_raw_desc_s* desc = new (std::nothrow) tavrel_storage_iab_raw_desc_s;
    if (out)
        *out = desc;
    return desc;
}

void tavrel_storage_iab_raw_desc_destroy(tavrel_storage_iab_raw_desc_s* desc)
{
    // Pairs with the new in the init function, so a descriptor from there must be released here
    // and not with the caller's own free or delete.
    delete desc;
}

uint8_t tavrel_storage_iab_raw_desc_get_type(const tavrel_storage_iab_raw_desc_s* desc)
{
    return desc->type;
}

void tavrel_storage_iab_raw_desc_set_type(tavrel_storage_iab_raw_desc_s* desc, uint8_t type)
{
    // Stored without a range check, so values other than 0 and 1 are kept too.
    desc->type = type;
}

uint32_t tavrel_storage_iab_raw_desc_get_audio_sample_rate(const tavrel_storage_iab_raw_desc_s* desc)
{
    return desc->audio_sample_rate;
}

void tavrel_storage_iab_raw_desc_set_audio_sample_rate(tavrel_storage_iab_raw_desc_s* desc, uint32_t rate)
{
    desc->audio_sample_rate = rate;
}

uint64_t tavrel_storage_iab_raw_desc_get_channel_count(const tavrel_storage_iab_raw_desc_s* desc)
{
    return desc->channel_descs.size();
}

void tavrel_storage_iab_raw_desc_set_channel_count(tavrel_storage_iab_raw_desc_s* desc, uint16_t count)
{
    try {
        // Entries that fit are kept: going from 2 to 5 keeps entries 0 and 1 and adds three, and
        // going back to 2 drops those three.
        desc->channel_descs.resize(count, tavrel_storage_channel_desc{});
    } catch (const std::bad_alloc&) {
        // The list keeps its old size; the count getter tells the caller.
    }
}

tavrel_storage_channel_desc* tavrel_storage_iab_raw_desc_get_channel_desc(tavrel_storage_iab_raw_desc_s* desc,
                                                                          uint16_t index)
{
    // With 4 entries, index 3 gives the last one and index 4 gives null. Writes through the
    // pointer change the descriptor directly.
    return index < desc->channel_descs.size() ? &desc->channel_descs[index] : nullptr;
}

void tavrel_storage_iab_raw_desc_set_channel_desc(tavrel_storage_iab_raw_desc_s* desc, uint16_t index,
                                                  const tavrel_storage_channel_desc* entry)
{
    // The list does not grow here, so the channel count has to be set first.
    if (entry && index < desc->channel_descs.size())
        desc->channel_descs[index] = *entry;
}

tavrel_storage_content_info* tavrel_storage_iab_raw_desc_get_content_info(tavrel_storage_iab_raw_desc_s* desc)
{
    // Points at the live record, so a caller can change a single field in place without copying
    // the whole record back.
    return &desc->content_info;
}

void tavrel_storage_iab_raw_desc_set_content_info(tavrel_storage_iab_raw_desc_s* desc,
                                                  const tavrel_storage_content_info* info)
{
    if (info)
        desc->content_info = *info;
}

const char* tavrel_storage_iab_raw_desc_get_track_uuid(const tavrel_storage_iab_raw_desc_s* desc)
{
    return desc->track_uuid.c_str();
}

void tavrel_storage_iab_raw_desc_set_track_uuid(tavrel_storage_iab_raw_desc_s* desc, const char* uuid)
{
    // The text's form is not checked, and "" puts the field back to its default.
    set_text(desc->track_uuid, uuid);
}

const char* tavrel_storage_iab_raw_desc_get_title(const tavrel_storage_iab_raw_desc_s* desc)
{
    return optional_text(desc->title);
}

void tavrel_storage_iab_raw_desc_set_title(tavrel_storage_iab_raw_desc_s* desc, const char* text)
{
    set_text(desc->title, text);
}

const char* tavrel_storage_iab_raw_desc_get_title_version(const tavrel_storage_iab_raw_desc_s* desc)
{
    return optional_text(desc->title_version);
}

void tavrel_storage_iab_raw_desc_set_title_version(tavrel_storage_iab_raw_desc_s* desc, const char* text)
{
    set_text(desc->title_version, text);
}

const char* tavrel_storage_iab_raw_desc_get_audio_content_kind(const tavrel_storage_iab_raw_desc_s* desc)
{
    return optional_text(desc->audio_content_kind);
}

void tavrel_storage_iab_raw_desc_set_audio_content_kind(tavrel_storage_iab_raw_desc_s* desc, const char* text)
{
    set_text(desc->audio_content_kind, text);
}

const char* tavrel_storage_iab_raw_desc_get_audio_element_kind(const tavrel_storage_iab_raw_desc_s* desc)
{
    return optional_text(desc->audio_element_kind);
}

void tavrel_storage_iab_raw_desc_set_audio_element_kind(tavrel_storage_iab_raw_desc_s* desc, const char* text)
{
    set_text(desc->audio_element_kind, text);
}

const char* tavrel_storage_iab_raw_desc_get_spoken_language(const tavrel_storage_iab_raw_desc_s* desc)
{
    return optional_text(desc->spoken_language);
}

void tavrel_storage_iab_raw_desc_set_spoken_language(tavrel_storage_iab_raw_desc_s* desc, const char* text)
{
    set_text(desc->spoken_language, text);
}

const uint8_t* tavrel_storage_iab_raw_desc_get_audio_alignment_level(const tavrel_storage_iab_raw_desc_s* desc)
{
    // A level set to 0 gives a pointer to 0, which keeps it distinct from unset.
    return desc->audio_alignment_level ? &*desc->audio_alignment_level : nullptr;
}

void tavrel_storage_iab_raw_desc_set_audio_alignment_level(tavrel_storage_iab_raw_desc_s* desc, uint8_t level)
{
    desc->audio_alignment_level = level;
}

const tavrel_storage_iab_rational* tavrel_storage_iab_raw_desc_get_reference_image_edit_rate(
    const tavrel_storage_iab_raw_desc_s* desc)
{
    return desc->reference_image_edit_rate ? &*desc->reference_image_edit_rate : nullptr;
}

void tavrel_storage_iab_raw_desc_set_reference_image_edit_rate(tavrel_storage_iab_raw_desc_s* desc,
                                                               tavrel_storage_iab_rational rate)
{
    // A refused rate leaves any earlier one in place. Accepted rates are stored as given, without
    // reducing: 48/2 stays 48/2.
    if (rate.denominator != 0)
        desc->reference_image_edit_rate = rate;
}
