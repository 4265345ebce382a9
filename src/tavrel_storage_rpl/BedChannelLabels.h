#pragma once

// Labels of the bed channel ids, as the descriptor writes them and as bed channel files are named.

#include <cstdint>
#include <string>

namespace tavrel_storage::rpl {

enum : uint32_t { kBedChannelIdCount = 37, kBedChannelTableSize = 39 };

// The label of an id; ids 37 and 38 (and any above) have the empty label.
const char* bedChannelLabel(uint32_t id);
// The label a reader also accepts; equal to bedChannelLabel except at seven ids.
const char* bedChannelLabelAlias(uint32_t id);
// Exact comparison, label first, then alias, ids 0 to 36 in order.
bool bedChannelIdFromLabel(const std::string& label, uint32_t& id);

}  // namespace tavrel_storage::rpl
