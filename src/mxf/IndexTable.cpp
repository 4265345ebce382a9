/*
 * Converts index table segments between their KLV form and IndexSegment values, which hold a start
 * position, a duration and one stream offset per index entry. Parsing takes the value bytes of one
 * segment, while serialize() emits a whole item with key and length. serializeVbrIndex() calls
 * serialize() repeatedly to spread a long offset list over consecutive segments. Slices and
 * position tables are only stepped over when read, and written segments have none.
 */
#include "mxf/IndexTable.h"

#include "mxf/Labels.h"
#include "mxf/Partition.h"

#include <algorithm>

namespace tavrel_storage::mxf {

namespace {
// Local tags of index table segments are fixed by ST 377-1; segments carry no primer.
enum : std::uint16_t {
    kTagInstanceUid = 0x3c0a,
    kTagEditRate = 0x3f0b,
    kTagStartPosition = 0x3f0c,
    kTagDuration = 0x3f0d,
    kTagEditUnitByteCount = 0x3f05,
    kTagIndexSid = 0x3f06,
    kTagBodySid = 0x3f07,
    kTagSliceCount = 0x3f08,
    kTagPosTableCount = 0x3f0e,
    kTagDeltaEntryArray = 0x3f09,
    kTagIndexEntryArray = 0x3f0a,
};
}  // namespace

// Accepts the properties in whatever order they come. The entry array is only located inside the
// loop and decoded after it, because the slice and position table counts that fix its minimum
// entry size may follow it.
IndexSegment IndexSegment::parse(ByteReader r) {
    IndexSegment s;
    std::uint8_t sliceCount = 0, posTableCount = 0;
    const std::uint8_t* entries = nullptr;
    std::uint32_t entryCount = 0, entrySize = 0;
    while (r.remaining() > 0) {
        const std::uint16_t tag = r.u16();
        const std::uint16_t len = r.u16();
        ByteReader v = r.sub(len);
        switch (tag) {
        case kTagInstanceUid: s.instanceUid = v.uuid(); break;
        case kTagEditRate: s.editRate = v.rational(); break;
        case kTagStartPosition: s.startPosition = std::int64_t(v.u64()); break;
        case kTagDuration: s.duration = std::int64_t(v.u64()); break;
        case kTagEditUnitByteCount: s.editUnitByteCount = v.u32(); break;
        case kTagIndexSid: s.indexSid = v.u32(); break;
        case kTagBodySid: s.bodySid = v.u32(); break;
        case kTagSliceCount: sliceCount = v.u8(); break;
        case kTagPosTableCount: posTableCount = v.u8(); break;
        case kTagIndexEntryArray:
            entryCount = v.u32();
            entrySize = v.u32();
            entries = v.current();
            // Dividing avoids the overflow that multiplying two 32-bit values could bring, and the
            // zero test keeps the division legal. With 109 bytes left and 11-byte entries, 109 /
            // 11 = 9, so a count of 10 is refused.
            if (entrySize == 0 ? entryCount != 0 : entryCount > v.remaining() / entrySize)
                throw FormatError("index entry count runs past its array");
            break;
        default: break;  // delta entries and dark properties are not needed
        }
    }
    if (entries) {
        // temporal offset, key-frame offset, flags, stream offset, slice offsets, pos table
        const std::uint64_t minSize = 11 + 4ull * sliceCount + 8ull * posTableCount;
        // Two slices and one position table need 11 + 8 + 8 = 27 bytes. Longer entries pass, since
        // the loop strides by entrySize and reads just the offset at bytes 3 to 10.
        if (entrySize < minSize) throw FormatError("index entries are shorter than their slices need");
        s.streamOffsets.reserve(entryCount);
        for (std::uint32_t i = 0; i < entryCount; ++i) {
            ByteReader e(entries + std::size_t(i) * entrySize, entrySize);
            e.skip(3);
            s.streamOffsets.push_back(e.u64());
        }
    }
    if (s.startPosition < 0 || s.duration < 0) throw FormatError("negative index start or duration");
    return s;
}

std::vector<std::uint8_t> IndexSegment::serialize() const {
    if (streamOffsets.size() > kMaxEntriesPerSegment) throw UsageError("too many entries for one index segment");
    ByteWriter v;
    auto prop = [&v](std::uint16_t tag, std::uint16_t len) {
        v.u16(tag);
        v.u16(len);
    };
    prop(kTagInstanceUid, 16);
    v.uuid(instanceUid);
    prop(kTagEditRate, 8);
    v.rational(editRate);
    prop(kTagStartPosition, 8);
    v.u64(std::uint64_t(startPosition));
    prop(kTagDuration, 8);
    v.u64(std::uint64_t(duration));
    prop(kTagEditUnitByteCount, 4);
    v.u32(editUnitByteCount);
    prop(kTagIndexSid, 4);
    v.u32(indexSid);
    prop(kTagBodySid, 4);
    v.u32(bodySid);
    prop(kTagSliceCount, 1);
    v.u8(0);
    prop(kTagPosTableCount, 1);
    v.u8(0);
    // Eight bytes of count and item size precede one six-byte delta entry.
    prop(kTagDeltaEntryArray, 8 + 6);
    v.u32(1);
    v.u32(6);
    v.u8(0);   // PosTableIndex
    v.u8(0);   // Slice
    v.u32(0);  // ElementDelta
    // A nonzero byte count means edit units of constant size, so the array is left out even if
    // streamOffsets holds values. The 16-bit property length caps the array at 5957 entries: 8 +
    // 11 * 5957 = 65535.
    if (editUnitByteCount == 0) {
        prop(kTagIndexEntryArray, std::uint16_t(8 + 11 * streamOffsets.size()));
        v.u32(std::uint32_t(streamOffsets.size()));
        v.u32(11);
        for (std::uint64_t off : streamOffsets) {
            v.u8(0);     // temporal offset
            v.u8(0);     // key-frame offset
            v.u8(0x80);  // random access
            v.u64(off);
        }
    }
    ByteWriter out;
    writeKlvHeader(out, labels::IndexTableSegment.ul(), v.size());
    out.raw(v.bytes().data(), v.size());
    return std::move(out.bytes());
}

// Leaves editUnitByteCount at its default, which has to be zero for serialize() to write the
// offsets. With a limit of 4, ten offsets would give starts 0, 4, 8 and durations 4, 4, 2.
std::vector<std::uint8_t> serializeVbrIndex(const Rational& editRate, std::uint32_t indexSid, std::uint32_t bodySid,
                                            const std::vector<std::uint64_t>& streamOffsets) {
    ByteWriter out;
    const std::size_t n = streamOffsets.size();
    std::size_t first = 0;
    // Testing last gives an empty list one segment of duration 0 instead of no bytes.
    do {
        IndexSegment seg;
        seg.instanceUid = Uuid::random();
        seg.editRate = editRate;
        seg.startPosition = std::int64_t(first);
        const std::size_t count = std::min(IndexSegment::kMaxEntriesPerSegment, n - first);
        seg.duration = std::int64_t(count);
        seg.indexSid = indexSid;
        seg.bodySid = bodySid;
        seg.streamOffsets.assign(streamOffsets.begin() + std::ptrdiff_t(first),
                                 streamOffsets.begin() + std::ptrdiff_t(first + count));
        const auto bytes = seg.serialize();
        out.raw(bytes.data(), bytes.size());
        first += count;
    } while (first < n);
    return std::move(out.bytes());
}

}  // namespace tavrel_storage::mxf
