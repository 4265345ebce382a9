#pragma once

// What IAB codes mean in our terms, shared by the frame codec, the MXF storage, the raw track and
// the ADM helper: bed ChannelIDs <-> bed channel ids (the labels of BedChannelLabels.h), sample
// rate <-> IAB sample-rate code, and object gain <-> IAB gain code. One copy, so a file we write
// is always one we read back the same way.

#include <cstdint>

#include "tavrel_storage/export.h"

namespace tavrel_storage {

// Bed channel id given to a ChannelID that names no bed label.
constexpr uint32_t kIabNoBedChannel = 37;

// The bed channel id a bed ChannelID reads as: the nearest label of the nineteen that masters
// carry, by position (0x0B, 0x0C, 0x0D read as Lts, Rts, LFE; 0x80 to 0x89 as Lfh Rfh Lrh Rrh Lts
// Rts LFE LFE2 Lw Rw). An IMF file's ADM speaker label may give another. kIabNoBedChannel for
// reserved ids.
TAVREL_STORAGE_API uint32_t iab_channel_id_to_bed_channel_id(uint32_t channelId);

// True when a bed channel of that ChannelID may read as the bed channel id, as an IMF file's ADM
// speaker label may say: its own reading, or the other label of a ChannelID that stands for two
// (0x0B Lfh, 0x0C Rfh, 0x0D LFE2, the centre height Rfh, the top surround Rts) or that lies
// between labels (the surround heights as rear heights, or as the wides our older files wrote
// there). An id that names a label itself stays that label, whatever the ADM says.
TAVREL_STORAGE_API bool iab_channel_id_reads_as(uint32_t channelId, uint32_t bedChannelId);

// The ChannelID we write for a core channel type of a bed channel (L 0 ... LFE2 18) in a bed
// holding the types of `bedTypes` (bit n set for type n): no ChannelID twice in one bed. Lfh/Rfh
// are 0x0B/0x0C, or 0x0E/0x0F beside Lts or Rts; LFE2 is 0x0D, or 0x87 beside LFE; Lw/Rw
// 0x88/0x89. kNoIabChannelId for any other type.
constexpr uint32_t kNoIabChannelId = 0xFFFFFFFFu;
TAVREL_STORAGE_API uint32_t chan_type_to_iab_channel_id(uint8_t channelType, uint32_t bedTypes);

// IAB sample-rate code: 0 48 kHz, 1 96 kHz. kNoIabSampleRateCode for any other rate; 0 Hz for any
// other code.
constexpr uint8_t kNoIabSampleRateCode = 255;
TAVREL_STORAGE_API uint8_t iab_sample_rate_code(double hz);
TAVREL_STORAGE_API uint32_t iab_sample_rate_hz(uint32_t code);

// Object gain. A pan block's gain is a prefix (0 unity, 1 silent, 2 a code follows) and a 10-bit
// code: linear gain 2^(-code/64). Codes reach 1022; quieter gains are silent.
struct IabGain {
    uint8_t prefix;
    uint16_t code;  // meaningful with prefix 2
};
constexpr uint16_t kMaxIabGainCode = 1022;
// From a gain in dB (minus infinity silent). Gains above unity are written as unity.
TAVREL_STORAGE_API IabGain iab_gain_from_db(float db);
// To a gain in dB; minus infinity for silent.
TAVREL_STORAGE_API float iab_gain_to_db(IabGain gain);

}  // namespace tavrel_storage
