/*
 * Formats a double with fixed decimals through to_chars, which ignores the locale.
 */
#include "NumberText.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace tavrel_storage::rpl {

std::string fixedText(double value, int digits)
{
    // Holds the largest double's 309 integer digits, a sign, the point and 89 decimals.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, digits);
    if (result.ec != std::errc())
        return std::isnan(value) ? "nan" : (value < 0 ? "-inf" : "inf");
    return std::string(buffer, result.ptr);
}

}  // namespace tavrel_storage::rpl
