#include "adm/AdmHelpers.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "adm/AdmModel.h"
#include "adm/XmlStrings.h"

namespace tavrel_storage_adm {

namespace {

const XMLCh* findAttribute(const XMLCh* name, const xercesc::AttributeList& attributes)
{
    const XMLSize_t count = attributes.getLength();
    for (XMLSize_t i = 0; i < count; ++i) {
        if (xmlEquals(attributes.getName(i), name))
            return attributes.getValue(i);
    }
    return nullptr;
}

std::string attributeText(const XMLCh* value)
{
    if (!value)
        return std::string();
    std::size_t length = 0;
    while (value[length] != 0) {
        if (++length > kMaxAdmValueLength)
            throw InvalidDocumentFormat("XML attribute value too long");
    }
    return utf16ToUtf8(value, length);
}

// One field of a timecode: base-10 with the C library (white space and sign allowed).
bool readField(const char*& cursor, long& value)
{
    char* end = nullptr;
    errno = 0;
    value = std::strtol(cursor, &end, 10);
    if (end == cursor)
        return false;
    cursor = end;
    return true;
}

// Units of 1/100000 s to text; `units` is the unrounded count, checked against 0 and 24 hours
// before it becomes an integer (an out-of-range float conversion is undefined).
std::string unitsToTimecode(double units)
{
    constexpr double kDay = 24.0 * 3600.0 * 100000.0;
    if (!(units > -1.0) || std::trunc(units) >= kDay)
        throw InvalidTimecodeFormat("Timecode value is past 24 hours boundary.");
    const auto u = std::uint64_t(units > 0.0 ? units : 0.0);
    char text[32];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u.%05u", unsigned(u / 360000000u), unsigned((u / 6000000u) % 60u),
                  unsigned((u / 100000u) % 60u), unsigned(u % 100000u));
    return text;
}

}  // namespace

std::string requiredAttribute(const XMLCh* name, const xercesc::AttributeList& attributes)
{
    const XMLCh* value = findAttribute(name, attributes);
    if (!value)
        throw InvalidDocumentFormat("Missing required XML element attribute");
    return attributeText(value);
}

std::string optionalAttribute(const XMLCh* name, const xercesc::AttributeList& attributes)
{
    return attributeText(findAttribute(name, attributes));
}

namespace {

// Longest run of digits read for either part of a fraction (keeps every product in 64 bits).
constexpr std::ptrdiff_t kMaxFractionDigits = 9;

// A run of decimal digits, no sign or white space; the number of digits read.
std::ptrdiff_t readDigits(const char*& cursor, std::uint64_t& value)
{
    const char* start = cursor;
    value = 0;
    while (*cursor >= '0' && *cursor <= '9') {
        if (cursor - start < kMaxFractionDigits)
            value = value * 10 + std::uint64_t(*cursor - '0');
        ++cursor;
    }
    return cursor - start;
}

// The whole text, field by field; the fraction as numerator / denominator.
void parseTimecodeText(const std::string& text, AdmTimecode& tc)
{
    const char* cursor = text.c_str();
    const char* const end = text.c_str() + text.size();
    long value = 0;

    // Ranges are checked on the full value: 4294967296 must not pass as 0.
    if (!readField(cursor, value))
        throw InvalidTimecodeFormat("Expecting a number for hours");
    if (*cursor != ':' || value < 0 || value > 23)
        throw InvalidTimecodeFormat("Invalid value for hours");
    tc.hours = std::uint32_t(value);
    ++cursor;

    if (!readField(cursor, value))
        throw InvalidTimecodeFormat("Expecting a number for minutes");
    if (*cursor != ':' || value < 0 || value > 59)
        throw InvalidTimecodeFormat("Invalid value for minutes");
    tc.minutes = std::uint32_t(value);
    ++cursor;

    if (!readField(cursor, value))
        throw InvalidTimecodeFormat("Expecting a number of seconds");
    if (*cursor == '\0' || value < 0 || value > 59)
        throw InvalidTimecodeFormat("Invalid value for seconds");
    tc.seconds = std::uint32_t(value);
    if (*cursor != '.' && *cursor != ',' && *cursor != ':' && *cursor != ';')
        throw InvalidTimecodeFormat("Invalid field delimeter");
    ++cursor;

    // The fraction is digits only: a sign or blank would change its value or its scale.
    std::uint64_t numerator = 0;
    const std::ptrdiff_t digits = readDigits(cursor, numerator);
    if (digits == 0)
        throw InvalidTimecodeFormat("Expecting a number for microseconds");
    std::uint64_t denominator = 1;
    if (*cursor == 'S') {
        // Samples and their rate: "ss.24000S48000" is half a second.
        ++cursor;
        const std::ptrdiff_t rateDigits = readDigits(cursor, denominator);
        if (rateDigits == 0)
            throw InvalidTimecodeFormat("Expecting a number for microseconds");
        if (digits > kMaxFractionDigits || rateDigits > kMaxFractionDigits || cursor != end)
            throw InvalidTimecodeFormat("Microseconds length is invalid");
        // A whole second or more in the fraction would belong to the seconds.
        if (numerator >= denominator)
            throw InvalidTimecodeFormat("Invalid value for seconds");
    } else {
        if (digits > kMaxFractionDigits || cursor != end)
            throw InvalidTimecodeFormat("Microseconds length is invalid");
        for (std::ptrdiff_t k = 0; k < digits; ++k)
            denominator *= 10;
    }
    tc.fractionNumerator = numerator;
    tc.fractionDenominator = denominator;
    tc.microseconds = std::uint32_t(numerator * 1000000u / denominator);
}

}  // namespace

AdmTimecode parseAdmTimecode(const std::string& text)
{
    AdmTimecode tc;
    parseTimecodeText(text, tc);
    return tc;
}

void parseAdmTimecode(const std::string& text, std::uint32_t& hours, std::uint32_t& minutes, std::uint32_t& seconds,
                      std::uint32_t& microseconds)
{
    const AdmTimecode tc = parseAdmTimecode(text);
    hours = tc.hours;
    minutes = tc.minutes;
    seconds = tc.seconds;
    microseconds = tc.microseconds;
}

double admTimecodeToSeconds(const std::string& text)
{
    if (text.empty())
        return 0.0;
    const AdmTimecode tc = parseAdmTimecode(text);
    // The exact fraction: a sample count is no whole number of microseconds.
    return double(tc.minutes) * 60.0 + double(tc.hours) * 3600.0 +
           (double(tc.fractionNumerator) / double(tc.fractionDenominator) + double(tc.seconds));
}

std::string secondsToAdmTimecode(double seconds)
{
    return unitsToTimecode(seconds * 100000.0 + 0.5);
}

std::string samplesToAdmTimecode(std::uint64_t samples, double rate)
{
    return unitsToTimecode(double(samples) / rate * 100000.0 + 0.5);
}

}  // namespace tavrel_storage_adm
