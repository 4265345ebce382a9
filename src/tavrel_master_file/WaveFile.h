#pragma once

// RIFF/RF64 WAVE files as plain functions over one state record per open file.
//
// Created files carry a 28-byte "JUNK" reserve right after the RIFF header; when the file grows
// past 4 GiB, finalising turns it into an RF64 "ds64" chunk (EBU Tech 3306, with its table
// length), so the samples never move. All access goes through a positioned byte stream; the
// library reports failure by its results (0 success) and never throws. The caller owns the
// state and the stream.

#include <cstdint>

namespace tavrel_storage {

// Positioned byte I/O under a wave file: the buffered file stream in production, a memory
// stream in tests and fuzzing. Counts are the bytes actually moved.
struct wav_stream {
    void* context;
    uint64_t (*write)(void* context, uint64_t position, const void* bytes, uint64_t count);
    uint64_t (*read)(void* context, uint64_t position, void* bytes, uint64_t count);
    uint64_t (*size)(void* context);  // logical size
    void (*set_size)(void* context, uint64_t size);
    // Optional (null in a stream without a buffer of its own): windows into the stream's buffer,
    // so samples are converted in place instead of through a copy. Both need
    // 1 <= unit <= count and give at least `unit` bytes (a whole frame) or null, and stay valid
    // until the next call on the stream. A write window takes up to `count` bytes (*room); its
    // filled prefix counts as written once committed, which counts as write does. A read window
    // holds up to `count` bytes of the file (*available); null at its end.
    uint8_t* (*write_window)(void* context, uint64_t position, uint64_t count, uint64_t unit, uint64_t* room);
    uint64_t (*commit)(void* context, uint64_t position, uint64_t count);
    const uint8_t* (*read_window)(void* context, uint64_t position, uint64_t count, uint64_t unit,
                                  uint64_t* available);
};

struct wav_format {
    uint32_t sample_rate;
    uint32_t channel_count;
    uint32_t bytes_per_sample;  // container size of one sample
    uint32_t valid_bits;        // extensible form only; 0 otherwise on create
    uint32_t channel_mask;      // extensible form only
    uint32_t extensible;        // 1: format tag 0xFFFE
    uint32_t is_float;          // 1: IEEE single-precision samples
    uint32_t rf64_capable;      // 1: a reserve chunk exists, the file may pass 4 GiB
};

struct wav_state;

// One chunk being read or written. `state` is null while the chunk has no header in the file.
struct wav_chunk {
    wav_state* state;
    uint64_t size;        // payload bytes, without the pad byte
    uint64_t data_start;  // absolute position of the payload; the header is the 8 bytes before
    uint32_t id;
    uint64_t size_on_file;  // the 32-bit size field as last written or read
    uint32_t id_on_file;
};

// Access to one chunk's payload, offsets relative to the payload start.
struct wav_chunk_io {
    wav_chunk* chunk;
    int (*finalise)(wav_chunk* chunk);
    uint64_t (*write)(wav_chunk* chunk, uint64_t offset, const void* bytes, uint64_t count);
    uint64_t (*read)(wav_chunk* chunk, uint64_t offset, void* bytes, uint64_t count);
};

struct wav_state {
    const wav_stream* stream;  // not owned
    uint64_t file_end;
    uint64_t riff_size_on_file;
    uint64_t riff_size;  // end of the RIFF minus 8; the next chunk is appended at its end
    uint32_t riff_id_on_file;
    wav_chunk reserve;  // "JUNK" or "ds64"; all zero when the file has none
    uint64_t ds64_riff_size;
    uint64_t ds64_data_size;
    uint64_t ds64_sample_count;
    wav_chunk data;
    wav_chunk_io data_io;
    uint64_t position;  // frame position of the sample transfers
    wav_format format;
};

// Four-character ids as 32-bit little-endian numbers of their bytes.
constexpr uint32_t wav_fourcc(const char (&id)[5]) {
    return uint32_t(uint8_t(id[0])) | uint32_t(uint8_t(id[1])) << 8 | uint32_t(uint8_t(id[2])) << 16 |
           uint32_t(uint8_t(id[3])) << 24;
}

// Size of the reserve chunk of a created file: room for an EBU Tech 3306 ds64 with an empty table.
constexpr uint32_t wav_reserve_size = 28;

// Binds the state to an open stream. With a format the file is created (anything in it is
// discarded); without one (null) the existing file is parsed. Non-zero: failure, the state is
// unusable.
int wav_open(wav_state* state, const wav_stream* stream, const wav_format* format);

// Brings every header up to date, switching to RF64 when the RIFF has outgrown 32 bits.
// 0 or -1. Writes only headers whose values changed.
int wav_finalise_header(wav_state* state);

// Sets the data chunk (the last chunk) to `frames` frames already in the file, cutting anything
// after them, and finalises the headers. 0 or -1.
int wav_set_frame_count(wav_state* state, uint64_t frames);
// As wav_set_frame_count, in the state only: the file is not written. 0 or -1.
int wav_take_frame_count(wav_state* state, uint64_t frames);

uint64_t wav_tell(const wav_state* state);
void wav_seek(wav_state* state, uint64_t frame);
const wav_format* wav_get_format(const wav_state* state);

// Appends the "data" header when the chunk has none yet (created files get it lazily).
int wav_ensure_data_chunk(wav_state* state);

// Windows into the stream for a chunk's payload, offsets relative to the payload start, under
// the same limits as the chunk's write and read (see wav_stream). Null when the stream has no
// windows or none of `unit` bytes can be given: the chunk's write or read moves the bytes then.
uint8_t* wav_chunk_write_window(wav_chunk* chunk, uint64_t offset, uint64_t count, uint64_t unit, uint64_t* room);
uint64_t wav_chunk_commit(wav_chunk* chunk, uint64_t offset, uint64_t count);
const uint8_t* wav_chunk_read_window(wav_chunk* chunk, uint64_t offset, uint64_t count, uint64_t unit,
                                     uint64_t* available);

}  // namespace tavrel_storage
