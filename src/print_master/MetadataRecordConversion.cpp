/*
 * Converts metadata records to input control events and back, and maps channel types to bed
 * channel ids. Records hold small codes and linear gain, while events hold masks, signed modes and
 * decibels. The round trip is lossy: codes and masks without a counterpart fall back to a default,
 * and values are clamped or reduced to on and off.
 */
#include "print_master/MetadataRecordConversion.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "rules/FieldLimits.h"

namespace tavrel_storage {

namespace {

// The table is searched in both directions and the first match wins, so a new row must repeat
// neither a type nor an id.
struct ChanTypeRow {
    uint8_t channelType;
    int32_t bedChannelId;
};

// Core channel type -> bed channel id; bed channel ids 30 and 31 also read as Lts and Rts.
constexpr ChanTypeRow kChanTypeRows[] = {
    {TAVREL_STORAGE_CHAN_TYPE_L, 0},     {TAVREL_STORAGE_CHAN_TYPE_R, 1},     {TAVREL_STORAGE_CHAN_TYPE_C, 2},
    {TAVREL_STORAGE_CHAN_TYPE_LFE, 3},   {TAVREL_STORAGE_CHAN_TYPE_LS, 15},   {TAVREL_STORAGE_CHAN_TYPE_RS, 16},
    {TAVREL_STORAGE_CHAN_TYPE_LSS, 4},   {TAVREL_STORAGE_CHAN_TYPE_RSS, 5},   {TAVREL_STORAGE_CHAN_TYPE_LRS, 6},
    {TAVREL_STORAGE_CHAN_TYPE_RRS, 7},   {TAVREL_STORAGE_CHAN_TYPE_LFH, 32},  {TAVREL_STORAGE_CHAN_TYPE_RFH, 33},
    {TAVREL_STORAGE_CHAN_TYPE_LTS, 8},   {TAVREL_STORAGE_CHAN_TYPE_RTS, 9},   {TAVREL_STORAGE_CHAN_TYPE_LRH, 34},
    {TAVREL_STORAGE_CHAN_TYPE_RRH, 35},  {TAVREL_STORAGE_CHAN_TYPE_LW, 17},   {TAVREL_STORAGE_CHAN_TYPE_RW, 18},
    {TAVREL_STORAGE_CHAN_TYPE_LFE2, 36},
};

constexpr uint32_t kZoneMasks[] = {48, 12, 3, 60, 51};  // zone codes 1 to 5

}  // namespace

// Code 4 reads index 3 and gives 60; code 0 and codes above 5 give 0.
uint32_t zone_code_to_mask(uint8_t code)
{
    return code >= 1 && code <= 5 ? kZoneMasks[code - 1] : 0;
}

// Masks overlap (60 is 48 | 12), so only a whole match counts. A mask such as 15 is in no row and
// gives 0, just as an empty mask does.
uint8_t zone_mask_to_code(uint32_t mask)
{
    for (uint8_t i = 0; i < 5; ++i) {
        if (kZoneMasks[i] == mask)
            return static_cast<uint8_t>(i + 1);
    }
    return 0;
}

// Codes 1 and 2 become 1 and 0; -1, the value of a default state, stands for the rest.
int32_t head_track_mode_to_event(uint8_t mode)
{
    switch (mode) {
    case 1: return 1;
    case 2: return 0;
    default: return -1;
    }
}

int32_t binaural_render_mode_to_event(uint8_t mode)
{
    switch (mode) {
    case 1: return 0;
    case 2: return 1;
    case 3: return 2;
    default: return -1;
    }
}

// Inverse of head_track_mode_to_event; values other than 0 and 1 become code 0.
uint8_t head_track_mode_from_event(int32_t value)
{
    switch (value) {
    case 0: return 2;
    case 1: return 1;
    default: return 0;
    }
}

// Codes are the event value plus one, which leaves 0 free for -1 and unknown values.
uint8_t binaural_render_mode_from_event(int32_t value)
{
    switch (value) {
    case 0: return 1;
    case 1: return 2;
    case 2: return 3;
    default: return 0;
    }
}

void metadata_record_to_event(const tavrel_storage_metadata& r, InputControlEvent& e)
{
    e.id = r.elementIndex;
    e.samplePosition = r.samplePosition;
    // A record is a full state, so a later merge by this mask takes every attribute from the
    // event.
    e.presenceMask = ICE_ALL;
    e.active = r.positionActive != 0 ? 1 : 0;
    e.x = clampKeepingUnset(r.x, 0.0f, 1.0f);
    e.y = clampKeepingUnset(r.y, 0.0f, 1.0f);
    e.z = clampKeepingUnset(r.z, kLowestHeight, 1.0f);
    // The two flags have opposite sense: snap 0 means interpolate 1.
    e.interpolate = r.snap == 0 ? 1 : 0;
    e.elevation = r.elevation != 0 ? 1 : 0;
    e.zones = zone_code_to_mask(r.zoneCode);
    e.size = clampKeepingUnset(r.size, 0.0f, 1.0f);
    e.decorrelation = r.decorrelation != 0.0f ? 1 : 0;  // NaN counts as on
    e.headTrackMode = head_track_mode_to_event(r.headTrackMode);
    e.binauralRenderMode = binaural_render_mode_to_event(r.binauralRenderMode);
    e.rampLength = r.carriedValue;
    e.trimBypass = r.trimBypass != 0 ? 1 : 0;
    // Linear 0.5 becomes about -6.02 dB. Zero gets minus infinity directly, without taking the
    // logarithm of zero.
    e.gain = r.gain != 0.0f ? 20.0f * std::log10(r.gain) : -std::numeric_limits<float>::infinity();
}

void event_to_metadata_record(tavrel_storage_metadata& r, const InputControlEvent& e)
{
    // A field not assigned below reads as zero.
    std::memset(&r, 0, sizeof r);
    // Only the low 16 bits of the id are kept: 65537 becomes 1.
    r.elementIndex = static_cast<uint16_t>(e.id & 0xffffu);
    r.samplePosition = e.samplePosition;
    r.updateFlag = e.updateFlag;
    r.positionActive = e.active;
    // Minus infinity is the event's form of linear zero; NaN and plus infinity go on to the other
    // branch.
    if (!std::isfinite(e.gain) && e.gain < 0.0f)
        r.gain = 0.0f;
    else
        r.gain = e.gain == 0.0f ? 1.0f : std::pow(10.0f, e.gain / 20.0f);  // 0 dB is the common case
    r.aux1 = 1.0f;
    // Only when both coordinates are unset does the object go inactive at the centre. This must
    // come after positionActive is copied from the event, which would otherwise overwrite the 0.
    if (e.x == kUnsetCoordinate && e.y == kUnsetCoordinate) {
        r.positionActive = 0;
        r.x = 0.5f;
        r.y = 0.5f;
    } else {
        r.x = clampKeepingUnset(e.x, 0.0f, 1.0f);
        r.y = clampKeepingUnset(e.y, 0.0f, 1.0f);
    }
    r.z = clampKeepingUnset(e.z, kLowestHeight, 1.0f);
    r.snap = e.interpolate == 0 ? 1 : 0;
    r.elevation = e.elevation;
    r.zoneCode = zone_mask_to_code(e.zones);
    r.size = clampKeepingUnset(e.size, 0.0f, 1.0f);
    // Copied from the clamped size, so all three agree.
    r.size2 = r.size;
    r.size3 = r.size;
    // The amount is not kept: a record with 0.3 comes back as 1.0.
    r.decorrelation = e.decorrelation != 0 ? 1.0f : 0.0f;
    r.aux2 = 0;
    r.aux3 = 0;
    r.aux4 = -1.0f;
    r.aux5 = -1.0f;
    r.headTrackMode = head_track_mode_from_event(e.headTrackMode);
    r.binauralRenderMode = binaural_render_mode_from_event(e.binauralRenderMode);
    r.aux6 = 0;
    r.carriedValue = e.rampLength;
    r.trimBypass = e.trimBypass;
}

float object_size(const tavrel_storage_metadata& record)
{
    return clampKeepingUnset(record.size, 0.0f, 1.0f);
}

int32_t chan_type_to_bed_channel_id(uint8_t channelType)
{
    for (const ChanTypeRow& row : kChanTypeRows) {
        if (row.channelType == channelType)
            return row.bedChannelId;
    }
    return kNoBedChannelId;
}

// Not a strict inverse: id 30 gives Lts, which maps back to 8. The signed result leaves room for
// -1, meaning no such channel.
int32_t bed_channel_id_to_chan_type(uint32_t bedChannelId)
{
    if (bedChannelId == 30)
        return TAVREL_STORAGE_CHAN_TYPE_LTS;
    if (bedChannelId == 31)
        return TAVREL_STORAGE_CHAN_TYPE_RTS;
    for (const ChanTypeRow& row : kChanTypeRows) {
        if (static_cast<uint32_t>(row.bedChannelId) == bedChannelId)
            return row.channelType;
    }
    return -1;
}

// Writes silence into the same sample range of each plane, skipping null planes. The caller must
// ensure that firstSample + sampleCount fits in every non-null plane.
void clear_channel_range(float* const* planes, uint64_t firstSample, uint64_t planeCount, uint64_t sampleCount)
{
    if (!planes || sampleCount == 0)
        return;
    for (uint64_t p = 0; p < planeCount; ++p) {
        // The offset counts floats but memset counts bytes: 256 samples clear 1024 bytes with
        // 4-byte floats.
        if (planes[p])
            std::memset(planes[p] + firstSample, 0, sampleCount * sizeof(float));
    }
}

}  // namespace tavrel_storage
