#pragma once

// The public records of a composition: clips of opened masters placed on one timeline. The
// caller owns both records and the masters they point to; a composed master keeps the master
// and description pointers, so those masters stay open until it is closed.

#include <cstdint>

#include "tavrel_storage/master.h"
#include "tavrel_storage/records.h"

extern "C" {

struct tavrel_storage_composite_clip {
    tavrel_storage_master_i* source_master;               // opened read-only
    const tavrel_storage_master_desc* source_master_desc;  // as its open returned it
    uint64_t source_sample_start;                           // first sample taken from the master
    uint64_t source_sample_count;                           // also the clip's length on the timeline
    uint64_t target_sample_start;                           // first timeline sample of the clip
};

struct tavrel_storage_composite_composition {
    tavrel_storage_composite_clip* clips;  // clip_count clips, sorted by target_sample_start
    uint32_t clip_count;
    uint32_t primary_clip_index;  // clip (not master) supplying the program-level metadata
    uint64_t target_sample_count;
    double target_start_time_seconds;
    double ffoa_seconds;  // -1.0: not set
};

}  // extern "C"
