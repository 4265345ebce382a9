/*
 * Wraps one file descriptor with positioned reads and writes, write-back control and exceptions
 * that name the path. The object owns fd_, with -1 meaning closed, and moving hands that ownership
 * over. Reads and writes carry their own offsets, so no shared file position has to be kept. A
 * writer can push ranges out early with startWriteBack() and settleWriteBack(), but still needs
 * sync() for durability.
 */
#include "mxf/PosixFile.h"

#include "mxf/Errors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tavrel_storage::mxf {

namespace {
// Reads errno, so it must be called before anything else can change it.
std::string describe(const char* what, const std::string& path) {
    return std::string(what) + " \"" + path + "\": " + std::strerror(errno);
}
}  // namespace

// A failure to close is lost here; call close() first to have it reported.
PosixFile::~PosixFile() noexcept {
    if (fd_ >= 0) ::close(fd_);
}

PosixFile::PosixFile(PosixFile&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) { o.fd_ = -1; }

PosixFile& PosixFile::operator=(PosixFile&& o) noexcept {
    // Without this test, self-assignment would close the descriptor and then mark it as gone.
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.fd_;
        path_ = std::move(o.path_);
        o.fd_ = -1;
    }
    return *this;
}

// Write mode creates a new file and fails if the path already exists, so nothing is overwritten. A
// file already open is closed first and stays closed if the new open fails.
void PosixFile::open(const std::string& path, Mode mode) {
    if (fd_ >= 0) close();
    const int flags = mode == Mode::Read ? O_RDONLY : (O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW);
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw IoError(describe("cannot open", path));
    fd_ = fd;
    path_ = path;
}

std::uint64_t PosixFile::size() const {
    struct stat st{};
    if (::fstat(fd_, &st) != 0) throw IoError(describe("cannot stat", path_));
    if (!S_ISREG(st.st_mode)) throw IoError("not a regular file \"" + path_ + "\"");
    return std::uint64_t(st.st_size);
}

// Fills the whole buffer or throws, as pread may return less than asked: 60 of 100 bytes leads to
// a second read of 40 at offset + 60. A zero n does nothing. Early end of file is a FormatError,
// not an IoError.
void PosixFile::readAt(std::uint64_t offset, void* buffer, std::size_t n) const {
    auto* p = static_cast<std::uint8_t*>(buffer);
    while (n > 0) {
        const ssize_t got = ::pread(fd_, p, n, off_t(offset));
        if (got < 0) {
            if (errno == EINTR) continue;
            throw IoError(describe("cannot read", path_));
        }
        if (got == 0) throw FormatError("unexpected end of file in \"" + path_ + "\"");
        p += got;
        n -= std::size_t(got);
        offset += std::uint64_t(got);
    }
}

void PosixFile::writeAt(std::uint64_t offset, const void* buffer, std::size_t n) {
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    while (n > 0) {
        const ssize_t put = ::pwrite(fd_, p, n, off_t(offset));
        if (put < 0) {
            if (errno == EINTR) continue;
            throw IoError(describe("cannot write", path_));
        }
        // Retrying after zero bytes could loop forever.
        if (put == 0) throw IoError("write made no progress on \"" + path_ + "\"");
        p += put;
        n -= std::size_t(put);
        offset += std::uint64_t(put);
    }
}

void PosixFile::truncate(std::uint64_t size) {
    int rc;
    do {
        rc = ::ftruncate(fd_, off_t(size));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) throw IoError(describe("cannot truncate", path_));
}

namespace {
// The errors that say the file system or the descriptor cannot write back a range on request;
// the final sync still writes everything.
bool writeBackUnsupported(int error) {
    return error == EINVAL || error == ESPIPE || error == ENOSYS || error == EOPNOTSUPP || error == ENOMEM;
}
}  // namespace

// Starts writing dirty pages and does not wait for them to finish. False means unsupported, which
// callers can ignore if they sync() later. Linux takes n = 0 as everything to the end of the file.
bool PosixFile::startWriteBack(std::uint64_t offset, std::uint64_t n) {
    int rc;
    do {
        rc = ::sync_file_range(fd_, off_t(offset), off_t(n), SYNC_FILE_RANGE_WRITE);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) return true;
    if (writeBackUnsupported(errno)) return false;
    throw IoError(describe("cannot write", path_));
}

// Waits for writes under way, writes pages dirtied since, and waits again, so the pages are clean
// and can be dropped from the cache. File metadata is not covered.
bool PosixFile::settleWriteBack(std::uint64_t offset, std::uint64_t n) {
    int rc;
    do {
        rc = ::sync_file_range(fd_, off_t(offset), off_t(n),
                               SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        if (writeBackUnsupported(errno)) return false;
        throw IoError(describe("cannot write", path_));
    }
    // Only clean pages are dropped; the range is on the device now, so this is a hint only.
    (void)::posix_fadvise(fd_, off_t(offset), off_t(n), POSIX_FADV_DONTNEED);
    return true;
}

void PosixFile::sync() {
    int rc;
    do {
        rc = ::fsync(fd_);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) throw IoError(describe("cannot sync", path_));
}

void PosixFile::close() {
    if (fd_ < 0) return;
    const int fd = fd_;
    // Cleared before the call so that, if close throws, the destructor does not close a number
    // that may by then belong to another file.
    fd_ = -1;
    // close() is not retried on EINTR: the descriptor is gone either way on Linux.
    if (::close(fd) != 0 && errno != EINTR) throw IoError(describe("cannot close", path_));
}

}  // namespace tavrel_storage::mxf
