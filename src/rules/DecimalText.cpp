#include "rules/DecimalText.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <string>
#include <system_error>

namespace tavrel_storage {

namespace {

bool isDigit(char c)
{
    return unsigned(c - '0') <= 9u;
}

// Where a decimal's text has the form of one: the sign is skipped, the rest must match.
bool decimalForm(const char*& p, const char* end, bool& negative)
{
    negative = p != end && *p == '-';
    if (p != end && (*p == '-' || *p == '+'))
        ++p;
    const char* q = p;
    bool digits = false;
    while (q != end && isDigit(*q)) {
        ++q;
        digits = true;
    }
    if (q != end && *q == '.') {
        ++q;
        while (q != end && isDigit(*q)) {
            ++q;
            digits = true;
        }
    }
    if (!digits)
        return false;
    if (q != end && (*q == 'e' || *q == 'E')) {
        ++q;
        if (q != end && (*q == '-' || *q == '+'))
            ++q;
        if (q == end || !isDigit(*q))
            return false;
        while (q != end && isDigit(*q))
            ++q;
    }
    return q == end;
}

template <class T>
bool readWhole(const char* text, const char* end, T& value)
{
    if (!text || !end || end <= text)
        return false;
    const char* p = text;
    bool negative = false;
    if (!decimalForm(p, end, negative))
        return false;
    T magnitude{};
    const auto result = std::from_chars(p, end, magnitude, std::chars_format::general);
    if (result.ptr != end && result.ec != std::errc::result_out_of_range)
        return false;
    if (result.ec == std::errc::result_out_of_range) {
        // Below the smallest subnormal is zero; beyond the largest value is no number.
        const std::string copy(p, end);
        if (!(std::fabs(strtod_classic_general(copy.c_str(), nullptr)) < 1.0))
            return false;
        magnitude = T(0);
    } else if (result.ec != std::errc() || !std::isfinite(magnitude)) {
        return false;
    }
    value = negative ? -magnitude : magnitude;
    return true;
}

}  // namespace

bool read_whole_decimal(const char* text, const char* end, double& value)
{
    return readWhole(text, end, value);
}

bool read_whole_decimal(const char* text, const char* end, float& value)
{
    return readWhole(text, end, value);
}

double strtod_classic_general(const char* text, char** end)
{
    static const locale_t classic = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return strtod_l(text, end, classic);
}

}  // namespace tavrel_storage
