/*
 * Opens an MXF file, maps its partitions and pulls index segments, essence ranges and generic
 * streams out of them. openHeader() has to run first, since it sets the file, its size and the
 * header partition that loadPartitions() builds on. loadPartitions() then fills partitions_,
 * sorted by offset with final end positions, and the remaining queries only walk that list.
 * Lengths taken from the file are checked against a bound before they size a buffer.
 */
#include "mxf/MxfFileReader.h"

#include "mxf/Labels.h"

#include <algorithm>
#include <set>

namespace tavrel_storage::mxf {

namespace {
// Bounds far above what any real file holds, so that a forged length cannot make us allocate
// gigabytes before the read fails.
constexpr std::uint64_t kMaxHeaderMetadata = 64ull * 1024 * 1024;
constexpr std::uint64_t kMaxIndexSegment = 16ull * 1024 * 1024;
}  // namespace

// Sets end to the file size for now, because the next partition is not known here;
// loadPartitions() narrows it later.
PartitionEntry MxfFileReader::readPartition(std::uint64_t offset) const {
    const KlvHeader h = readKlvHeader(file_, offset, fileSize_);
    if (!PartitionPack::isPartitionKey(h.key))
        throw FormatError("no partition pack at offset " + std::to_string(offset));
    if (h.length > 65536) throw FormatError("partition pack is implausibly long");
    std::vector<std::uint8_t> value(std::size_t(h.length));
    file_.readAt(h.valueOffset(), value.data(), value.size());
    PartitionEntry e;
    e.pack = PartitionPack::parse(h.key, ByteReader(value));
    e.offset = offset;
    e.packEnd = h.end();
    e.end = fileSize_;
    // Comparing with what is left, rather than adding, keeps huge counts from wrapping. In a
    // 1000-byte file with packEnd 200 and 600 header bytes, the index may take at most 200.
    if (e.pack.headerByteCount > fileSize_ - e.packEnd)
        throw FormatError("header byte count runs past the end of the file");
    if (e.pack.indexByteCount > fileSize_ - e.packEnd - e.pack.headerByteCount)
        throw FormatError("index byte count runs past the end of the file");
    return e;
}

void MxfFileReader::openHeader(const std::string& path) {
    file_.open(path, PosixFile::Mode::Read);
    fileSize_ = file_.size();
    header_ = readPartition(0);
    if (header_.pack.kind != PartitionKind::Header) throw FormatError("the file does not begin with a header partition");
    if (header_.pack.headerByteCount == 0) throw FormatError("the header partition holds no header metadata");
    if (header_.pack.headerByteCount > kMaxHeaderMetadata) throw FormatError("header metadata is implausibly large");
    std::vector<std::uint8_t> bytes(std::size_t(header_.pack.headerByteCount));
    file_.readAt(header_.packEnd, bytes.data(), bytes.size());
    metadata_ = HeaderMetadata::parse(bytes.data(), bytes.size());
}

// Gathers offsets from the random index pack or the partition links, then treats both alike: sort,
// drop duplicates, read each pack, set the ends.
void MxfFileReader::loadPartitions() {
    std::vector<std::uint64_t> offsets;
    std::vector<RipEntry> rip;
    std::uint64_t limit = fileSize_;
    // On success readRip() has already checked the trailing four-byte length against the file
    // size, so the subtraction cannot wrap. A tail of 00 00 00 3C in a 10000-byte file puts the
    // limit at 9940, where the RIP starts.
    if (readRip(file_, fileSize_, rip)) {
        for (const RipEntry& e : rip) offsets.push_back(e.offset);
        std::uint8_t tail[4];
        file_.readAt(fileSize_ - 4, tail, 4);
        limit = fileSize_ - (std::uint32_t(tail[0]) << 24 | std::uint32_t(tail[1]) << 16 | std::uint32_t(tail[2]) << 8 | tail[3]);
    } else {
        // No RIP: follow the previous-partition links back from the footer. Offsets must
        // strictly decrease, so the walk ends.
        std::uint64_t at = header_.pack.footerPartition;
        if (at == 0) throw FormatError("the file has neither a random index pack nor a footer partition");
        std::uint64_t last = fileSize_;
        while (at > 0) {
            if (at >= last) throw FormatError("partition links do not go backward");
            offsets.push_back(at);
            last = at;
            at = readPartition(at).pack.previousPartition;
        }
    }
    // The header is added in either case, as the link walk stops before 0 and a RIP might not list
    // it. Sorting must precede unique(), which drops only neighbouring duplicates.
    offsets.push_back(0);
    std::sort(offsets.begin(), offsets.end());
    offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
    partitions_.clear();
    for (std::uint64_t off : offsets) {
        if (off >= limit) throw FormatError("partition offset past the end of the file");
        partitions_.push_back(off == 0 ? header_ : readPartition(off));
    }
    for (std::size_t i = 0; i < partitions_.size(); ++i) {
        // Each partition runs up to the next one. Offsets 0, 5000 and 9000 with limit 9940 give
        // ends 5000, 9000 and 9940.
        partitions_[i].end = i + 1 < partitions_.size() ? partitions_[i + 1].offset : limit;
        if (partitions_[i].packEnd > partitions_[i].end) throw FormatError("partitions overlap");
    }
}

// Steps over fill and index segments after the header metadata and returns the offset of the first
// other item. The header byte count was checked against the file, not the partition, so the result
// can lie at or past p.end and callers must test for that.
std::uint64_t MxfFileReader::contentStart(const PartitionEntry& p) const {
    std::uint64_t at = p.packEnd + p.pack.headerByteCount;
    while (at < p.end) {
        // Passing p.end as the size makes an item that crosses into the next partition an error.
        const KlvHeader h = readKlvHeader(file_, at, p.end);
        if (!isFillKey(h.key) && !h.key.matchesKey(labels::IndexTableSegment.ul())) break;
        at = h.end();
    }
    return at;
}

// Returns segments in file order, neither sorted by start position nor freed of repeats. Within a
// partition the scan ends at the first item that is neither fill nor index.
std::vector<IndexSegment> MxfFileReader::readIndexSegments(std::uint32_t indexSid) const {
    std::vector<IndexSegment> out;
    for (const PartitionEntry& p : partitions_) {
        if (p.pack.indexSid != indexSid) continue;
        std::uint64_t at = p.packEnd + p.pack.headerByteCount;
        while (at < p.end) {
            const KlvHeader h = readKlvHeader(file_, at, p.end);
            if (h.key.matchesKey(labels::IndexTableSegment.ul())) {
                if (h.length > kMaxIndexSegment) throw FormatError("index table segment is implausibly large");
                std::vector<std::uint8_t> value(std::size_t(h.length));
                file_.readAt(h.valueOffset(), value.data(), value.size());
                IndexSegment s = IndexSegment::parse(ByteReader(value));
                // The partition's SID only selects where to look; the segment's own SID decides.
                if (s.indexSid == indexSid) out.push_back(std::move(s));
            } else if (!isFillKey(h.key)) {
                break;
            }
            at = h.end();
        }
    }
    return out;
}

std::vector<EssenceRegion> MxfFileReader::essenceRegions(std::uint32_t bodySid) const {
    std::vector<EssenceRegion> out;
    for (const PartitionEntry& p : partitions_) {
        if (p.pack.bodySid != bodySid || p.pack.kind == PartitionKind::GenericStream) continue;
        const std::uint64_t start = contentStart(p);
        if (start >= p.end) continue;
        out.push_back(EssenceRegion{p.pack.bodyOffset, start, p.end});
    }
    // Orders regions by position in the essence stream, which need not be their order in the file.
    std::sort(out.begin(), out.end(),
              [](const EssenceRegion& a, const EssenceRegion& b) { return a.bodyOffset < b.bodyOffset; });
    return out;
}

// Joins the payloads of matching items across all partitions of this SID, in file order. A stream
// that exists but has no data gives an empty result, while an unknown SID throws.
std::vector<std::uint8_t> MxfFileReader::readGenericStream(std::uint32_t sid, std::uint64_t limit) const {
    std::vector<std::uint8_t> out;
    bool found = false;
    for (const PartitionEntry& p : partitions_) {
        if (p.pack.kind != PartitionKind::GenericStream || p.pack.bodySid != sid) continue;
        found = true;
        std::uint64_t at = contentStart(p);
        while (at < p.end) {
            const KlvHeader h = readKlvHeader(file_, at, p.end);
            if (h.key.matchesPrefix(labels::GenericStreamDataElement.ul(), 13)) {
                // out never exceeds limit, so the subtraction cannot wrap. With limit 100 and 60
                // bytes held, an item of 41 is refused before the buffer grows.
                if (h.length > limit - out.size()) throw FormatError("generic stream is larger than allowed");
                const std::size_t old = out.size();
                out.resize(old + std::size_t(h.length));
                file_.readAt(h.valueOffset(), out.data() + old, std::size_t(h.length));
            } else if (!isFillKey(h.key)) {
                break;
            }
            at = h.end();
        }
    }
    if (!found) throw FormatError("no generic stream partition with SID " + std::to_string(sid));
    return out;
}

}  // namespace tavrel_storage::mxf
