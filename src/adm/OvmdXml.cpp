/*
 * Carries a binary ovmd chunk through XML as base64 text and back. On the way out,
 * wrap_ovmd_base64 encodes the chunk between a fixed opening and closing tag. On the way in,
 * decode_ovmd_xml has unwrap_ovmd_base64 find those tags and decode the text, checks the chunk id,
 * and hands what follows the 8-byte header to decode_ovmd_payload. The functions share no mutable
 * state.
 */
#include "adm/OvmdXml.h"

#include <cstring>

namespace tavrel_storage_adm {

const char kOvmdWrapperNamespace[] = "urn:orvane:tavrel:ovmd:2024";
const char kOvmdTrackName[] = "Orvane Audio Metadata Chunk Track";

namespace {

const std::string& alphabet()
{
    static const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    return letters;
}

int valueOf(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Writing and searching both use this exact text, so a wrapper with another prefix, quote style or
// extra attribute is not found.
std::string openingTag()
{
    return std::string("<Base64OvmdWrapper xmlns=\"") + kOvmdWrapperNamespace + "\">";
}

const char kClosingTag[] = "</Base64OvmdWrapper>";

}  // namespace

std::string base64_encode(const std::uint8_t* bytes, std::int32_t count)
{
    const std::string& letters = alphabet();
    std::string out;
    if (!bytes || count <= 0)
        return out;
    // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((std::size_t(count) + 2) / 3 * 4);
    std::int32_t i = 0;
    for (; i + 2 < count; i += 3) {
        const std::uint32_t group = std::uint32_t(bytes[i]) << 16 | std::uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
        out += letters[(group >> 18) & 63];
        out += letters[(group >> 12) & 63];
        out += letters[(group >> 6) & 63];
        out += letters[group & 63];
    }
    const std::int32_t left = count - i;
    if (left > 0) {
        // Missing bytes count as zero bits and "=" fills the text up to four characters: 4D 61
        // becomes "TWE=".
        std::uint32_t group = std::uint32_t(bytes[i]) << 16;
        if (left == 2)
            group |= std::uint32_t(bytes[i + 1]) << 8;
        out += letters[(group >> 18) & 63];
        out += letters[(group >> 12) & 63];
        out += left == 2 ? letters[(group >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::vector<std::uint8_t> base64_decode(const std::string& text)
{
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    // Between characters, group holds the 6 * k bits read since the last whole group, with k from
    // 0 to 3.
    std::uint32_t group = 0;
    int k = 0;
    for (char c : text) {
        const int value = valueOf(c);
        if (value < 0)
            break;  // "=" and every other character end the text
        group = group << 6 | std::uint32_t(value);
        if (++k == 4) {
            out.push_back(std::uint8_t(group >> 16));
            out.push_back(std::uint8_t(group >> 8));
            out.push_back(std::uint8_t(group));
            group = 0;
            k = 0;
        }
    }
    // An unfinished group of k characters, completed with zeros, gives k - 1 bytes.
    if (k >= 2) {
        // For "TWE=" three characters leave 18 bits; the shift by 6 gives 0x4D6100, whose upper
        // bytes 4D 61 are kept. A single leftover character has 6 bits, too few for a byte, and is
        // dropped.
        group <<= 6 * (4 - k);
        out.push_back(std::uint8_t(group >> 16));
        if (k == 3)
            out.push_back(std::uint8_t(group >> 8));
    }
    return out;
}

std::string wrap_ovmd_base64(const std::vector<std::uint8_t>& chunk)
{
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>") + openingTag() +
           base64_encode(chunk.data(), std::int32_t(chunk.size())) + kClosingTag;
}

// When a tag is missing, out keeps its old content; when no text can be decoded, it is overwritten
// with an empty vector. Both cases return false.
bool unwrap_ovmd_base64(const std::string& document, std::vector<std::uint8_t>& out)
{
    const std::string open = openingTag();
    const std::size_t start = document.find(open);
    if (start == std::string::npos || document.find(kClosingTag) == std::string::npos)
        return false;
    // Decoding stops at the "<" of the closing tag at the latest.
    out = base64_decode(document.substr(start + open.size()));
    return !out.empty();
}

bool decode_ovmd_xml(const std::string& document, OvmdMetadata& metadata, OvmdMessageCallback errorSink)
{
    std::vector<std::uint8_t> chunk;
    if (!unwrap_ovmd_base64(document, chunk)) {
        metadata.tavrel_ovmd.is_tavrel = 0;
        return false;
    }
    // The size test must come first, because memcmp reads four bytes.
    if (chunk.size() < 4 || std::memcmp(chunk.data(), "ovmd", 4) != 0) {
        if (errorSink)
            errorSink("Expecting 'ovmd' chunk_id. Failed to decode OVMD payload.");
        metadata.tavrel_ovmd.is_tavrel = 0;
        return false;
    }
    // The chunk's own length field is not trusted: the payload is everything after the header.
    const std::size_t payloadLength = chunk.size() > 8 ? chunk.size() - 8 : 0;
    // The length is passed as a signed 32-bit number, hence the cap. A chunk of 4 to 8 bytes has
    // no payload and is passed on as null with length 0.
    const auto length = std::int32_t(payloadLength > 0x7FFFFFFF ? 0x7FFFFFFF : payloadLength);
    if (decode_ovmd_payload(payloadLength > 0 ? chunk.data() + 8 : nullptr, length, metadata, errorSink))
        return true;
    if (errorSink)
        errorSink("Failed to decode ovmd binary data.");
    return false;
}

}  // namespace tavrel_storage_adm
