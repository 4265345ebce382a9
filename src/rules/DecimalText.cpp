#include "rules/DecimalText.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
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
    if (result.ptr != end)
        return false;
    // Beyond the largest value, or so small that not even a subnormal holds it: no number.
    if (result.ec != std::errc() || !std::isfinite(magnitude))
        return false;
    value = negative ? -magnitude : magnitude;
    return true;
}

}  // namespace

DecimalFault decimal_fault(const char* text, const char* end)
{
    double value = 0.0;
    if (read_whole_decimal(text, end, value))
        return DecimalFault::None;
    const char* p = text;
    bool negative = false;
    if (p && end > p && decimalForm(p, end, negative))
        return DecimalFault::OutOfRange;
    // "nan" and "inf" in any letter case, as the C library reads them.
    p = text;
    if (p && end > p && (*p == '-' || *p == '+'))
        ++p;
    auto word = [&](const char* w) {
        const std::size_t n = std::strlen(w);
        if (std::size_t(end - p) < n)
            return false;
        for (std::size_t i = 0; i < n; ++i)
            if ((p[i] | 0x20) != w[i])
                return false;
        return true;
    };
    if (p && word("nan"))
        return DecimalFault::NotANumber;
    if (p && word("inf"))
        return DecimalFault::OutOfRange;
    return DecimalFault::Invalid;
}

bool read_whole_decimal(const char* text, const char* end, double& value)
{
    return readWhole(text, end, value);
}

bool read_whole_decimal(const char* text, const char* end, float& value)
{
    // Through the double, as every format keeps its numbers: a float of the same text is the same
    // float whichever file it came from. Past the largest float by less than half its last step
    // is the largest float; from there on it is no float.
    double number = 0.0;
    if (!readWhole(text, end, number))
        return false;
    constexpr double kLargest = double(std::numeric_limits<float>::max());
    constexpr double kBeyond = kLargest + 0x1p103;  // halfway to the next power of two
    if (std::fabs(number) >= kBeyond)
        return false;
    if (std::fabs(number) > kLargest)
        value = number < 0 ? -std::numeric_limits<float>::max() : std::numeric_limits<float>::max();
    else
        value = float(number);
    return true;
}

namespace {

// Sign and magnitude of [text, end) when it has an integer's form; the magnitude saturates.
IntegerFault integerForm(const char* text, const char* end, bool& negative, uint64_t& magnitude)
{
    if (!text || !end || end <= text)
        return IntegerFault::Invalid;
    const char* p = text;
    negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    if (p == end || !isDigit(*p))
        return IntegerFault::Invalid;
    const auto result = std::from_chars(p, end, magnitude);
    if (result.ptr != end) {
        // Digits all the way, but more than 64 bits hold.
        for (const char* q = p; q != end; ++q)
            if (!isDigit(*q))
                return IntegerFault::Invalid;
    }
    return result.ec == std::errc() ? IntegerFault::None : IntegerFault::OutOfRange;
}

}  // namespace

IntegerFault read_whole_integer(const char* text, const char* end, int64_t minimum, int64_t maximum, int64_t& value)
{
    bool negative = false;
    uint64_t magnitude = 0;
    const IntegerFault form = integerForm(text, end, negative, magnitude);
    if (form != IntegerFault::None)
        return form;
    constexpr uint64_t kLargest = uint64_t(std::numeric_limits<int64_t>::max());
    if (magnitude > kLargest + (negative ? 1 : 0))
        return IntegerFault::OutOfRange;
    const int64_t number = negative ? (magnitude == 0 ? 0 : -int64_t(magnitude - 1) - 1) : int64_t(magnitude);
    if (number < minimum || number > maximum)
        return IntegerFault::OutOfRange;
    value = number;
    return IntegerFault::None;
}

IntegerFault read_whole_unsigned(const char* text, const char* end, uint64_t maximum, uint64_t& value)
{
    bool negative = false;
    uint64_t magnitude = 0;
    const IntegerFault form = integerForm(text, end, negative, magnitude);
    if (form != IntegerFault::None)
        return form;
    if ((negative && magnitude != 0) || magnitude > maximum)
        return IntegerFault::OutOfRange;
    value = magnitude;
    return IntegerFault::None;
}

double strtod_classic_general(const char* text, char** end)
{
    static const locale_t classic = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return strtod_l(text, end, classic);
}

}  // namespace tavrel_storage
