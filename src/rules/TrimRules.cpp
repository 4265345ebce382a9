/*
 * Converts trim settings between the storage record, which holds balances as signed floats, and
 * the metadata entry, which holds each as a sign and a level of 0 to 127. Both record conversions
 * go through the same pair of balance helpers, so the two directions share one scale.
 */
#include "rules/TrimRules.h"

#include "rules/NumericRules.h"

namespace tavrel_storage {

namespace {
// The table is its own inverse: entry 1 gives 3 and entry 3 gives 1.
constexpr uint8_t kTrimConfigOfEntry[kTrimConfigCount] = {0, 3, 6, 1, 4, 7, 2, 5, 8};
}  // namespace

uint8_t trim_config_of_entry(std::size_t entry)
{
    return entry < kTrimConfigCount ? kTrimConfigOfEntry[entry] : 0;
}

int32_t clamp_balance_level(int32_t level)
{
    return level < 0 ? 0 : level > 127 ? 127 : level;
}

void balance_to_sign_level(float value, int32_t& sign, int32_t& level)
{
    // Zero counts as positive, so the sign is never 0 and can be divided by below.
    sign = value < 0.0f ? -1 : 1;
    // Single precision: the same value always gives the same step in every format.
    const float scaled = value / static_cast<float>(sign) * 127.0f + 0.5f;
    // For -0.5 the sign is -1 and scaled is 63.5 + 0.5, so the level is 64, which reads back as
    // about -0.504. Values beyond 1 in size end at 127.
    level = clamp_balance_level(saturatingInt32(scaled));
}

float balance_from_sign_level(int32_t sign, int32_t level)
{
    const float magnitude = static_cast<float>(clamp_balance_level(level)) / 127.0f;
    // A sign of 0 reads as positive.
    return sign < 0 ? -magnitude : magnitude;
}

void trim_record_to_entry(const tavrel_storage_trim_mode_record& record, tavrel_sup_ovmd_trim_config& entry)
{
    entry.trim_mode = record.trim_mode != 0 ? 1 : 0;
    entry.center_trim = record.center_trim;
    entry.surround_trim = record.surround_trim;
    entry.height_trim = record.height_trim;
    balance_to_sign_level(record.front_back_balance_overhead_floor, entry.fbb_overhead_floor_sign,
                          entry.fbb_overhead_floor_level);
    balance_to_sign_level(record.front_back_balance_listener, entry.fbb_listener_sign, entry.fbb_listener_level);
}

tavrel_storage_trim_mode_record trim_record_from_entry(const tavrel_sup_ovmd_trim_config& entry)
{
    tavrel_storage_trim_mode_record record{};
    record.trim_mode = entry.trim_mode != 0 ? 1 : 0;
    record.center_trim = entry.center_trim;
    record.surround_trim = entry.surround_trim;
    record.height_trim = entry.height_trim;
    record.front_back_balance_overhead_floor =
        balance_from_sign_level(entry.fbb_overhead_floor_sign, entry.fbb_overhead_floor_level);
    record.front_back_balance_listener = balance_from_sign_level(entry.fbb_listener_sign, entry.fbb_listener_level);
    return record;
}

}  // namespace tavrel_storage
