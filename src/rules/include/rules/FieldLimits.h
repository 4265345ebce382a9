#pragma once

// What fields of a format hold, for the format's writers and for the checks a conversion makes
// before it writes one: a value a field cannot hold is refused naming it, never written as
// another number that reads back otherwise.

#include <cstdint>
#include <string>

#include "rules/NumericRules.h"
#include "tavrel_storage/export.h"
#include "tavrel_storage/records.h"

namespace tavrel_storage {

// The IMF metadata chunk keeps dialog normalisation in six bits, and each room dimension as whole
// metres in one byte beside its centimetres.
constexpr uint32_t kChunkMostDialogNormalization = 63;
constexpr uint32_t kChunkMostRoomCentimetres = 255 * 100 + 99;

// A program value the chunk cannot hold, as texts: what it is ("room width"), its value
// ("300.00 m") and the most the chunk holds ("255.99 m"). `field` is empty when all fit.
struct ChunkOverflow {
    std::string field, value, most;
};

// The first of dialog normalisation, room width, length and height of `info` that the chunk
// cannot hold.
TAVREL_STORAGE_API ChunkOverflow program_value_beyond_chunk(const tavrel_storage_content_info& info);

// Heights (z) run from -1 to 1 in records and master files. IAB positions and print-master event
// lines start at the floor, 0: a height below it is one those formats cannot hold. The unset
// marker is no height.
constexpr float kLowestHeight = -1.0f;
constexpr float kFloorHeight = 0.0f;
constexpr bool below_floor(float z)
{
    return z < kFloorHeight && z != kUnsetCoordinate;
}

// The shortest text that reads back as the value ("-1", "-0.25").
TAVREL_STORAGE_API std::string height_text(float z);

}  // namespace tavrel_storage
