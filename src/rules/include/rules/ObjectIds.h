#pragma once

// A print master keeps input channels 0 to 9 for its beds: object number n has element id n + 10.
// Every format that maps object numbers to ids (RPL reading and writing, the engine's RPL output)
// uses these two functions.

#include <cstdint>

namespace tavrel_storage {

// The lowest id an object may have in a print master.
constexpr uint32_t kFirstObjectId = 10;

constexpr uint32_t object_id_from_number(uint32_t number)
{
    return number + kFirstObjectId;
}

// Only for ids of kFirstObjectId or more.
constexpr uint32_t object_number_from_id(uint32_t id)
{
    return id - kFirstObjectId;
}

}  // namespace tavrel_storage
