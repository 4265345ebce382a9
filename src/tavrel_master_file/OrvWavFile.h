#pragma once

// The audio storage of one wave file: the print-master plug-in keeps one per bed channel and per
// object. The object owns its buffered file stream and its wave-library state. Headers on disk
// are current after sync() and after destruction. Read and write operations never throw; a short
// transfer returns fewer frames. Failures to create, open or reopen a file are logged through the
// "OrvWavFile" logger and thrown as AudioStorage::FileException.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "WaveFile.h"
#include "print_master/AudioStorage.h"

struct tavrel_storage_sys_s;

namespace tavrel_storage {

class Logger;
struct file_stream;

class OrvWavFile : public AudioStorage {
public:
    // Sample format codes (the numbering of the plug-ins' descriptors).
    enum : uint32_t { Float32 = 1, Int16 = 2, Int24 = 3, Int32 = 4 };

    // Creates a new file; `mode` is a creating stream mode ("wb" or "w+b").
    OrvWavFile(tavrel_storage_sys_s* sys, const std::filesystem::path& path, uint32_t channelCount,
               double sampleRate, uint32_t sampleFormat, const char* mode);
    // Opens an existing file; "rb" reads, "r+b" reads and writes.
    OrvWavFile(tavrel_storage_sys_s* sys, const std::filesystem::path& path, const char* mode);
    ~OrvWavFile() override;

    OrvWavFile(const OrvWavFile&) = delete;
    OrvWavFile& operator=(const OrvWavFile&) = delete;

    uint64_t seek(uint64_t frame) override;
    uint64_t readInt(int32_t** channels, uint64_t frames) override;
    uint64_t readFloat(float** channels, uint64_t frames) override;
    uint64_t readIntBlock(int32_t* block, uint64_t frames) override;
    uint64_t readFloatBlock(float* block, uint64_t frames) override;
    uint64_t writeInt(int32_t** channels, uint64_t frames) override;
    uint64_t writeFloat(float** channels, uint64_t frames) override;
    uint64_t writeIntBlock(int32_t* block, uint64_t frames) override;
    uint64_t writeFloatBlock(float* block, uint64_t frames) override;
    // Finalises the headers, closes the file (writing back its buffer) and reopens it for
    // reading and writing at the same frame position.
    void sync() override;
    // Writes the buffered samples back to the file without touching its headers: until the
    // headers follow, readers find the file as it was.
    void flushSamples();
    // Leaves the headers as they are on disk when the file is closed: samples written since the
    // last sync() are not taken into the file's length.
    void discardHeaderUpdate() { headerDirty = false; }
    // The file was renamed: a later sync() reopens it under its new name.
    void setPath(const std::filesystem::path& newPath) { path = newPath; }
    const std::filesystem::path& getPath() const { return path; }
    // Reads the file as holding `frames` frames already written to it (a length a pending save
    // gives it) without writing anything. Throws when the file holds fewer.
    void takeFrameCount(uint64_t frames);
    // Sets an existing file's length to `frames` frames already written to it.
    static void commitFrameCount(tavrel_storage_sys_s* sys, const std::filesystem::path& path, uint64_t frames);
    // Frames found when the file was opened; 0 for a created file.
    uint64_t getSampleCount() override;
    double getSampleRate() override;
    uint32_t getSampleFormat() override;
    uint32_t getChannelCount() override;

private:
    struct StreamCloser {
        void operator()(file_stream* stream) const noexcept;
    };

    OrvWavFile(tavrel_storage_sys_s* sys, const std::filesystem::path& path);
    // Logs prefix and path, and the system's reason when one is given (an errno value).
    std::string logFailure(const char* prefix, int reason = 0, uint8_t level = 2) const;
    void openStream(const char* mode, const char* failurePrefix);
    uint64_t transfer(void* const* channels, uint32_t sampleType, uint64_t frames, bool write);
    template <class T>
    uint64_t transferBlock(T* block, uint32_t sampleType, uint64_t frames, bool write);

    Logger* logger;
    std::unique_ptr<file_stream, StreamCloser> stream;
    wav_stream streamView{};
    std::unique_ptr<wav_state> wav;
    bool ready = false;     // the stream is open and the state bound to it
    bool writable = false;  // writes reach the file (not opened "rb")
    uint32_t channelCount = 0;
    double sampleRate = 0.0;
    uint64_t sampleCount = 0;
    uint32_t sampleFormat = 0;
    bool headerDirty = false;
    bool unsynced = false;  // samples written since the last sync
    std::vector<void*> channelPointers;
    std::filesystem::path path;
};

// Process-wide stream options of every later wave file open: the buffer size in bytes (8192
// until set) and two flags handed to the stream layer (both set until set).
void set_file_io_options(uint32_t bufferSize, uint8_t flag1, uint8_t flag2);

}  // namespace tavrel_storage
