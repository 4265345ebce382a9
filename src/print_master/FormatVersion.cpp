#include "print_master/FormatVersion.h"

#include <locale>
#include <sstream>

namespace tavrel_storage {

FormatVersion::FormatVersion(const std::string& text)
{
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    uint32_t* parts[] = {&major, &minor, &micro};
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            char dot = 0;
            if (!in.get(dot) || dot != '.')
                return;
        }
        // A sign is not a number here: "-1" must not wrap to a huge version.
        const int next = in.peek();
        if (next < '0' || next > '9')
            return;
        uint32_t value = 0;
        if (!(in >> value))
            return;
        *parts[i] = value;
    }
}

std::string FormatVersion::toString() const
{
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(micro);
}

}  // namespace tavrel_storage
