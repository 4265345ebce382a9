#include "TrackFileWriter.h"

#include "mxf/Labels.h"

#include <algorithm>
#include <system_error>

namespace tavrel_storage::mxf {

namespace {

// Our reader refuses header metadata above this size, so no writer may reserve more.
constexpr std::uint32_t kMaxHeaderReserve = 64u * 1024 * 1024;

// Each append travels to the worker as runs of at most this size, at most kRuns of them at once.
constexpr std::size_t kRunBytes = 4u * 1024 * 1024;
constexpr std::size_t kRuns = 3;

// Write-back ranges handed to the device and not yet waited for.
constexpr std::size_t kWriteBackRanges = 4;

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

TrackFile::~TrackFile() noexcept { stopWorker(true); }

void TrackFile::create(const std::string& path, std::uint64_t writeBackBytes) {
    stopWorker(true);
    file_.open(path, PosixFile::Mode::CreateExclusive);
    pos_ = 0;
    lastPartition_ = 0;
    partitions_.clear();
    writeBackBytes_ = writeBackBytes;
    writeBackStarted_ = 0;
    writeBackRanges_.clear();
    filling_ = Run{};
    queue_.clear();
    failure_ = nullptr;
    stopping_ = discard_ = busy_ = false;
    try {
        worker_ = std::thread([this] { work(); });
    } catch (const std::system_error&) {
        // No thread to be had: the caller writes.
    }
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
    drain();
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
    const auto bytes = pack.serialize();
    append(bytes.data(), bytes.size());
    lastPartition_ = pack.thisPartition;
    partitions_.emplace_back(pack.thisPartition, pack);
    return pack.thisPartition;
}

void TrackFile::append(const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    if (!worker_.joinable()) {
        writeRun(pos_, p, size);
        pos_ += size;
        return;
    }
    while (size > 0) {
        if (filling_.bytes.capacity() == 0) {
            takeBuffer();
            filling_.offset = pos_;
        }
        const std::size_t n = std::min(size, kRunBytes - filling_.bytes.size());
        filling_.bytes.insert(filling_.bytes.end(), p, p + n);
        p += n;
        size -= n;
        pos_ += n;
        if (filling_.bytes.size() == kRunBytes) handOff();
    }
    // Each call's bytes go at once, so that a failed write shows within kRuns calls.
    if (!filling_.bytes.empty()) handOff();
}

void TrackFile::writeAt(std::uint64_t offset, const void* data, std::size_t size) {
    drain();
    file_.writeAt(offset, data, size);
}

void TrackFile::writeRun(std::uint64_t offset, const std::uint8_t* data, std::size_t size) {
    file_.writeAt(offset, data, size);
    const std::uint64_t end = offset + size;
    if (writeBackBytes_ != 0 && end - writeBackStarted_ >= writeBackBytes_) writeBack(end);
}

// The new range goes to the device while the next ones are made; only once more than
// kWriteBackRanges are in flight is the oldest waited for, so the device always has several to
// work on and the writer seldom waits. A file system that cannot do either leaves it all to the
// final sync.
void TrackFile::writeBack(std::uint64_t end) {
    if (!file_.startWriteBack(writeBackStarted_, end - writeBackStarted_)) {
        writeBackBytes_ = 0;
        return;
    }
    writeBackRanges_.emplace_back(writeBackStarted_, end);
    writeBackStarted_ = end;
    while (writeBackRanges_.size() > kWriteBackRanges) {
        const auto [from, to] = writeBackRanges_.front();
        if (!file_.settleWriteBack(from, to - from)) {
            writeBackBytes_ = 0;
            return;
        }
        writeBackRanges_.pop_front();
    }
}

// A free buffer for the caller's run; at most kRuns exist, so memory stays flat however long the
// file, and the caller waits when the device is the slower.
void TrackFile::takeBuffer() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return failure_ || !spare_.empty() || buffers_ < kRuns; });
    if (failure_) std::rethrow_exception(failure_);
    if (!spare_.empty()) {
        filling_.bytes = std::move(spare_.back());
        spare_.pop_back();
        return;
    }
    std::vector<std::uint8_t> fresh;
    fresh.reserve(kRunBytes);
    filling_.bytes = std::move(fresh);
    ++buffers_;
}

void TrackFile::handOff() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (failure_) std::rethrow_exception(failure_);
        queue_.push_back(std::move(filling_));
    }
    filling_ = Run{};
    changed_.notify_all();
}

// Returns once every appended byte is in the file; throws the first failed write.
void TrackFile::drain() {
    if (!worker_.joinable()) return;
    if (!filling_.bytes.empty()) handOff();
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return queue_.empty() && !busy_; });
    if (failure_) std::rethrow_exception(failure_);
}

// Ends the worker once it has written what is queued, or at once when `discard` (a file left
// unfinished is incomplete whatever it holds).
void TrackFile::stopWorker(bool discard) noexcept {
    if (!worker_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        discard_ = discard_ || discard;
    }
    changed_.notify_all();
    worker_.join();
}

void TrackFile::work() {
    for (;;) {
        Run run;
        bool skip = false;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;
            run = std::move(queue_.front());
            queue_.pop_front();
            busy_ = true;
            skip = failure_ || discard_;
        }
        std::exception_ptr failed;
        if (!skip) {
            try {
                writeRun(run.offset, run.bytes.data(), run.bytes.size());
            } catch (...) {
                failed = std::current_exception();
            }
        }
        run.bytes.clear();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (failed && !failure_) failure_ = failed;
            spare_.push_back(std::move(run.bytes));
            busy_ = false;
        }
        changed_.notify_all();
    }
}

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
    drain();
    stopWorker(false);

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
