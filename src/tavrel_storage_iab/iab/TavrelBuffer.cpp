/*
 * Moves bit fields of up to 64 bits between integers and bytes, most significant bit first, taking
 * as many bits per step as the current byte offers. Reading leaves the cursor where it is, so
 * callers track the bit offset and advance afterwards. A counting writer raises the same bit count
 * but stores no bytes.
 */
#include "iab/TavrelBuffer.h"

#include <cassert>

namespace tavrel_storage::iab {

uint64_t TavrelBuffer::readBits(uint64_t bitOffset, uint32_t n) const {
    if (n == 0) return 0;
    const uint64_t bytesLeft = size - position;
    // Compare against what is left instead of adding to the position, which could wrap.
    if (bitOffset / 8 >= bytesLeft || n > bytesLeft * 8 - bitOffset) throw TavrelBufferUnderflow();
    const uint8_t* p = data + position + bitOffset / 8;
    uint32_t bit = static_cast<uint32_t>(bitOffset % 8);
    uint64_t value = 0;
    uint32_t left = n;
    while (left > 0) {
        const uint32_t avail = 8 - bit;
        const uint32_t take = left < avail ? left : avail;
        // A 4-bit field at bit 6 takes the low two bits of the first byte, then the top two of the
        // next.
        const uint32_t chunk = (uint32_t(*p) >> (avail - take)) & ((1u << take) - 1u);
        value = (take == 64 ? 0 : value << take) | chunk;
        left -= take;
        bit += take;
        if (bit == 8) {
            bit = 0;
            ++p;
        }
    }
    return value;
}

void BitWriter::appendBits(uint64_t value, uint32_t n) {
    if (n == 0) return;
    // The bytes always end with the byte of the last bit; the field's new bytes are added at once.
    const uint32_t end = bitCount + n;
    // New bytes start as zero, which lets the loop OR its bits in and keep those already in a
    // shared first byte.
    bytes.resize((uint64_t(end) + 7) / 8);
    uint8_t* p = bytes.data() + bitCount / 8;
    uint32_t room = 8 - bitCount % 8;
    while (n > 0) {
        const uint32_t take = n < room ? n : room;
        // Bits of value above the lowest n are masked away, so an all-ones value can be passed for
        // any width.
        const uint32_t chunk = static_cast<uint32_t>(value >> (n - take)) & ((1u << take) - 1u);
        *p |= static_cast<uint8_t>(chunk << (room - take));
        n -= take;
        room -= take;
        if (room == 0) {
            ++p;
            room = 8;
        }
    }
    bitCount = end;
}

void BitWriter::appendByte(uint8_t byte) {
    assert(bitCount % 8 == 0);
    if (!countOnly) bytes.push_back(byte);
    bitCount += 8;
}

void BitWriter::appendBytes(const uint8_t* data, uint64_t n) {
    assert(bitCount % 8 == 0);
    if (!countOnly) bytes.insert(bytes.end(), data, data + n);
    bitCount += static_cast<uint32_t>(n * 8);
}

}  // namespace tavrel_storage::iab
