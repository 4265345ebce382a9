#pragma once

// The read cursor that IA elements are parsed from, and the bit accumulator they are written
// with. Fields are unsigned, most significant bit first; bit i of a field run starting at byte p
// is bit (7 - i mod 8) of byte p + i / 8.

#include <cstdint>
#include <exception>
#include <vector>

namespace tavrel_storage::iab {

class TavrelBufferException : public std::exception {
public:
    const char* what() const noexcept override { return "IA bitstream error"; }
};

// A read that would touch a byte past the end of the frame.
class TavrelBufferUnderflow : public TavrelBufferException {
public:
    const char* what() const noexcept override { return "IA bitstream underflow"; }
};

// Sub-elements nested deeper than a reader accepts.
class TavrelBufferNestingTooDeep : public TavrelBufferException {
public:
    const char* what() const noexcept override { return "IA elements nested too deeply"; }
};

// Does not own the bytes.
class TavrelBuffer {
public:
    // Levels of sub-elements below the frame that a reader accepts.
    static constexpr uint32_t kMaxNesting = 8;

    TavrelBuffer(const uint8_t* data, uint64_t size) : data(data), size(size) {}

    void advance(uint64_t n) {
        if (n > size - position) throw TavrelBufferUnderflow();
        position += n;
    }
    void rewind(uint64_t n) {
        if (n > position) throw TavrelBufferUnderflow();
        position -= n;
    }
    const uint8_t* current() const {
        if (position >= size) throw TavrelBufferUnderflow();
        return data + position;
    }
    uint64_t remaining() const { return size - position; }
    // Bits left from a bit offset relative to the position (0 when the offset is past the end).
    uint64_t remainingBits(uint64_t bitOffset) const {
        const uint64_t total = remaining() * 8;
        return bitOffset >= total ? 0 : total - bitOffset;
    }

    // An n-bit field (n <= 64) at a bit offset relative to the position.
    uint64_t readBits(uint64_t bitOffset, uint32_t n) const;
    bool readBit(uint64_t bitOffset) const { return readBits(bitOffset, 1) != 0; }

    const uint8_t* data;
    uint64_t size;
    uint64_t position = 0;
    uint32_t depth = 0;  // current sub-element nesting level while reading
};

// Counts one nesting level for the lifetime of a sub-element loop.
class NestingGuard {
public:
    explicit NestingGuard(TavrelBuffer& buffer) : buffer_(buffer) {
        if (buffer_.depth >= TavrelBuffer::kMaxNesting) throw TavrelBufferNestingTooDeep();
        ++buffer_.depth;
    }
    ~NestingGuard() { --buffer_.depth; }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;

private:
    TavrelBuffer& buffer_;
};

class BitWriter {
public:
    // A counting writer only sums the bits: element sizes come from the same code path as the
    // bytes, without assembling them.
    explicit BitWriter(bool countOnly = false) : countOnly(countOnly) {}

    void writeBits(uint64_t value, uint32_t n) {
        if (countOnly) {
            bitCount += n;
            return;
        }
        appendBits(value, n);
    }
    void writeBit(bool bit) { writeBits(bit ? 1 : 0, 1); }
    void padToByte() {
        if (bitCount % 8 != 0) writeBits(0, 8 - bitCount % 8);
    }
    // Only at a byte boundary.
    void appendByte(uint8_t byte);
    void appendBytes(const uint8_t* bytes, uint64_t n);
    uint64_t byteCount() const { return (uint64_t(bitCount) + 7) / 8; }

    bool countOnly;
    uint32_t bitCount = 0;
    std::vector<uint8_t> bytes;

private:
    void appendBits(uint64_t value, uint32_t n);
};

}  // namespace tavrel_storage::iab
