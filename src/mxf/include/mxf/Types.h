// Value types of MXF: universal labels, UUIDs, UMIDs, rationals and timestamps.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace tavrel_storage::mxf {

using Bytes16 = std::array<std::uint8_t, 16>;

// A SMPTE universal label (or a KLV key). Byte 7 is the registry version and byte 5 of a key
// carries its coding; matches() ignores the version byte, as readers must.
struct Ul {
    Bytes16 bytes{};

    bool operator==(const Ul& o) const { return bytes == o.bytes; }
    bool operator!=(const Ul& o) const { return bytes != o.bytes; }
    bool operator<(const Ul& o) const { return bytes < o.bytes; }
    // Equal apart from the registry version (byte 7).
    bool matches(const Ul& o) const;
    // Equal apart from the version (byte 7) and the set coding (byte 5): for keys of local sets.
    bool matchesKey(const Ul& o) const;
    // Equal in the first n bytes, ignoring the version byte.
    bool matchesPrefix(const Ul& o, std::size_t n) const;
    std::string toText() const;  // 32 lower-case hex digits, dotted every 4 bytes
};

struct Uuid {
    Bytes16 bytes{};

    bool operator==(const Uuid& o) const { return bytes == o.bytes; }
    bool operator!=(const Uuid& o) const { return bytes != o.bytes; }
    bool operator<(const Uuid& o) const { return bytes < o.bytes; }
    bool isNil() const;
    // Lower-case 8-4-4-4-12 text.
    std::string toText() const;
    // A version 4 UUID from the system random source. Throws IoError when the source fails.
    static Uuid random();
    // Parses exactly 32 hex digits; '-' may appear anywhere. Returns false otherwise.
    static bool fromText(const std::string& text, Uuid& out);
};

// Converts hexadecimal text to bytes the way asset ids are read from users: characters that are
// not hex digits are skipped and two digits make a byte (first digit high). With d digits, the
// result is ceil(d / 2) when that exceeds `capacity` (nothing is converted then), else floor(d / 2)
// bytes written to `out`. So a UUID is accepted with or without its dashes.
std::size_t hexToBytes(const std::string& text, std::uint8_t* out, std::size_t capacity);

// A basic (32-byte) SMPTE UMID as used for package ids.
struct Umid {
    std::array<std::uint8_t, 32> bytes{};

    bool operator==(const Umid& o) const { return bytes == o.bytes; }
    bool operator!=(const Umid& o) const { return bytes != o.bytes; }
    bool isNil() const;
    // The UMID our writer gives a package: SMPTE prefix (UUID material number) + material UUID.
    static Umid fromMaterial(const Uuid& material);
    Uuid material() const;  // bytes 16..31
};

struct Rational {
    std::int32_t numerator = 0;
    std::int32_t denominator = 0;

    bool operator==(const Rational& o) const {
        return numerator == o.numerator && denominator == o.denominator;
    }
    bool operator!=(const Rational& o) const { return !(*this == o); }
    double toDouble() const { return denominator == 0 ? 0.0 : double(numerator) / double(denominator); }
    // Lowest terms with the sign on the numerator; a zero denominator is returned unchanged.
    Rational reduced() const;
};

// MXF timestamp: date and time in UTC, milliseconds stored in units of 4 ms.
struct Timestamp {
    std::uint16_t year = 0;
    std::uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0, quarterMsec = 0;
    static Timestamp nowUtc();
};

}  // namespace tavrel_storage::mxf
