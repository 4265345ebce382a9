#pragma once

// The storage system's version, once: every library's version export returns the core's record
// built from these, and the MXF writer identity carries the same text.

#include <cstdint>

namespace tavrel_storage {

constexpr uint32_t kStorageVersionMajor = 1;
constexpr uint32_t kStorageVersionMinor = 3;
constexpr uint32_t kStorageVersionMicro = 0;
constexpr char kStorageVersionBuild[] = "5369904";
constexpr char kStorageVersionText[] = "1.3.0_5369904";

}  // namespace tavrel_storage
