// A file descriptor owned for its lifetime, with whole-buffer positional reads and writes
// (loops over partial transfers and EINTR). Errors throw IoError naming the path.
#pragma once

#include <cstdint>
#include <string>

namespace tavrel_storage::mxf {

class PosixFile {
public:
    // CreateExclusive makes a new file: whatever is at the name already (a file, a link, a FIFO)
    // refuses the open, and a link is never followed.
    enum class Mode { Read, CreateExclusive };

    PosixFile() = default;
    PosixFile(const std::string& path, Mode mode) { open(path, mode); }
    ~PosixFile() noexcept;
    PosixFile(const PosixFile&) = delete;
    PosixFile& operator=(const PosixFile&) = delete;
    PosixFile(PosixFile&& o) noexcept;
    PosixFile& operator=(PosixFile&& o) noexcept;

    void open(const std::string& path, Mode mode);
    bool isOpen() const { return fd_ >= 0; }
    const std::string& path() const { return path_; }
    std::uint64_t size() const;
    // Reads exactly n bytes at offset; a short file throws FormatError (the file lies about its size).
    void readAt(std::uint64_t offset, void* buffer, std::size_t n) const;
    void writeAt(std::uint64_t offset, const void* buffer, std::size_t n);
    void truncate(std::uint64_t size);
    // Starts writing [offset, offset + n) to the device without waiting for it. Returns false
    // when the file system cannot do that (the caller stops asking); a failure to write throws.
    bool startWriteBack(std::uint64_t offset, std::uint64_t n);
    // Waits until [offset, offset + n) is on the device, then drops it from the page cache.
    // Returns false as startWriteBack does; a failure to write throws, since the wait reports it
    // here and a later sync would not.
    bool settleWriteBack(std::uint64_t offset, std::uint64_t n);
    void sync();
    // Closes and reports a failing close; the destructor closes silently.
    void close();

private:
    int fd_ = -1;
    std::string path_;
};

}  // namespace tavrel_storage::mxf
