#pragma once

// The OVMD chunk inside a one-line XML document, as base64 text (RFC 4648, with padding):
// <?xml ...?><Base64OvmdWrapper xmlns="NAMESPACE">BASE64</Base64OvmdWrapper>
// The reader looks for the opening tag exactly as written here; it does not parse XML.

#include <cstdint>
#include <string>
#include <vector>

#include "adm/OvmdChunk.h"

namespace tavrel_storage_adm {

// Namespace of the wrapper element, also the namespace of its text metadata track.
extern const char kOvmdWrapperNamespace[];
// Track name under which the wrapper is stored.
extern const char kOvmdTrackName[];

std::string base64_encode(const std::uint8_t* bytes, std::int32_t count);
// Stops at the first "=" or character outside the alphabet; never fails.
std::vector<std::uint8_t> base64_decode(const std::string& text);

std::string wrap_ovmd_base64(const std::vector<std::uint8_t>& chunk);
// True when both tags were found and at least one byte decoded; `out` is replaced then.
bool unwrap_ovmd_base64(const std::string& document, std::vector<std::uint8_t>& out);

// Reads the chunk from its track text into `metadata`. On failure is_tavrel becomes 0 and the
// reason (if any) goes to the error sink.
bool decode_ovmd_xml(const std::string& document, OvmdMetadata& metadata, OvmdMessageCallback errorSink);

}  // namespace tavrel_storage_adm
