/*
 * Reads and writes audio in wave files by joining a wave library to a buffered file stream. Both
 * public ways in, creating and opening, first run a shared constructor that allocates the stream
 * and its callbacks, then open the file and let the library write or parse the header. Transfers
 * pass one pointer per channel to the library through a shared array, so one object serves one
 * thread at a time. Four flags steer the rest: ready gates transfers and header work, writable
 * gates writes, headerDirty asks for the header to be finalised, and unsynced tells how serious a
 * failed close is.
 */
#include "OrvWavFile.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>
#include <sstream>
#include <system_error>

#include <fcntl.h>

#include "WaveSampleConversion.h"
#include "print_master/FileStream.h"
#include "tavrel_storage/tavrel_storage.h"

namespace tavrel_storage {
namespace {

constexpr uint8_t kLevelWarning = 3;

// Written by the plug-in's registration before any wave file opens, only read afterwards.
std::atomic<uint32_t> ioBufferSize{8192};
std::atomic<uint8_t> ioFlag1{1};
std::atomic<uint8_t> ioFlag2{1};

// The wave library's view of a buffered file stream.
wav_stream viewOf(file_stream* fs) {
    // Value-initialised, so a callback that is not set below stays null. The lambdas capture
    // nothing, which lets them convert to plain function pointers; the stream reaches them through
    // context.
    wav_stream view{};
    view.context = fs;
    view.write = [](void* c, uint64_t position, const void* bytes, uint64_t n) {
        auto* s = static_cast<file_stream*>(c);
        return s->write(s->file, position, bytes, n);
    };
    view.read = [](void* c, uint64_t position, void* bytes, uint64_t n) {
        auto* s = static_cast<file_stream*>(c);
        return s->read(s->file, position, bytes, n);
    };
    view.size = [](void* c) {
        auto* s = static_cast<file_stream*>(c);
        return s->size(s->file);
    };
    view.set_size = [](void* c, uint64_t size) {
        auto* s = static_cast<file_stream*>(c);
        s->setSize(s->file, size);
    };
    // Samples are converted straight into and out of the stream's buffer.
    view.write_window = [](void* c, uint64_t position, uint64_t count, uint64_t unit, uint64_t* room) {
        auto* s = static_cast<file_stream*>(c);
        return s->writeWindow(s->file, position, count, unit, room);
    };
    view.commit = [](void* c, uint64_t position, uint64_t count) {
        auto* s = static_cast<file_stream*>(c);
        return s->commit(s->file, position, count);
    };
    view.read_window = [](void* c, uint64_t position, uint64_t count, uint64_t unit, uint64_t* available) {
        auto* s = static_cast<file_stream*>(c);
        return s->readWindow(s->file, position, count, unit, available);
    };
    return view;
}

// "rb" gives false, "r+b" and "w+b" give true.
bool modeWrites(const char* mode) { return std::strchr(mode, '+') || std::strchr(mode, 'w'); }

}  // namespace

// Logs the failure, then throws at the caller's location.
#define ORV_WAV_FAIL(prefix) TAVREL_THROW_MSG(AudioStorage::FileException(), logFailure(prefix))

// The buffer size is read when a stream is allocated and the flags when a file is opened, so a
// change does not reach files already open. The three stores are separate, which is why they must
// be done before files open.
void set_file_io_options(uint32_t bufferSize, uint8_t flag1, uint8_t flag2) {
    ioBufferSize = bufferSize;
    ioFlag1 = flag1;
    ioFlag2 = flag2;
}

// A negative handle means no open file, for instance after a failed open, and then only the memory
// is freed. The handle lives inside the stream, so the test and the close come before the free.
void OrvWavFile::StreamCloser::operator()(file_stream* s) const noexcept {
    if (s->file->handle >= 0) file_stream_close(s);
    file_stream_free(s);
}

// Once this constructor returns, the language treats the object as constructed: if the body of a
// constructor that delegates here throws, the destructor runs. It therefore finds a stream in
// place, and ready still false tells it to leave the header alone.
OrvWavFile::OrvWavFile(tavrel_storage_sys_s* sys, const std::filesystem::path& filePath)
    : logger(sys ? tavrel_storage_get_logger(sys, "OrvWavFile") : nullptr), wav(new wav_state()), path(filePath) {
    file_stream* s = file_stream_alloc(ioBufferSize);
    if (!s) throw std::bad_alloc();
    stream.reset(s);
    streamView = viewOf(s);
}

OrvWavFile::OrvWavFile(tavrel_storage_sys_s* sys, const std::filesystem::path& filePath, uint32_t channels,
                       double rate, uint32_t format, const char* mode)
    : OrvWavFile(sys, filePath) {
    channelCount = channels;
    sampleRate = rate;
    sampleFormat = format;
    // A new file gets its header finalised on close even if no sample is ever written.
    headerDirty = true;

    wav_format f{};
    // Checked before the stream opens, so an unsupported format neither creates nor truncates a
    // file. Float32 and Int32 both take 4 bytes and differ only in is_float.
    switch (format) {
    case Float32: f.bytes_per_sample = 4; f.is_float = 1; break;
    case Int16: f.bytes_per_sample = 2; break;
    case Int24: f.bytes_per_sample = 3; break;
    case Int32: f.bytes_per_sample = 4; break;
    default: ORV_WAV_FAIL("Unsupported sample format requested for file ");
    }
    // RF64 is the wave variant with 64-bit sizes; the size fields of plain RIFF have 32 bits.
    f.rf64_capable = 1;
    // The file carries whole frames per second; a rate that does not fit is refused at create
    // (as 0) instead of converting out of range.
    f.sample_rate = rate >= 0.0 && rate < 4294967296.0 ? uint32_t(rate) : 0;
    f.channel_count = channels;

    openStream(mode, "Failed to create ");
    writable = true;
    if (wav_open(wav.get(), &streamView, &f) != 0) ORV_WAV_FAIL("Failed to create ");
    // Sized once the channel count has passed the format's checks (at most 65535).
    channelPointers.resize(channels);
    // Set last: an earlier throw leaves it false, and the destructor then closes the stream
    // without finalising a header.
    ready = true;
}

OrvWavFile::OrvWavFile(tavrel_storage_sys_s* sys, const std::filesystem::path& filePath, const char* mode)
    : OrvWavFile(sys, filePath) {
    openStream(mode, "Failed to open ");
    writable = modeWrites(mode);
    // A null format makes the library read the existing header; the creating constructor passes
    // one to have it written.
    if (wav_open(wav.get(), &streamView, nullptr) != 0) ORV_WAV_FAIL("Failed to open ");
    const wav_format& f = *wav_get_format(wav.get());
    sampleRate = f.sample_rate;
    channelCount = f.channel_count;
    if (f.bytes_per_sample < 2 || f.bytes_per_sample > 4) ORV_WAV_FAIL("Unsupported sample format in file ");
    // Whole frames only: 1000 bytes of 24-bit stereo at 6 bytes a frame give 166, and the last 4
    // bytes are not counted.
    sampleCount = wav->data.size / (uint64_t(f.channel_count) * f.bytes_per_sample);
    // Integer formats are reported as their byte count, 3 for 24 bits. Float needs its own code,
    // since 4 bytes alone could also mean 32-bit integers.
    sampleFormat = f.is_float ? uint32_t(Float32) : f.bytes_per_sample;
    channelPointers.resize(channelCount);
    ready = true;
}

OrvWavFile::~OrvWavFile() {
    // Best effort: a destructor cannot report, so a failed finalisation is only logged.
    if (ready && headerDirty && wav_finalise_header(wav.get()) != 0) logFailure("Failed to write the headers of ", errno);
    // The finalising above does not clear headerDirty, so a header written just now counts as
    // unsynced and a failed close is then logged as a real failure.
    const bool synced = !unsynced && !headerDirty;
    if (stream->file->handle >= 0 && file_stream_close(stream.get()) != 0) {
        // Every byte written was synced to the disk before: what the file holds is kept.
        if (synced)
            logFailure("Closing failed after every byte was synced to the disk: ", errno, kLevelWarning);
        else
            logFailure("Failed to close ", errno);
    }
}

// Builds the prefix, the path and, for a nonzero reason, the system's words for it, then logs the
// text and returns it for use in an exception. If the string stream fails, its own error text
// takes the message's place.
std::string OrvWavFile::logFailure(const char* prefix, int reason, uint8_t level) const {
    std::string text;
    try {
        std::ostringstream out;
        out.exceptions(std::ios::failbit | std::ios::badbit);
        out << prefix << path.generic_string();
        if (reason != 0) out << ": " << std::generic_category().message(reason);
        text = out.str();
    } catch (const std::ios_base::failure& e) {
        text = e.what();
    }
    // The logger is null when the object was made without a sys; the text still goes back to the
    // caller.
    if (logger) tavrel_storage_log_event(logger->getSys(), logger->getName(), text.c_str(), level);
    return text;
}

void OrvWavFile::openStream(const char* mode, const char* failurePrefix) {
    if (!file_stream_open(stream.get(), path.c_str(), mode, ioFlag1, ioFlag2)) ORV_WAV_FAIL(failurePrefix);
}

uint64_t OrvWavFile::seek(uint64_t frame) {
    wav_seek(wav.get(), frame);
    return frame;
}

uint64_t OrvWavFile::transfer(void* const* channels, uint32_t sampleType, uint64_t frames, bool write) {
    // False after a sync that could not reopen the file; transfers then move 0 frames.
    if (!ready) return 0;
    const wav_sample_buffers buffers{channelCount, 1, sampleType, channels};
    if (!write) return wav_read_samples(wav.get(), buffers, frames);
    // A file opened for reading takes no samples: its stream would only fail when written back.
    if (!writable) return 0;
    // Both flags are set before the write, so a short or failed one still leads to a header update
    // and a sync.
    headerDirty = true;
    unsynced = true;
    return wav_write_samples(wav.get(), buffers, frames);
}

// Channels lie one after another, spaced by the requested count: with 256 frames, channel 3 starts
// at element 768, even if fewer frames are read.
template <class T>
uint64_t OrvWavFile::transferBlock(T* block, uint32_t sampleType, uint64_t frames, bool write) {
    for (uint32_t c = 0; c < channelCount; ++c) channelPointers[c] = block + uint64_t(c) * frames;
    return transfer(channelPointers.data(), sampleType, frames, write);
}

// Copies the pointers one by one, because an array of T* may not be read as an array of void*. The
// caller's array needs an entry for every channel of the file.
template <class T>
static uint64_t withPointers(std::vector<void*>& pointers, T** channels) {
    for (size_t c = 0; c < pointers.size(); ++c) pointers[c] = channels[c];
    return pointers.size();
}

uint64_t OrvWavFile::readInt(int32_t** channels, uint64_t frames) {
    withPointers(channelPointers, channels);
    return transfer(channelPointers.data(), wav_sample_int32, frames, false);
}

uint64_t OrvWavFile::readFloat(float** channels, uint64_t frames) {
    withPointers(channelPointers, channels);
    return transfer(channelPointers.data(), wav_sample_float32, frames, false);
}

uint64_t OrvWavFile::readIntBlock(int32_t* block, uint64_t frames) {
    return transferBlock(block, wav_sample_int32, frames, false);
}

uint64_t OrvWavFile::readFloatBlock(float* block, uint64_t frames) {
    return transferBlock(block, wav_sample_float32, frames, false);
}

uint64_t OrvWavFile::writeInt(int32_t** channels, uint64_t frames) {
    withPointers(channelPointers, channels);
    return transfer(channelPointers.data(), wav_sample_int32, frames, true);
}

uint64_t OrvWavFile::writeFloat(float** channels, uint64_t frames) {
    withPointers(channelPointers, channels);
    return transfer(channelPointers.data(), wav_sample_float32, frames, true);
}

uint64_t OrvWavFile::writeIntBlock(int32_t* block, uint64_t frames) {
    return transferBlock(block, wav_sample_int32, frames, true);
}

uint64_t OrvWavFile::writeFloatBlock(float* block, uint64_t frames) {
    return transferBlock(block, wav_sample_float32, frames, true);
}

// Finalises the header, reopens the file, flushes it to disk and parses it afresh, then returns to
// the same frame. The position is saved first because the library state is opened anew below.
void OrvWavFile::sync() {
    const uint64_t position = wav_tell(wav.get());
    bool flushed = true;
    // Done before the reopen, so that the header parsed below states the length of what was
    // written.
    if (ready && headerDirty) {
        flushed = wav_finalise_header(wav.get()) == 0;
        headerDirty = false;
    }
    // Stays false if a step below throws, so later transfers return 0 and the destructor does not
    // write a header from a half-opened state.
    ready = false;
    // The same file again, through the descriptor: what now stands at its name (a link put there
    // since it was made) plays no part.
    const int reopened = stream->file->handle >= 0 ? file_stream_reopen(stream.get()) : -1;
    if (reopened < 0) ORV_WAV_FAIL("Failed to open after flush; File ");
    // A negative result leaves no usable stream and ends here. Any other nonzero result lets the
    // work go on, but the call still ends in an exception.
    if (reopened != 0) flushed = false;
    // On disk before a save names the file: the samples' write-back started as they were written.
    const int reason = file_stream_flush(stream.get()) == 0 ? 0 : errno;
    if (reason != 0) flushed = false;
    // Taken from the descriptor as it now stands. Access modes are values rather than single bits,
    // hence the mask; only read-write counts, so otherwise later writes return 0.
    writable = (::fcntl(stream->file->handle, F_GETFL) & O_ACCMODE) == O_RDWR;
    if (wav_open(wav.get(), &streamView, nullptr) != 0) ORV_WAV_FAIL("Failed to open after flush; File ");
    ready = true;
    seek(position);
    // The file is usable again, but what was written may not be on disk: say so.
    if (!flushed) TAVREL_THROW_MSG(AudioStorage::FileException(), logFailure("Failed to flush ", reason));
    // Not reached when the flush failed, so a later close failure is still treated as a possible
    // loss.
    unsynced = false;
}

// Pushes out what has been written so far without finalising the header or clearing a flag, so a
// sync is still needed afterwards.
void OrvWavFile::flushSamples() {
    if (stream->file->handle >= 0 && file_stream_flush(stream.get()) != 0)
        TAVREL_THROW_MSG(AudioStorage::FileException(), logFailure("Failed to flush ", errno));
}

// Works on its own short-lived object: opens the existing file for update, has the library set the
// frame count, then flushes and closes.
void OrvWavFile::commitFrameCount(tavrel_storage_sys_s* sys, const std::filesystem::path& filePath, uint64_t frames) {
    OrvWavFile file(sys, filePath, "r+b");
    file.headerDirty = false;
    if (wav_set_frame_count(file.wav.get(), frames) != 0) {
        // Keeps the destructor from finalising the header of a file whose length could not be set.
        file.ready = false;
        TAVREL_THROW_MSG(AudioStorage::FileException(), file.logFailure("Failed to set the length of "));
    }
    // The header is already as wanted, so the destructor must not write it again. Flushing and
    // closing here lets a failure be thrown, where the destructor could only log it.
    file.ready = false;
    // The length lasts before the save's list that gives it goes.
    if (file.stream->file->handle >= 0 &&
        (file_stream_flush(file.stream.get()) != 0 || file_stream_close(file.stream.get()) != 0))
        TAVREL_THROW_MSG(AudioStorage::FileException(), file.logFailure("Failed to write the headers of ", errno));
}

// Makes the library work with a length the caller supplies. The count reported by getSampleCount
// changes only once the library has accepted it.
void OrvWavFile::takeFrameCount(uint64_t frames) {
    if (!ready || wav_take_frame_count(wav.get(), frames) != 0) ORV_WAV_FAIL("Failed to take the saved length of ");
    sampleCount = frames;
}

// The count from opening or from takeFrameCount; writes and sync do not update it.
uint64_t OrvWavFile::getSampleCount() { return sampleCount; }

double OrvWavFile::getSampleRate() { return sampleRate; }

uint32_t OrvWavFile::getSampleFormat() { return sampleFormat; }

uint32_t OrvWavFile::getChannelCount() { return channelCount; }

}  // namespace tavrel_storage
