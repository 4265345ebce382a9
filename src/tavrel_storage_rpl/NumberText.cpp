#include "NumberText.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <system_error>

namespace tavrel_storage::rpl {

namespace {

locale_t classicLocale()
{
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return locale;
}

}  // namespace

double strtodClassic(const char* text, char** end)
{
    // The files' numbers are short plain decimals. Up to 15 digits make an exact integer, and
    // dividing it by an exact power of ten rounds once: the correctly rounded value strtod gives.
    // Every other text (exponents, hexadecimal, inf, nan, a sign of '+', longer numbers) goes to
    // strtod itself.
    static constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                              1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    const bool negative = *p == '-';
    if (negative)
        ++p;
    uint64_t mantissa = 0;
    int digits = 0;
    const char* const whole = p;
    for (; isDigit(*p) && digits <= 15; ++p, ++digits)
        mantissa = mantissa * 10 + uint64_t(*p - '0');
    bool any = p != whole;
    int fraction = 0;
    if (*p == '.') {
        const char* const first = ++p;
        for (; isDigit(*p) && digits <= 15; ++p, ++digits)
            mantissa = mantissa * 10 + uint64_t(*p - '0');
        fraction = int(p - first);
        any = any || fraction > 0;
    }
    if (!any || digits > 15 || isDigit(*p) || *p == 'e' || *p == 'E' || *p == 'x' || *p == 'X' || *p == 'p' ||
        *p == 'P')
        return strtod_l(text, end, classicLocale());
    const double magnitude = double(mantissa) / kPowersOfTen[fraction];
    if (end)
        *end = const_cast<char*>(p);
    return negative ? -magnitude : magnitude;
}

long long strtollClassic(const char* text, char** end) { return strtoll_l(text, end, 10, classicLocale()); }

std::string fixedText(double value, int digits)
{
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, digits);
    if (result.ec != std::errc())
        return std::isnan(value) ? "nan" : (value < 0 ? "-inf" : "inf");
    return std::string(buffer, result.ptr);
}

}  // namespace tavrel_storage::rpl
