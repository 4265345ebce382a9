#pragma once

// The packed frames of an IAB track file, in order, read through the IAB plug-in's raw track
// (its exports' header folder must be on the include path).

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RawTrackExports.h"

namespace vantor_test {

inline std::vector<std::vector<uint8_t>> rawTrackFrames(tavrel_storage_sys_s* sys, const std::string& path)
{
    std::vector<std::vector<uint8_t>> frames;
    tavrel_storage_iab_raw_i* raw = nullptr;
    const tavrel_storage_iab_raw_desc_s* desc = nullptr;
    EXPECT_EQ(tavrel_storage_iab_raw_open(sys, path.c_str(), nullptr, nullptr, &raw, &desc), 0) << path;
    const uint32_t count = raw ? tavrel_storage_iab_raw_get_frame_count(raw) : 0;
    for (uint32_t f = 0; f < count; ++f) {
        const uint8_t* bytes = nullptr;
        uint64_t size = 0;
        EXPECT_EQ(tavrel_storage_iab_raw_read(raw, &bytes, &size), 0);
        frames.emplace_back(bytes, bytes + size);
    }
    tavrel_storage_iab_raw_close(raw);
    return frames;
}

}  // namespace vantor_test
