// Bounds-checked big-endian reading and writing of byte buffers, with BER lengths.
// Every read checks what is left before touching a byte; a short buffer throws FormatError.
#pragma once

#include "mxf/Errors.h"
#include "mxf/Types.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace tavrel_storage::mxf {

class ByteReader {
public:
    ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    explicit ByteReader(const std::vector<std::uint8_t>& v) : data_(v.data()), size_(v.size()) {}

    std::size_t remaining() const { return size_ - pos_; }
    std::size_t position() const { return pos_; }
    const std::uint8_t* current() const { return data_ + pos_; }

    std::uint8_t u8() { need(1); return data_[pos_++]; }
    std::uint16_t u16();
    std::uint32_t u32();
    std::uint64_t u64();
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    Ul ul();
    Uuid uuid();
    Umid umid();
    Rational rational();
    void skip(std::size_t n) { need(n); pos_ += n; }
    // A sub-reader over the next n bytes, which this reader then skips.
    ByteReader sub(std::size_t n);
    // A BER length (short form or long form up to 8 bytes).
    std::uint64_t ber();

private:
    void need(std::size_t n) const {
        if (n > remaining()) throw FormatError("MXF field runs past the end of its container");
    }
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

class ByteWriter {
public:
    std::vector<std::uint8_t>& bytes() { return out_; }
    const std::vector<std::uint8_t>& bytes() const { return out_; }
    std::size_t size() const { return out_.size(); }

    void u8(std::uint8_t v) { out_.push_back(v); }
    void u16(std::uint16_t v);
    void u32(std::uint32_t v);
    void u64(std::uint64_t v);
    void raw(const void* p, std::size_t n);
    void ul(const Ul& v) { raw(v.bytes.data(), 16); }
    void uuid(const Uuid& v) { raw(v.bytes.data(), 16); }
    void umid(const Umid& v) { raw(v.bytes.data(), 32); }
    void rational(const Rational& r) { u32(std::uint32_t(r.numerator)); u32(std::uint32_t(r.denominator)); }
    void timestamp(const Timestamp& t);
    // BER long form with exactly `width` bytes after the 0x8N byte (width 1..8).
    void berFixed(std::uint64_t v, unsigned width);
    // Overwrites 4 bytes at pos (big-endian).
    void patchU32(std::size_t pos, std::uint32_t v);

private:
    std::vector<std::uint8_t> out_;
};

// Encoded size of a BER length in `width`-byte long form; throws UsageError when v does not fit.
void encodeBer(std::uint8_t* out, std::uint64_t v, unsigned width);

std::string utf16beToUtf8(const std::uint8_t* p, std::size_t n);
std::vector<std::uint8_t> utf8ToUtf16be(const std::string& s);

}  // namespace tavrel_storage::mxf
