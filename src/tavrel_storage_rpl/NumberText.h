#pragma once

// Number texts of the print-master files, independent of the process locale. Numbers are read by
// the readers of rules/DecimalText.h.

#include <cstdint>
#include <string>

namespace tavrel_storage::rpl {

// printf's "%.<digits>f" in the "C" locale.
std::string fixedText(double value, int digits);

}  // namespace tavrel_storage::rpl
