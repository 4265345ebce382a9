#pragma once

// Names of a presentation's enumerations as the master file spells them. Each table maps both
// ways; names are case-sensitive. Lookups of a value or name that is not in a table throw
// std::out_of_range.

#include <cstdint>
#include <string>

namespace tavrel_storage {

enum DownmixType5to2 : int32_t {
    DownmixType5to2_NotSet = 0,
    DownmixType5to2_LoRoStereo = 1,
    DownmixType5to2_LtRtSurrex = 2,
    DownmixType5to2_LtRtSRX2 = 3,
    DownmixType5to2_DirectRender = 4,
};

enum DownmixType7to5 : int32_t {
    DownmixType7to5_NotSet = 0,
    DownmixType7to5_LoRoStandard = 1,
    DownmixType7to5_SurrexIIx = 2,
    DownmixType7to5_DirectRender = 3,
};

enum WarpMode : int32_t {
    WarpMode_NotSet = 0,
    WarpMode_Normal = 1,
    WarpMode_Warping = 2,
    WarpMode_SurrexIIx = 3,
    WarpMode_LoRo = 4,
};

// Surrounds first: no, some, many surrounds, each with no, some, many heights.
enum TrimConfiguration : uint32_t {
    NoSurroundsNoHeights = 0,
    NoSurroundsSomeHeights,
    NoSurroundsManyHeights,
    SomeSurroundsNoHeights,
    SomeSurroundsSomeHeights,
    SomeSurroundsManyHeights,
    ManySurroundsNoHeights,
    ManySurroundsSomeHeights,
    ManySurroundsManyHeights,
    trimConfigurationCount
};

// Bed channel labels 0 to 36; 37 marks a name that is not in the table, 38 an object.
enum BedChannelLabel : uint32_t {
    bedChannelLabelCount = 37,
    BedChannelLabel_Unknown = 37,
    BedChannelLabel_None = 38,
};

enum class PresentationEnum { downmixType5to2, downmixType7to5, warpMode, trimConfiguration };

const char* presentationEnumName(PresentationEnum table, int64_t value);
int64_t presentationEnumValue(PresentationEnum table, const std::string& name);

// The label of a written or alternative name; false when the name is no label.
bool bedChannelLabelFromName(const char* name, uint32_t& label);
// The written name of a label; "" for 37 and 38.
const char* bedChannelLabelName(uint32_t label);

}  // namespace tavrel_storage
