// libFuzzer target: the OVMD chunk reader, both as its base64 XML track text and as a raw
// payload. An accepted payload must re-encode to a payload that decodes to the same bytes again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "adm/OvmdChunk.h"
#include "adm/OvmdXml.h"

namespace {

std::vector<std::uint8_t> encode(const OvmdMetadata& m)
{
    std::vector<std::uint8_t> bytes(std::size_t(tavrel_storage_adm::ovmd_payload_size(m)));
    if (tavrel_storage_adm::encode_ovmd_payload(bytes.data(), m) != std::int64_t(bytes.size()))
        std::abort();
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace tavrel_storage_adm;
    const std::string text(reinterpret_cast<const char*>(data), size);
    OvmdMetadata fromXml;
    decode_ovmd_xml(text, fromXml, [](const std::string&) {});

    if (size > 0x7FFFFFFF)
        return 0;
    OvmdMetadata decoded;
    if (!decode_ovmd_payload(data, std::int32_t(size), decoded, nullptr))
        return 0;
    const std::vector<std::uint8_t> first = encode(decoded);
    OvmdMetadata again;
    if (!decode_ovmd_payload(first.data(), std::int32_t(first.size()), again, nullptr))
        std::abort();
    if (encode(again) != first)
        std::abort();
    return 0;
}
