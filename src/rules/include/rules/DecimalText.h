#pragma once

// The one exact reader of decimal numbers in text files (print-master event files, master-file
// event files). Plain decimals, the numbers writers write, are read here; every other text goes to
// the general parser (strtod in the "C" locale), and both give the same value, bit for bit.

#include <cstdint>
#include <cstring>

#include "tavrel_storage/export.h"

namespace tavrel_storage {

namespace decimal_text {

constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
constexpr uint64_t kScales[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
// Up to 15 digits make an integer below 2^53, exact in a double like the powers of ten above.
constexpr unsigned kMostDigits = 15;

// How many of the eight bytes at p are leading digits, and their value. A loop per digit ends
// after a varying count of them, which the processor mispredicts for about every number.
inline unsigned leadingDigits(const char* p, uint64_t& value)
{
    uint64_t bytes;
    std::memcpy(&bytes, p, sizeof bytes);
    // Digits become 0..9; adding 0x76 sets the top bit of every other byte from the lowest one up
    // (a carry can only reach the bytes above the first non-digit, which are not looked at).
    const uint64_t digits = bytes ^ 0x3030303030303030ull;
    const uint64_t nonDigit = ((digits + 0x7676767676767676ull) | digits) & 0x8080808080808080ull;
    const unsigned count = nonDigit ? unsigned(__builtin_ctzll(nonDigit)) / 8 : 8;
    // The first character is the lowest byte: shifted up, the missing digits read as leading zeros.
    uint64_t v = count ? digits << (8 * (8 - count)) : 0;
    v = ((v & 0x0F0F0F0F0F0F0F0Full) * 2561) >> 8;
    v = ((v & 0x00FF00FF00FF00FFull) * 6553601) >> 16;
    value = ((v & 0x0000FFFF0000FFFFull) * 42949672960001ull) >> 32;
    return count;
}

// Digits from p on into mantissa, eight at a time while 8 bytes before `readable` (if given)
// remain; stops at the first other character or once more digits than an exact integer holds
// have been seen (the mantissa is then of no use).
inline const char* digitRun(const char* p, const char* readable, uint64_t& mantissa, unsigned& digits)
{
    for (;;) {
        if (readable && readable - p >= 8) {
            uint64_t chunk;
            const unsigned count = leadingDigits(p, chunk);
            mantissa = mantissa * kScales[count] + chunk;
            p += count;
            digits += count;
            if (count < 8 || digits > kMostDigits)
                return p;
        } else {
            if (unsigned(*p - '0') > 9u || digits > kMostDigits)
                return p;
            mantissa = mantissa * 10 + uint64_t(*p - '0');
            ++p;
            ++digits;
        }
    }
}

}  // namespace decimal_text

// A plain decimal at p (no blank skipped): an optional '-', digits, a '.' and digits, at least one
// digit and at most 15 in all, followed by no further digit and no exponent or hexadecimal mark.
// Its value is the digits' integer divided by a power of ten, both exact, so one correctly rounded
// division: what strtod gives. False, with nothing set, for any other text; the caller's general
// parser decides those. Where 8 bytes may be read from any point before `readable`, the digits of
// the fraction are taken eight at a time. The text ends at a character that is no digit (its
// terminating zero).
inline bool read_plain_decimal(const char* p, double& value, const char*& end, const char* readable = nullptr)
{
    using namespace decimal_text;
    const bool negative = *p == '-';
    p += negative ? 1 : 0;
    // Whole parts are short, mostly one digit: taken one at a time.
    uint64_t mantissa = 0;
    unsigned digits = 0;
    if (unsigned(*p - '0') <= 9u) {
        mantissa = unsigned(*p - '0');
        digits = 1;
        ++p;
        if (unsigned(*p - '0') <= 9u)
            p = digitRun(p, nullptr, mantissa, digits);
    }
    unsigned fraction = 0;
    if (*p == '.') {
        ++p;
        const unsigned whole = digits;
        if (readable && readable - p >= 8) {
            uint64_t chunk;
            const unsigned count = leadingDigits(p, chunk);
            mantissa = mantissa * kScales[count] + chunk;
            p += count;
            digits += count;
            if (count == 8 && digits <= kMostDigits)
                p = digitRun(p, readable, mantissa, digits);
        } else {
            p = digitRun(p, nullptr, mantissa, digits);
        }
        fraction = digits - whole;
    } else if (char(*p | 0x20) == 'x') {
        return false;  // "0x": hexadecimal
    }
    // From 1 to 15 digits; 'e' and 'E' (like 'x' and 'X') differ in one bit only.
    if (digits - 1u >= kMostDigits || char(*p | 0x20) == 'e')
        return false;
    const double magnitude = double(mantissa) / kPowersOfTen[fraction];
    value = negative ? -magnitude : magnitude;
    end = p;
    return true;
}

// The zero-terminated text from `begin` without the blanks (' ', '\t' to '\r') at either end, as
// [begin, end): where a value is a whole line or element.
inline void trim_blanks(const char*& begin, const char*& end)
{
    const auto blank = [](char c) { return c == ' ' || unsigned(c - '\t') < 5u; };
    while (blank(*begin))
        ++begin;
    end = begin + std::strlen(begin);
    while (end > begin && blank(end[-1]))
        --end;
}

// A number that is the whole of [text, end): an optional sign, digits with at most one point, an
// optional exponent; no blank, no other text, no hexadecimal form, no nan or infinity ("1,5",
// "0x1p-1" and "24abc" are no numbers). Correctly rounded, subnormals included; a value beyond the
// type's range, or too small for a subnormal, is no number. The float form is the double's value
// rounded to a float, as every format keeps it, so "3.40282347e+38" is the largest float.
TAVREL_STORAGE_API bool read_whole_decimal(const char* text, const char* end, double& value);
TAVREL_STORAGE_API bool read_whole_decimal(const char* text, const char* end, float& value);
// Why [text, end) is no number for read_whole_decimal (double): a number's form out of range
// ("1e999", "inf"), "nan", or any other text.
enum class DecimalFault { None, OutOfRange, NotANumber, Invalid };
TAVREL_STORAGE_API DecimalFault decimal_fault(const char* text, const char* end);

// The one reader of integers in text files: [text, end) whole is an optional sign and decimal
// digits, leading zeros decimal ("12abc", "1.5", "1e3", "0x10" and "" are no integers), within
// [minimum, maximum]. Callers drop the blanks around a value first (trim_blanks).
enum class IntegerFault { None, Invalid, OutOfRange };
TAVREL_STORAGE_API IntegerFault read_whole_integer(const char* text, const char* end, int64_t minimum, int64_t maximum,
                                                   int64_t& value);
// The same for fields of 0 to `maximum` that reach past the signed range; a sign may lead, a
// negative value is out of range.
TAVREL_STORAGE_API IntegerFault read_whole_unsigned(const char* text, const char* end, uint64_t maximum,
                                                    uint64_t& value);

// strtod in the "C" locale, whatever the process locale: blanks skipped, the rest left at *end.
TAVREL_STORAGE_API double strtod_classic_general(const char* text, char** end);

inline double strtod_classic(const char* text, char** end)
{
    const char* p = text;
    while (*p == ' ' || unsigned(*p - '\t') < 5u)
        ++p;
    double value;
    const char* after;
    if (!read_plain_decimal(p, value, after))
        return strtod_classic_general(text, end);
    if (end)
        *end = const_cast<char*>(after);
    return value;
}

}  // namespace tavrel_storage
