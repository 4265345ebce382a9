#pragma once

// Conversions between the public per-element record tavrel_storage_metadata and the framework's
// InputControlEvent, and the small maps shared by the core and the IAB plug-in: zone code <->
// zone exclusion mask, program-mode codes, core channel type <-> bed channel id.

#include <cstdint>

#include "print_master/InputControlEvent.h"
#include "rules/NumericRules.h"
#include "tavrel_storage/export.h"
#include "tavrel_storage/records.h"

namespace tavrel_storage {

constexpr int32_t kNoBedChannelId = 37;

// Sets every attribute and presence mask 0x7dff; the event's updateFlag is left untouched.
TAVREL_STORAGE_API void metadata_record_to_event(const tavrel_storage_metadata& record, InputControlEvent& event);
// Writes the whole record.
TAVREL_STORAGE_API void event_to_metadata_record(tavrel_storage_metadata& record, const InputControlEvent& event);

// Record size clamped to [0, 1]; the unset marker -1000 passes.
TAVREL_STORAGE_API float object_size(const tavrel_storage_metadata& record);

TAVREL_STORAGE_API uint32_t zone_code_to_mask(uint8_t code);  // 1..5 -> 48, 12, 3, 60, 51; else 0
TAVREL_STORAGE_API uint8_t zone_mask_to_code(uint32_t mask);  // the inverse; other masks 0

// Record numbering of the program modes <-> event values.
TAVREL_STORAGE_API int32_t head_track_mode_to_event(uint8_t mode);        // 1 -> 1, 2 -> 0, else -1
TAVREL_STORAGE_API int32_t binaural_render_mode_to_event(uint8_t mode);   // 1 -> 0, 2 -> 1, 3 -> 2, else -1
TAVREL_STORAGE_API uint8_t head_track_mode_from_event(int32_t value);     // 0 -> 2, 1 -> 1, else 0
TAVREL_STORAGE_API uint8_t binaural_render_mode_from_event(int32_t value); // 0 -> 1, 1 -> 2, 2 -> 3, else 0

// Core channel type -> bed channel id (37 for anything else) and back (-1 for no channel type).
TAVREL_STORAGE_API int32_t chan_type_to_bed_channel_id(uint8_t channelType);
TAVREL_STORAGE_API int32_t bed_channel_id_to_chan_type(uint32_t bedChannelId);

// Sets sampleCount floats from firstSample on to 0.0 in each plane.
TAVREL_STORAGE_API void clear_channel_range(float* const* planes, uint64_t firstSample, uint64_t planeCount,
                                            uint64_t sampleCount);

}  // namespace tavrel_storage
