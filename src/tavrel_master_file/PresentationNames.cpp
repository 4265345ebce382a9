/*
 * Maps presentation enumeration values to the words of the master file and back, by linear search
 * over small constant tables. The two public lookups switch on a table selector and hand over to a
 * pair of search templates; a miss in the table or in the selector throws the same
 * std::out_of_range text. Bed channel labels go through the label table of the rules instead,
 * where an unknown name gives false and not an exception.
 */
#include "PresentationNames.h"

#include <cstring>
#include <stdexcept>

#include "rules/BedChannelLabels.h"

namespace tavrel_storage {

namespace {

struct Entry {
    int64_t value;
    const char* name;
};

// This table and the next two have no entry for 0, so a caller has to test for "not set" before it
// asks for a name.
constexpr Entry downmix5to2Names[] = {{1, "LoRo_Stereo"}, {2, "LtRt_Surrex"}, {3, "LtRt_SRX2"}, {4, "directRender"}};
constexpr Entry downmix7to5Names[] = {{1, "LoRoStandard"}, {2, "SurrexIIx"}, {3, "directRender"}};
constexpr Entry warpModeNames[] = {{1, "normal"}, {2, "warping"}, {3, "SurrexIIx"}, {4, "LoRo"}};
constexpr Entry trimConfigurationNames[] = {
    {0, "NoSurroundsNoHeights"},     {1, "NoSurroundsSomeHeights"},   {2, "NoSurroundsManyHeights"},
    {3, "SomeSurroundsNoHeights"},   {4, "SomeSurroundsSomeHeights"}, {5, "SomeSurroundsManyHeights"},
    {6, "ManySurroundsNoHeights"},   {7, "ManySurroundsSomeHeights"}, {8, "ManySurroundsManyHeights"}};

// bedChannelLabelName hands each label below bedChannelLabelCount to the rules' table, so the two
// counts have to agree.
static_assert(bedChannelLabelCount == kBedChannelLabelCount, "the master file names every bed channel label");

// The text callers have always seen for a lookup that fails.
constexpr const char* invalidKey = "bimap<>: invalid key";

template <size_t N>
const char* nameIn(const Entry (&table)[N], int64_t value)
{
    for (const Entry& e : table)
        if (e.value == value)
            return e.name;
    throw std::out_of_range(invalidKey);
}

template <size_t N>
int64_t valueIn(const Entry (&table)[N], const std::string& name)
{
    for (const Entry& e : table)
        if (name == e.name)
            return e.value;
    throw std::out_of_range(invalidKey);
}

}  // namespace

const char* presentationEnumName(PresentationEnum table, int64_t value)
{
    switch (table) {
    case PresentationEnum::downmixType5to2:
        return nameIn(downmix5to2Names, value);
    case PresentationEnum::downmixType7to5:
        return nameIn(downmix7to5Names, value);
    case PresentationEnum::warpMode:
        return nameIn(warpModeNames, value);
    case PresentationEnum::trimConfiguration:
        return nameIn(trimConfigurationNames, value);
    }
    // Reached when the selector holds none of the four enumerators.
    throw std::out_of_range(invalidKey);
}

// The selector matters, since a word can stand in two tables: "SurrexIIx" is 2 for downmixType7to5
// but 3 for warpMode.
int64_t presentationEnumValue(PresentationEnum table, const std::string& name)
{
    switch (table) {
    case PresentationEnum::downmixType5to2:
        return valueIn(downmix5to2Names, name);
    case PresentationEnum::downmixType7to5:
        return valueIn(downmix7to5Names, name);
    case PresentationEnum::warpMode:
        return valueIn(warpModeNames, name);
    case PresentationEnum::trimConfiguration:
        return valueIn(trimConfigurationNames, name);
    }
    throw std::out_of_range(invalidKey);
}

bool bedChannelLabelFromName(const char* name, uint32_t& label)
{
    return name && bed_channel_id_from_label(name, label);
}

const char* bedChannelLabelName(uint32_t label)
{
    if (label < bedChannelLabelCount)
        return bed_channel_label(label);
    if (label == BedChannelLabel_Unknown || label == BedChannelLabel_None)
        return "";
    throw std::out_of_range(invalidKey);
}

}  // namespace tavrel_storage
