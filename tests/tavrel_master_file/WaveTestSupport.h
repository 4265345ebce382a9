/*
 * Each stream class fills a wav_stream, a table of function pointers whose context points back at
 * the object, and stream() lends out that table for the wave code to call. MemoryStream and
 * FileStream hold the bytes themselves, while WindowedStream wraps the table of either and
 * forwards to it. WaveBuilder makes input bytes that can seed a MemoryStream, and the At helpers
 * read fields back out of the result. A stream object must outlive every use of its table, and an
 * inner stream must outlive the WindowedStream over it.
 */
#pragma once

// Byte streams under the wave library for tests: one in memory, one over a file (sparse files
// let a test pass 4 GiB without writing 4 GiB), plus helpers to build and inspect wave bytes.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "WaveFile.h"

namespace wave_test {

// A growable in-memory file. `capacity` limits the bytes it takes (a full disk).
class MemoryStream {
public:
    MemoryStream() { bind(); }
    explicit MemoryStream(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) { bind(); }
    // The table's context is the address of this object, so a copied table would still act on the
    // source object.
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;

    const tavrel_storage::wav_stream* stream() const { return &stream_; }
    // Mutable, so a test can damage or inspect the bytes without going through the table or
    // changing the call counters.
    std::vector<uint8_t>& bytes() { return bytes_; }

    // This is a file position, not a running total: rewriting bytes below it always fits. Only
    // write checks it; set_size does not.
    uint64_t capacity = UINT64_MAX;
    int writeCalls = 0;
    int readCalls = 0;

private:
    void bind() {
        // Lambdas without captures convert to plain function pointers, so each one finds its
        // object through the context argument.
        stream_.context = this;
        stream_.write = [](void* c, uint64_t position, const void* src, uint64_t n) -> uint64_t {
            auto* self = static_cast<MemoryStream*>(c);
            ++self->writeCalls;
            // Must come before the subtraction, which would wrap around for a position past the
            // capacity. With capacity 10, a 4-byte write at 8 is cut to 2 and returns 2.
            if (position >= self->capacity) return 0;
            n = std::min(n, self->capacity - position);
            // A write past the end zero-fills the gap: with 4 bytes held, writing 2 at position 10
            // gives 12 bytes, of which 4 to 9 are zero.
            if (self->bytes_.size() < position + n) self->bytes_.resize(position + n);
            std::memcpy(self->bytes_.data() + position, src, n);
            return n;
        };
        stream_.read = [](void* c, uint64_t position, void* dst, uint64_t n) -> uint64_t {
            auto* self = static_cast<MemoryStream*>(c);
            ++self->readCalls;
            if (position >= self->bytes_.size()) return 0;
            // The template argument is spelled out because size_t and uint64_t are different types
            // on some platforms.
            n = std::min<uint64_t>(n, self->bytes_.size() - position);
            std::memcpy(dst, self->bytes_.data() + position, n);
            return n;
        };
        stream_.size = [](void* c) -> uint64_t { return static_cast<MemoryStream*>(c)->bytes_.size(); };
        stream_.set_size = [](void* c, uint64_t size) { static_cast<MemoryStream*>(c)->bytes_.resize(size); };
    }

    std::vector<uint8_t> bytes_;
    tavrel_storage::wav_stream stream_{};
};

// Unbuffered positioned I/O over a file.
class FileStream {
public:
    // Without `create` the file must already exist. A failed open still leaves a bound table, so
    // check ok() before using the stream.
    FileStream(const std::string& path, bool create) {
        fd_ = ::open(path.c_str(), create ? O_RDWR | O_CREAT | O_TRUNC : O_RDWR, 0644);
        if (fd_ >= 0) size_ = uint64_t(::lseek(fd_, 0, SEEK_END));
        stream_.context = this;
        stream_.write = [](void* c, uint64_t position, const void* src, uint64_t n) -> uint64_t {
            auto* self = static_cast<FileStream*>(c);
            // pwrite takes its own position and ignores the file offset, which the constructor
            // left at the end. Writing far past the end leaves a hole on file systems that support
            // sparse files.
            const ssize_t r = ::pwrite(self->fd_, src, n, off_t(position));
            if (r <= 0) return 0;
            // An overwrite inside the file must not shrink the size: with size 100, 4 bytes at
            // position 10 give max(100, 14) = 100.
            self->size_ = std::max(self->size_, position + uint64_t(r));
            return uint64_t(r);
        };
        stream_.read = [](void* c, uint64_t position, void* dst, uint64_t n) -> uint64_t {
            auto* self = static_cast<FileStream*>(c);
            const ssize_t r = ::pread(self->fd_, dst, n, off_t(position));
            // An error and the end of the file look the same to the caller: 0 bytes.
            return r <= 0 ? 0 : uint64_t(r);
        };
        stream_.size = [](void* c) -> uint64_t { return static_cast<FileStream*>(c)->size_; };
        stream_.set_size = [](void* c, uint64_t size) {
            auto* self = static_cast<FileStream*>(c);
            // The cached size moves only when the truncate succeeded, so size() keeps matching the
            // file after a failure.
            if (::ftruncate(self->fd_, off_t(size)) == 0) self->size_ = size;
        };
    }
    ~FileStream() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    bool ok() const { return fd_ >= 0; }
    const tavrel_storage::wav_stream* stream() const { return &stream_; }

private:
    int fd_ = -1;
    uint64_t size_ = 0;
    tavrel_storage::wav_stream stream_{};
};

// Adds windows (see wav_stream) to another stream, as a buffered stream would give them: each
// window ends at the next multiple of `window` bytes of the file, unless a unit does not fit
// there. Window bytes live in a scratch buffer, poisoned before each write window, and reach the
// inner stream only when committed. `misuse` counts commits of anything but the last window.
class WindowedStream {
public:
    WindowedStream(const tavrel_storage::wav_stream* inner, uint64_t window) : inner_(*inner), window_(window) {
        stream_ = inner_;
        // The copied context belongs to the inner stream. It must be replaced, because the
        // functions below cast it to WindowedStream and pass inner_.context on themselves.
        stream_.context = this;
        stream_.write = [](void* c, uint64_t position, const void* src, uint64_t n) -> uint64_t {
            auto* self = static_cast<WindowedStream*>(c);
            return self->inner_.write(self->inner_.context, position, src, n);
        };
        stream_.read = [](void* c, uint64_t position, void* dst, uint64_t n) -> uint64_t {
            auto* self = static_cast<WindowedStream*>(c);
            return self->inner_.read(self->inner_.context, position, dst, n);
        };
        stream_.size = [](void* c) -> uint64_t {
            auto* self = static_cast<WindowedStream*>(c);
            return self->inner_.size(self->inner_.context);
        };
        stream_.set_size = [](void* c, uint64_t size) {
            auto* self = static_cast<WindowedStream*>(c);
            self->inner_.set_size(self->inner_.context, size);
        };
        stream_.write_window = [](void* c, uint64_t position, uint64_t count, uint64_t unit, uint64_t* room) -> uint8_t* {
            auto* self = static_cast<WindowedStream*>(c);
            *room = 0;
            const uint64_t n = self->span(position, count, unit);
            if (n == 0) return nullptr;
            ++self->writeWindows;
            // Bytes the caller forgets to fill reach the file as 0xA5 and show up in comparisons.
            // assign may also move the buffer, so pointers from earlier windows are no longer
            // valid.
            self->scratch_.assign(n, 0xA5);
            self->pending_ = position;
            *room = n;
            return self->scratch_.data();
        };
        stream_.commit = [](void* c, uint64_t position, uint64_t count) -> uint64_t {
            auto* self = static_cast<WindowedStream*>(c);
            // Committing less than the room given is allowed, committing more or nothing is not.
            // After a 16-byte window at 32, a count of 10 passes and 17 is misuse.
            if (position != self->pending_ || count > self->scratch_.size() || count == 0) {
                ++self->misuse;
                return 0;
            }
            // Cleared before the write, so a second commit of the same window counts as misuse
            // even if the first one came up short.
            self->pending_ = UINT64_MAX;
            return self->inner_.write(self->inner_.context, position, self->scratch_.data(), count);
        };
        stream_.read_window = [](void* c, uint64_t position, uint64_t count, uint64_t unit,
                                 uint64_t* available) -> const uint8_t* {
            auto* self = static_cast<WindowedStream*>(c);
            *available = 0;
            const uint64_t n = self->span(position, count, unit);
            if (n == 0) return nullptr;
            self->scratch_.assign(n, 0);
            const uint64_t got = self->inner_.read(self->inner_.context, position, self->scratch_.data(), n);
            // A tail shorter than one unit gives no window, and `available` stays 0. Otherwise it
            // reports the bytes really read, which near the end of the file can be fewer than the
            // span.
            if (got < unit) return nullptr;
            ++self->readWindows;
            *available = got;
            return self->scratch_.data();
        };
    }
    WindowedStream(const WindowedStream&) = delete;
    WindowedStream& operator=(const WindowedStream&) = delete;

    const tavrel_storage::wav_stream* stream() const { return &stream_; }
    int writeWindows = 0;
    int readWindows = 0;
    int misuse = 0;

private:
    // Gives the window length, or 0 for no window. With a window of 16, position 10 and count 100,
    // unit 4 fits in the 6 bytes before the boundary and gives 6; unit 8 does not fit and gives
    // 16.
    uint64_t span(uint64_t position, uint64_t count, uint64_t unit) const {
        // A nonzero unit always exceeds a zero window_, so this also keeps the modulo below from
        // dividing by zero.
        if (unit == 0 || unit > count || unit > window_) return 0;
        const uint64_t toBoundary = window_ - position % window_;
        return std::min(count, toBoundary >= unit ? toBoundary : window_);
    }

    tavrel_storage::wav_stream inner_;
    tavrel_storage::wav_stream stream_{};
    uint64_t window_;
    uint64_t pending_ = UINT64_MAX;
    std::vector<uint8_t> scratch_;
};

// Little-endian, as in RIFF: bytes 34 12 read as 0x1234. at() throws when the offset runs past the
// end.
inline uint32_t u16At(const std::vector<uint8_t>& b, size_t at) { return uint32_t(b.at(at) | b.at(at + 1) << 8); }
inline uint32_t u32At(const std::vector<uint8_t>& b, size_t at) { return u16At(b, at) | u16At(b, at + 2) << 16; }
// Widened before the shift, since shifting a 32-bit value by 32 is undefined.
inline uint64_t u64At(const std::vector<uint8_t>& b, size_t at) { return u32At(b, at) | uint64_t(u32At(b, at + 4)) << 32; }
// Iterators are not range-checked like at(), so at + 4 must not exceed b.size().
inline std::string idAt(const std::vector<uint8_t>& b, size_t at) { return std::string(b.begin() + at, b.begin() + at + 4); }

// Builds wave bytes chunk by chunk; the RIFF size is filled in by finish() unless given.
class WaveBuilder {
public:
    explicit WaveBuilder(const char* riffId = "RIFF") { raw(riffId, 4).u32(0).raw("WAVE", 4); }
    WaveBuilder& raw(const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        bytes.insert(bytes.end(), b, b + n);
        return *this;
    }
    WaveBuilder& u16(uint32_t v) {
        bytes.push_back(uint8_t(v));
        bytes.push_back(uint8_t(v >> 8));
        return *this;
    }
    WaveBuilder& u32(uint32_t v) { return u16(v).u16(v >> 16); }
    WaveBuilder& u64(uint64_t v) { return u32(uint32_t(v)).u32(uint32_t(v >> 32)); }
    // A chunk with the given payload; `size` overrides the size field.
    WaveBuilder& chunk(const char* id, const std::vector<uint8_t>& payload, int64_t size = -1) {
        // `size` is 64-bit so that -1 can mean "use the real length" while every 32-bit value,
        // 0xFFFFFFFF included, can still be forced.
        raw(id, 4).u32(size < 0 ? uint32_t(payload.size()) : uint32_t(size));
        raw(payload.data(), payload.size());
        // RIFF chunks start on even offsets. The pad byte is not counted in the size field: a
        // 3-byte payload stores 3 but takes 12 bytes with its header.
        if (payload.size() & 1) bytes.push_back(0);
        return *this;
    }
    WaveBuilder& fmt(uint32_t tag, uint32_t channels, uint32_t rate, uint32_t bits) {
        return chunk("fmt ", fmtPayload(tag, channels, rate, bits));
    }
    static std::vector<uint8_t> fmtPayload(uint32_t tag, uint32_t channels, uint32_t rate, uint32_t bits) {
        WaveBuilder b;
        // Drops the 12 header bytes that the constructor wrote, leaving a bare payload.
        b.bytes.clear();
        // Bits round up to whole bytes: 2 channels of 20 bits give 2 * 3 = 6 bytes a frame.
        const uint32_t align = channels * ((bits + 7) / 8);
        b.u16(tag).u16(channels).u32(rate).u32(rate * align).u16(align).u16(bits);
        return b.bytes;
    }
    std::vector<uint8_t> finish(int64_t riffSize = -1) {
        // The RIFF size leaves out the id and the size field itself, hence the 8.
        const uint32_t v = riffSize < 0 ? uint32_t(bytes.size() - 8) : uint32_t(riffSize);
        for (int i = 0; i < 4; ++i) bytes[4 + i] = uint8_t(v >> (8 * i));
        return bytes;
    }
    std::vector<uint8_t> bytes;
};

// Runs a shell command and gives its standard output (empty when it fails to start).
inline std::string runCommand(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    // This is the raw wait status, not the exit code. It stays unset when popen fails.
    const int rc = ::pclose(pipe);
    if (status) *status = rc;
    return out;
}

inline bool haveTool(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// A fresh, empty directory for one test's files.
inline std::string tempDir() {
    // A writable array, because mkdtemp replaces the X characters in place.
    char templ[] = "/tmp/wave_test_XXXXXX";
    const char* dir = ::mkdtemp(templ);
    return dir ? dir : "/tmp";
}

}  // namespace wave_test
