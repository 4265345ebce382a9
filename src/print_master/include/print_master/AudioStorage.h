#pragma once

// One multichannel audio file with planar access. Integer samples are 32-bit words holding the
// sample scaled to the full 32-bit range; float samples run from -1 to 1. A "block" is one
// contiguous planar buffer in which channel i starts at block + i * frames.

#include <cstdint>

#include "print_master/StorageException.h"
#include "tavrel_storage/export.h"

namespace tavrel_storage {

class TAVREL_STORAGE_API AudioStorage {
public:
    // No family base of their own: both derive from the framework's exception base directly.
    struct TAVREL_STORAGE_API FileException : StorageException {
        ~FileException() noexcept override;
    };
    struct TAVREL_STORAGE_API FormatException : StorageException {
        ~FormatException() noexcept override;
    };

    virtual ~AudioStorage();

    /*  1 */ virtual uint64_t seek(uint64_t frame) = 0;
    /*  2 */ virtual uint64_t readInt(int32_t** channels, uint64_t frames) = 0;
    /*  3 */ virtual uint64_t readFloat(float** channels, uint64_t frames) = 0;
    /*  4 */ virtual uint64_t readIntBlock(int32_t* block, uint64_t frames) = 0;
    /*  5 */ virtual uint64_t readFloatBlock(float* block, uint64_t frames) = 0;
    /*  6 */ virtual uint64_t writeInt(int32_t** channels, uint64_t frames) = 0;
    /*  7 */ virtual uint64_t writeFloat(float** channels, uint64_t frames) = 0;
    /*  8 */ virtual uint64_t writeIntBlock(int32_t* block, uint64_t frames) = 0;
    /*  9 */ virtual uint64_t writeFloatBlock(float* block, uint64_t frames) = 0;
    /* 10 */ virtual void sync() = 0;
    /* 11 */ virtual uint64_t getSampleCount() = 0;
    /* 12 */ virtual double getSampleRate() = 0;
    /* 13 */ virtual uint32_t getSampleFormat() = 0;  // 1 float32, 2 int16, 3 int24, 4 int32
    /* 14 */ virtual uint32_t getChannelCount() = 0;
};

}  // namespace tavrel_storage
