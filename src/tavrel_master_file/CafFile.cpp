/*
 * Keeps audio in a CAF file by joining the CAF codec to a buffered file stream. A constructor
 * opens the stream, fills a caf_stream with the small forwarding functions below and gets a codec
 * handle over it; the read and write methods then hand the caller's arrays to the codec as one
 * pointer per channel. A flag records whether written bytes still await a sync, which decides what
 * sync does and how a failed close is logged. The handle works through the stream, so it goes
 * first on teardown. The pointer array is shared by all transfers, so one object serves one thread
 * at a time.
 */
#include "CafFile.h"

#include <cerrno>
#include <limits>
#include <new>
#include <string>
#include <system_error>

#include "print_master/FileStream.h"
#include "rules/NumericRules.h"
#include "tavrel_storage/tavrel_storage.h"

namespace tavrel_storage {

namespace {

// Larger than the codec's conversion buffer, so each block of frames is one system call.
constexpr uint32_t streamBufferSize = 1u << 18;
// The stream buffer holds 262144 bytes against the codec's 204800.
static_assert(streamBufferSize >= caf_conversion_buffer_size, "a conversion buffer must fit the stream buffer");

// The codec passes back the context that openStream stored, a file_stream, so the cast holds only
// for a caf_stream filled there. The same goes for the five functions that follow.
uint64_t streamWrite(void* context, uint64_t position, const void* bytes, uint64_t count)
{
    auto* s = static_cast<file_stream*>(context);
    return s->write(s->file, position, bytes, count);
}

uint64_t streamRead(void* context, uint64_t position, void* bytes, uint64_t count)
{
    auto* s = static_cast<file_stream*>(context);
    return s->read(s->file, position, bytes, count);
}

uint64_t streamSize(void* context)
{
    auto* s = static_cast<file_stream*>(context);
    return s->size(s->file);
}

// Paired with streamCommit: bytes put in this window are taken only by the commit, so a caf_stream
// needs both or neither.
uint8_t* streamWriteWindow(void* context, uint64_t position, uint64_t count, uint64_t unit, uint64_t* room)
{
    auto* s = static_cast<file_stream*>(context);
    return s->writeWindow(s->file, position, count, unit, room);
}

uint64_t streamCommit(void* context, uint64_t position, uint64_t count)
{
    auto* s = static_cast<file_stream*>(context);
    return s->commit(s->file, position, count);
}

const uint8_t* streamReadWindow(void* context, uint64_t position, uint64_t count, uint64_t unit, uint64_t* available)
{
    auto* s = static_cast<file_stream*>(context);
    return s->readWindow(s->file, position, count, unit, available);
}

// The codec's rate is a whole number; out-of-range and NaN rates saturate.
uint32_t wholeRate(double rate)
{
    return saturatingUint32(rate);
}

// ": " and the system's words for an errno value; nothing without one.
std::string reason(int error)
{
    return error != 0 ? ": " + std::generic_category().message(error) : std::string();
}

}  // namespace

// An exception leaving a constructor does not run the destructor, so the failure paths free the
// stream and the handle themselves before throwing.
CafFile::CafFile(tavrel_storage_sys_s* sys, const std::filesystem::path& path, unsigned int channelCount,
                 double sampleRate, const char* mode)
    : logger_(tavrel_storage_get_logger(sys, "CafFile")), channelCount_(channelCount), sampleRate_(sampleRate)
{
    openStream(path, mode, "Failed to create ");
    // Creating writes a header, so even a file that never gets a sample has something to sync.
    unsynced_ = true;
    // The header gets the whole-number rate, while getSampleRate keeps returning the double the
    // caller passed.
    caf_format format{wholeRate(sampleRate), channelCount, 0, caf_int24_le, 0};
    handle_ = caf_create(&io_, &format);
    if (!handle_) {
        release();
        fail("Failed to create " + path.string(), false);
    }
    reserveScratch();
}

CafFile::CafFile(tavrel_storage_sys_s* sys, const std::filesystem::path& path, const char* mode)
    : logger_(tavrel_storage_get_logger(sys, "CafFile"))
{
    openStream(path, mode, "Failed to open ");
    handle_ = caf_open(&io_);
    if (!handle_) {
        release();
        fail("Failed to open " + path.string(), true);
    }
    // From here the values come from the file's header. The frame count is taken once and does not
    // grow with later writes.
    const caf_format* format = caf_get_format(handle_);
    sampleCount_ = format->frame_count;
    // Only what the file holds is played; the user hears of the rest.
    if (format->stated_frame_count > sampleCount_)
        log("Audio file " + path.string() + " is shorter than its header says: it holds " +
                std::to_string(sampleCount_) + " samples, the header states " +
                std::to_string(format->stated_frame_count),
            TAVREL_STORAGE_LOG_WARNING);
    sampleRate_ = format->sample_rate;
    channelCount_ = format->channel_count;
    // Bytes per sample: codes 1 and 2 give 2, codes 3 and 4 give 3. Byte order is not reported.
    sampleFormat_ = format->code == caf_int16_be || format->code == caf_int16_le ? 2 : 3;
    reserveScratch();
}

// One slot per channel, sized once so that transfers need not allocate. It runs inside the
// constructors, hence the release before the exception goes on.
void CafFile::reserveScratch()
{
    try {
        scratch_.resize(channelCount_);
    } catch (...) {
        release();
        throw;
    }
}

CafFile::~CafFile()
{
    // Only bytes written since the last sync are at stake: with none, what the file holds is on the
    // disk whatever the close says, and a failure is a warning. A file synced whole is not synced
    // again: a save's sync, which fails the save, is the last.
    const uint8_t level = unsynced_ ? 2 : 3;
    const std::string after = unsynced_ ? "" : " after every byte was synced to the disk";
    // Closing the handle writes the chunk size through the stream, so it must come before the
    // flush and close below. A failed close leaves the handle allocated, and it is freed here.
    if (handle_ && caf_file_close(handle_) != 0) {
        log("Failed to update the data chunk header on close" + after + reason(errno), level);
        caf_free(handle_);
    }
    handle_ = nullptr;
    if (stream_) {
        // Keeps the first error: the close is still attempted after a failed flush, but does not
        // replace the flush's reason.
        int error = 0;
        if (unsynced_ && file_stream_flush(stream_) != 0)
            error = errno;
        if (file_stream_close(stream_) != 0 && error == 0)
            error = errno;
        if (error != 0)
            log("Failed to close the audio file" + after + reason(error), level);
    }
    file_stream_free(stream_);
    stream_ = nullptr;
}

void CafFile::openStream(const std::filesystem::path& path, const char* mode, const char* failure)
{
    path_ = path;
    stream_ = file_stream_alloc(streamBufferSize);
    if (!stream_)
        throw std::bad_alloc();
    // A stream that did not open is freed without a close, and the pointer is cleared before fail
    // throws.
    if (!file_stream_open(stream_, path.string().c_str(), mode)) {
        file_stream_free(stream_);
        stream_ = nullptr;
        fail(failure + path.string(), false);
    }
    // The initialisers follow the declaration order of caf_stream, where the read window comes
    // before the write window and commit.
    io_ = caf_stream{stream_, streamWrite, streamRead, streamSize, streamReadWindow, streamWriteWindow, streamCommit};
}

// Teardown for a constructor that fails: nothing is synced or reported, and the pointers are
// cleared.
void CafFile::release() noexcept
{
    if (handle_)
        caf_free(handle_);
    handle_ = nullptr;
    if (stream_) {
        file_stream_close(stream_);
        file_stream_free(stream_);
    }
    stream_ = nullptr;
}

void CafFile::log(const std::string& text, uint8_t level) const
{
    tavrel_storage_log_event(logger_->getSys(), logger_->getName(), text.c_str(), level);
}

void CafFile::fail(const std::string& text, bool format) const
{
    log(text, 2);
    if (format)
        TAVREL_THROW(FormatException());
    TAVREL_THROW(FileException());
}

// The codec clamps to the end of the data, but the return value is the frame asked for, not the
// position reached.
uint64_t CafFile::seek(uint64_t frame)
{
    caf_seek(handle_, frame);
    return frame;
}

// The codec takes untyped channel pointers; they are copied into the scratch array so that no
// pointer is read through a pointer type it was not stored as.
template <class T>
uint64_t CafFile::transfer(T* const* channels, uint32_t sampleType, uint64_t frames, bool write)
{
    for (uint32_t c = 0; c < channelCount_; ++c)
        scratch_[c] = channels[c];
    const caf_buffer buffer{channelCount_, 1, sampleType, scratch_.data()};
    // Set before the codec runs, so a short or failed write also counts as unsynced. A read leaves
    // the flag as it was.
    unsynced_ = unsynced_ || write;
    return write ? caf_write(handle_, &buffer, frames) : caf_read(handle_, &buffer, frames);
}

// The block holds one channel after another, spaced by the requested count: with 512 frames,
// channel 1 starts at element 512. A short read does not close the gap, so channel 1 still starts
// there.
template <class T>
uint64_t CafFile::transferBlock(T* block, uint32_t sampleType, uint64_t frames, bool write)
{
    for (uint32_t c = 0; c < channelCount_; ++c)
        scratch_[c] = block + uint64_t(c) * frames;
    const caf_buffer buffer{channelCount_, 1, sampleType, scratch_.data()};
    unsynced_ = unsynced_ || write;
    return write ? caf_write(handle_, &buffer, frames) : caf_read(handle_, &buffer, frames);
}

// Values sit in the top bits of the word: a 16-bit sample of 1 arrives as 65536, a 24-bit one as
// 256.
uint64_t CafFile::readInt(int32_t** channels, uint64_t frames)
{
    return transfer(channels, caf_sample_int32, frames, false);
}

uint64_t CafFile::readFloat(float** channels, uint64_t frames)
{
    return transfer(channels, caf_sample_float, frames, false);
}

uint64_t CafFile::readIntBlock(int32_t* block, uint64_t frames)
{
    return transferBlock(block, caf_sample_int32, frames, false);
}

uint64_t CafFile::readFloatBlock(float* block, uint64_t frames)
{
    return transferBlock(block, caf_sample_float, frames, false);
}

// The codec takes writes only for 24-bit files with a data chunk, so callers must check the
// returned count.
uint64_t CafFile::writeInt(int32_t** channels, uint64_t frames)
{
    return transfer(channels, caf_sample_int32, frames, true);
}

uint64_t CafFile::writeFloat(float** channels, uint64_t frames)
{
    return transfer(channels, caf_sample_float, frames, true);
}

uint64_t CafFile::writeIntBlock(int32_t* block, uint64_t frames)
{
    return transferBlock(block, caf_sample_int32, frames, true);
}

uint64_t CafFile::writeFloatBlock(float* block, uint64_t frames)
{
    return transferBlock(block, caf_sample_float, frames, true);
}

void CafFile::sync()
{
    // Nothing written since the last sync: it stands.
    if (!unsynced_)
        return;
    // The chunk size must enter the stream before the flush, or the disk would get the samples
    // under an old size. If the first step fails, the flush is skipped.
    if (caf_sync(handle_) != 0 || file_stream_flush(stream_) != 0)
        fail("Failed to sync " + path_.string() + reason(errno), false);
    // Reached only on success, so after a failure the next sync tries again.
    unsynced_ = false;
}

uint64_t CafFile::getSampleCount() { return sampleCount_; }

double CafFile::getSampleRate() { return sampleRate_; }

uint32_t CafFile::getSampleFormat() { return sampleFormat_; }

uint32_t CafFile::getChannelCount() { return channelCount_; }

}  // namespace tavrel_storage
