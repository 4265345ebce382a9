#pragma once

// Plex(n): the variable-length unsigned integer of the IA bitstream. A chunk of all ones escapes
// to a chunk of twice the width.

#include <cstdint>
#include <ostream>

#include "iab/TavrelBuffer.h"

namespace tavrel_storage::iab {

class Plex {
public:
    explicit Plex(uint32_t seed, uint64_t value = 0) : seed(seed), value(value) {}
    virtual ~Plex() = default;
    virtual bool validate(std::ostream& out) const;

    // Returns the bits consumed.
    uint32_t read(const TavrelBuffer& buffer, uint64_t bitOffset);
    void write(BitWriter& writer) const;

    uint32_t seed;
    uint64_t value;
};

// Reads a Plex(seed) at bitOffset and moves bitOffset behind it.
uint64_t read_plex(const TavrelBuffer& buffer, uint64_t& bitOffset, uint32_t seed);
void write_plex(BitWriter& writer, uint64_t value, uint32_t seed);

}  // namespace tavrel_storage::iab
