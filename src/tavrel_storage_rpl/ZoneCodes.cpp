#include "ZoneCodes.h"

#include <cmath>
#include <limits>

#include "ovmd/OvmdMetadata.h"

namespace tavrel_storage::rpl {

namespace {

constexpr uint32_t kZoneMasks[] = {0, 48, 12, 3, 60, 51};

// Trims are carried as a sign and a magnitude in 127ths.
void balanceToSignMagnitude(float balance, int32_t& sign, int32_t& magnitude)
{
    sign = (0.0f > balance) ? -1 : 1;
    const float scaled = balance * 127.0f * static_cast<float>(sign) + 0.5f;
    // Saturate: a balance that is not finite must not make the conversion undefined.
    if (!(scaled == scaled))
        magnitude = 0;
    else if (scaled >= 2147483647.0f)
        magnitude = std::numeric_limits<int32_t>::max();
    else if (scaled <= -2147483648.0f)
        magnitude = std::numeric_limits<int32_t>::min();
    else
        magnitude = static_cast<int32_t>(scaled);
}

float balanceFromSignMagnitude(int32_t sign, int32_t magnitude)
{
    const float value = static_cast<float>(magnitude) / 127.0f;
    return value * (sign == -1 ? -1.0f : 1.0f);
}

}  // namespace

uint32_t zoneMaskFromIndex(int32_t index)
{
    if (index < 1 || index > 5)
        return 0;
    return kZoneMasks[index];
}

int32_t zoneIndexFromMask(uint32_t mask)
{
    for (int32_t i = 1; i <= 5; ++i) {
        if (kZoneMasks[i] == mask)
            return i;
    }
    return 0;
}

int32_t packZoneCode(bool snap, bool elevation, uint32_t zoneMask)
{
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
    const uint8_t active = destination.active;
    destination = source;
    destination.active = active;
}

std::vector<int32_t> trimConfigurationOrder() { return {0, 3, 6, 1, 4, 7, 2, 5, 8}; }

void setTrimModeRecordsFromMetadata(PrintmasterStorageDesc& desc)
{
    const std::vector<int32_t> order = trimConfigurationOrder();
    const tavrel_sup_ovmd& sup = desc.getMetadata()->tavrel_sup_ovmd;
    for (size_t p = 0; p < order.size(); ++p) {
        const tavrel_sup_ovmd_trim_config& entry = sup.trim_config_data[p];
        tavrel_storage_trim_mode_record record{};
        record.trim_mode = entry.trim_mode != 0 ? 1 : 0;
        record.center_trim = entry.center_trim;
        record.surround_trim = entry.surround_trim;
        record.height_trim = entry.height_trim;
        record.front_back_balance_overhead_floor =
            balanceFromSignMagnitude(entry.fbb_overhead_floor_sign, entry.fbb_overhead_floor_level);
        record.front_back_balance_listener = balanceFromSignMagnitude(entry.fbb_listener_sign, entry.fbb_listener_level);
        desc.setTrimModeRecord(order[p], record);
    }
}

void setMetadataFromTrimModeRecords(PrintmasterStorageDesc& desc)
{
    const std::vector<int32_t> order = trimConfigurationOrder();
    for (size_t p = 0; p < order.size(); ++p) {
        const tavrel_storage_trim_mode_record record = desc.getTrimModeRecord(order[p]);
        tavrel_sup_ovmd_trim_config& entry = desc.getMetadata()->tavrel_sup_ovmd.trim_config_data[p];
        entry.trim_mode = record.trim_mode;
        entry.center_trim = record.center_trim;
        entry.surround_trim = record.surround_trim;
        entry.height_trim = record.height_trim;
        balanceToSignMagnitude(record.front_back_balance_overhead_floor, entry.fbb_overhead_floor_sign,
                               entry.fbb_overhead_floor_level);
        balanceToSignMagnitude(record.front_back_balance_listener, entry.fbb_listener_sign, entry.fbb_listener_level);
    }
}

std::string toMajorString(const FormatVersion& version) { return std::to_string(version.major); }

}  // namespace tavrel_storage::rpl
