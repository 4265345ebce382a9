#pragma once

// Exported C functions of the IAB plug-in's dynamic-metadata preprocessor. The preprocessor belongs
// to the caller from init to destroy.

#include <cstdint>

#include "tavrel_storage/export.h"
#include "tavrel_storage/records.h"

struct tavrel_storage_iab_dyn_metadata_preprocessor_s;

// Sets *out to null, then to a new preprocessor over the n channels. 0, 2 out of memory, 16 any
// other failure (also a null table of more than 0 channels or a null out pointer).
TAVREL_PLUGIN_EXPORT uint8_t tavrel_storage_iab_dyn_metadata_preprocessor_init(
    const tavrel_storage_channel_desc* channels, uint64_t n, tavrel_storage_iab_dyn_metadata_preprocessor_s** out);

// 0, or 11 at the first record whose element index is n or more. input may equal output.
TAVREL_PLUGIN_EXPORT uint8_t tavrel_storage_iab_dyn_metadata_preprocessor_process(
    tavrel_storage_iab_dyn_metadata_preprocessor_s* preprocessor, const tavrel_storage_metadata* input,
    uint64_t count, tavrel_storage_metadata* output);

// Null is ignored.
TAVREL_PLUGIN_EXPORT void tavrel_storage_iab_dyn_metadata_preprocessor_destroy(
    tavrel_storage_iab_dyn_metadata_preprocessor_s* preprocessor);
