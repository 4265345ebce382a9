// The structure of one MXF file for reading: header partition and header metadata, the partition
// list (from the random index pack, or the chain of previous-partition links from the footer),
// index table segments, essence regions and generic streams. Nothing here reads essence bytes;
// every offset and length from the file is checked against the file size before use.
#pragma once

#include "mxf/HeaderMetadata.h"
#include "mxf/IndexTable.h"
#include "mxf/Partition.h"
#include "mxf/PosixFile.h"

#include <string>
#include <vector>

namespace tavrel_storage::mxf {

struct PartitionEntry {
    PartitionPack pack;
    std::uint64_t offset = 0;    // of the partition pack
    std::uint64_t packEnd = 0;   // first byte after the pack's KLV
    std::uint64_t end = 0;       // next partition, the RIP, or the end of the file
};

struct EssenceRegion {
    std::uint64_t bodyOffset = 0;  // stream offset of fileStart
    std::uint64_t fileStart = 0;
    std::uint64_t fileEnd = 0;
};

class MxfFileReader {
public:
    // Opens the file and reads the header partition pack and header metadata only.
    void openHeader(const std::string& path);
    // Reads every partition pack. Call after openHeader().
    void loadPartitions();
    // Closing a read-only file loses nothing, so a failing close is not reported.
    void close() noexcept {
        try {
            file_.close();
        } catch (...) {
        }
    }

    const PosixFile& file() const { return file_; }
    std::uint64_t fileSize() const { return fileSize_; }
    const PartitionPack& headerPartition() const { return header_.pack; }
    const HeaderMetadata& header() const { return metadata_; }
    const std::vector<PartitionEntry>& partitions() const { return partitions_; }

    std::vector<IndexSegment> readIndexSegments(std::uint32_t indexSid) const;
    // Regions of the essence container with this body SID, in stream order.
    std::vector<EssenceRegion> essenceRegions(std::uint32_t bodySid) const;
    // The concatenated data elements of the generic stream with this SID; throws FormatError when
    // there is none or its payload would exceed `limit` bytes.
    std::vector<std::uint8_t> readGenericStream(std::uint32_t sid, std::uint64_t limit) const;

private:
    PartitionEntry readPartition(std::uint64_t offset) const;
    // First byte after the header metadata and index segments (and fill) of a partition.
    std::uint64_t contentStart(const PartitionEntry& p) const;

    PosixFile file_;
    std::uint64_t fileSize_ = 0;
    PartitionEntry header_;
    HeaderMetadata metadata_;
    std::vector<PartitionEntry> partitions_;
};

}  // namespace tavrel_storage::mxf
