#pragma once

// One trim entry of a metadata block, as the block stores it. It sits with the trim rules so that
// the rules need nothing from the folders above them; the metadata block holds nine of these.

#include <cstdint>

struct tavrel_sup_ovmd_trim_config {
    union {
        uint32_t default_trims;  // 1: default trims, the fields below are not used
        uint32_t trim_mode;      // the same flag under the name the metadata chunk uses
    };
    float center_trim;
    float surround_trim;
    float height_trim;
    int32_t fbb_overhead_floor_sign;   // +1 or -1
    int32_t fbb_overhead_floor_level;  // 0 to 127, in 1/127 steps
    int32_t fbb_listener_sign;
    int32_t fbb_listener_level;
};
