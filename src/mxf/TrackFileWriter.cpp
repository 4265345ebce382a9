#include "TrackFileWriter.h"

#include "mxf/Labels.h"

namespace tavrel_storage::mxf {

namespace {

// Our reader refuses header metadata above this size, so no writer may reserve more.
constexpr std::uint32_t kMaxHeaderReserve = 64u * 1024 * 1024;

// Version fields of an Identification set: major, minor, patch, build, release type.
std::vector<std::uint8_t> productVersionBytes(const std::string& text) {
    std::uint16_t parts[5] = {0, 0, 0, 0, 0};
    std::size_t i = 0;
    for (int k = 0; k < 3 && i < text.size(); ++k) {
        unsigned long v = 0;
        bool any = false;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && v < 65535) {
            v = v * 10 + unsigned(text[i] - '0');
            ++i;
            any = true;
        }
        if (!any) break;
        parts[k] = std::uint16_t(v > 65535 ? 65535 : v);
        if (i < text.size() && text[i] == '.') ++i;
        else break;
    }
    ByteWriter w;
    for (std::uint16_t p : parts) w.u16(p);
    return std::move(w.bytes());
}

}  // namespace

void TrackFile::create(const std::string& path) {
    file_.open(path, PosixFile::Mode::CreateTruncate);
    pos_ = 0;
    lastPartition_ = 0;
    partitions_.clear();
}

void TrackFile::writeHeader(PartitionPack header, const std::vector<std::uint8_t>& metadata, std::uint32_t reserve) {
    if (reserve > kMaxHeaderReserve) throw UsageError("the header reserve is larger than 64 MiB");
    header.kind = PartitionKind::Header;
    header.thisPartition = 0;
    header.previousPartition = 0;
    const auto packSize = header.serialize().size();
    if (packSize + metadata.size() + kMinFillSize > reserve)
        throw UsageError("header metadata does not fit the header reserve");
    header.headerByteCount = reserve - packSize;
    ByteWriter out;
    const auto packBytes = header.serialize();
    out.raw(packBytes.data(), packBytes.size());
    out.raw(metadata.data(), metadata.size());
    writeFillTo(out, reserve);
    file_.writeAt(0, out.bytes().data(), out.size());
    if (partitions_.empty()) {
        partitions_.emplace_back(0, header);
        pos_ = reserve;
    } else {
        partitions_.front().second = header;
    }
}

std::uint64_t TrackFile::appendPartition(PartitionPack pack) {
    if (partitions_.empty()) throw UsageError("a partition before the header");
    pack.thisPartition = pos_;
    pack.previousPartition = lastPartition_;
    lastPartition_ = pos_;
    const auto bytes = pack.serialize();
    file_.writeAt(pos_, bytes.data(), bytes.size());
    partitions_.emplace_back(pos_, pack);
    pos_ += bytes.size();
    return pack.thisPartition;
}

void TrackFile::append(const void* data, std::size_t size) {
    file_.writeAt(pos_, data, size);
    pos_ += size;
}

void TrackFile::writeAt(std::uint64_t offset, const void* data, std::size_t size) { file_.writeAt(offset, data, size); }

void TrackFile::finish(PartitionPack footer, const std::vector<std::uint8_t>& index,
                       const std::vector<std::uint8_t>& metadata, std::uint32_t reserve) {
    footer.kind = PartitionKind::Footer;
    footer.headerByteCount = 0;
    footer.indexByteCount = index.size();
    const std::uint64_t footerOffset = pos_;
    appendPartition(footer);
    append(index.data(), index.size());

    std::vector<RipEntry> rip;
    for (auto& [offset, pack] : partitions_) {
        pack.footerPartition = footerOffset;
        const bool sidless = pack.kind == PartitionKind::Header || pack.kind == PartitionKind::Footer;
        rip.push_back(RipEntry{sidless ? 0 : pack.bodySid, offset});
    }
    const auto ripBytes = serializeRip(rip);
    append(ripBytes.data(), ripBytes.size());

    // Packs keep their size when only the footer offset changes, so they are rewritten in place.
    for (std::size_t i = 1; i < partitions_.size(); ++i) {
        const auto bytes = partitions_[i].second.serialize();
        file_.writeAt(partitions_[i].first, bytes.data(), bytes.size());
    }
    PartitionPack header = partitions_.front().second;
    header.closed = header.complete = true;
    writeHeader(header, metadata, reserve);
    file_.truncate(pos_);
    file_.sync();
    file_.close();
}

SetBuilder identificationSet(const Uuid& instance, const Uuid& generation, const WriterIdentity& identity,
                             const Timestamp& modified) {
    SetBuilder s(labels::Identification, instance);
    s.uuid(labels::ThisGenerationUID, generation)
        .utf16(labels::CompanyName, identity.companyName)
        .utf16(labels::ProductName, identity.productName)
        .raw(labels::ProductVersion, productVersionBytes(identity.productVersion))
        .utf16(labels::VersionString, identity.productVersion)
        .uuid(labels::ProductUID, identity.productUuid)
        .timestamp(labels::ModificationDate, modified)
        .raw(labels::ToolkitVersion, productVersionBytes("1.0.0"))
        .utf16(labels::Platform, "Vantor MXF (Linux)");
    return s;
}

}  // namespace tavrel_storage::mxf
