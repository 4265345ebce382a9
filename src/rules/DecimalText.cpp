#include "rules/DecimalText.h"

#include <clocale>
#include <cstdlib>
#include <locale.h>

namespace tavrel_storage {

double strtod_classic_general(const char* text, char** end)
{
    static const locale_t classic = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return strtod_l(text, end, classic);
}

}  // namespace tavrel_storage
