/*
 * Reads and writes the big-endian integers, identifiers, BER lengths and text of MXF structures.
 * Fixed-size reads call need(n) before touching the bytes and move pos_ on afterwards, so
 * consecutive calls walk through a structure field by field. The writer appends to out_, and
 * patchU32 fills in a value whose place was reserved earlier. The two text functions replace
 * malformed units with U+FFFD instead of failing.
 */
#include "mxf/ByteIo.h"

namespace tavrel_storage::mxf {

std::uint16_t ByteReader::u16() {
    need(2);
    const std::uint8_t* p = data_ + pos_;
    pos_ += 2;
    return std::uint16_t(p[0] << 8 | p[1]);
}

std::uint32_t ByteReader::u32() {
    need(4);
    const std::uint8_t* p = data_ + pos_;
    pos_ += 4;
    // Each byte is widened before its shift; a promoted p[0] of 0x80 or more shifted by 24 would
    // not fit a signed int.
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

std::uint64_t ByteReader::u64() {
    // The high half is read in its own statement because the operands of | have no fixed
    // evaluation order.
    const std::uint64_t hi = u32();
    return hi << 32 | u32();
}

Ul ByteReader::ul() {
    need(16);
    Ul v;
    std::memcpy(v.bytes.data(), data_ + pos_, 16);
    pos_ += 16;
    return v;
}

Uuid ByteReader::uuid() {
    need(16);
    Uuid v;
    std::memcpy(v.bytes.data(), data_ + pos_, 16);
    pos_ += 16;
    return v;
}

Umid ByteReader::umid() {
    need(32);
    Umid v;
    std::memcpy(v.bytes.data(), data_ + pos_, 32);
    pos_ += 32;
    return v;
}

Rational ByteReader::rational() {
    Rational r;
    r.numerator = i32();
    r.denominator = i32();
    return r;
}

ByteReader ByteReader::sub(std::size_t n) {
    need(n);
    // The child gets a pointer into this reader's data and a limit of n bytes, while this reader
    // skips the same range.
    ByteReader r(data_ + pos_, n);
    pos_ += n;
    return r;
}

// Below 0x80 the first byte is the length itself; otherwise its low seven bits count the length
// bytes that follow. For example 83 00 01 00 gives n = 3 and the value 256. A count of 0 is the
// indefinite form, and more than 8 bytes would not fit 64 bits.
std::uint64_t ByteReader::ber() {
    const std::uint8_t first = u8();
    if (first < 0x80) return first;
    const unsigned n = first & 0x7F;
    if (n == 0 || n > 8) throw FormatError("unsupported BER length form");
    std::uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i) v = v << 8 | u8();
    return v;
}

void ByteWriter::u16(std::uint16_t v) {
    out_.push_back(std::uint8_t(v >> 8));
    out_.push_back(std::uint8_t(v));
}

void ByteWriter::u32(std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out_.push_back(std::uint8_t(v >> s));
}

void ByteWriter::u64(std::uint64_t v) {
    for (int s = 56; s >= 0; s -= 8) out_.push_back(std::uint8_t(v >> s));
}

void ByteWriter::raw(const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    out_.insert(out_.end(), b, b + n);
}

void ByteWriter::timestamp(const Timestamp& t) {
    u16(t.year);
    u8(t.month);
    u8(t.day);
    u8(t.hour);
    u8(t.minute);
    u8(t.second);
    u8(t.quarterMsec);
}

void encodeBer(std::uint8_t* out, std::uint64_t v, unsigned width) {
    if (width < 1 || width > 8) throw UsageError("BER width must be 1 to 8 bytes");
    // Width 8 skips the test, since shifting a 64-bit value by 64 is undefined.
    if (width < 8 && (v >> (8 * width)) != 0) throw UsageError("length does not fit its BER field");
    out[0] = std::uint8_t(0x80 | width);
    for (unsigned i = 0; i < width; ++i) out[1 + i] = std::uint8_t(v >> (8 * (width - 1 - i)));
}

void ByteWriter::berFixed(std::uint64_t v, unsigned width) {
    std::uint8_t tmp[9];
    encodeBer(tmp, v, width);
    raw(tmp, width + 1);
}

void ByteWriter::patchU32(std::size_t pos, std::uint32_t v) {
    // Testing pos first keeps the subtraction from wrapping round.
    if (pos > out_.size() || out_.size() - pos < 4) throw UsageError("patch outside the buffer");
    for (int i = 0; i < 4; ++i) out_[pos + std::size_t(i)] = std::uint8_t(v >> (24 - 8 * i));
}

std::string utf16beToUtf8(const std::uint8_t* p, std::size_t n) {
    std::string s;
    std::size_t i = 0;
    while (i + 1 < n) {
        std::uint32_t c = std::uint32_t(p[i] << 8 | p[i + 1]);
        i += 2;
        if (c == 0) break;  // some writers add a terminator
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < n) {
            const std::uint32_t lo = std::uint32_t(p[i] << 8 | p[i + 1]);
            if (lo >= 0xDC00 && lo < 0xE000) {
                // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
                c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
                i += 2;
            } else {
                // The second unit is not consumed here, so the next round decodes it by itself.
                c = 0xFFFD;
            }
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            s += char(c);
        } else if (c < 0x800) {
            s += char(0xC0 | c >> 6);
            s += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            s += char(0xE0 | c >> 12);
            s += char(0x80 | (c >> 6 & 0x3F));
            s += char(0x80 | (c & 0x3F));
        } else {
            s += char(0xF0 | c >> 18);
            s += char(0x80 | (c >> 12 & 0x3F));
            s += char(0x80 | (c >> 6 & 0x3F));
            s += char(0x80 | (c & 0x3F));
        }
    }
    return s;
}

std::vector<std::uint8_t> utf8ToUtf16be(const std::string& s) {
    std::vector<std::uint8_t> out;
    std::size_t i = 0;
    auto put = [&out](std::uint32_t u) {
        out.push_back(std::uint8_t(u >> 8));
        out.push_back(std::uint8_t(u));
    };
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        std::uint32_t c = 0xFFFD;
        std::size_t len = 1;
        if (b < 0x80) {
            c = b;
        } else if ((b & 0xE0) == 0xC0) {
            len = 2;
        } else if ((b & 0xF0) == 0xE0) {
            len = 3;
        } else if ((b & 0xF8) == 0xF0) {
            len = 4;
        }
        if (len > 1) {
            if (i + len > s.size()) {
                len = s.size() - i;
            } else {
                // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths
                // 2, 3 and 4.
                c = b & (0x7F >> len);
                for (std::size_t k = 1; k < len; ++k) {
                    const auto cb = static_cast<unsigned char>(s[i + k]);
                    // Only the bytes before the bad one are skipped, so C3 41 becomes U+FFFD
                    // followed by "A".
                    if ((cb & 0xC0) != 0x80) { c = 0xFFFD; len = k; break; }
                    c = c << 6 | (cb & 0x3F);
                }
            }
        }
        i += len;
        if (c >= 0x10000 && c <= 0x10FFFF) {
            c -= 0x10000;
            put(0xD800 + (c >> 10));
            put(0xDC00 + (c & 0x3FF));
        } else {
            put(c > 0x10FFFF ? 0xFFFD : c);
        }
    }
    return out;
}

}  // namespace tavrel_storage::mxf
