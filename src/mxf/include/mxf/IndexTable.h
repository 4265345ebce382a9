// Index table segments (ST 377-1 section 11). We write and read VBR segments: one entry per edit
// unit with its stream offset; slices and PosTable entries of other writers are skipped.
#pragma once

#include "mxf/ByteIo.h"
#include "mxf/Types.h"

#include <cstdint>
#include <vector>

namespace tavrel_storage::mxf {

struct IndexSegment {
    Uuid instanceUid;
    Rational editRate;
    std::int64_t startPosition = 0;
    std::int64_t duration = 0;
    std::uint32_t editUnitByteCount = 0;  // non-zero: constant bytes per edit unit, no entries
    std::uint32_t indexSid = 0;
    std::uint32_t bodySid = 0;
    std::vector<std::uint64_t> streamOffsets;  // VBR entries, one per edit unit

    // Entries per segment our writer uses: the entry array must fit a 2-byte local length.
    static constexpr std::size_t kMaxEntriesPerSegment = 5000;

    static IndexSegment parse(ByteReader value);
    std::vector<std::uint8_t> serialize() const;  // whole KLV item
};

// The VBR index of one essence container as consecutive segments, split so that each entry array
// fits its local length; a container without edit units gets one empty segment.
std::vector<std::uint8_t> serializeVbrIndex(const Rational& editRate, std::uint32_t indexSid, std::uint32_t bodySid,
                                            const std::vector<std::uint64_t>& streamOffsets);

}  // namespace tavrel_storage::mxf
