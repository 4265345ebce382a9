#pragma once

#include <cstdint>
#include <string>

#include "tavrel_storage/export.h"

namespace tavrel_storage {

// The three-part version of a format; all zero means no version is given.
struct TAVREL_STORAGE_API FormatVersion {
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t micro = 0;

    FormatVersion() = default;
    FormatVersion(uint32_t major_, uint32_t minor_, uint32_t micro_) : major(major_), minor(minor_), micro(micro_) {}
    // Reads "major[.minor[.micro]]"; a missing or malformed part stays 0 and ends the reading.
    explicit FormatVersion(const std::string& text);
    // A version stated in a file: one to three whole numbers of digits joined by dots, blanks
    // only around it ("1abc", "1.0x", "1..2" and parts past 32 bits are none). False, with `out`
    // left alone, for any other text.
    static bool read(const std::string& text, FormatVersion& out);

    std::string toString() const;

    friend bool operator==(const FormatVersion& a, const FormatVersion& b)
    {
        return a.major == b.major && a.minor == b.minor && a.micro == b.micro;
    }
    friend bool operator!=(const FormatVersion& a, const FormatVersion& b) { return !(a == b); }
};

}  // namespace tavrel_storage
