#pragma once

// Trims as every format carries them. The metadata block holds nine trim entries in its own
// order of trim configurations (configuration = 3 x surround level + height level); each
// front-back balance (-1 to +1) is a sign and a level of 0 to 127 in 127ths.

#include <cstddef>
#include <cstdint>

#include "rules/TrimEntry.h"
#include "tavrel_storage/export.h"
#include "tavrel_storage/records.h"

namespace tavrel_storage {

constexpr std::size_t kTrimConfigCount = 9;

// The trim configuration held by entry 0..8 of the metadata block; 0 past entry 8.
TAVREL_STORAGE_API uint8_t trim_config_of_entry(std::size_t entry);

// Levels past 127 (from callers or damaged records) are full balance, never wrapped.
TAVREL_STORAGE_API int32_t clamp_balance_level(int32_t level);
// Sign -1 for negative values, else +1; the level rounds |value| x 127 in single precision and
// clamps to 127, so 1.004 and 1.5 are full balance. NaN has no direction: the centre (+1, 0).
TAVREL_STORAGE_API void balance_to_sign_level(float value, int32_t& sign, int32_t& level);
// Any negative sign is the back; the level is clamped as above.
TAVREL_STORAGE_API float balance_from_sign_level(int32_t sign, int32_t level);

// A record and a metadata entry hold the same trim; the flag reads 1 for any non-zero value.
TAVREL_STORAGE_API void trim_record_to_entry(const tavrel_storage_trim_mode_record& record,
                                             tavrel_sup_ovmd_trim_config& entry);
TAVREL_STORAGE_API tavrel_storage_trim_mode_record trim_record_from_entry(const tavrel_sup_ovmd_trim_config& entry);

// The trim records of a metadata block's nine entries: set(configuration, record), in entry order.
template <class Set>
void for_each_trim_record(const tavrel_sup_ovmd_trim_config (&entries)[kTrimConfigCount], Set&& set)
{
    for (std::size_t entry = 0; entry < kTrimConfigCount; ++entry)
        set(trim_config_of_entry(entry), trim_record_from_entry(entries[entry]));
}

}  // namespace tavrel_storage
