/*
 * Reads, creates and updates the RIFF or RF64 chunk structure of a wave file and moves payload
 * bytes through a positioned stream. wav_open clears the state and then either writes the opening
 * chunks or walks the existing ones; the chunk functions turn payload offsets into file positions
 * and cut them to the limits of the chunk, the RIFF and the file. riff_size, file_end and the
 * chunk sizes hold the current extent, while the fields ending in _on_file and the ds64 fields
 * remember what the headers state. wav_finalise_header has to follow the last write, since growing
 * a chunk leaves its header stale.
 */
#include "WaveFile.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace tavrel_storage {
namespace {

constexpr uint32_t kRiff = wav_fourcc("RIFF");
constexpr uint32_t kRf64 = wav_fourcc("RF64");
constexpr uint32_t kWave = wav_fourcc("WAVE");
constexpr uint32_t kJunk = wav_fourcc("JUNK");
constexpr uint32_t kDs64 = wav_fourcc("ds64");
constexpr uint32_t kFmt = wav_fourcc("fmt ");
constexpr uint32_t kData = wav_fourcc("data");

constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();
constexpr uint64_t kSizeField32Max = 0xFFFFFFFFu;
// A plain RIFF ends at a RIFF size of 0xFFFFFFFE: a 32-bit size of 0xFFFFFFFF means "see ds64".
constexpr uint64_t kMaxRiffSize = 0xFFFFFFFEu;
// 0xFFFFFFFE + 8 = 0x100000006, because the RIFF size leaves out the 8 bytes of its own id and
// size field.
constexpr uint64_t kMaxPlainFileEnd = kMaxRiffSize + 8;
constexpr uint64_t kMaxChunkSize = 0xFFFFFFFEu;
constexpr uint32_t kMinDs64Size = 24;

// The last 12 bytes of the 16-byte sub-format in the extensible form; the first 4 hold the format
// code. wav_write_fmt writes them and wav_read_fmt demands them.
constexpr uint8_t kGuidTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

uint16_t getU16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t getU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t getU64(const uint8_t* p) { return uint64_t(getU32(p)) | uint64_t(getU32(p + 4)) << 32; }
void putU16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void putU32(uint8_t* p, uint32_t v) {
    putU16(p, v);
    putU16(p + 2, v >> 16);
}
void putU64(uint8_t* p, uint64_t v) {
    putU32(p, uint32_t(v));
    putU32(p + 4, uint32_t(v >> 32));
}

uint64_t riffEnd(const wav_state* s) { return s->riff_size + 8; }

// How many of n bytes at an absolute position can be read: never past the RIFF end or the end
// of the file.
uint64_t readableAt(const wav_state* s, uint64_t position, uint64_t n) {
    const uint64_t limit = std::min(riffEnd(s), s->file_end);
    return position >= limit ? 0 : std::min(n, limit - position);
}

uint64_t readBounded(wav_state* s, uint64_t position, void* bytes, uint64_t n) {
    n = readableAt(s, position, n);
    if (n == 0) return 0;
    return s->stream->read(s->stream->context, position, bytes, n);
}

// Moves the RIFF end (and the end of the file) to `end`, cutting a longer file there.
void setRiffEnd(wav_state* s, uint64_t end) {
    s->riff_size = end - 8;
    if (s->file_end > end) s->stream->set_size(s->stream->context, end);
    s->file_end = end;
}

// How many of n bytes written at an absolute position the file takes.
uint64_t writableAt(const wav_state* s, uint64_t position, uint64_t n) {
    n = std::min(n, kU64Max - position);
    // With a plain RIFF, 100 bytes at 0x100000000 are cut to 6, which ends them at 0x100000006.
    // riffEnd is at least 8, so the subtraction of 8 in the second test cannot wrap.
    if (!s->format.rf64_capable) {
        // A plain RIFF never grows past its 32-bit limit; the write is cut there. Positions past
        // the limit (a seek far beyond the end) write nothing instead of wrapping the count.
        if (position >= kMaxPlainFileEnd)
            n = 0;
        else if (position + n > riffEnd(s) && position + n - 8 > kMaxRiffSize)
            n = kMaxPlainFileEnd - position;
    }
    return n;
}

void wroteAt(wav_state* s, uint64_t position, uint64_t written) {
    if (position + written > riffEnd(s)) setRiffEnd(s, position + written);
}

uint64_t wav_write_at(wav_state* s, uint64_t position, const void* bytes, uint64_t n) {
    n = writableAt(s, position, n);
    if (n == 0) return 0;
    const uint64_t written = s->stream->write(s->stream->context, position, bytes, n);
    wroteAt(s, position, written);
    return written;
}

int writeHeaderAt(wav_state* s, uint64_t position, uint32_t id, uint32_t sizeField) {
    uint8_t header[8];
    putU32(header, id);
    putU32(header + 4, sizeField);
    return wav_write_at(s, position, header, 8) == 8 ? 0 : -1;
}

// Appends at the RIFF end with a size of 0, which wav_chunk_finalise replaces once the payload is
// known. The record is filled in after the header is stored, so a failure leaves chunk->state as
// it was, and null still means that there is no header.
int wav_write_chunk_header(wav_state* s, wav_chunk* chunk, uint32_t id) {
    const uint64_t position = riffEnd(s);
    if (writeHeaderAt(s, position, id, 0) != 0) return -1;
    chunk->state = s;
    chunk->size = 0;
    chunk->data_start = position + 8;
    chunk->id = id;
    chunk->id_on_file = id;
    chunk->size_on_file = 0;
    return 0;
}

int wav_read_chunk_header(wav_state* s, uint64_t position, wav_chunk* chunk) {
    uint8_t header[8];
    if (readBounded(s, position, header, 8) != 8) return -1;
    chunk->state = s;
    chunk->id = chunk->id_on_file = getU32(header);
    chunk->size = chunk->size_on_file = getU32(header + 4);
    chunk->data_start = position + 8;
    return 0;
}

// How many of n bytes written at a payload offset the chunk takes (the write at the file level
// may cut them further).
uint64_t chunkWritable(const wav_chunk* chunk, uint64_t offset, uint64_t n) {
    const wav_state* s = chunk->state;
    // Compared by address: the limit is lifted for the data record inside the state, not for a
    // copy of it.
    const bool unlimited = chunk == &s->data && s->format.rf64_capable;
    if (!unlimited) {
        if (offset >= kMaxChunkSize)
            n = 0;
        else
            n = std::min(n, kMaxChunkSize - offset);
    }
    return offset > kU64Max - chunk->data_start ? 0 : n;
}

void chunkWrote(wav_chunk* chunk, uint64_t offset, uint64_t written) {
    if (written > 0 && offset + written > chunk->size) {
        // A chunk that grows is the last chunk of the file. (A write that stored nothing past
        // the end leaves the size alone, also after a seek far beyond it.)
        chunk->size = offset + written;
        setRiffEnd(chunk->state, chunk->data_start + chunk->size);
    }
}

uint64_t wav_chunk_write(wav_chunk* chunk, uint64_t offset, const void* bytes, uint64_t n) {
    n = chunkWritable(chunk, offset, n);
    if (offset > kU64Max - chunk->data_start) return 0;
    const uint64_t written = wav_write_at(chunk->state, chunk->data_start + offset, bytes, n);
    chunkWrote(chunk, offset, written);
    return written;
}

uint64_t wav_chunk_read(wav_chunk* chunk, uint64_t offset, void* bytes, uint64_t n) {
    if (offset >= chunk->size) return 0;
    n = std::min(n, chunk->size - offset);
    return readBounded(chunk->state, chunk->data_start + offset, bytes, n);
}

int wav_chunk_finalise(wav_chunk* chunk) {
    wav_state* s = chunk->state;
    const uint64_t end = chunk->data_start + chunk->size;
    // An odd payload gets one zero byte that the chunk size does not count. Once it is there the
    // RIFF ends one past the payload, so a second call adds none, and a later append starts at
    // chunk->size and overwrites it. Example: 5 bytes at 56 end at 61, and the pad moves the RIFF
    // end to 62.
    if ((chunk->size & 1) && end == riffEnd(s)) {
        const uint8_t pad = 0;
        if (wav_write_at(s, end, &pad, 1) != 1) return -1;
    }
    const uint64_t field = std::min(chunk->size, kSizeField32Max);
    if (field == chunk->size_on_file && chunk->id == chunk->id_on_file) return 0;
    if (writeHeaderAt(s, chunk->data_start - 8, chunk->id, uint32_t(field)) != 0) return -1;
    chunk->size_on_file = field;
    chunk->id_on_file = chunk->id;
    return 0;
}

void bindChunkIo(wav_chunk_io* io, wav_chunk* chunk) {
    io->chunk = chunk;
    io->finalise = wav_chunk_finalise;
    io->write = wav_chunk_write;
    io->read = wav_chunk_read;
}

// The header goes out with size 0 and is patched to 28 by the finalise. In a new file the payload
// runs from 20 to 48, so the fmt header follows at 48.
int wav_write_junk_chunk(wav_state* s) {
    if (wav_write_chunk_header(s, &s->reserve, kJunk) != 0) return -1;
    const uint8_t zeros[wav_reserve_size] = {};
    if (wav_chunk_write(&s->reserve, 0, zeros, sizeof zeros) != sizeof zeros) return -1;
    return wav_chunk_finalise(&s->reserve);
}

uint32_t formatTag(const wav_format& f) {
    if (f.extensible) return 0xFFFE;
    return f.is_float ? 3 : 1;
}

// The 16-byte payload and, in the extensible form, the 24 further bytes.
uint32_t wav_write_fmt(const wav_format& f, uint8_t* payload) {
    const uint32_t blockAlign = f.channel_count * f.bytes_per_sample;
    putU16(payload, formatTag(f));
    putU16(payload + 2, f.channel_count);
    putU32(payload + 4, f.sample_rate);
    putU32(payload + 8, f.sample_rate * blockAlign);
    putU16(payload + 12, blockAlign);
    putU16(payload + 14, 8 * f.bytes_per_sample);
    if (!f.extensible) return 16;
    putU16(payload + 16, 22);
    putU16(payload + 18, f.valid_bits);
    putU32(payload + 20, f.channel_mask);
    putU32(payload + 24, f.is_float ? 3 : 1);
    std::memcpy(payload + 28, kGuidTail, sizeof kGuidTail);
    return 40;
}

int wav_write_fmt_chunk(wav_state* s) {
    wav_chunk chunk{};
    if (wav_write_chunk_header(s, &chunk, kFmt) != 0) return -1;
    uint8_t payload[40];
    const uint32_t size = wav_write_fmt(s->format, payload);
    if (wav_chunk_write(&chunk, 0, payload, size) != size) return 1;
    return wav_chunk_finalise(&chunk) == 0 ? 0 : 1;
}

// Fills f from the payload and refuses what is neither integer PCM nor 4-byte float. The stored
// byte rate and block align are not consulted, and rf64_capable is left as wav_parse set it. On
// failure f may be partly filled.
int wav_read_fmt(wav_format* f, const wav_chunk_io& io) {
    uint8_t p[40];
    if (io.read(io.chunk, 0, p, 16) != 16) return -1;
    uint32_t tag = getU16(p);
    f->channel_count = getU16(p + 2);
    f->sample_rate = getU32(p + 4);
    const uint32_t bits = getU16(p + 14);
    f->bytes_per_sample = (bits + 7) / 8;
    f->valid_bits = bits;
    // No channels, no rate or no sample size cannot describe audio (and would divide by zero).
    if (f->channel_count == 0 || f->sample_rate == 0 || bits == 0) return -1;
    if (tag == 0xFFFE) {
        f->extensible = 1;
        if (io.read(io.chunk, 16, p + 16, 24) != 24) return -1;
        if (getU16(p + 16) < 22) return -1;
        f->valid_bits = getU16(p + 18);
        f->channel_mask = getU32(p + 20);
        tag = getU16(p + 24);
        if (getU16(p + 26) != 0 || std::memcmp(p + 28, kGuidTail, sizeof kGuidTail) != 0) return -1;
    } else {
        f->extensible = 0;
        f->channel_mask = 0;
    }
    f->is_float = tag == 3;
    if (tag == 3) return f->bytes_per_sample == 4 ? 0 : -1;
    return tag == 1 ? 0 : -1;
}

// Reads a chunk header during the walk: a "data" size of 0xFFFFFFFF stands for the ds64 value,
// and no chunk may reach past the RIFF end.
int readWalkChunk(wav_state* s, uint64_t position, wav_chunk* chunk) {
    if (position >= riffEnd(s) || wav_read_chunk_header(s, position, chunk) != 0) return -1;
    if (chunk->id == kData && s->reserve.id == kDs64 && chunk->size == kSizeField32Max)
        chunk->size = s->ds64_data_size;
    // The whole header was read below the RIFF end, so the subtraction cannot wrap. A chunk cut
    // off by the end of the file becomes shorter instead of failing.
    chunk->size = std::min(chunk->size, riffEnd(s) - chunk->data_start);
    return 0;
}

uint64_t nextChunk(const wav_chunk& c) { return c.data_start + c.size + (c.size & 1); }

void resetState(wav_state* s, const wav_stream* stream) {
    *s = wav_state{};
    s->stream = stream;
    s->file_end = stream->size(stream->context);
    // data_io and the chunk records hold pointers into this very state, so it must stay at its
    // address while it is in use.
    bindChunkIo(&s->data_io, &s->data);
}

// Expects the 12-byte RIFF header, then ds64 for RF64 or an optional JUNK reserve, and walks the
// chunks until both fmt and data are found, in either order. What comes after them is not looked
// at. If one of the two is absent, the walk fails at the RIFF end.
int wav_parse(wav_state* s) {
    s->riff_size = s->file_end;  // bounds the first reads by the file
    uint8_t head[12];
    if (readBounded(s, 0, head, 12) != 12) return -1;
    const uint32_t riffId = getU32(head);
    if (riffId != kRiff && riffId != kRf64) return -1;
    s->riff_id_on_file = riffId;
    s->format.rf64_capable = riffId == kRf64;
    s->riff_size = s->riff_size_on_file = getU32(head + 4);
    if (getU32(head + 8) != kWave) return -1;

    if (riffId == kRf64) {
        wav_chunk ds64{};
        uint8_t p[kMinDs64Size];
        if (wav_read_chunk_header(s, 12, &ds64) != 0 || ds64.id != kDs64 || ds64.size < kMinDs64Size ||
            wav_chunk_read(&ds64, 0, p, sizeof p) != sizeof p)
            return -1;
        s->ds64_riff_size = getU64(p);
        s->ds64_data_size = getU64(p + 8);
        s->ds64_sample_count = getU64(p + 16);
        s->reserve = ds64;
        if (s->riff_size == kSizeField32Max) s->riff_size = s->ds64_riff_size;
    }
    // file_end is at least 12 here, since the header was read, so the subtraction cannot wrap. A
    // RIFF size that reaches beyond the file, as after a truncation, shrinks to what is there.
    s->riff_size = std::min(s->riff_size, s->file_end - 8);

    wav_chunk chunk{};
    const uint64_t first = riffId == kRf64 ? nextChunk(s->reserve) : 12;
    if (readWalkChunk(s, first, &chunk) != 0) return -1;
    // A leading JUNK chunk with room for the three 64-bit ds64 values can later be turned into
    // ds64, so the file counts as able to pass 4 GiB. A smaller one is skipped in the walk like an
    // unknown chunk.
    if (riffId == kRiff && chunk.id == kJunk && chunk.size >= kMinDs64Size) {
        s->reserve = chunk;
        s->format.rf64_capable = 1;
        if (readWalkChunk(s, nextChunk(chunk), &chunk) != 0) return -1;
    }

    bool haveFmt = false;
    bool haveData = false;
    for (;;) {
        if (chunk.id == kData) {
            if (haveData) return -1;
            s->data = chunk;
            haveData = true;
        } else if (chunk.id == kFmt) {
            if (haveFmt) return -1;
            wav_chunk_io io;
            bindChunkIo(&io, &chunk);
            if (wav_read_fmt(&s->format, io) != 0) return -1;
            haveFmt = true;
        }
        if (haveFmt && haveData) return 0;
        // Every step moves on by at least the 8-byte header, so the walk ends.
        if (readWalkChunk(s, nextChunk(chunk), &chunk) != 0) return -1;
    }
}

// Empties the stream and writes the RIFF header, the reserve if wanted, and fmt; the data header
// is left to wav_ensure_data_chunk. Block align and bits per sample are 16-bit fields: 8192 bytes
// a sample would need 65536 bits and is refused.
int wav_create(wav_state* s, const wav_format* format) {
    const wav_format& f = *format;
    // Refuse what the format chunk cannot describe or what we would refuse to open again.
    if (f.channel_count == 0 || f.channel_count > 0xFFFF || f.sample_rate == 0 || f.bytes_per_sample == 0 ||
        uint64_t(f.channel_count) * f.bytes_per_sample > 0xFFFF || 8 * uint64_t(f.bytes_per_sample) > 0xFFFF ||
        (f.is_float && f.bytes_per_sample != 4))
        return -1;
    if (s->file_end != 0) {
        s->stream->set_size(s->stream->context, 0);
        s->file_end = 0;
    }
    uint8_t head[12];
    putU32(head, kRiff);
    putU32(head + 4, 4);
    putU32(head + 8, kWave);
    if (wav_write_at(s, 0, head, 12) != 12) return -1;
    s->riff_size_on_file = 4;
    s->riff_id_on_file = kRiff;
    s->format = f;
    // The reserve has to come directly behind the RIFF header, because wav_parse recognises it as
    // the first chunk and nowhere else.
    if (f.rf64_capable && wav_write_junk_chunk(s) != 0) return -1;
    return wav_write_fmt_chunk(s);
}

// Chooses the plain or the RF64 form by the present RIFF size, in both directions: a file cut back
// below the limit turns into RIFF again. It needs the final riff_size, so the data chunk must be
// finalised first.
int finaliseRf64(wav_state* s, uint32_t* riffId, uint32_t* riffField) {
    wav_chunk& reserve = s->reserve;
    if (s->riff_size <= kMaxRiffSize) {
        *riffId = kRiff;
        *riffField = uint32_t(s->riff_size);
        reserve.id = kJunk;
        if (reserve.id_on_file != kJunk) {
            const uint32_t field = uint32_t(std::min(reserve.size, kSizeField32Max));
            if (writeHeaderAt(s, reserve.data_start - 8, kJunk, field) != 0) return -1;
            reserve.id_on_file = kJunk;
            reserve.size_on_file = field;
        }
        return 0;
    }
    *riffId = kRf64;
    *riffField = uint32_t(kSizeField32Max);
    reserve.id = kDs64;
    const uint64_t frameBytes = uint64_t(s->format.channel_count) * s->format.bytes_per_sample;
    const uint64_t dataSize = s->data.size;
    const uint64_t count = frameBytes ? dataSize / frameBytes : 0;
    if (s->ds64_data_size == dataSize && s->ds64_riff_size == s->riff_size && s->ds64_sample_count == count &&
        reserve.id_on_file == kDs64)
        return 0;
    uint8_t payload[wav_reserve_size];
    putU64(payload, s->riff_size);
    putU64(payload + 8, dataSize);
    putU64(payload + 16, count);
    putU32(payload + 24, 0);  // no table entries
    // A 24-byte reserve takes the three sizes and goes without the table length. Staying within
    // reserve.size also keeps the chunk from growing, which would make chunkWrote cut the file
    // right behind it.
    const uint64_t n = std::min<uint64_t>(reserve.size, sizeof payload);
    if (wav_chunk_write(&reserve, 0, payload, n) != n || wav_chunk_finalise(&reserve) != 0) return -1;
    s->ds64_riff_size = s->riff_size;
    s->ds64_data_size = dataSize;
    s->ds64_sample_count = count;
    return 0;
}

}  // namespace

// The state is cleared before the format is read, so format must not point into it, as the result
// of wav_get_format does. The stream is kept by pointer and has to outlive the use of the state.
int wav_open(wav_state* state, const wav_stream* stream, const wav_format* format) {
    resetState(state, stream);
    return format ? wav_create(state, format) : wav_parse(state);
}

// A set state pointer marks that the header exists, so repeated calls do nothing. In a created
// file the header lands behind fmt.
int wav_ensure_data_chunk(wav_state* state) {
    if (state->data.state) return 0;
    return wav_write_chunk_header(state, &state->data, kData);
}

int wav_finalise_header(wav_state* state) {
    wav_state* s = state;
    // The data chunk goes first because its header and pad byte may add to riff_size, which the
    // lines below put into the RIFF header and ds64.
    if (wav_ensure_data_chunk(s) != 0 || wav_chunk_finalise(&s->data) != 0) return -1;
    uint32_t riffId = kRiff;
    uint32_t riffField = uint32_t(std::min(s->riff_size, kSizeField32Max));
    if (s->format.rf64_capable && s->reserve.state && finaliseRf64(s, &riffId, &riffField) != 0) return -1;
    if (s->riff_size_on_file == riffField && s->riff_id_on_file == riffId) return 0;
    if (writeHeaderAt(s, 0, riffId, riffField) != 0) return -1;
    s->riff_size_on_file = riffField;
    s->riff_id_on_file = riffId;
    return 0;
}

// Can also enlarge the chunk: samples that lie in the file but are not counted by a stale header
// are taken in. Example: 100 stereo frames of 2-byte samples set the size to 400.
int wav_take_frame_count(wav_state* state, uint64_t frames) {
    wav_state* s = state;
    if (!s->data.state) return -1;
    const uint64_t align = uint64_t(s->format.channel_count) * s->format.bytes_per_sample;
    if (align == 0 || frames > (kU64Max - s->data.data_start) / align) return -1;
    const uint64_t size = frames * align;
    // An odd data chunk without its pad byte puts nextChunk one past the RIFF end. The test below
    // is therefore "less than" and not "unequal".
    const uint64_t end = s->data.data_start + size;
    // Only samples already in the file are taken in, and only a last data chunk changes size.
    if (end > s->file_end || nextChunk(s->data) < riffEnd(s)) return -1;
    s->data.size = size;
    // Drops a pad byte or other bytes behind the new end. The header fields keep their old values
    // until wav_finalise_header runs.
    setRiffEnd(s, end);
    return 0;
}

int wav_set_frame_count(wav_state* state, uint64_t frames) {
    if (wav_take_frame_count(state, frames) != 0) return -1;
    return wav_finalise_header(state);
}

// Applies the limits of wav_chunk_write in the same order and changes nothing in the state; the
// bytes count once wav_chunk_commit is called for the same offset. Room for less than one unit
// gives null, and the caller can then let wav_chunk_write store what still fits.
uint8_t* wav_chunk_write_window(wav_chunk* chunk, uint64_t offset, uint64_t count, uint64_t unit, uint64_t* room) {
    *room = 0;
    wav_state* s = chunk->state;
    const wav_stream* stream = s->stream;
    if (!stream->write_window || !stream->commit || unit == 0) return nullptr;
    count = chunkWritable(chunk, offset, count);
    if (count < unit) return nullptr;
    const uint64_t position = chunk->data_start + offset;
    count = writableAt(s, position, count);
    if (count < unit) return nullptr;
    return stream->write_window(stream->context, position, count, unit, room);
}

// Works out the limits again instead of relying on the window call. The bookkeeping is that of
// wav_chunk_write: first the RIFF end, then the chunk size, both by the count the stream confirms.
uint64_t wav_chunk_commit(wav_chunk* chunk, uint64_t offset, uint64_t count) {
    wav_state* s = chunk->state;
    const wav_stream* stream = s->stream;
    if (!stream->commit) return 0;
    count = chunkWritable(chunk, offset, count);
    if (count == 0) return 0;
    const uint64_t position = chunk->data_start + offset;
    count = writableAt(s, position, count);
    if (count == 0) return 0;
    const uint64_t written = stream->commit(stream->context, position, count);
    wroteAt(s, position, written);
    chunkWrote(chunk, offset, written);
    return written;
}

const uint8_t* wav_chunk_read_window(wav_chunk* chunk, uint64_t offset, uint64_t count, uint64_t unit,
                                     uint64_t* available) {
    *available = 0;
    wav_state* s = chunk->state;
    const wav_stream* stream = s->stream;
    if (!stream->read_window || unit == 0 || offset >= chunk->size) return nullptr;
    const uint64_t position = chunk->data_start + offset;
    // The test above keeps chunk->size - offset from wrapping. A remainder shorter than one unit
    // is not offered as a window.
    count = readableAt(s, position, std::min(count, chunk->size - offset));
    if (count < unit) return nullptr;
    return stream->read_window(stream->context, position, count, unit, available);
}

uint64_t wav_tell(const wav_state* state) { return state->position; }

// Takes frames, not bytes, and checks nothing; the sample transfers test the position when they
// use it.
void wav_seek(wav_state* state, uint64_t frame) { state->position = frame; }

const wav_format* wav_get_format(const wav_state* state) { return &state->format; }

}  // namespace tavrel_storage
