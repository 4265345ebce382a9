#include "adm/AdmHelpers.h"

#include <cmath>
#include <cstdio>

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

// Two digits of a field and the character after them; the field's value.
std::uint32_t readTwoDigits(const char*& cursor, const char* field, char after, std::uint32_t most)
{
    if (!(cursor[0] >= '0' && cursor[0] <= '9' && cursor[1] >= '0' && cursor[1] <= '9'))
        throw InvalidTimecodeFormat(std::string("the ") + field + " must be two digits");
    const std::uint32_t value = std::uint32_t(cursor[0] - '0') * 10 + std::uint32_t(cursor[1] - '0');
    if (value > most)
        throw InvalidTimecodeFormat(std::string("the ") + field + " must not pass " + std::to_string(most));
    cursor += 2;
    if (*cursor != after)
        throw InvalidTimecodeFormat(std::string("the ") + field + " must be followed by '" + after + "'");
    ++cursor;
    return value;
}

// The whole text: hh:mm:ss. then 1 to 9 digits, or samples 'S' rate; the fraction as numerator
// over denominator. Nothing else: a frame count after a ':' or a sign in a field would be misread.
void parseTimecodeText(const std::string& text, AdmTimecode& tc)
{
    if (text.find('\0') != std::string::npos)
        throw InvalidTimecodeFormat("it holds a NUL character");
    const char* cursor = text.c_str();
    const char* const end = text.c_str() + text.size();
    tc.hours = readTwoDigits(cursor, "hours", ':', 23);
    tc.minutes = readTwoDigits(cursor, "minutes", ':', 59);
    tc.seconds = readTwoDigits(cursor, "seconds", '.', 59);

    std::uint64_t numerator = 0;
    const std::ptrdiff_t digits = readDigits(cursor, numerator);
    if (digits == 0)
        throw InvalidTimecodeFormat("the fraction after '.' must be digits");
    if (digits > kMaxFractionDigits)
        throw InvalidTimecodeFormat("the fraction has more than 9 digits");
    std::uint64_t denominator = 1;
    if (*cursor == 'S') {
        // Samples and their rate: "ss.24000S48000" is half a second.
        ++cursor;
        const std::ptrdiff_t rateDigits = readDigits(cursor, denominator);
        if (rateDigits == 0)
            throw InvalidTimecodeFormat("the sample rate after 'S' must be digits");
        if (cursor != end)
            throw InvalidTimecodeFormat("nothing may follow the sample rate");
        if (rateDigits > kMaxFractionDigits)
            throw InvalidTimecodeFormat("the sample rate has more than 9 digits");
        // A whole second or more in the fraction would belong to the seconds.
        if (numerator >= denominator)
            throw InvalidTimecodeFormat("the sample count must be less than the sample rate");
    } else {
        if (cursor != end)
            throw InvalidTimecodeFormat("the fraction must be digits only");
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

std::string admTimeAttribute(const XMLCh* name, const xercesc::AttributeList& attributes, const char* element,
                             const char* attribute)
{
    const XMLCh* found = findAttribute(name, attributes);
    if (!found)
        return std::string();
    const std::string value = attributeText(found);
    // An attribute written empty is a malformed time, not an absent one.
    try {
        parseAdmTimecode(value);
    } catch (const InvalidTimecodeFormat& e) {
        throw InvalidDocumentFormat(std::string(element) + " " + attribute + "=\"" + value +
                                    "\" is not an ADM time (hh:mm:ss.fffff or hh:mm:ss.sssssSrate): " + e.what());
    }
    return value;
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
