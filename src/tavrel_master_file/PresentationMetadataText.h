#pragma once

// Shared by the reader and the writer of the ".metadata" event file: the name tables of its
// enumerations, integer text and the float comparison that decides what changed.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace tavrel_storage {
namespace metadata_text {

// Floats closer than this are the same value; two infinities never are.
constexpr float floatTolerance = 1e-7f;

struct NameEntry {
    int32_t value;
    const char* name;
};

inline constexpr NameEntry binauralRenderModeNames[] = {{-1, "undefined"}, {0, "off"}, {1, "near"}, {2, "far"}};
inline constexpr NameEntry headTrackModeNames[] = {{-1, "undefined"}, {0, "head relative"}, {1, "scene relative"}};
inline constexpr NameEntry zonesNames[] = {{0, "no back"},     {1, "no sides"},      {2, "center back"},
                                           {3, "screen only"}, {4, "surround only"}, {5, "all"}};

template <size_t N>
inline const char* nameOf(const NameEntry (&table)[N], int32_t value)
{
    for (const NameEntry& e : table)
        if (e.value == value)
            return e.name;
    throw std::out_of_range("no name for value " + std::to_string(value));
}

template <size_t N>
inline bool valueOf(const NameEntry (&table)[N], const std::string& name, int32_t& value)
{
    for (const NameEntry& e : table)
        if (name == e.name) {
            value = e.value;
            return true;
        }
    return false;
}

inline bool differs(float a, float b) { return !(std::fabs(a - b) < floatTolerance); }

template <class T>
inline std::string integerText(T value)
{
    char text[24];
    return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}
}  // namespace metadata_text
}  // namespace tavrel_storage
