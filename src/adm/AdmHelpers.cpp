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

AdmTimecode parseAdmTimecode(const std::string& text)
{
    AdmTimecode tc;
    parseAdmTimecode(text, tc.hours, tc.minutes, tc.seconds, tc.microseconds);
    return tc;
}

void parseAdmTimecode(const std::string& text, std::uint32_t& hours, std::uint32_t& minutes, std::uint32_t& seconds,
                      std::uint32_t& microseconds)
{
    const char* cursor = text.c_str();
    long value = 0;

    if (!readField(cursor, value))
        throw InvalidTimecodeFormat("Expecting a number for hours");
    if (*cursor != ':' || std::uint32_t(value) > 23)
        throw InvalidTimecodeFormat("Invalid value for hours");
    hours = std::uint32_t(value);
    ++cursor;

    if (!readField(cursor, value))
        throw InvalidTimecodeFormat("Expecting a number for minutes");
    if (*cursor != ':' || std::uint32_t(value) > 59)
        throw InvalidTimecodeFormat("Invalid value for minutes");
    minutes = std::uint32_t(value);
    ++cursor;

    if (!readField(cursor, value))
        throw InvalidTimecodeFormat("Expecting a number of seconds");
    if (*cursor == '\0' || std::uint32_t(value) > 59)
        throw InvalidTimecodeFormat("Invalid value for seconds");
    seconds = std::uint32_t(value);
    if (*cursor != '.' && *cursor != ',' && *cursor != ':' && *cursor != ';')
        throw InvalidTimecodeFormat("Invalid field delimeter");
    ++cursor;

    const char* fractionStart = cursor;
    if (!readField(cursor, value))
        throw InvalidTimecodeFormat("Expecting a number for microseconds");
    const std::ptrdiff_t digits = cursor - fractionStart;
    if (digits < 2 || digits > 5)
        throw InvalidTimecodeFormat("Microseconds length is invalid");
    std::uint32_t fraction = std::uint32_t(value);
    for (std::ptrdiff_t k = digits; k < 6; ++k)
        fraction *= 10;
    microseconds = fraction;
}

double admTimecodeToSeconds(const std::string& text)
{
    if (text.empty())
        return 0.0;
    const AdmTimecode tc = parseAdmTimecode(text);
    return double(tc.minutes) * 60.0 + double(tc.hours) * 3600.0 +
           (double(tc.microseconds) / 1000000.0 + double(tc.seconds));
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
