/*
 * Turns version texts of up to three dotted numbers into a FormatVersion and back. read refuses a
 * text that is not wholly a version, while the constructor keeps the leading parts it can take.
 */
#include "print_master/FormatVersion.h"

#include <algorithm>
#include <limits>
#include <locale>
#include <sstream>

#include "rules/DecimalText.h"

namespace tavrel_storage {

bool FormatVersion::read(const std::string& text, FormatVersion& out)
{
    const char* begin = text.c_str();
    const char* end = nullptr;
    trim_blanks(begin, end);
    FormatVersion read;
    uint32_t* parts[] = {&read.major, &read.minor, &read.micro};
    for (int i = 0; i < 3; ++i) {
        const char* dot = std::find(begin, end, '.');
        // Digits only: the integer reader would take a sign.
        uint64_t value = 0;
        if (begin == dot || *begin < '0' || *begin > '9' ||
            read_whole_unsigned(begin, dot, std::numeric_limits<uint32_t>::max(), value) != IntegerFault::None)
            return false;
        *parts[i] = static_cast<uint32_t>(value);
        if (dot == end) {
            // out is set only here, so a refused text leaves it as it was; "2.1" leaves micro as a
            // new FormatVersion has it.
            out = read;
            return true;
        }
        begin = dot + 1;
    }
    return false;
}

// Stops at the first part that does not fit: "1.2x" sets major and minor and leaves micro alone.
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
