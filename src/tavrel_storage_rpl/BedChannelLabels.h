#pragma once

// Labels of the bed channel ids, as the descriptor writes them and as bed channel files are named:
// the framework's table under the names this plug-in uses.

#include <cstdint>
#include <string>

#include "rules/BedChannelLabels.h"

namespace tavrel_storage::rpl {

// The label of an id; ids 37 and above have the empty label.
inline const char* bedChannelLabel(uint32_t id) { return bed_channel_label(id); }
// Exact comparison with each id's label and older alternative name.
inline bool bedChannelIdFromLabel(const std::string& label, uint32_t& id) { return bed_channel_id_from_label(label, id); }

}  // namespace tavrel_storage::rpl
