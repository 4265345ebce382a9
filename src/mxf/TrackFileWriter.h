// What the track file writers share: the output file with the partitions written so far, the
// header partition written (and later rewritten) in place inside its reserve, the footer, the
// random index pack, and the Identification set with the writer's identity.
#pragma once

#include "mxf/HeaderMetadata.h"
#include "mxf/ImfIabWriter.h"
#include "mxf/Partition.h"
#include "mxf/PosixFile.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tavrel_storage::mxf {

class TrackFile {
public:
    // Creates (or truncates) the file; nothing is written yet.
    void create(const std::string& path);

    // Writes `header` with `metadata` and fill so that the next byte is `reserve`. The first call
    // records the header pack; every partition appended later starts at or after `reserve`.
    void writeHeader(PartitionPack header, const std::vector<std::uint8_t>& metadata, std::uint32_t reserve);
    const PartitionPack& headerPack() const { return partitions_.front().second; }

    // Appends a partition pack, linked to the previous one; returns its offset.
    std::uint64_t appendPartition(PartitionPack pack);
    void append(const void* data, std::size_t size);
    void writeAt(std::uint64_t offset, const void* data, std::size_t size);
    std::uint64_t position() const { return pos_; }

    // Appends the footer pack and `index` after it, then the random index pack; rewrites every
    // pack with the footer's offset and the header as closed and complete with `metadata`; then
    // syncs and closes the file.
    void finish(PartitionPack footer, const std::vector<std::uint8_t>& index, const std::vector<std::uint8_t>& metadata,
                std::uint32_t reserve);

private:
    PosixFile file_;
    std::uint64_t pos_ = 0;
    std::uint64_t lastPartition_ = 0;
    std::vector<std::pair<std::uint64_t, PartitionPack>> partitions_;
};

// The Identification set of a file we write.
SetBuilder identificationSet(const Uuid& instance, const Uuid& generation, const WriterIdentity& identity,
                             const Timestamp& modified);

}  // namespace tavrel_storage::mxf
