#pragma once

// Conversions of values from callers and files that every format shares: saturating
// double-to-integer casts (a plain cast of a value out of range is undefined) and the clamp that
// leaves the unset-position marker alone. Inline: several run once per sample.

#include <cstdint>
#include <limits>

namespace tavrel_storage {

// An unset position or size; never clamped, never scaled.
constexpr float kUnsetCoordinate = -1000.0f;

// Truncate toward zero; NaN gives 0, values past the range give the nearest limit.
inline int32_t saturatingInt32(double value)
{
    if (!(value == value))
        return 0;
    if (value >= 2147483647.0)
        return std::numeric_limits<int32_t>::max();
    if (value <= -2147483648.0)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

inline int64_t saturatingInt64(double value)
{
    if (!(value == value))
        return 0;
    if (value >= 9223372036854775807.0)  // 2^63
        return std::numeric_limits<int64_t>::max();
    if (value <= -9223372036854775808.0)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

// Negative values and NaN give 0.
inline uint32_t saturatingUint32(double value)
{
    if (!(value > 0.0))
        return 0;
    if (value >= 4294967295.0)
        return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(value);
}

// Negative values and NaN give 0.
inline uint64_t saturatingUint64(double value)
{
    if (!(value > 0.0))
        return 0;
    if (value >= 18446744073709551615.0)  // 2^64
        return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(value);
}

constexpr bool fits_int32(int64_t value)
{
    return value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max();
}

// Clamped to [low, high]; the unset marker and NaN pass unchanged (NaN is refused or mapped by
// the caller, which knows what it means there). Doubles from text are clamped before they
// narrow to float.
inline float clampKeepingUnset(double value, float low, float high)
{
    if (value == static_cast<double>(kUnsetCoordinate) || !(value == value))
        return static_cast<float>(value);
    if (value < low)
        return low;
    if (value > high)
        return high;
    return static_cast<float>(value);
}

}  // namespace tavrel_storage
