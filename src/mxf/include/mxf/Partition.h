// KLV headers read from a file, partition packs and the random index pack (ST 377-1, ST 410).
#pragma once

#include "mxf/ByteIo.h"
#include "mxf/PosixFile.h"
#include "mxf/Types.h"

#include <cstdint>
#include <vector>

namespace tavrel_storage::mxf {

// Key and length of one KLV item in a file. The value is known to lie inside the file.
struct KlvHeader {
    Ul key;
    std::uint64_t offset = 0;      // of the key
    std::uint32_t headerSize = 0;  // key + BER length bytes
    std::uint64_t length = 0;      // of the value
    std::uint64_t valueOffset() const { return offset + headerSize; }
    std::uint64_t end() const { return offset + headerSize + length; }
};

// Reads the KLV header at `offset`; throws FormatError when it or its value runs past fileSize.
KlvHeader readKlvHeader(const PosixFile& file, std::uint64_t offset, std::uint64_t fileSize);

// Appends key + BER length (4 bytes after 0x83 unless `berWidth` says otherwise).
void writeKlvHeader(ByteWriter& out, const Ul& key, std::uint64_t length, unsigned berWidth = 3);

// Appends a fill item that brings out.size() up to `target` (at least 20 bytes must be free).
void writeFillTo(ByteWriter& out, std::size_t target);
inline constexpr std::size_t kMinFillSize = 20;  // key + 4-byte BER length

bool isFillKey(const Ul& key);

enum class PartitionKind { Header = 2, Body = 3, Footer = 4, GenericStream = 0x11 };

struct PartitionPack {
    PartitionKind kind = PartitionKind::Header;
    bool closed = false;
    bool complete = false;
    std::uint16_t majorVersion = 1;
    std::uint16_t minorVersion = 3;
    std::uint32_t kagSize = 1;
    std::uint64_t thisPartition = 0;
    std::uint64_t previousPartition = 0;
    std::uint64_t footerPartition = 0;
    std::uint64_t headerByteCount = 0;
    std::uint64_t indexByteCount = 0;
    std::uint32_t indexSid = 0;
    std::uint64_t bodyOffset = 0;
    std::uint32_t bodySid = 0;
    Ul operationalPattern;
    std::vector<Ul> essenceContainers;

    static bool isPartitionKey(const Ul& key);
    Ul key() const;
    // Parses the value of a partition pack whose key passed isPartitionKey().
    static PartitionPack parse(const Ul& key, ByteReader value);
    // The whole KLV item; its size depends only on the number of essence containers.
    std::vector<std::uint8_t> serialize() const;
};

struct RipEntry {
    std::uint32_t bodySid = 0;
    std::uint64_t offset = 0;
};

std::vector<std::uint8_t> serializeRip(const std::vector<RipEntry>& entries);
// Reads the RIP at the end of the file. Returns false when the file has none (or a broken one);
// throws nothing for a missing RIP because files without one are still readable.
bool readRip(const PosixFile& file, std::uint64_t fileSize, std::vector<RipEntry>& out);

}  // namespace tavrel_storage::mxf
