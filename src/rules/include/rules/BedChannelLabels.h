#pragma once

// The names of bed channel ids 0 to 36, shared by every format that names bed channels (master
// files, print master descriptors, ADM helpers). Seven ids have an older alternative name that
// readers also accept; writers use the label.

#include <cstdint>
#include <string_view>

#include "tavrel_storage/export.h"

namespace tavrel_storage {

constexpr uint32_t kBedChannelLabelCount = 37;

// The label of an id; "" for ids past 36.
TAVREL_STORAGE_API const char* bed_channel_label(uint32_t id);
// The alternative name of an id, or the label where it has none; "" for ids past 36.
TAVREL_STORAGE_API const char* bed_channel_label_alias(uint32_t id);
// The id of a label or alternative name (exact, case-sensitive); false for anything else, "" too.
TAVREL_STORAGE_API bool bed_channel_id_from_label(std::string_view name, uint32_t& id);

}  // namespace tavrel_storage
