#pragma once

// What the parts of SimplePrintmasterStorage share beyond its header.

#include <cstdint>
#include <filesystem>

#include "SimplePrintmasterStorage.h"

namespace tavrel_storage {

// The audio name of a channel that has no file.
inline const std::filesystem::path kNoAudio("_none_");
// Event files hold seconds at this rate, whatever the master's rate.
constexpr double kParamFileRate = 48000.0;
// Events kept per streamed object before those behind the reader are dropped.
constexpr uint64_t kStreamWindow = 256;

template <class F>
void SimplePrintmasterStorage::guardSpools(F&& f)
{
    try {
        f();
    } catch (const FileIoException&) {
        writeFailed = true;
        throw;
    }
}

}  // namespace tavrel_storage
