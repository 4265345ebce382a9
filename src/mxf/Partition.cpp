/*
 * Reads and writes the KLV framing, partition packs and random index pack that give an MXF file
 * its structure. readKlvHeader() checks an item's extent before a caller touches its value, and
 * readRip() uses it to confirm a pack found from the end of the file. Writers build the value
 * first and then put the header in front, because the header carries the value's length.
 * PartitionPack's key holds kind and status, so parse() needs the key as well as the value.
 */
#include "mxf/Partition.h"

#include "mxf/Labels.h"

namespace tavrel_storage::mxf {

// fileSize is the bound for the item and may be a partition end instead of the real size. The
// smallest header is 17 bytes, a 16-byte key and one length byte; the buffer allows for 25, a key
// and nine length bytes, and is filled only as far as the bound permits.
KlvHeader readKlvHeader(const PosixFile& file, std::uint64_t offset, std::uint64_t fileSize) {
    if (offset > fileSize || fileSize - offset < 17) throw FormatError("KLV item runs past the end of the file");
    std::uint8_t buf[25] = {};
    const std::size_t want = std::size_t(std::min<std::uint64_t>(25, fileSize - offset));
    file.readAt(offset, buf, want);
    ByteReader r(buf, want);
    KlvHeader h;
    h.key = r.ul();
    h.offset = offset;
    h.length = r.ber();
    h.headerSize = std::uint32_t(r.position());
    // The header was parsed from bytes inside the bound, so the subtraction cannot wrap, whereas
    // adding a huge length to offset could.
    if (h.length > fileSize - offset - h.headerSize)
        throw FormatError("KLV length runs past the end of the file at offset " + std::to_string(offset));
    return h;
}

void writeKlvHeader(ByteWriter& out, const Ul& key, std::uint64_t length, unsigned berWidth) {
    out.ul(key);
    out.berFixed(length, berWidth);
}

void writeFillTo(ByteWriter& out, std::size_t target) {
    // The first test guards the unsigned subtraction in the second. A gap smaller than an empty
    // fill item cannot be closed, so the caller has to pick a later target.
    if (target < out.size() || target - out.size() < kMinFillSize)
        throw UsageError("no room for a fill item");
    const std::size_t valueSize = target - out.size() - kMinFillSize;
    writeKlvHeader(out, labels::FillItem.ul(), valueSize);
    // Resizing supplies the zero payload. From 1000 to 1024 with a 20-byte minimum, the value is 4
    // bytes.
    out.bytes().resize(target, 0);
}

bool isFillKey(const Ul& key) { return key.matches(labels::FillItem.ul()); }

// Byte 13 is the kind, 2 to 4, and byte 14 the status, 1 to 4; status 0x11 is accepted only with
// kind 3, for generic streams.
bool PartitionPack::isPartitionKey(const Ul& key) {
    if (!key.matchesPrefix(labels::PartitionPack.ul(), 13) || key.bytes[15] != 0) return false;
    const std::uint8_t kind = key.bytes[13], status = key.bytes[14];
    if (kind == 3 && status == 0x11) return true;
    return kind >= 2 && kind <= 4 && status >= 1 && status <= 4;
}

Ul PartitionPack::key() const {
    Ul k = labels::PartitionPack.ul();
    if (kind == PartitionKind::GenericStream) {
        k.bytes[13] = 3;
        k.bytes[14] = 0x11;
    } else {
        k.bytes[13] = std::uint8_t(kind);
        // Gives 1 for open and incomplete, 2 for closed only, 3 for complete only, 4 for both.
        // parse() subtracts 1 and reads the two bits back.
        k.bytes[14] = std::uint8_t(1 + (closed ? 1 : 0) + (complete ? 2 : 0));
    }
    return k;
}

// The key must have passed isPartitionKey(), since its kind byte is cast unchecked. Fields are
// read in the order serialize() writes them, so a change to one needs the same change in the
// other.
PartitionPack PartitionPack::parse(const Ul& key, ByteReader r) {
    PartitionPack p;
    if (key.bytes[14] == 0x11) {
        p.kind = PartitionKind::GenericStream;
        p.closed = p.complete = true;
    } else {
        p.kind = PartitionKind(key.bytes[13]);
        const int status = key.bytes[14] - 1;
        p.closed = (status & 1) != 0;
        p.complete = (status & 2) != 0;
    }
    p.majorVersion = r.u16();
    p.minorVersion = r.u16();
    p.kagSize = r.u32();
    p.thisPartition = r.u64();
    p.previousPartition = r.u64();
    p.footerPartition = r.u64();
    p.headerByteCount = r.u64();
    p.indexByteCount = r.u64();
    p.indexSid = r.u32();
    p.bodyOffset = r.u64();
    p.bodySid = r.u32();
    p.operationalPattern = r.ul();
    const std::uint32_t count = r.u32();
    const std::uint32_t itemSize = r.u32();
    // An empty batch may state any item size.
    if (count > 0 && itemSize != 16) throw FormatError("essence container batch item size is not 16");
    if (count > r.remaining() / 16) throw FormatError("essence container batch count runs past the partition pack");
    for (std::uint32_t i = 0; i < count; ++i) p.essenceContainers.push_back(r.ul());
    return p;
}

std::vector<std::uint8_t> PartitionPack::serialize() const {
    ByteWriter v;
    v.u16(majorVersion);
    v.u16(minorVersion);
    v.u32(kagSize);
    v.u64(thisPartition);
    v.u64(previousPartition);
    v.u64(footerPartition);
    v.u64(headerByteCount);
    v.u64(indexByteCount);
    v.u32(indexSid);
    v.u64(bodyOffset);
    v.u32(bodySid);
    v.ul(operationalPattern);
    v.u32(std::uint32_t(essenceContainers.size()));
    v.u32(16);
    for (const Ul& ec : essenceContainers) v.ul(ec);
    ByteWriter out;
    writeKlvHeader(out, key(), v.size());
    out.raw(v.bytes().data(), v.size());
    return std::move(out.bytes());
}

std::vector<std::uint8_t> serializeRip(const std::vector<RipEntry>& entries) {
    ByteWriter v;
    for (const RipEntry& e : entries) {
        v.u32(e.bodySid);
        v.u64(e.offset);
    }
    // The total counts the whole item including itself: key 16, length field 4, entries, total 4.
    // Two entries give 16 + 4 + 24 + 4 = 48. It relies on the default length width being four
    // bytes.
    const std::uint64_t total = 16 + 4 + v.size() + 4;
    v.u32(std::uint32_t(total));
    ByteWriter out;
    writeKlvHeader(out, labels::RandomIndexPack.ul(), v.size());
    out.raw(v.bytes().data(), v.size());
    return std::move(out.bytes());
}

// Returns false when the file does not end in a believable RIP, which lets loadPartitions() fall
// back to the links. Failed reads still throw.
bool readRip(const PosixFile& file, std::uint64_t fileSize, std::vector<RipEntry>& out) {
    out.clear();
    if (fileSize < 4 + 17) return false;
    std::uint8_t tail[4];
    file.readAt(fileSize - 4, tail, 4);
    const std::uint32_t total = std::uint32_t(tail[0]) << 24 | std::uint32_t(tail[1]) << 16 |
                                std::uint32_t(tail[2]) << 8 | tail[3];
    // 16 MiB of entries is over a million partitions; a larger RIP is not believed.
    if (total < 21 || total > fileSize || total > 16u * 1024 * 1024) return false;
    const std::uint64_t start = fileSize - total;
    KlvHeader h;
    try {
        // The last four bytes of a file without a RIP are arbitrary, so a format error here just
        // means there is none.
        h = readKlvHeader(file, start, fileSize);
    } catch (const FormatError&) {
        return false;
    }
    // The item must end exactly at the file end, and its value must be 12-byte entries plus the
    // four-byte total: length 28 holds (28 - 4) / 12 = 2.
    if (!h.key.matches(labels::RandomIndexPack.ul()) || h.end() != fileSize || h.length < 4 ||
        (h.length - 4) % 12 != 0)
        return false;
    std::vector<std::uint8_t> value(std::size_t(h.length - 4));
    file.readAt(h.valueOffset(), value.data(), value.size());
    ByteReader r(value);
    while (r.remaining() >= 12) {
        RipEntry e;
        e.bodySid = r.u32();
        e.offset = r.u64();
        out.push_back(e);
    }
    return true;
}

}  // namespace tavrel_storage::mxf
