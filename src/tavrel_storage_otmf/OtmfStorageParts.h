#pragma once

// What the source files of TavrelMasterFileStorage share: its limits and its failure helper.

#include <cstdint>
#include <limits>
#include <string>

#include "TavrelMasterFileStorage.h"
#include "tavrel_storage/tavrel_storage.h"

namespace tavrel_storage {

namespace otmf_storage {

// Saved reader positions: at most about this many whatever the length, at least this far apart.
constexpr uint64_t kCheckpointCount = 64;
constexpr uint64_t kCheckpointMinimumSpacing = uint64_t(1) << 14;
constexpr uint64_t kEnd = std::numeric_limits<uint64_t>::max();
// A seek reads on in steps of this many samples, forgetting what it passed after each.
constexpr uint64_t kScanStep = uint64_t(1) << 13;

}  // namespace otmf_storage

template <class E>
void TavrelMasterFileStorage::fail(const std::string& text) const
{
    log(text, 2);
    TAVREL_THROW(E());
}

}  // namespace tavrel_storage
