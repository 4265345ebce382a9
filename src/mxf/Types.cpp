/*
 * Compares, prints, parses and generates the fixed-size identifiers of the MXF layer, and
 * normalises its rationals and timestamps. Text conversions share two nibble helpers, one for each
 * direction, and work byte by byte in storage order. The functions keep no state between calls, so
 * they can be called in any order.
 */
#include "mxf/Types.h"

#include "mxf/Errors.h"

#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <numeric>

namespace tavrel_storage::mxf {

namespace {

const char kHex[] = "0123456789abcdef";

void appendHex(std::string& s, std::uint8_t b) {
    s += kHex[b >> 4];
    s += kHex[b & 15];
}

// Returns -1 for a non-digit, which fromText rejects unless it is a hyphen and hexToBytes skips as
// a separator.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Index 7 holds the registry version of a SMPTE label, so labels differing only there count as
// equal.
bool Ul::matches(const Ul& o) const {
    for (std::size_t i = 0; i < 16; ++i)
        if (i != 7 && bytes[i] != o.bytes[i]) return false;
    return true;
}

// Also ignores index 5, which in a set key tells how lengths and tags are coded.
bool Ul::matchesKey(const Ul& o) const {
    for (std::size_t i = 0; i < 16; ++i)
        if (i != 7 && i != 5 && bytes[i] != o.bytes[i]) return false;
    return true;
}

// Index 7 stays ignored, so n = 8 compares indices 0 to 6; n above 16 acts as 16, and n = 0
// matches everything.
bool Ul::matchesPrefix(const Ul& o, std::size_t n) const {
    for (std::size_t i = 0; i < n && i < 16; ++i)
        if (i != 7 && bytes[i] != o.bytes[i]) return false;
    return true;
}

std::string Ul::toText() const {
    std::string s;
    for (std::size_t i = 0; i < 16; ++i) {
        if (i && i % 4 == 0) s += '.';
        appendHex(s, bytes[i]);
    }
    return s;
}

bool Uuid::isNil() const {
    for (auto b : bytes)
        if (b) return false;
    return true;
}

std::string Uuid::toText() const {
    std::string s;
    for (std::size_t i = 0; i < 16; ++i) {
        // Hyphens before these bytes give the usual 8-4-4-4-12 digit groups.
        if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
        appendHex(s, bytes[i]);
    }
    return s;
}

Uuid Uuid::random() {
    Uuid u;
    std::size_t got = 0;
    while (got < 16) {
        // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
        // continues from what it already has.
        const ssize_t n = getrandom(u.bytes.data() + got, 16 - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw IoError("system random source failed");
        }
        got += std::size_t(n);
    }
    // Sets the version 4 and variant bits of a random UUID: 0xAB becomes 0x4B here, and 0xFF
    // becomes 0xBF in byte 8.
    u.bytes[6] = std::uint8_t((u.bytes[6] & 0x0F) | 0x40);
    u.bytes[8] = std::uint8_t((u.bytes[8] & 0x3F) | 0x80);
    return u;
}

// Hyphens are accepted anywhere; `out` changes only on success.
bool Uuid::fromText(const std::string& text, Uuid& out) {
    Uuid u;
    std::size_t digits = 0;
    for (char c : text) {
        if (c == '-') continue;
        const int v = hexValue(c);
        // Refusing a 33rd digit here keeps digits / 2 within the 16 bytes.
        if (v < 0 || digits >= 32) return false;
        u.bytes[digits / 2] = std::uint8_t(u.bytes[digits / 2] | (digits % 2 ? v : v << 4));
        ++digits;
    }
    if (digits != 32) return false;
    out = u;
    return true;
}

std::size_t hexToBytes(const std::string& text, std::uint8_t* out, std::size_t capacity) {
    std::size_t digits = 0;
    for (char c : text)
        if (hexValue(c) >= 0) ++digits;
    // A result above `capacity` is the size needed, and nothing has been written to `out`.
    if ((digits + 1) / 2 > capacity) return (digits + 1) / 2;
    std::size_t n = 0;
    int high = -1;
    for (char c : text) {
        const int v = hexValue(c);
        if (v < 0) continue;
        if (high < 0) {
            high = v;
        } else {
            out[n++] = std::uint8_t(high << 4 | v);
            high = -1;
        }
    }
    return n;
}

bool Umid::isNil() const {
    for (auto b : bytes)
        if (b) return false;
    return true;
}

Umid Umid::fromMaterial(const Uuid& material) {
    // SMPTE ST 330 basic UMID: universal label, length 0x13, zero instance number,
    // material number generated from a UUID (method 0x20, material type not identified).
    static const std::uint8_t kPrefix[16] = {0x06, 0x0a, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x05,
                                             0x01, 0x01, 0x0f, 0x20, 0x13, 0x00, 0x00, 0x00};
    Umid u;
    std::copy(kPrefix, kPrefix + 16, u.bytes.begin());
    std::copy(material.bytes.begin(), material.bytes.end(), u.bytes.begin() + 16);
    return u;
}

// Takes the last 16 bytes, undoing fromMaterial; the prefix is not checked.
Uuid Umid::material() const {
    Uuid u;
    std::copy(bytes.begin() + 16, bytes.end(), u.bytes.begin());
    return u;
}

Rational Rational::reduced() const {
    if (denominator == 0) return *this;
    // 64 bits let INT32_MIN be negated without overflow. For example, 48000/-2000 becomes
    // -48000/2000, then -24/1.
    std::int64_t n = numerator, d = denominator;
    if (d < 0) { n = -n; d = -d; }
    const std::int64_t g = std::gcd(n < 0 ? -n : n, d);
    if (g > 1) { n /= g; d /= g; }
    // Only INT32_MIN / -1 could leave the range; keep the original then.
    if (n > INT32_MAX || n < INT32_MIN || d > INT32_MAX) return *this;
    return Rational{std::int32_t(n), std::int32_t(d)};
}

Timestamp Timestamp::nowUtc() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    gmtime_r(&t, &tm);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    Timestamp ts;
    ts.year = std::uint16_t(tm.tm_year + 1900);
    ts.month = std::uint8_t(tm.tm_mon + 1);
    ts.day = std::uint8_t(tm.tm_mday);
    ts.hour = std::uint8_t(tm.tm_hour);
    ts.minute = std::uint8_t(tm.tm_min);
    ts.second = std::uint8_t(tm.tm_sec);
    // Counts units of 4 ms, so 999 ms gives 249 and fits the byte.
    ts.quarterMsec = std::uint8_t(ms / 4);
    return ts;
}

}  // namespace tavrel_storage::mxf
