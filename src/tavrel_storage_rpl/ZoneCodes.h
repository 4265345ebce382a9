#pragma once

// Small conversions between the framework's records and the print master's files: the zone code
// of an event line (zone mask, snap and elevation in one integer), the exchange between the nine
// trim records of a descriptor and the trim entries of its metadata block, and version texts.

#include <cstdint>
#include <string>
#include <vector>

#include "print_master/FormatVersion.h"
#include "print_master/InputControlEvent.h"
#include "print_master/PrintmasterStorageDesc.h"

namespace tavrel_storage::rpl {

int32_t packZoneCode(bool snap, bool elevation, uint32_t zoneMask);
// Writes all three outputs; accepts any integer.
void unpackZoneCode(int32_t code, bool& snap, bool& elevation, uint32_t& zoneMask);

uint32_t zoneMaskFromIndex(int32_t index);
int32_t zoneIndexFromMask(uint32_t mask);

// Copies every attribute but the position-present flag, which the destination keeps.
void copyInputControlEventAttributes(InputControlAttributes& destination, const InputControlAttributes& source);

// Nine trim records from the trim entries of the descriptor's metadata block, through the
// descriptor's own setTrimModeRecord.
void setTrimModeRecordsFromMetadata(PrintmasterStorageDesc& desc);
// The reverse: nine records through getTrimModeRecord into the metadata block's trim entries.
void setMetadataFromTrimModeRecords(PrintmasterStorageDesc& desc);

// The major number alone ("1" for 1.0.0).
std::string toMajorString(const FormatVersion& version);

}  // namespace tavrel_storage::rpl
