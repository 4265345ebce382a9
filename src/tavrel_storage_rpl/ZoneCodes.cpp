/*
 * Packs a zone, a snap flag and an elevation flag into one integer and takes it apart again, and
 * moves trim records between a descriptor and its metadata block. Packing turns the mask into an
 * index and unpacking turns the index back, where an index outside 1 to 5 gives mask 0.
 */
#include "ZoneCodes.h"

#include "ovmd/OvmdMetadata.h"
#include "print_master/MetadataRecordConversion.h"
#include "rules/TrimRules.h"

namespace tavrel_storage::rpl {

uint32_t zoneMaskFromIndex(int32_t index)
{
    // The range is checked before the narrowing cast, or 257 would pass as index 1.
    if (index < 1 || index > 5)
        return 0;
    return zone_code_to_mask(static_cast<uint8_t>(index));
}

int32_t zoneIndexFromMask(uint32_t mask)
{
    return zone_mask_to_code(mask);
}

int32_t packZoneCode(bool snap, bool elevation, uint32_t zoneMask)
{
    // Snap, elevation and index 3 give 2 * 3 + 1 + 80 = 87.
    const int32_t code = 2 * zoneIndexFromMask(zoneMask) + (elevation ? 1 : 0);
    return code + (snap ? 80 : 60);
}

void unpackZoneCode(int32_t code, bool& snap, bool& elevation, uint32_t& zoneMask)
{
    // Older writers used lower bands; every integer decodes to something.
    struct Band {
        int32_t base;
        bool snap;
    };
    // Highest base first, because the loop stops at the first band reached: 87 leaves 7, which
    // sets elevation and gives index 3.
    static constexpr Band kBands[] = {{80, true}, {60, false}, {40, true}, {20, false}, {10, true}};
    snap = false;
    for (const Band& band : kBands) {
        if (code >= band.base) {
            snap = band.snap;
            code -= band.base;
            break;
        }
    }
    elevation = (code % 2) != 0;
    zoneMask = zoneMaskFromIndex(code / 2);
}

void copyInputControlEventAttributes(InputControlAttributes& destination, const InputControlAttributes& source)
{
    // The assignment below overwrites the whole struct, so the flag is saved first.
    const uint8_t active = destination.active;
    destination = source;
    destination.active = active;
}

void setTrimModeRecordsFromMetadata(PrintmasterStorageDesc& desc)
{
    const tavrel_sup_ovmd& sup = desc.getMetadata()->tavrel_sup_ovmd;
    for_each_trim_record(sup.trim_config_data, [&desc](uint8_t config, const tavrel_storage_trim_mode_record& record) {
        desc.setTrimModeRecord(config, record);
    });
}

void setMetadataFromTrimModeRecords(PrintmasterStorageDesc& desc)
{
    for (size_t p = 0; p < kTrimConfigCount; ++p) {
        const tavrel_storage_trim_mode_record record = desc.getTrimModeRecord(trim_config_of_entry(p));
        trim_record_to_entry(record, desc.getMetadata()->tavrel_sup_ovmd.trim_config_data[p]);
    }
}

std::string toMajorString(const FormatVersion& version) { return std::to_string(version.major); }

}  // namespace tavrel_storage::rpl
