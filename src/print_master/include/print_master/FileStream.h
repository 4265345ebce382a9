#pragma once

// A small random-access file layer over POSIX descriptors: positioned reads and writes through
// one write-back buffer, a logical size kept apart from what is on disk, and a trim to the
// logical size at close. Failures are results (null, -1, short counts); nothing throws.

#include <cstdint>

#include "tavrel_storage/export.h"

namespace tavrel_storage {

struct file_stream;

struct TAVREL_STORAGE_API buffered_file {
    int handle = -1;
    uint8_t* buffer = nullptr;
    uint64_t capacity = 0;
    bool dirty = false;
    uint64_t valid = 0;         // bytes of the buffer in use
    uint64_t bufferOffset = 0;  // file position of the buffer's first byte
    uint64_t physicalSize = 0;  // bytes on disk as far as this stream knows
    uint64_t osPosition = 0;    // where the descriptor's file offset stands
    uint64_t logicalSize = 0;   // size of the file as its user sees it
    uint64_t writeBackFrom = 0;  // the run written since write-back was last started...
    uint64_t writeBackTo = 0;    // ...ends here
};

struct TAVREL_STORAGE_API file_stream {
    buffered_file* file;
    int (*close)(buffered_file*);
    uint64_t (*write)(buffered_file*, uint64_t position, const void* source, uint64_t count);
    uint64_t (*read)(buffered_file*, uint64_t position, void* destination, uint64_t count);
    uint64_t (*size)(buffered_file*);
    void (*setSize)(buffered_file*, uint64_t size);
    uint8_t* (*writeWindow)(buffered_file*, uint64_t position, uint64_t count, uint64_t unit, uint64_t* room);
    uint64_t (*commit)(buffered_file*, uint64_t position, uint64_t count);
    const uint8_t* (*readWindow)(buffered_file*, uint64_t position, uint64_t count, uint64_t unit,
                                 uint64_t* available);
    buffered_file state;
    uint8_t* buffer;
    uint32_t bufferSize;
};

// A stream with a buffer of bufferSize bytes, not yet open; null when an allocation fails.
TAVREL_STORAGE_API file_stream* file_stream_alloc(uint32_t bufferSize);
// Mode: 'b' and at least one of 'w', 'r', '+', 'a'; "rb" reads, "r+b" updates, "wb"/"w+b"
// create anew. The path is UTF-8. The two flag bytes select nothing. Null on failure.
TAVREL_STORAGE_API file_stream* file_stream_open(file_stream* stream, const char* path, const char* mode,
                                                 uint8_t flag1 = 0, uint8_t flag2 = 0);
// Writes the buffer back and syncs the file; 0 or -1. A null stream flushes the C library's streams.
TAVREL_STORAGE_API int file_stream_flush(file_stream* stream);
// Writes back, trims to the logical size and closes; 0 or -1. The stream stays allocated.
TAVREL_STORAGE_API int file_stream_close(file_stream* stream);
// Closes as file_stream_close does and opens the same file again, for reading and writing where
// allowed, through the old descriptor, never by name: whatever now stands at the path plays no
// part. 0; 1 when the file is open again but the write-back or trim failed; -1 when it could not
// be opened again.
TAVREL_STORAGE_API int file_stream_reopen(file_stream* stream);
TAVREL_STORAGE_API void file_stream_free(file_stream* stream);

TAVREL_STORAGE_API int buffered_file_open(buffered_file* file, file_stream* stream, uint8_t* buffer, uint64_t capacity,
                                          const char* path, const char* mode, uint8_t flag1, uint8_t flag2);
TAVREL_STORAGE_API int buffered_file_close(buffered_file* file);
TAVREL_STORAGE_API int buffered_file_reopen(buffered_file* file);
TAVREL_STORAGE_API uint64_t buffered_file_write(buffered_file* file, uint64_t position, const void* source,
                                                uint64_t count);
TAVREL_STORAGE_API uint64_t buffered_file_read(buffered_file* file, uint64_t position, void* destination,
                                               uint64_t count);
TAVREL_STORAGE_API uint64_t buffered_file_size(buffered_file* file);
TAVREL_STORAGE_API void buffered_file_set_size(buffered_file* file, uint64_t size);
TAVREL_STORAGE_API int buffered_file_flush(buffered_file* file);
TAVREL_STORAGE_API int buffered_file_write_back(buffered_file* file);

// Direct access to the buffer, so that a caller converts straight into or out of it instead of
// through a copy. Both need 1 <= unit <= count and give a window of at least `unit` bytes (a
// whole frame) or null; with null the caller moves the bytes with write or read instead.
// The window is valid until the next call on the file.
// Buffer room for the bytes at `position`: up to `count` bytes (*room). The caller fills a prefix
// and hands it over with buffered_file_commit; nothing counts as written before.
TAVREL_STORAGE_API uint8_t* buffered_file_write_window(buffered_file* file, uint64_t position, uint64_t count,
                                                       uint64_t unit, uint64_t* room);
// Takes the first `count` bytes of the window at `position` as written; counts as write does.
TAVREL_STORAGE_API uint64_t buffered_file_commit(buffered_file* file, uint64_t position, uint64_t count);
// The bytes at `position` in place, up to `count` (*available); null at the end of the file, when
// fewer than `unit` bytes are left, and on a failure.
TAVREL_STORAGE_API const uint8_t* buffered_file_read_window(buffered_file* file, uint64_t position, uint64_t count,
                                                            uint64_t unit, uint64_t* available);

}  // namespace tavrel_storage
