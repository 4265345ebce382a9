#pragma once

// Attribute look-ups on the SAX attribute list, and ADM timecodes (hh:mm:ss.fffff, or a
// fraction of samples hh:mm:ss.zzzzzSfffff) to and from seconds. The helpers throw and never log.

#include <cstdint>
#include <string>

#include <xercesc/sax/AttributeList.hpp>

namespace tavrel_storage_adm {

// Longest attribute value or element text (UTF-16 code units) that a reader keeps. ADM IDs,
// names and times are short; a longer value is refused rather than copied around.
constexpr std::size_t kMaxAdmValueLength = 65536;

// The attribute's value as UTF-8; throws InvalidDocumentFormat when it is absent.
std::string requiredAttribute(const XMLCh* name, const xercesc::AttributeList& attributes);
// The attribute's value as UTF-8, or an empty text when it is absent.
std::string optionalAttribute(const XMLCh* name, const xercesc::AttributeList& attributes);

struct AdmTimecode {
    std::uint32_t hours = 0;
    std::uint32_t minutes = 0;
    std::uint32_t seconds = 0;
    std::uint32_t microseconds = 0;  // the fraction, truncated to whole microseconds
    // The fraction as written: digits over 10^digits ("10.5000"), or samples over the sample
    // rate ("10.24000S48000").
    std::uint64_t fractionNumerator = 0;
    std::uint64_t fractionDenominator = 1;
};

// hh:mm:ss.fffff (1 to 9 fraction digits) or hh:mm:ss.zzzzzSfffff (samples and sample rate, 1 to
// 9 digits each): two digits per field, digits only. The whole text must parse; throws
// InvalidTimecodeFormat saying why.
AdmTimecode parseAdmTimecode(const std::string& text);
void parseAdmTimecode(const std::string& text, std::uint32_t& hours, std::uint32_t& minutes, std::uint32_t& seconds,
                      std::uint32_t& microseconds);
// A time attribute's value, or an empty text when it is absent. Throws InvalidDocumentFormat
// naming the element, the attribute, its value and why, when a present value (empty included) is
// no ADM time.
std::string admTimeAttribute(const XMLCh* name, const xercesc::AttributeList& attributes, const char* element,
                             const char* attribute);
// An empty text gives 0.0.
double admTimecodeToSeconds(const std::string& text);
// Rounded to 1/100000 s; throws InvalidTimecodeFormat when negative or at/after 24 hours.
std::string secondsToAdmTimecode(double seconds);
std::string samplesToAdmTimecode(std::uint64_t samples, double rate);

}  // namespace tavrel_storage_adm
