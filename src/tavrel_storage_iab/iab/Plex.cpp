/*
 * Codes unsigned integers in chunks that double in width, with a chunk of all ones announcing the
 * next one. The two free functions do the coding, and the class keeps a seed and value and passes
 * them on.
 */
#include "iab/Plex.h"

namespace tavrel_storage::iab {

uint64_t read_plex(const TavrelBuffer& buffer, uint64_t& bitOffset, uint32_t seed) {
    uint32_t width = seed;
    uint64_t value = buffer.readBits(bitOffset, width);
    bitOffset += width;
    while (width < 32 && value == (uint64_t(1) << width) - 1) {
        width *= 2;
        value = buffer.readBits(bitOffset, width);
        bitOffset += width;
    }
    return value;
}

void write_plex(BitWriter& writer, uint64_t value, uint32_t seed) {
    uint32_t width = seed;
    // A value equal to the all-ones pattern has to escape too, or the reader would take it for an
    // escape. With seed 8, 254 is written as FE, while 255 becomes FF 00 FF.
    while (width < 64 && value >= (uint64_t(1) << width) - 1) {
        writer.writeBits(~uint64_t(0), width);
        width *= 2;
    }
    writer.writeBits(value, width);
}

uint32_t Plex::read(const TavrelBuffer& buffer, uint64_t bitOffset) {
    const uint64_t start = bitOffset;
    value = read_plex(buffer, bitOffset, seed);
    return static_cast<uint32_t>(bitOffset - start);
}

void Plex::write(BitWriter& writer) const { write_plex(writer, value, seed); }

bool Plex::validate(std::ostream& out) const {
    if (seed != 8) out << "ERROR: unsupported seed: " << seed << "\n";
    if (value >= 0xFFFFFFFFu) out << "ERROR: value is too big: " << value << "\n";
    return true;
}

}  // namespace tavrel_storage::iab
