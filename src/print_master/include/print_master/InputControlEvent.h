#pragma once

// One time-stamped metadata change of one element (an object or a bed channel): which attributes
// it carries (presence mask), where it takes effect, and the attribute values. Plain data.

#include <cstdint>

#include "tavrel_storage/export.h"

namespace tavrel_storage {

// Presence-mask bits, one per attribute. Bit 9 is never used; bit 14 belongs to the full set and
// carries no value.
enum InputControlBit : uint16_t {
    ICE_X = 0x0001,
    ICE_Y = 0x0002,
    ICE_Z = 0x0004,
    ICE_ELEVATION = 0x0008,
    ICE_INTERPOLATE = 0x0010,  // 0 snaps to a speaker
    ICE_HEAD_TRACK_MODE = 0x0020,
    ICE_BINAURAL_RENDER_MODE = 0x0040,
    ICE_ZONES = 0x0080,
    ICE_SIZE = 0x0100,
    ICE_DECORRELATION = 0x0400,
    ICE_RAMP_LENGTH = 0x0800,
    ICE_TRIM_BYPASS = 0x1000,
    ICE_GAIN = 0x2000,
    ICE_RESERVED = 0x4000,
    ICE_ALL = 0x7dff,
};

// The attribute block, copied and compared as a unit. Default values are the default state.
struct TAVREL_STORAGE_API InputControlAttributes {
    float x = 0.5f;
    float y = 0.5f;
    float z = 0.0f;
    uint8_t elevation = 1;
    uint32_t zones = 0;  // zone exclusion mask: 0, 48, 12, 3, 60 or 51
    uint8_t decorrelation = 0;
    float size = 0.0f;
    uint32_t interpolate = 1;
    int32_t headTrackMode = -1;
    int32_t binauralRenderMode = -1;
    uint8_t active = 1;  // copied with any of the bits y, z, elevation
    uint32_t rampLength = 0;
    uint8_t trimBypass = 0;
    float gain = 0.0f;  // dB, minus infinity allowed
};

struct TAVREL_STORAGE_API InputControlEvent : InputControlAttributes {
    uint64_t samplePosition = 0;
    uint32_t id = 0;
    uint8_t updateFlag = 0;
    uint8_t held = 0;  // stored although it repeats the state before it, because a change follows
    uint16_t presenceMask = 0;
};

// Copies the attributes selected by mask from source to destination (`active` with y, z or
// elevation).
TAVREL_STORAGE_API void mergeInputControlEvent(InputControlAttributes& destination, const InputControlAttributes& source,
                                               uint16_t mask);
// Copies the whole attribute block.
TAVREL_STORAGE_API void copyInputControlEventAttributes(InputControlAttributes& destination,
                                                        const InputControlAttributes& source);
// Equal within single-precision epsilon for coordinates and size; rampLength is not compared.
TAVREL_STORAGE_API bool sameInputControlEventAttributes(const InputControlAttributes& a, const InputControlAttributes& b);
// True when the block holds the default state, rampLength 0 included.
TAVREL_STORAGE_API bool isDefaultInputControlState(const InputControlAttributes& a);

// The update flag of the state record that a read at `position` starts with for an element, given
// the latest event the storage handed out for it: 0 only where that event is a change of the
// storage's own (update flag 0) lying exactly at `position`; 1 everywhere else, a state the
// storage hands out at `position` (update flag 1) included. Every master reads by this rule.
inline uint8_t state_record_update_flag(const InputControlEvent& latest, uint64_t position)
{
    return latest.samplePosition == position && latest.updateFlag == 0 ? 0 : 1;
}

}  // namespace tavrel_storage
