#pragma once

// Number texts of the print-master files, independent of the process locale.

#include <cstdint>
#include <string>

namespace tavrel_storage::rpl {

// The C library's base-10 strtol in the "C" locale (white space skipped, the rest left). Decimal
// numbers are read by tavrel_storage::strtod_classic (rules/DecimalText.h).
long long strtollClassic(const char* text, char** end);

// printf's "%.<digits>f" in the "C" locale.
std::string fixedText(double value, int digits);

}  // namespace tavrel_storage::rpl
