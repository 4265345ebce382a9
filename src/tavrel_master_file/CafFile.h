#pragma once

// The ".audio" file of a presentation: a CAF file of interleaved PCM as an AudioStorage. Created
// files hold 24-bit little-endian samples; opened files may also be 16-bit or big-endian. The
// file goes through the buffered file stream; the CAF codec does the byte work.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "CafCodec.h"
#include "print_master/AudioStorage.h"

struct tavrel_storage_sys_s;

namespace tavrel_storage {

class Logger;
struct file_stream;

class CafFile : public AudioStorage {
public:
    // Creates the file (mode "w+b" or "wb") with an empty data chunk.
    CafFile(tavrel_storage_sys_s* sys, const std::filesystem::path& path, unsigned int channelCount, double sampleRate,
            const char* mode);
    // Opens an existing file (mode "rb" or "r+b").
    CafFile(tavrel_storage_sys_s* sys, const std::filesystem::path& path, const char* mode);
    ~CafFile() override;

    CafFile(const CafFile&) = delete;
    CafFile& operator=(const CafFile&) = delete;

    uint64_t seek(uint64_t frame) override;
    uint64_t readInt(int32_t** channels, uint64_t frames) override;
    uint64_t readFloat(float** channels, uint64_t frames) override;
    uint64_t readIntBlock(int32_t* block, uint64_t frames) override;
    uint64_t readFloatBlock(float* block, uint64_t frames) override;
    uint64_t writeInt(int32_t** channels, uint64_t frames) override;
    uint64_t writeFloat(float** channels, uint64_t frames) override;
    uint64_t writeIntBlock(int32_t* block, uint64_t frames) override;
    uint64_t writeFloatBlock(float* block, uint64_t frames) override;
    // Brings the data chunk header up to date and syncs the file to the disk, when anything was
    // written since the last sync; FileException naming the file when that fails.
    void sync() override;
    // Frames in the file when it was opened; 0 for a created file.
    uint64_t getSampleCount() override;
    double getSampleRate() override;
    // 2 (16-bit) or 3 (24-bit).
    uint32_t getSampleFormat() override;
    uint32_t getChannelCount() override;

private:
    void openStream(const std::filesystem::path& path, const char* mode, const char* failure);
    template <class T>
    uint64_t transfer(T* const* channels, uint32_t sampleType, uint64_t frames, bool write);
    template <class T>
    uint64_t transferBlock(T* block, uint32_t sampleType, uint64_t frames, bool write);
    void log(const std::string& text, uint8_t level) const;
    [[noreturn]] void fail(const std::string& text, bool format) const;
    void reserveScratch();
    void release() noexcept;

    Logger* logger_;
    std::filesystem::path path_;
    file_stream* stream_ = nullptr;
    caf_stream io_{};
    caf_handle* handle_ = nullptr;
    bool unsynced_ = false;  // bytes written since the last sync
    uint32_t channelCount_ = 0;
    double sampleRate_ = 0.0;
    uint64_t sampleCount_ = 0;
    uint32_t sampleFormat_ = 3;
    std::vector<void*> scratch_;
};

}  // namespace tavrel_storage
