#include "print_master/FileStream.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrel_storage {

namespace {

// Sequential transfers with the OS go in runs of at most this many bytes, whatever the buffer's
// size: a run written back (or read ahead) while its bytes are still in the processor's cache
// costs one pass over memory. Streams of many files with 2 MiB buffers each that fill and drain
// whole buffers walk hundreds of MiB of cold memory, several times slower than the copy itself.
// The buffer keeps its full size for what is not sequential (a header rewritten behind the data).
constexpr uint64_t kStreamRun = 128 * 1024;

// The kernel starts writing dirty pages back on its own only when a tenth or so of memory is
// dirty, so the output of a whole conversion would wait for its final sync. Write-back of each
// sequential run of this many bytes is started as soon as it is written (without waiting for
// it): the device works while the program does.
constexpr uint64_t kWriteBackRun = 4 * 1024 * 1024;

// Thin wrappers over the OS. Each loops over partial transfers and EINTR, so a short count
// means end of file (read) or a real failure (write).
uint64_t os_read(int fd, void* destination, uint64_t count)
{
    uint64_t done = 0;
    auto* out = static_cast<uint8_t*>(destination);
    while (done < count) {
        const ssize_t n = ::read(fd, out + done, count - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (n == 0)
            break;
        done += static_cast<uint64_t>(n);
    }
    return done;
}

uint64_t os_write(int fd, const void* source, uint64_t count)
{
    uint64_t done = 0;
    const auto* in = static_cast<const uint8_t*>(source);
    while (done < count) {
        const ssize_t n = ::write(fd, in + done, count - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (n == 0)
            break;
        done += static_cast<uint64_t>(n);
    }
    return done;
}

int os_seek(int fd, uint64_t position)
{
    if (position > static_cast<uint64_t>(INT64_MAX))
        return -1;
    return ::lseek(fd, static_cast<off_t>(position), SEEK_SET) < 0 ? -1 : 0;
}

int os_set_end(int fd, uint64_t position)
{
    if (position > static_cast<uint64_t>(INT64_MAX))
        return -1;
    int rc;
    do {
        rc = ::ftruncate(fd, static_cast<off_t>(position));
    } while (rc < 0 && errno == EINTR);
    return rc < 0 ? -1 : 0;
}

int os_tell(int fd, uint64_t& position)
{
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at < 0)
        return -1;
    position = static_cast<uint64_t>(at);
    return 0;
}

int os_size(int fd, uint64_t& size)
{
    struct stat info;
    if (::fstat(fd, &info) != 0)
        return -1;
    size = static_cast<uint64_t>(info.st_size);
    return 0;
}

int os_close(int fd)
{
    // close() is not retried on EINTR: the descriptor is gone either way on Linux.
    return ::close(fd) == 0 ? 0 : -1;
}

int os_flush(int fd)
{
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc < 0 && errno == EINTR);
    return rc < 0 ? -1 : 0;
}

// 'r' and '+': read/write of an existing file; 'r': read; 'w' without 'r': create anew, read/write;
// 'w' with 'x': create exclusively, never through a link.
int os_create_file(const char* path, const char* mode)
{
    const bool r = std::strchr(mode, 'r') != nullptr;
    const bool w = std::strchr(mode, 'w') != nullptr;
    const bool plus = std::strchr(mode, '+') != nullptr;
    int flags;
    if (r)
        flags = plus ? O_RDWR : O_RDONLY;
    else if (w)
        flags = O_RDWR | O_CREAT | O_TRUNC;
    else
        return -1;
    // 'x': a working file, created exclusively and never through a link.
    if (w && std::strchr(mode, 'x') != nullptr)
        flags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW;
    flags |= O_CLOEXEC;
    int fd;
    do {
        fd = ::open(path, flags, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int bf_close(buffered_file* f)
{
    return buffered_file_close(f);
}
uint64_t bf_write(buffered_file* f, uint64_t p, const void* s, uint64_t n)
{
    return buffered_file_write(f, p, s, n);
}
uint64_t bf_read(buffered_file* f, uint64_t p, void* d, uint64_t n)
{
    return buffered_file_read(f, p, d, n);
}
uint64_t bf_size(buffered_file* f)
{
    return buffered_file_size(f);
}
void bf_set_size(buffered_file* f, uint64_t s)
{
    buffered_file_set_size(f, s);
}

// The buffer takes over at `position`: what it held goes to the OS first.
int restart(buffered_file* f, uint64_t position, bool dirty)
{
    if (buffered_file_write_back(f) != 0)
        return -1;
    f->dirty = dirty;
    f->valid = 0;
    f->bufferOffset = position;
    return 0;
}

// Fills the buffer from the file at `position` for a read of `wanted` bytes; 0 or -1. Reads
// ahead a whole run (see kStreamRun) where the buffer allows. Bytes from `position` on that the
// buffer already holds as read (the start of a frame at its end) move to its front and the
// file is read on from where it stands, without a seek.
int fill(buffered_file* f, uint64_t position, uint64_t wanted)
{
    const uint64_t end = f->bufferOffset + f->valid;
    uint64_t keep = 0;
    if (!f->dirty && position >= f->bufferOffset && position < end && f->osPosition == end) {
        keep = end - position;
        std::memmove(f->buffer, f->buffer + (position - f->bufferOffset), keep);
        f->bufferOffset = position;
        f->valid = keep;
    } else if (restart(f, position, false) != 0) {
        return -1;
    }
    if (f->osPosition != position + keep) {
        if (os_seek(f->handle, position + keep) != 0)
            return -1;
        f->osPosition = position + keep;
    }
    const uint64_t run = std::min(f->capacity, std::max(kStreamRun, wanted));
    const uint64_t got = run > keep ? os_read(f->handle, f->buffer + keep, run - keep) : 0;
    f->osPosition += got;
    f->valid = keep + got;
    return got == 0 ? -1 : 0;
}

// Whether a write at `position` continues the buffered run with room for `unit` bytes.
bool continuesRun(const buffered_file* f, uint64_t position, uint64_t unit)
{
    return f->dirty && position >= f->bufferOffset && position - f->bufferOffset <= f->valid &&
           position - f->bufferOffset < f->capacity && f->capacity - (position - f->bufferOffset) >= unit;
}

// Bytes at [position, position + n) were stored in the buffer. A sequential run that is long
// enough goes to the OS now, and the buffer starts over at its front (see kStreamRun). 0, or -1
// when that write-back failed: the run stays buffered (close retries and reports).
int stored(buffered_file* f, uint64_t position, uint64_t n)
{
    const uint64_t at = position - f->bufferOffset;
    if (at + n > f->valid)
        f->valid = at + n;
    if (position + n > f->logicalSize)
        f->logicalSize = position + n;
    if (at + n == f->valid && f->valid >= kStreamRun) {
        if (buffered_file_write_back(f) != 0)
            return -1;
        f->bufferOffset = position + n;
        f->valid = 0;
    }
    return 0;
}

// The stream takes over `fd`, standing where the descriptor stands.
int adopt(buffered_file* file, uint8_t* buffer, uint64_t capacity, int fd)
{
    uint64_t size = 0;
    uint64_t at = 0;
    if (os_size(fd, size) != 0 || os_tell(fd, at) != 0) {
        os_close(fd);
        return -1;
    }
    file->handle = fd;
    file->buffer = buffer;
    file->capacity = capacity;
    file->dirty = false;
    file->valid = 0;
    file->bufferOffset = 0;
    file->physicalSize = size;
    file->logicalSize = size;
    file->osPosition = at;
    // The buffer is not cleared: only bytes below `valid` are ever read from it.
    return 0;
}

}  // namespace

file_stream* file_stream_alloc(uint32_t bufferSize)
{
    auto* stream = new (std::nothrow) file_stream();
    if (!stream)
        return nullptr;
    stream->buffer = new (std::nothrow) uint8_t[bufferSize == 0 ? 1 : bufferSize];
    if (!stream->buffer) {
        delete stream;
        return nullptr;
    }
    stream->bufferSize = bufferSize;
    stream->file = &stream->state;
    return stream;
}

file_stream* file_stream_open(file_stream* stream, const char* path, const char* mode, uint8_t flag1, uint8_t flag2)
{
    if (!stream || !path || !mode)
        return nullptr;
    stream->file = &stream->state;
    if (buffered_file_open(&stream->state, stream, stream->buffer, stream->bufferSize, path, mode, flag1, flag2) != 0)
        return nullptr;
    return stream;
}

int file_stream_flush(file_stream* stream)
{
    if (!stream)
        return std::fflush(nullptr) == 0 ? 0 : -1;
    return buffered_file_flush(stream->file);
}

int file_stream_reopen(file_stream* stream)
{
    if (!stream || !stream->file)
        return -1;
    return buffered_file_reopen(stream->file);
}

int file_stream_close(file_stream* stream)
{
    if (!stream || !stream->close)
        return -1;
    return stream->close(stream->file);
}

void file_stream_free(file_stream* stream)
{
    if (!stream)
        return;
    delete[] stream->buffer;
    delete stream;
}

int buffered_file_open(buffered_file* file, file_stream* stream, uint8_t* buffer, uint64_t capacity, const char* path,
                       const char* mode, uint8_t, uint8_t)
{
    if (!file || !stream || !path || !mode)
        return -1;
    if (!std::strchr(mode, 'b') || !std::strpbrk(mode, "wr+a"))
        return -1;
    stream->close = bf_close;
    stream->write = bf_write;
    stream->read = bf_read;
    stream->size = bf_size;
    stream->setSize = bf_set_size;
    stream->writeWindow = buffered_file_write_window;
    stream->commit = buffered_file_commit;
    stream->readWindow = buffered_file_read_window;
    if (std::strlen(mode) > 47)
        return -1;
    const int fd = os_create_file(path, mode);
    if (fd < 0)
        return -1;
    return adopt(file, buffer, capacity, fd);
}

int buffered_file_reopen(buffered_file* file)
{
    if (!file || file->handle < 0)
        return -1;
    // The file behind the descriptor, for reading and writing whatever it was opened for; a
    // copy of the descriptor where that is refused.
    const std::string self = "/proc/self/fd/" + std::to_string(file->handle);
    int kept;
    do {
        kept = ::open(self.c_str(), O_RDWR | O_CLOEXEC);
    } while (kept < 0 && errno == EINTR);
    while (kept < 0 && (kept = ::fcntl(file->handle, F_DUPFD_CLOEXEC, 0)) < 0 && errno == EINTR) {
    }
    const int closed = buffered_file_close(file);
    if (kept < 0)
        return -1;
    if (adopt(file, file->buffer, file->capacity, kept) != 0)
        return -1;
    return closed == 0 ? 0 : 1;
}

int buffered_file_write_back(buffered_file* f)
{
    if (!f->dirty || f->valid == 0)
        return 0;
    if (f->osPosition != f->bufferOffset) {
        if (os_seek(f->handle, f->bufferOffset) != 0)
            return -1;
        f->osPosition = f->bufferOffset;
    }
    const uint64_t written = os_write(f->handle, f->buffer, f->valid);
    f->osPosition += written;
    if (f->osPosition > f->physicalSize)
        f->physicalSize = f->osPosition;
    if (written < f->valid)
        return -1;
    if (f->bufferOffset != f->writeBackTo)
        f->writeBackFrom = f->bufferOffset;
    f->writeBackTo = f->osPosition;
    if (f->writeBackTo - f->writeBackFrom >= kWriteBackRun) {
        // A hint: a file system without it loses nothing, and errors come back at the sync.
        ::sync_file_range(f->handle, static_cast<off_t>(f->writeBackFrom),
                          static_cast<off_t>(f->writeBackTo - f->writeBackFrom), SYNC_FILE_RANGE_WRITE);
        f->writeBackFrom = f->writeBackTo;
    }
    return 0;
}

uint64_t buffered_file_read(buffered_file* f, uint64_t position, void* destination, uint64_t count)
{
    if (!f || f->handle < 0 || (!destination && count > 0))
        return 0;
    auto* out = static_cast<uint8_t*>(destination);
    uint64_t done = 0;
    while (done < count) {
        // Never beyond the logical size, even when the file on disk is longer.
        if (position >= f->logicalSize)
            break;
        const uint64_t wanted = std::min(count - done, f->logicalSize - position);
        if (position >= f->bufferOffset && position - f->bufferOffset < f->valid) {
            const uint64_t at = position - f->bufferOffset;
            const uint64_t n = std::min(wanted, f->valid - at);
            std::memcpy(out + done, f->buffer + at, n);
            done += n;
            position += n;
            continue;
        }
        if (fill(f, position, wanted) != 0)
            break;
    }
    return done;
}

uint64_t buffered_file_write(buffered_file* f, uint64_t position, const void* source, uint64_t count)
{
    if (!f || f->handle < 0 || (!source && count > 0) || f->capacity == 0)
        return 0;
    const auto* in = static_cast<const uint8_t*>(source);
    uint64_t done = 0;
    while (done < count) {
        if (continuesRun(f, position, 1)) {
            const uint64_t at = position - f->bufferOffset;
            const uint64_t n = std::min(count - done, f->capacity - at);
            std::memcpy(f->buffer + at, in + done, n);
            if (stored(f, position, n) != 0)
                break;  // the short count tells the caller now
            done += n;
            position += n;
            continue;
        }
        if (restart(f, position, true) != 0)
            break;
    }
    return done;
}

uint8_t* buffered_file_write_window(buffered_file* f, uint64_t position, uint64_t count, uint64_t unit,
                                    uint64_t* room)
{
    *room = 0;
    if (!f || f->handle < 0 || unit == 0 || unit > count || unit > f->capacity)
        return nullptr;
    // A unit that does not fit behind the run starts a new run, as a write would when the
    // buffer is full, so a frame is never split between two windows.
    if (!continuesRun(f, position, unit) && restart(f, position, true) != 0)
        return nullptr;
    const uint64_t at = position - f->bufferOffset;
    *room = std::min(count, f->capacity - at);
    return f->buffer + at;
}

uint64_t buffered_file_commit(buffered_file* f, uint64_t position, uint64_t count)
{
    // Only the window just handed out can be taken.
    if (!f || f->handle < 0 || count == 0 || !continuesRun(f, position, count))
        return 0;
    return stored(f, position, count) == 0 ? count : 0;
}

const uint8_t* buffered_file_read_window(buffered_file* f, uint64_t position, uint64_t count, uint64_t unit,
                                         uint64_t* available)
{
    *available = 0;
    if (!f || f->handle < 0 || unit == 0 || unit > count || unit > f->capacity || position >= f->logicalSize)
        return nullptr;
    const uint64_t wanted = std::min(count, f->logicalSize - position);
    if (wanted < unit)
        return nullptr;
    const bool inBuffer = position >= f->bufferOffset && position - f->bufferOffset < f->valid &&
                          f->valid - (position - f->bufferOffset) >= unit;
    if (!inBuffer && fill(f, position, wanted) != 0)
        return nullptr;
    const uint64_t at = position - f->bufferOffset;
    if (f->valid - at < unit)
        return nullptr;  // the file on disk ends early
    *available = std::min(wanted, f->valid - at);
    return f->buffer + at;
}

uint64_t buffered_file_size(buffered_file* f)
{
    return f ? f->logicalSize : 0;
}

void buffered_file_set_size(buffered_file* f, uint64_t size)
{
    if (!f)
        return;
    if (size <= f->bufferOffset) {
        f->dirty = false;
        f->valid = 0;
        f->bufferOffset = 0;
    } else if (size - f->bufferOffset < f->valid) {
        f->valid = size - f->bufferOffset;
    }
    f->logicalSize = size;
}

int buffered_file_flush(buffered_file* f)
{
    if (!f || f->handle < 0)
        return -1;
    const int back = buffered_file_write_back(f);
    const int sync = os_flush(f->handle);
    return back == 0 && sync == 0 ? 0 : -1;
}

int buffered_file_close(buffered_file* f)
{
    if (!f || f->handle < 0)
        return -1;
    int result = buffered_file_write_back(f);
    if (f->physicalSize > f->logicalSize && os_set_end(f->handle, f->logicalSize) != 0)
        result = -1;
    if (os_close(f->handle) != 0)
        result = -1;
    f->handle = -1;
    f->dirty = false;
    f->valid = 0;
    f->bufferOffset = 0;
    return result;
}

}  // namespace tavrel_storage
