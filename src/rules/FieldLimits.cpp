/*
 * Checks programme values against the largest ones a chunk can carry, and turns numbers into text
 * for messages. The check stops at the first excess, dialog normalization before the rooms, and an
 * empty result means that all of them fit.
 */
#include "rules/FieldLimits.h"

#include <charconv>
#include <cstdio>

namespace tavrel_storage {

namespace {

std::string metresText(uint32_t centimetres)
{
    char text[32];
    // The remainder is padded to two digits: 1205 gives "12.05 m", not "12.5 m".
    std::snprintf(text, sizeof text, "%u.%02u m", centimetres / 100, centimetres % 100);
    return text;
}

}  // namespace

ChunkOverflow program_value_beyond_chunk(const tavrel_storage_content_info& info)
{
    if (info.dialog_normalization > kChunkMostDialogNormalization)
        return {"dialog normalization", std::to_string(info.dialog_normalization),
                std::to_string(kChunkMostDialogNormalization)};
    const struct {
        const char* field;
        uint16_t centimetres;
    } rooms[] = {{"room width", info.room_width}, {"room length", info.room_length}, {"room height", info.room_height}};
    for (const auto& room : rooms) {
        if (room.centimetres > kChunkMostRoomCentimetres)
            return {room.field, metresText(room.centimetres), metresText(kChunkMostRoomCentimetres)};
    }
    return {};
}

std::string height_text(float z)
{
    char text[32];
    const std::to_chars_result r = std::to_chars(text, text + sizeof text, z);
    // to_chars writes no terminating zero, so the length comes from r.ptr.
    return std::string(text, r.ptr);
}

}  // namespace tavrel_storage
