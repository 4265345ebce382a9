// What the track file writers share: the output file with the partitions written so far, the
// header partition written (and later rewritten) in place inside its reserve, the footer, the
// random index pack, and the Identification set with the writer's identity.
#pragma once

#include "mxf/HeaderMetadata.h"
#include "mxf/ImfIabWriter.h"
#include "mxf/Partition.h"
#include "mxf/PosixFile.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tavrel_storage::mxf {

// Bytes written between two requests to hand what was written to the device. Doing that while
// the essence is still being made leaves the final sync little to wait for, and keeps the dirty
// pages of a long file bounded.
constexpr std::uint64_t kDefaultWriteBackBytes = 32u * 1024 * 1024;

// Appended bytes are copied into runs that a thread of the file's own writes while the caller
// makes the next frames; any other access first waits until every appended byte is written. A
// failed write is thrown by one of the next few calls that append (a few runs at most are in
// flight) or by the next that waits, so finish() never completes a file that misses bytes.
// Should no thread be had, the caller writes.
class TrackFile {
public:
    TrackFile() = default;
    ~TrackFile() noexcept;
    TrackFile(const TrackFile&) = delete;
    TrackFile& operator=(const TrackFile&) = delete;

    // Creates (or truncates) the file; nothing is written yet. Every `writeBackBytes` appended
    // bytes (0: never) are handed to the device, and a range handed over a few ranges before is
    // waited for and dropped from the page cache. The bytes written do not depend on it.
    void create(const std::string& path, std::uint64_t writeBackBytes = kDefaultWriteBackBytes);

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
    struct Run {
        std::uint64_t offset = 0;
        std::vector<std::uint8_t> bytes;
    };

    void writeRun(std::uint64_t offset, const std::uint8_t* data, std::size_t size);
    void writeBack(std::uint64_t end);
    void takeBuffer();
    void handOff();
    void drain();
    void stopWorker(bool discard) noexcept;
    void work();

    PosixFile file_;
    std::uint64_t pos_ = 0;
    std::uint64_t lastPartition_ = 0;
    std::vector<std::pair<std::uint64_t, PartitionPack>> partitions_;

    // Touched only by whoever writes: the worker while it runs, else the caller.
    std::uint64_t writeBackBytes_ = 0;
    std::uint64_t writeBackStarted_ = 0;  // where the next range starts
    std::deque<std::pair<std::uint64_t, std::uint64_t>> writeBackRanges_;  // in flight: [from, to)

    Run filling_;  // the caller's run, not yet handed over
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Run> queue_;
    std::vector<std::vector<std::uint8_t>> spare_;
    std::size_t buffers_ = 0;
    bool busy_ = false;
    bool stopping_ = false;
    bool discard_ = false;
    std::exception_ptr failure_;
    std::thread worker_;
};

// The Identification set of a file we write.
SetBuilder identificationSet(const Uuid& instance, const Uuid& generation, const WriterIdentity& identity,
                             const Timestamp& modified);

}  // namespace tavrel_storage::mxf
