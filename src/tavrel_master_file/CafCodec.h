#pragma once

// A small Core Audio Format codec: interleaved linear PCM, 16 or 24 bits, either byte order on
// reading, 24-bit little-endian on writing. Plain functions over one handle per open file; all
// access goes through a positioned byte stream, so tests and fuzzing can use memory. Failures are
// reported by results (null, -1, short counts); nothing throws. The caller owns the stream.

#include <cstdint>

namespace tavrel_storage {

// Positioned byte I/O under a CAF file. Counts are the bytes actually moved.
struct caf_stream {
    void* context;
    uint64_t (*write)(void* context, uint64_t position, const void* bytes, uint64_t count);
    uint64_t (*read)(void* context, uint64_t position, void* bytes, uint64_t count);
    uint64_t (*size)(void* context);  // logical size
    // Optional: the stream's own buffer at `position`, holding at least `unit` and at most `count`
    // bytes (`*available`), or null. Samples are then decoded in place, without a copy.
    const uint8_t* (*read_window)(void* context, uint64_t position, uint64_t count, uint64_t unit,
                                  uint64_t* available) = nullptr;
    // Optional, both or neither: room in the stream's buffer for at least `unit` and at most
    // `count` bytes at `position` (`*room`), or null; then the bytes put there are taken, and the
    // count taken comes back (short on a failed write). Samples are then encoded in place.
    uint8_t* (*write_window)(void* context, uint64_t position, uint64_t count, uint64_t unit,
                             uint64_t* room) = nullptr;
    uint64_t (*commit)(void* context, uint64_t position, uint64_t count) = nullptr;
};

enum caf_format_code : uint32_t {
    caf_int16_be = 1,
    caf_int16_le = 2,
    caf_int24_be = 3,
    caf_int24_le = 4,
};

struct caf_format {
    uint32_t sample_rate;
    uint32_t channel_count;
    uint64_t frame_count;
    uint32_t code;  // caf_format_code
    // Frames the data chunk header of an opened file states: more than frame_count when the file
    // was cut short, 0 when the chunk runs to the end of the file or the file has none.
    uint64_t stated_frame_count;
};

enum caf_sample_type : uint32_t {
    caf_sample_int32 = 6,  // the file's value in the top bits of a 32-bit word
    caf_sample_float = 7,  // -1 to 1
};

// The caller's samples: one array per channel, `stride` elements between consecutive frames.
struct caf_buffer {
    uint32_t channel_count;
    uint32_t stride;
    uint32_t sample_type;  // caf_sample_type
    void* const* channels;
};

// Samples pass through a conversion buffer of this size; one frame must fit in it.
constexpr uint32_t caf_conversion_buffer_size = 204800;
// Offset of the data chunk in files written here.
constexpr uint64_t caf_created_data_offset = 52;

struct caf_handle;

// Writes a fresh header for 24-bit little-endian samples and returns a handle, or null.
caf_handle* caf_create(const caf_stream* stream, const caf_format* format);
// Reads the header; null when the file is not a CAF file we can read. A file without a data chunk
// opens with 0 frames and refuses writes.
caf_handle* caf_open(const caf_stream* stream);
// Frames read at the current position, at most `frames` and never past the data.
uint64_t caf_read(caf_handle* handle, const caf_buffer* buffer, uint64_t frames);
// Frames written at the current position. Only 24-bit files with a data chunk take writes.
uint64_t caf_write(caf_handle* handle, const caf_buffer* buffer, uint64_t frames);
// Moves to a frame, clamped to the end of the data.
void caf_seek(caf_handle* handle, uint64_t frame);
// Brings the data chunk's size field up to date: 0, or -1 when the write failed.
int caf_sync(caf_handle* handle);
// Syncs and frees the handle: 0; -1 when the sync failed, the handle then stays allocated.
int caf_file_close(caf_handle* handle);
// Frees the handle without syncing (after a failed close).
void caf_free(caf_handle* handle);
const caf_format* caf_get_format(const caf_handle* handle);
// Bytes of sample data in the file.
uint64_t caf_get_data_size(const caf_handle* handle);
int caf_write_header(const caf_stream* stream, uint32_t sample_rate, uint32_t channel_count);
int caf_write_data_header(const caf_stream* stream, uint64_t offset, uint64_t sample_bytes);

}  // namespace tavrel_storage
