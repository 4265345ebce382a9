#pragma once

// The OVMD chunk: the maker's program-level metadata (codec settings, program record,
// supplemental record) as one binary chunk of checksummed segments, carried base64-wrapped in
// a text metadata track of IMF IAB files.
//
// Chunk: "ovmd", u32 payload size + 4, payload, four zero bytes.
// Payload: header 6 0 0 1, segments (u8 id, u16 length L, L body bytes, checksum), end marker 0,
// one padding byte when the length would be odd. Integers are little-endian.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ovmd/OvmdMetadata.h"

namespace tavrel_storage_adm {

using OvmdMessageCallback = std::function<void(const std::string&)>;

// The creator text of segment 9 (29 characters, zero-padded to 32 bytes); is_tavrel on reading
// means the segment carries exactly this text.
extern const char kOvmdCreatorText[];

enum OvmdError : std::int32_t {
    OVMD_SUCCESS = 0,
    OVMD_UNRECOGNIZED_SEGMENT = 1,
    OVMD_BAD_SIZE = 2,
    OVMD_BAD_CHECKSUM = 3,
    OVMD_DUPLICATE_SIZE = 4,
    OVMD_NOT_ENOUGH_STORAGE = 5,
};

enum : std::uint32_t {
    OVMD_SEEN_OVP = 1,     // segment 7
    OVMD_SEEN_TAVREL = 2,  // segment 9
    OVMD_SEEN_SUP = 4,     // segment 10
};

const char* ovmd_error_name(std::int32_t code);

// The decoding walk. Every length is checked against the bytes left before it is used.
std::int32_t decode_ovmd_segments(const std::uint8_t* payload, std::int64_t length, ovp_metadata& ovp,
                                  tavrel_ovmd& program, tavrel_sup_ovmd& sup, std::uint32_t& seen);

// True when the payload was accepted (walk succeeded and segment 7 or 9 was read). On refusal
// all three records hold their defaults with is_tavrel 0, and the reason goes to the callback.
bool decode_ovmd_payload(const std::uint8_t* payload, std::int32_t length, OvmdMetadata& out,
                         OvmdMessageCallback callback);

// Writes a payload (or, with a null buffer, only counts it) and returns its size. A null record
// leaves its segment out. object_count is taken within 0..2048, the capacity of the records.
std::int64_t encode_ovmd_segments(std::uint8_t* buffer, const ovp_metadata* ovp, const tavrel_ovmd* program,
                                  const tavrel_sup_ovmd* sup);
std::int64_t encode_ovmd_payload(std::uint8_t* buffer, const OvmdMetadata& metadata);
std::int64_t ovmd_payload_size(const OvmdMetadata& metadata);

// The whole chunk: id, length, payload and the four trailing zero bytes.
std::vector<std::uint8_t> encode_ovmd_chunk(const OvmdMetadata& metadata);

}  // namespace tavrel_storage_adm
