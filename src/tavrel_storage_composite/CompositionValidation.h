#pragma once

// Checks of a composition record against the masters its clips point to. Each check logs the
// first broken rule as an error through the given logger and answers false; nothing after the
// first failure is examined.

#include <cstdint>

#include "tavrel_storage/tavrel_storage.h"
#include "tavrel_storage_composite/records.h"

namespace tavrel_storage {

bool validate_composition(const Logger& logger, const tavrel_storage_composite_composition& composition);
bool validate_clip_order(const Logger& logger, const tavrel_storage_composite_clip* clips, uint32_t count);
bool validate_clip(const Logger& logger, const tavrel_storage_composite_clip& clip, uint32_t index);
bool validate_master_rates(const Logger& logger, uint32_t expectedRate, uint8_t expectedFrameRate,
                           const tavrel_storage_composite_clip& clip, uint32_t index);

}  // namespace tavrel_storage
